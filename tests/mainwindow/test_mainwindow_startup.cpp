// The start-up steps the program runs before its window: identity, catalogue and style sheet.

#include "mainwindowtest.h"

#include "dialogs/settingsdlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTranslator>

using namespace mwtest;

namespace {
const QString RussianCatalogue = QStringLiteral(":/translations/quorvane_ru.qm");
}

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
    void styleSheet();
};

void TestMainWindowStartup::initTestCase()
{
    registerResources();
    setApplicationIdentity(*qApp);
}

void TestMainWindowStartup::cleanup()
{
    destroyWindows();
    resetSettings();
}

void TestMainWindowStartup::identity()
{
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Kestrova"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quorvane"));
    QCOMPARE(QCoreApplication::organizationDomain(), QString());
}

void TestMainWindowStartup::catalogue_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("threshold");

    QTest::newRow("en") << "en" << false << "Threshold";
    QTest::newRow("empty") << "" << false << "Threshold";
    QTest::newRow("de_DE") << "de_DE" << false << "Threshold";
    QTest::newRow("ru") << "ru" << true << QStringLiteral("Порог");
    // The look-up shortens quorvane_ru_RU to the catalogue quorvane_ru.
    QTest::newRow("ru_RU") << "ru_RU" << true << QStringLiteral("Порог");
}

void TestMainWindowStartup::catalogue()
{
    QFETCH(QString, locale);
    QFETCH(bool, installed);
    QFETCH(QString, threshold);

    if (installed && !QFile::exists(RussianCatalogue))
        QSKIP("the resources carry no Russian catalogue yet");

    resetSettings(quietSettings({{QStringLiteral("Settings/Locale"), locale}}));
    QTranslator translator;
    QCOMPARE(installCatalogue(*qApp, translator), installed);
    QCOMPARE(translator.isEmpty(), !installed);

    QPointer<MainWindow> window = new MainWindow;
    QCOMPARE(thresholdBox(window)->label->text(), threshold);
    if (installed)
        QVERIFY(command(window, QStringLiteral("openAct"))->text() != QStringLiteral("Open..."));
    else
        QCOMPARE(command(window, QStringLiteral("openAct"))->text(), QStringLiteral("Open..."));
    // The window goes while its catalogue is still installed, as at the program's end.
    delete window;
}

// The catalogue is chosen once, at start-up: a language picked in the preferences waits for the
// next start, which the closing window's settings carry over.
void TestMainWindowStartup::languageAtNextStart()
{
    if (!QFile::exists(RussianCatalogue))
        QSKIP("the resources carry no Russian catalogue yet");

    resetSettings(quietSettings({{QStringLiteral("Settings/Locale"), QStringLiteral("en")}}));
    {
        QTranslator translator;
        QVERIFY(!installCatalogue(*qApp, translator));
        QPointer<MainWindow> window = new MainWindow;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        ModalScript script({[](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDlg*>(modal);
            if (!dialog)
                return false;
            if (!dialog->selectLanguage(QStringLiteral("ru")))
                qWarning("no Russian entry in the preferences");
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            return true;
        }});
        command(window, QStringLiteral("settingsAct"))->trigger();
        QVERIFY(script.done());
        QCOMPARE(thresholdBox(window)->label->text(), QStringLiteral("Threshold"));
        QVERIFY(window->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
    }
    QCOMPARE(storedValue(QStringLiteral("Settings/Locale")).toString(), QStringLiteral("ru"));

    QTranslator translator;
    QVERIFY(installCatalogue(*qApp, translator));
    QPointer<MainWindow> next = new MainWindow;
    QCOMPARE(thresholdBox(next)->label->text(), QStringLiteral("Порог"));
    delete next;
}

void TestMainWindowStartup::styleSheet()
{
    QFile file(QStringLiteral(":/style.css"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sheet = readStyleSheet();
    QVERIFY(!sheet.isEmpty());
    QCOMPARE(sheet, QString::fromUtf8(file.readAll()));
}

QTEST_MAIN(TestMainWindowStartup)
#include "test_mainwindow_startup.moc"
