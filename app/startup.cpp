/*
 * Sets up a Qt application's identity, resources, translations, command-line help and style sheet.
 * Order matters: the identity decides which settings store is read, the language stored there
 * picks the program's catalogue, and that catalogue's own language picks the toolkit's.
 */
#include "app/startup.h"

#include "core/qtcompat.h"
#include "core/settingskeys.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <algorithm>

void registerResources()
{
    // The macro declares an external function, so it has to be expanded outside any namespace.
    Q_INIT_RESOURCE(quorvane);
}

void setApplicationIdentity(QCoreApplication& app)
{
    app.setApplicationName(QStringLiteral("Quorvane"));
    app.setOrganizationName(QStringLiteral("Kestrova"));
    app.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    // On X11 the toolkit appends the application's name to window titles only when it is set.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
}

QString chosenLanguage()
{
    const QString stored = QSettings().value(SettingsKey::Locale).toString();
    // "ru" passes; "ru_RU" fails with five characters, "C" with one, and "RU" on its capitals.
    const bool bareCode = stored.size() >= 2 && stored.size() <= 3
        && std::all_of(stored.cbegin(), stored.cend(),
                       [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); });
    return bareCode ? stored : QString();
}

QString interfaceLanguage()
{
    const QString chosen = chosenLanguage();
    return chosen.isEmpty() ? QLocale::system().name() : chosen;
}

bool installCatalogue(QCoreApplication& app, QTranslator& translator)
{
    // The lookup shortens quorvane_ru_RU to quorvane_ru on its own.
    if (!translator.load(QStringLiteral("quorvane_") + interfaceLanguage(),
                         QStringLiteral(":/translations")))
        return false;
    app.installTranslator(&translator);
    return true;
}

bool installToolkitCatalogue(QCoreApplication& app, const QTranslator& programCatalogue,
                             QTranslator& translator)
{
    // Asks the loaded catalogue, not the settings, so the toolkit follows the language really
    // found.
    const QString language = programCatalogue.language();
    if (programCatalogue.isEmpty() || language.isEmpty())
        return false;
    if (!translator.load(QStringLiteral("qtbase_") + language, qtcompat::translationsPath()))
        return false;
    // Qt searches the translator installed last first, so this one is asked before the program's.
    app.installTranslator(&translator);
    return true;
}

void installCatalogues(QCoreApplication& app, Catalogues& catalogues)
{
    // Without a program catalogue the toolkit's is skipped too, which keeps translated buttons out
    // of an English interface.
    if (installCatalogue(app, catalogues.program))
        installToolkitCatalogue(app, catalogues.program, catalogues.toolkit);
}

void describeCommandLine(QCommandLineParser& parser)
{
    // Texts are translated during this call, so catalogues installed later do not change them.
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Removes moving objects from a photo by using other photos of the same scene."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("photo"),
                                 QCoreApplication::translate("main", "The photo to open."),
                                 QStringLiteral("[photo]"));
}

QString readStyleSheet()
{
    QFile file(QStringLiteral(":/style.css"));
    file.open(QFile::ReadOnly);
    // Latin-1 turns each byte into one character, so UTF-8 sequences beyond ASCII would come out
    // garbled.
    return QString::fromLatin1(file.readAll());
}
