// The main window as the look expects it: translated captions, the object names the style sheet
// matches, the tool bar captions and the help bar's note colours.

#include "app/startup.h"
#include "dialogs/sliderspinbox.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

class TestLook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void captionsFollowTheLanguage_data();
    void captionsFollowTheLanguage();
    void styledObjectNames_data();
    void styledObjectNames();
    void helpBarIsANote();
    void toolBarCaptionsWrap();
};

void TestLook::initTestCase()
{
    registerResources();
    setApplicationIdentity(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    QSettings().setValue(QStringLiteral("Settings/ShowWelcomeScreen"), false);
}

void TestLook::captionsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<QString>("markerSize");
    QTest::newRow("ru_RU") << QStringLiteral("ru_RU") << QStringLiteral("Порог") << QStringLiteral("Размер\nмаркера");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Threshold") << QStringLiteral("Marker\nSize");
}

void TestLook::captionsFollowTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, threshold);
    QFETCH(QString, markerSize);
    QSettings().setValue(QStringLiteral("Settings/Locale"), locale);
    QTranslator translator;
    installCatalogue(*qobject_cast<QApplication*>(QCoreApplication::instance()), translator);
    const auto uninstall = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });

    MainWindow window;
    QStringList captions;
    for (const SliderSpinBox* box : window.findChildren<SliderSpinBox*>())
        captions << box->label->text();
    QVERIFY2(captions.contains(threshold), qPrintable(captions.join(QLatin1Char('|'))));
    QVERIFY2(captions.contains(markerSize), qPrintable(captions.join(QLatin1Char('|'))));
}

void TestLook::styledObjectNames_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"maskBtn", "donorBtn", "addImageBtn", "removeImageBtn", "undoBtn", "redoBtn",
                             "zoomInBtn", "zoomOutBtn", "normalSizeBtn", "zoomToFitBtn"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestLook::styledObjectNames()
{
    QFETCH(QString, name);
    MainWindow window;
    QVERIFY(window.findChild<QToolButton*>(name));
}

void TestLook::helpBarIsANote()
{
    MainWindow window;
    qApp->setStyleSheet(readStyleSheet());
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("helpDockWidget"));
    QVERIFY(dock);
    auto* note = qobject_cast<QLabel*>(dock->widget());
    QVERIFY(note);
    QCOMPARE(note->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(note->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xDB));
}

void TestLook::toolBarCaptionsWrap()
{
    // As at start-up: the window is built first, the style sheet applied after.
    MainWindow window;
    qApp->setStyleSheet(readStyleSheet());
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The marker size control shows once a photo is open.
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.png"));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(photo));
    window.loadFile(photo);
    QCoreApplication::processEvents();

    int checked = 0;
    for (const SliderSpinBox* box : window.findChildren<SliderSpinBox*>()) {
        if (!box->isVisible())
            continue;
        ++checked;
        QCOMPARE(box->label->alignment(), Qt::AlignCenter);
        QVERIFY(box->label->wordWrap());
        QVERIFY(box->label->font().bold());
    }
    QVERIFY(checked > 0);
}

QTEST_MAIN(TestLook)
#include "test_look.moc"
