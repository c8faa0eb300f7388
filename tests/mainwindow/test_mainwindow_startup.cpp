// The start-up steps the program runs before its window: identity, catalogue and style sheet.

#include "mainwindowtest.h"

#include "widgets/dialogs/settingsdlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTranslator>

using namespace mwtest;
using namespace testsupport;

namespace {
// Tests that need Russian texts look for this resource first and skip when it is absent, so their
// English rows still run in a build without the catalogue.
const QString RussianCatalogue = QStringLiteral(":/translations/quorvane_ru.qm");
}

// The tests share one application object and one settings store. Each prepares the settings it
// needs and takes its translators away again, so the order of the tests does not matter.
class TestMainWindowStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void identity();
    void catalogue_data();
    void catalogue();
    void languageAtNextStart();
    void toolkitCatalogue_data();
    void toolkitCatalogue();
    void commandLine_data();
    void commandLine();
    void languageFollowsTheSystemUntilPicked_data();
    void languageFollowsTheSystemUntilPicked();
    void styleSheet();
};

void TestMainWindowStartup::initTestCase()
{
    // Resources come before any test: the catalogue and the style sheet are looked up under ":/"
    // paths.
    registerResources();
    setApplicationIdentity(*qApp);
}

void TestMainWindowStartup::cleanup()
{
    // A closing window writes its settings, so the windows go before the reset. The other way
    // round, a late write could reach the next test.
    destroyWindows();
    resetSettings();
}

void TestMainWindowStartup::identity()
{
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Kestrova"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quorvane"));
    // On Apple's systems QSettings prefers the domain to the organization name when one is set, so
    // a domain would change where the settings are stored there.
    QCOMPARE(QCoreApplication::organizationDomain(), QString());
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(QUORVANE_VERSION));
    // Without it, X11 window titles carry no application name.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Quorvane"));
}

void TestMainWindowStartup::catalogue_data()
{
    // The stored locale goes in; out come whether a catalogue is expected to be installed and the
    // label the threshold box then shows.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("threshold");

    QTest::newRow("en") << "en" << false << "Threshold";
    QTest::newRow("empty") << "" << false << "Threshold";
    QTest::newRow("de_DE") << "de_DE" << false << "Threshold";
    // The bare code "ru" is the form in which the preferences store a pick, as languageAtNextStart
    // checks; the longer "ru_RU" below is not taken for one.
    QTest::newRow("ru") << "ru" << true << QStringLiteral("Порог");
    // Earlier versions stored the system's locale name at the first start without a pick: that
    // is no choice, and the system's language here (English) holds.
    QTest::newRow("ru_RU stored without a pick") << "ru_RU" << false << "Threshold";
    QTest::newRow("C stored without a pick") << "C" << false << "Threshold";
}

void TestMainWindowStartup::catalogue()
{
    QFETCH(QString, locale);
    QFETCH(bool, installed);
    QFETCH(QString, threshold);

    if (installed && !QFile::exists(RussianCatalogue))
        QSKIP("the resources carry no Russian catalogue yet");

    // The locale is stored before the catalogue is installed, because installCatalogue gets no
    // locale as an argument.
    resetSettings(quietSettings({{QStringLiteral("Settings/Locale"), locale}}));
    // The application does not own an installed translator. Its destructor uninstalls it, so a
    // Russian row leaves nothing behind for the next one.
    QTranslator translator;
    QCOMPARE(installCatalogue(*qApp, translator), installed);
    // A refusal must also leave the translator with nothing loaded, and a success with something.
    QCOMPARE(translator.isEmpty(), !installed);

    // The window is built after the installation, since its texts are looked up while its widgets
    // are made.
    QPointer<MainWindow> window = new MainWindow;
    QCOMPARE(thresholdBox(window)->label->text(), threshold);
    if (installed)
        QVERIFY(command(window, QStringLiteral("openAct"))->text() != QStringLiteral("&Open..."));
    else
        QCOMPARE(command(window, QStringLiteral("openAct"))->text(), QStringLiteral("&Open..."));
    // The window goes while its catalogue is still installed, as at the program's end.
    delete window;
}

// The catalogue is chosen once, at start-up: a language picked in the preferences waits for the
// next start, which the closing window's settings carry over.
void TestMainWindowStartup::languageAtNextStart()
{
    if (!QFile::exists(RussianCatalogue))
        QSKIP("the resources carry no Russian catalogue yet");

    // With English picked explicitly, the first start is English whatever the machine's own
    // language.
    resetSettings(quietSettings({{QStringLiteral("Settings/Locale"), QStringLiteral("en")}}));
    {
        // This block stands for the first run of the program. Its translator and window are gone
        // at the closing brace, and only the stored settings reach the second start.
        QTranslator translator;
        QVERIFY(!installCatalogue(*qApp, translator));
        QPointer<MainWindow> window = new MainWindow;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // The answer is set up before the action is triggered: a modal dialog keeps trigger() from
        // returning until someone closes it.
        ModalScript script({[](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDlg*>(modal);
            if (!dialog)
                return false;
            // QVERIFY would return without a value, which a lambda returning bool cannot do. A
            // missing entry is only warned about here, and the check of the stored "ru" below then
            // fails.
            if (!dialog->selectLanguage(QStringLiteral("ru")))
                qWarning("no Russian entry in the preferences");
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
            return true;
        }});
        command(window, QStringLiteral("settingsAct"))->trigger();
        QVERIFY(script.done());
        // The open window keeps its English label although Russian has just been picked.
        QCOMPARE(thresholdBox(window)->label->text(), QStringLiteral("Threshold"));
        QVERIFY(window->close());
        // The window is deleted by a deferred event, which close() does not wait for. Sending it
        // here makes the deletion happen now, and the QPointer shows that it did.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
    }
    // Read only after the window has gone, since the pick is carried over by what the window
    // writes while closing.
    QCOMPARE(storedValue(QStringLiteral("Settings/Locale")).toString(), QStringLiteral("ru"));

    // The second start: a new translator and a new window over the same stored settings.
    QTranslator translator;
    QVERIFY(installCatalogue(*qApp, translator));
    QPointer<MainWindow> next = new MainWindow;
    QCOMPARE(thresholdBox(next)->label->text(), QStringLiteral("Порог"));
    delete next;
}

// The toolkit's own texts (file dialogs, standard buttons, edit menus) follow the program's
// language.
void TestMainWindowStartup::toolkitCatalogue_data()
{
    // Here installed speaks of the toolkit's catalogue. lookIn is a text asked for directly,
    // cancel one read off a real button.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("lookIn");
    QTest::addColumn<QString>("cancel");

    QTest::newRow("en") << "en" << false << "Look in:"
                        << "Cancel";
    QTest::newRow("de_DE") << "de_DE" << false << "Look in:"
                           << "Cancel";
    QTest::newRow("ru") << "ru" << true << QStringLiteral("Перейти к:") << QStringLiteral("Отмена");
    // A locale name stored by an earlier start is no pick: the system's language (English) holds.
    QTest::newRow("ru_RU stored without a pick") << "ru_RU" << false << "Look in:"
                                                 << "Cancel";
}

void TestMainWindowStartup::toolkitCatalogue()
{
    QFETCH(QString, locale);
    QFETCH(bool, installed);
    QFETCH(QString, lookIn);
    QFETCH(QString, cancel);

    resetSettings(quietSettings({{QStringLiteral("Settings/Locale"), locale}}));
    QTranslator translator;
    QTranslator toolkitTranslator;
    // The program's catalogue goes first because installToolkitCatalogue is handed its translator.
    // The result is not checked here; catalogue() does that.
    installCatalogue(*qApp, translator);
    QCOMPARE(installToolkitCatalogue(*qApp, translator, toolkitTranslator), installed);
    // A failing check leaves the function early, and the guard removes both translators even then.
    // Declared after them and before the dialog, it runs once the dialog is destroyed and while
    // they still exist.
    const auto uninstall = qScopeGuard([&] {
        QCoreApplication::removeTranslator(&toolkitTranslator);
        QCoreApplication::removeTranslator(&translator);
    });

    // translate() gives back the source text when no installed translator knows it, which is what
    // the English rows expect.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), lookIn);
    // The program's own file dialogs are the toolkit's widgets, whose buttons come from its
    // catalogue.
    QFileDialog dialog(nullptr, QStringLiteral("Open"));
    // A native dialog has no button box among its child widgets, so this option has to be set
    // before findChild.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    // A button's text may mark its shortcut with an ampersand; without it "&Cancel" compares equal
    // to "Cancel".
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), cancel);
}

// --help and --version answer on the terminal instead of opening a file of that name; they need no
// display.
void TestMainWindowStartup::commandLine_data()
{
    // output is the whole standard output, except for the usage rows, where it is only the
    // beginning. errors need only appear somewhere in standard error, so other messages there do
    // no harm.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");

    const QString usage = QStringLiteral("Usage: ");
    const QString version = QStringLiteral("Quorvane " QUORVANE_VERSION "\n");
    QTest::newRow("--help") << QStringList{"--help"} << true << 0 << usage << "";
    QTest::newRow("-h") << QStringList{"-h"} << true << 0 << usage << "";
    QTest::newRow("--version") << QStringList{"--version"} << true << 0 << version << "";
    QTest::newRow("-v") << QStringList{"-v"} << true << 0 << version << "";
    QTest::newRow("--help, no display") << QStringList{"--help"} << false << 0 << usage << "";
    QTest::newRow("--version, no display")
        << QStringList{"--version"} << false << 0 << version << "";
    // A wrong option is reported on standard error with exit code 1, and standard output stays
    // empty.
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << true << 1 << ""
                                    << "Unknown option 'frobnicate'.";
}

namespace {

// The program as a user starts it from a terminal, in the environment's language with what the
// settings store: its standard output.
QString programOutput(const QString& language, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LANG"), language);
    // These variables outrank LANG. Left in place, a developer's own LC_ALL would decide the
    // language instead of the row.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        environment.remove(QLatin1String(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVANE_EXECUTABLE), arguments);
    // False comes after 30 seconds or when the program could not start. The returned text holds no
    // expected description, so the caller's check fails and prints it.
    if (!program.waitForFinished(30000))
        return QStringLiteral("(the program did not finish)");
    return QString::fromUtf8(program.readAllStandardOutput());
}

} // namespace

void TestMainWindowStartup::languageFollowsTheSystemUntilPicked_data()
{
    QTest::addColumn<QString>("language");
    // A QVariant can tell a missing setting, which is invalid, from a stored string.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("russian");

    const QString russian = QStringLiteral("ru_RU.UTF-8");
    const QString english = QStringLiteral("C.UTF-8");
    QTest::newRow("first start, Russian system") << russian << QVariant() << true;
    QTest::newRow("first start, English system") << english << QVariant() << false;
    QTest::newRow("nothing picked yet") << russian << QVariant(QString()) << true;
    QTest::newRow("an earlier start stored C") << russian << QVariant(QStringLiteral("C")) << true;
    QTest::newRow("an earlier start stored en_US")
        << russian << QVariant(QStringLiteral("en_US")) << true;
    // Compare with the row above: on the same Russian system a stored "en_US" still gives Russian,
    // while "en" gives English, because only the latter counts as a pick.
    QTest::newRow("English picked") << russian << QVariant(QStringLiteral("en")) << false;
    QTest::newRow("Russian picked") << english << QVariant(QStringLiteral("ru")) << true;
}

// Until a language is picked in the preferences the program speaks the system's at every start,
// --help included; once picked, the pick holds whatever the system says.
void TestMainWindowStartup::languageFollowsTheSystemUntilPicked()
{
    QFETCH(QString, language);
    QFETCH(QVariant, stored);
    QFETCH(bool, russian);

    QVariantMap settings;
    // An invalid value means that the key must be absent altogether, as at a first start, so it is
    // not inserted.
    if (stored.isValid())
        settings.insert(QStringLiteral("Settings/Locale"), stored);
    resetSettings(quietSettings(settings));
    // The settings are stored before this call because a separate process reads them. --help ends
    // by itself, and its description shows the language chosen.
    const QString out = programOutput(language, {QStringLiteral("--help")});
    const QString description = russian ? QStringLiteral("Убирает движущиеся объекты с фотографии")
                                        : QStringLiteral("Removes moving objects from a photo");
    QVERIFY2(out.contains(description), qPrintable(out));
    // Starting does not turn the system's language into a pick.
    QCOMPARE(storedValue(QStringLiteral("Settings/Locale")), stored);
}

void TestMainWindowStartup::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // English, whatever the machine's language.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_MESSAGES"));
    // Without the offscreen platform and both display addresses, a graphical application has
    // nothing to connect to under X11 or Wayland. The answer must therefore come before one is
    // needed.
    if (!display) {
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVANE_EXECUTABLE), arguments);
    QVERIFY(program.waitForFinished(30000));
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    // The help text goes on with the executable's name and all the options, so only its start and
    // three entries are checked. The version line is compared whole, newline included.
    if (output.startsWith(QLatin1String("Usage: "))) {
        QVERIFY2(out.startsWith(output), qPrintable(out));
        for (const char* option : {"--help", "--version", "[photo]"})
            QVERIFY2(out.contains(QLatin1String(option)), qPrintable(out));
    } else {
        QCOMPARE(out, output);
    }
    QVERIFY2(err.contains(errors), qPrintable(err));
}

void TestMainWindowStartup::styleSheet()
{
    QFile file(QStringLiteral(":/style.css"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sheet = readStyleSheet();
    // Without this check, two empty strings would pass the comparison below.
    QVERIFY(!sheet.isEmpty());
    QCOMPARE(sheet, QString::fromUtf8(file.readAll()));
}

QTEST_MAIN(TestMainWindowStartup)
#include "test_mainwindow_startup.moc"
