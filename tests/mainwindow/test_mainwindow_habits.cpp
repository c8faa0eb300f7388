// What users of photo editors expect of the window: the zoom level and the photo's size in the
// status bar, the recent files' full paths, and the window where they left it.

#include "mainwindowtest.h"

#include <QStatusBar>

using namespace mwtest;
using namespace testsupport;

namespace {

QLabel* zoomLabel(const QWidget* window)
{
    return window->findChild<QLabel*>(QStringLiteral("zoomLabel"));
}

QLabel* sizeLabel(const QWidget* window)
{
    return window->findChild<QLabel*>(QStringLiteral("imageSizeLabel"));
}

} // namespace

class TestMainWindowHabits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusBarFollowsZoom_data();
    void statusBarFollowsZoom();
    void recentFilesShowTheirPaths();
    void firstStartMaximised();
    void geometryRemembered_data();
    void geometryRemembered();
};

void TestMainWindowHabits::initTestCase()
{
    initApplication();
}

void TestMainWindowHabits::init()
{
    resetSettings(quietSettings());
}

void TestMainWindowHabits::cleanup()
{
    destroyWindows();
    resetSettings();
}

void TestMainWindowHabits::statusBarFollowsZoom_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("zoom");

    QTest::newRow("normal view") << QStringList{"normalSizeAct"} << "100%";
    QTest::newRow("zoom in") << QStringList{"normalSizeAct", "zoomInAct"} << "112%";
    QTest::newRow("zoom in twice")
        << QStringList{"normalSizeAct", "zoomInAct", "zoomInAct"} << "124%";
    QTest::newRow("zoom out") << QStringList{"normalSizeAct", "zoomOutAct"} << "88%";
    QTest::newRow("zoom out three times")
        << QStringList{"normalSizeAct", "zoomOutAct", "zoomOutAct", "zoomOutAct"} << "64%";
}

void TestMainWindowHabits::statusBarFollowsZoom()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, zoom);

    QTemporaryDir dir;
    const QString photo = writeImage(dir, QStringLiteral("status.png"), QSize(2592, 1936));
    QPointer<MainWindow> window = shownWindow();
    QStatusBar* bar = window->statusBar();
    QLabel* zoomText = zoomLabel(window);
    QLabel* sizeText = sizeLabel(window);
    QVERIFY(zoomText && sizeText);
    QCOMPARE(zoomText->parentWidget(), bar);
    QVERIFY(!zoomText->isVisible());
    QVERIFY(!sizeText->isVisible());

    window->loadFile(photo);
    QVERIFY(zoomText->isVisible());
    QVERIFY(sizeText->isVisible());
    QCOMPARE(sizeText->text(), QStringLiteral("2592 × 1936"));
    // Opened fitted to the window, the photo shows at the fitted factor, in photo pixels per
    // screen pixel: at 100 % one photo pixel covers one device pixel, whatever the scale factor.
    const double screenPixels = canvas(window)->devicePixelRatioF();
    QCOMPARE(zoomText->text(),
             QStringLiteral("%1%").arg(
                 qRound(double(canvas(window)->zoomFactor()) * screenPixels * 100.0)));

    for (const QString& name : commands)
        command(window, name)->trigger();
    QCOMPARE(zoomText->text(), zoom);
    if (commands.size() == 1)
        QCOMPARE(double(canvas(window)->zoomFactor()), 1.0 / screenPixels);
    // A message of the moment does not hide them: they are permanent widgets.
    bar->showMessage(QStringLiteral("File saved"), 2000);
    QVERIFY(zoomText->isVisible());

    command(window, QStringLiteral("closeAct"))->trigger();
    QVERIFY(!zoomText->isVisible());
    QVERIFY(!sizeText->isVisible());
}

// Two photos of the same name in different folders: the menu shows the names, the status bar the
// full paths.
void TestMainWindowHabits::recentFilesShowTheirPaths()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("first")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("second")));
    const QString first = writeImage(dir, QStringLiteral("first/photo.png"), QSize(32, 24));
    const QString second = writeImage(dir, QStringLiteral("second/photo.png"), QSize(32, 24));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(first);
    window->loadFile(second);

    const QStringList expected = {second, first};
    for (int i = 0; i < expected.size(); ++i) {
        QAction* entry = command(window, QStringLiteral("recentFileAct%1").arg(i + 1));
        QVERIFY(entry->isVisible());
        QCOMPARE(entry->text(), QStringLiteral("%1 photo.png").arg(i + 1));
        QCOMPARE(entry->statusTip(), expected.at(i));
        // What the menu does when the pointer rests on the entry.
        QVERIFY(entry->showStatusText(window));
        QCOMPARE(window->statusBar()->currentMessage(), expected.at(i));
    }
}

void TestMainWindowHabits::firstStartMaximised()
{
    auto* window = new MainWindow;
    window->showWithStoredGeometry();
    QTRY_VERIFY(window->isMaximized());
}

void TestMainWindowHabits::geometryRemembered_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("normal") << false;
    QTest::newRow("maximised") << true;
}

// Closed and started again, the window comes back where it was, as large as it was, and
// maximised if it was.
void TestMainWindowHabits::geometryRemembered()
{
    QFETCH(bool, maximised);

    auto* first = new MainWindow;
    first->showWithStoredGeometry();
    QTRY_VERIFY(first->isMaximized());
    first->showNormal();
    const QRect placed(60, 70, 900, 650);
    first->setGeometry(placed);
    QTRY_COMPARE(first->geometry(), placed);
    if (maximised) {
        first->showMaximized();
        QTRY_VERIFY(first->isMaximized());
    }
    QVERIFY(first->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QPointer<MainWindow> second = new MainWindow;
    second->showWithStoredGeometry();
    QVERIFY(QTest::qWaitForWindowExposed(second));
    if (maximised) {
        QTRY_VERIFY(second->isMaximized());
        QCOMPARE(second->normalGeometry(), placed);
    } else {
        QVERIFY(!second->isMaximized());
        QTRY_COMPARE(second->geometry(), placed);
    }
}

QTEST_MAIN(TestMainWindowHabits)
#include "test_mainwindow_habits.moc"
