#include "app/startup.h"

#include "core/settingskeys.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

void registerResources()
{
    Q_INIT_RESOURCE(quorvane);
}

void setApplicationIdentity(QApplication& app)
{
    app.setApplicationName(QStringLiteral("Quorvane"));
    app.setOrganizationName(QStringLiteral("Kestrova"));
    app.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
}

bool installCatalogue(QApplication& app, QTranslator& translator)
{
    const QString locale =
        QSettings().value(SettingsKey::Locale, QLocale::system().name()).toString();
    // The lookup shortens quorvane_ru_RU to quorvane_ru on its own.
    if (!translator.load(QStringLiteral("quorvane_") + locale, QStringLiteral(":/translations")))
        return false;
    app.installTranslator(&translator);
    return true;
}

QString readStyleSheet()
{
    QFile file(QStringLiteral(":/style.css"));
    file.open(QFile::ReadOnly);
    return QString::fromLatin1(file.readAll());
}
