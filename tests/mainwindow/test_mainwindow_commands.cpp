// The commands, menus and toolbars of the real main window, and its recent-files list.

#include "mainwindowtest.h"

#include "widgets/dialogs/qualitydlg.h"

#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QUndoCommand>
#include <QUndoStack>

using namespace mwtest;
using namespace testsupport;

namespace {

// Settings group of the recent-files list. storedRecentFiles reads its values and the tests pass
// it to storedKeys for its key names, so both kinds of check look at the same place.
const QString RecentGroup = QStringLiteral("RecentFileList");

// The menu of the menu bar (or the Recent Files submenu) that holds action, by title.
QString menuOf(const QWidget* window, const QAction* action)
{
    // findChildren searches the whole tree below the window, so a submenu is found as readily as a
    // menu of the bar. The first menu that holds the action decides the answer.
    const QList<QMenu*> menus = window->findChildren<QMenu*>();
    for (const QMenu* menu : menus) {
        // contains() needs a plain QAction pointer to compare with the list. The cast only allows
        // that comparison; the action is not changed through it.
        if (menu->actions().contains(const_cast<QAction*>(action)))
            return menu->title();
    }
    return QString();
}

// Title of the toolbar that holds action, found the same way as in menuOf. An untitled toolbar is
// reported as "left", so the commandSet rows can name the two left bars, though this does not tell
// one from the other.
QString toolBarOf(const QWidget* window, const QAction* action)
{
    const QList<QToolBar*> bars = window->findChildren<QToolBar*>();
    for (const QToolBar* bar : bars) {
        if (bar->actions().contains(const_cast<QAction*>(action)))
            return bar->windowTitle().isEmpty() ? QStringLiteral("left") : bar->windowTitle();
    }
    // A null QString compares equal to "", which is what the commandSet rows give for a command
    // that is on no toolbar.
    return QString();
}

// Texts of the recent-file entries a user would see, in menu order. The window must own all five
// actions, recentFileAct1 to recentFileAct5, even with an empty list: unused ones are expected to
// be hidden, not absent, and the pointer is used without a check.
QStringList visibleRecentTexts(const QWidget* window)
{
    QStringList texts;
    for (int i = 1; i <= 5; ++i) {
        const QAction* action = command(window, QStringLiteral("recentFileAct%1").arg(i));
        if (action->isVisible())
            texts << action->text();
    }
    return texts;
}

// The stored paths in the order childKeys returns their keys. With File1 to File5 alphabetical
// order is also numeric order, so the result can be compared with the list as the menu shows it,
// newest first.
QStringList storedRecentFiles()
{
    QSettings settings;
    settings.beginGroup(RecentGroup);
    QStringList files;
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys)
        files << settings.value(key).toString();
    return files;
}

// The platform's keys for Redo, and both keys most desktops use.
QList<QKeySequence> redoKeys()
{
    // The platform's own bindings come first and the two extra keys are added only if absent,
    // because commandSet compares shortcut lists in order. Where the platform binds Redo to
    // Ctrl+Shift+Z alone, the result is Ctrl+Shift+Z, Ctrl+Y; a key bound already is not listed
    // twice.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence& key :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
        if (!keys.contains(key))
            keys << key;
    }
    return keys;
}

// Restores the working directory a test changes.
struct CurrentDirectory
{
    // Runs when the scope is left, so the directory is also put back when a failing QVERIFY
    // returns early from the test.
    ~CurrentDirectory() { QDir::setCurrent(saved); }
    // Read when the object is constructed, so it must be declared before the test calls
    // QDir::setCurrent.
    QString saved = QDir::currentPath();
};

} // namespace

// Drives a real MainWindow through its actions, toolbar buttons and keys, and compares what the
// user would see with fixed expectations. Qt Test calls the private slots in order of declaration:
// initTestCase once, then init and cleanup around each test, and around each row where a slot of
// the same name ending in _data supplies rows. Tests share only the temporary folder; settings are
// emptied and windows destroyed between them, so a test can run alone or in another order.
class TestMainWindowCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandSet_data();
    void commandSet();
    void menus();
    void toolbarLayout();
    void toolbarsFollowImageAndTool();
    void undoFollowsEdits();
    void viewOriginalWhileHeld();
    void zoomLimits_data();
    void zoomLimits();
    void zoomStepsAreAdditive();
    void markerSizeKeys_data();
    void markerSizeKeys();
    void markerSizeKeysIgnoredInAuto();
    void menuKeys_data();
    void menuKeys();
    void commandKeys_data();
    void commandKeys();
    void zoomKeys_data();
    void zoomKeys();

    void recentFilesOrder();
    void recentFilesKeepFive();
    void recentFilesClearList();
    void recentFileRelativeName();
    void recentFileOpensAndSurvivesFailure();
    void saveFollowsTheFile();

private:
    // Holds the images the tests write and goes with the test object. Each test uses file names of
    // its own, except that commandSet and zoomKeys share commands.png; a new test should not reuse
    // a name with another size.
    QTemporaryDir dir;
};

void TestMainWindowCommands::initTestCase()
{
    // The helpers construct QSettings without arguments, which picks the store by the
    // application's identity. That identity must be in place before init empties the store for the
    // first time.
    initApplication();
    QVERIFY(dir.isValid());
}

void TestMainWindowCommands::init()
{
    // Runs before each data row too. It removes the recent files left by the test before and turns
    // the welcome dialog off, so the menus start from an empty list and no dialog stands in front
    // of the window.
    resetSettings(quietSettings());
}

void TestMainWindowCommands::cleanup()
{
    // Also runs after a failed test, so a test may return at any point and leave its window open.
    // Without it a leftover window could stay active and take the keys meant for the next one.
    destroyWindows();
}

// One row per command: its texts, keys and places, then whether it is enabled before and after an
// image is loaded. An empty toolBar means the command is on no toolbar, "left" means an untitled
// one, and an empty button skips the look-up by object name.
void TestMainWindowCommands::commandSet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("statusTip");
    QTest::addColumn<QList<QKeySequence>>("shortcuts");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("toolBar");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("enabledBefore");
    QTest::addColumn<bool>("enabledAfter");

    // Standard keys are looked up at run time because their bindings differ between platforms; a
    // literal key here would make the row pass on one platform and fail on another.
    const auto keys = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };
    const QList<QKeySequence> none;

    QTest::newRow("Open") << "openAct"
                          << "&Open..."
                          << "Open an existing file" << keys(QKeySequence::Open) << "&File"
                          << "File"
                          << "" << true << true;
    QTest::newRow("Save") << "saveAct"
                          << "&Save"
                          << "Save the image" << keys(QKeySequence::Save) << "&File"
                          << ""
                          << "" << false << true;
    // Some platforms bind no key to SaveAs. The row then expects Ctrl+Shift+S, so that the command
    // has a shortcut everywhere.
    QTest::newRow("Save As") << "saveAsAct"
                             << "Save &As..."
                             << "Save the image under a new name"
                             << (keys(QKeySequence::SaveAs).isEmpty()
                                     ? QList<QKeySequence>{QKeySequence(
                                         QStringLiteral("Ctrl+Shift+S"))}
                                     : keys(QKeySequence::SaveAs))
                             << "&File"
                             << "File"
                             << "" << false << true;
    // Constructing a QKeySequence from the standard key takes its primary binding only. The row
    // therefore expects a single shortcut, unlike rows that use keys() and expect the platform's
    // full list.
    QTest::newRow("Close") << "closeAct"
                           << "&Close"
                           << "Close this image"
                           << QList<QKeySequence>{QKeySequence(QKeySequence::Close)} << "&File"
                           << ""
                           << "" << false << true;
    QTest::newRow("Exit") << "exitAct"
                          << "E&xit"
                          << "Exit the application" << keys(QKeySequence::Quit) << "&File"
                          << ""
                          << "" << true << true;
    QTest::newRow("Copy") << "copyAct"
                          << "&Copy to Clipboard"
                          << "Copy image to clipboard" << keys(QKeySequence::Copy) << "&Edit"
                          << ""
                          << "" << false << true;
    QTest::newRow("Paste") << "pasteAct"
                           << "&Paste from Clipboard"
                           << "Load the image from clipboard" << keys(QKeySequence::Paste)
                           << "&Edit"
                           << ""
                           << "" << true << true;
    // Disabled after loading as well: opening an image is not an undoable step. undoFollowsEdits
    // covers how the command becomes enabled.
    QTest::newRow("Undo") << "undoAct"
                          << "&Undo"
                          << "Undo the last action" << keys(QKeySequence::Undo) << "&Edit"
                          << "Edit"
                          << "undoBtn" << false << false;
    QTest::newRow("Redo") << "redoAct"
                          << "&Redo"
                          << "Redo the previously undone action" << redoKeys() << "&Edit"
                          << "Edit"
                          << "redoBtn" << false << false;
    // Enabled only once an alternate is aligned.
    QTest::newRow("Remove Moving Objects")
        << "removeMovingAct"
        << "Remove &Moving Objects"
        << "Remove everything that moves, from the alternates that show the scene there"
        << QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M)} << "&Edit"
        << "Threshold"
        << "removeMovingBtn" << false << false;
    QTest::newRow("Preferences") << "settingsAct"
                                 << "Pr&eferences"
                                 << "Changes the general program settings"
                                 << keys(QKeySequence::Preferences) << "&Edit"
                                 << ""
                                 << "" << true << true;
    // Ctrl+= comes after the platform's keys, and the order counts in the comparison. On layouts
    // where plus is typed as Shift and =, it lets the user zoom in without Shift; zoomKeys presses
    // both forms.
    QTest::newRow("Zoom In") << "zoomInAct"
                             << "Zoom &In"
                             << "Zoom In"
                             << (keys(QKeySequence::ZoomIn)
                                 << QKeySequence(Qt::CTRL | Qt::Key_Equal))
                             << "&View"
                             << "View"
                             << "zoomInBtn" << false << true;
    QTest::newRow("Zoom Out") << "zoomOutAct"
                              << "Zoom &Out"
                              << "Zoom Out" << keys(QKeySequence::ZoomOut) << "&View"
                              << "View"
                              << "zoomOutBtn" << false << true;
    // Enabled after loading only because the photo is large enough to be shown scaled down. At a
    // factor of exactly 1 the command is disabled, which zoomLimits checks.
    QTest::newRow("Normal View") << "normalSizeAct"
                                 << "&Normal View"
                                 << "Normal View (Ctrl+1)"
                                 << QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_1)}
                                 << "&View"
                                 << "View"
                                 << "normalSizeBtn" << false << true;
    QTest::newRow("Zoom to Fit") << "zoomToFitAct"
                                 << "Zoom to &Fit"
                                 << "Zoom to Fit (Ctrl+0)"
                                 << QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_0)}
                                 << "&View"
                                 << "View"
                                 << "zoomToFitBtn" << false << true;
    QTest::newRow("About") << "aboutAct"
                           << "&About"
                           << "Show the application's About box" << none << "&Help"
                           << ""
                           << "" << true << true;
    QTest::newRow("Show HelpBar") << "showHelpBarAct"
                                  << "Show Help&Bar"
                                  << "Show HelpBar" << none << "&Help"
                                  << ""
                                  << "" << true << true;
    QTest::newRow("Welcome") << "welcomeAct"
                             << "&Welcome"
                             << "Show the application's Welcome " << none << "&Help"
                             << ""
                             << "" << true << true;
    QTest::newRow("Help") << "helpAct"
                          << "&Help"
                          << "Show the application's Help" << keys(QKeySequence::HelpContents)
                          << "&Help"
                          << "Help"
                          << "" << true << true;
    // The three mode commands and the two image commands are enabled even with no image open. What
    // hides them from the user then is their toolbar, as toolbarsFollowImageAndTool checks.
    QTest::newRow("Manual") << "manualModeAct"
                            << "&Manual"
                            << "Manual mode" << QList<QKeySequence>{QKeySequence(Qt::Key_M)}
                            << "&Image"
                            << "left"
                            << "maskBtn" << true << true;
    QTest::newRow("Auto") << "autoModeAct"
                          << "A&uto"
                          << "Auto mode" << QList<QKeySequence>{QKeySequence(Qt::Key_A)} << "&Image"
                          << "left"
                          << "donorBtn" << true << true;
    QTest::newRow("Fill") << "fillModeAct"
                          << "&Fill"
                          << "Fill mode" << QList<QKeySequence>{QKeySequence(Qt::Key_F)} << "&Image"
                          << "left"
                          << "fillBtn" << true << true;
    QTest::newRow("Add Image") << "addImageAct"
                               << "&Add Image..."
                               << "Add alternate image of the same scene"
                               << QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT
                                                                   | Qt::Key_A)}
                               << "&Image"
                               << "left"
                               << "addImageBtn" << true << true;
    QTest::newRow("Remove Image") << "removeImageAct"
                                  << "&Remove Image"
                                  << "Remove selected image"
                                  << QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT
                                                                      | Qt::Key_R)}
                                  << "&Image"
                                  << "left"
                                  << "removeImageBtn" << true << true;
    QTest::newRow("View Original")
        << "viewOriginalAct"
        << "&Original"
        << "View Original" << QList<QKeySequence>{QKeySequence(Qt::Key_O)} << "&View"
        << ""
        << "" << false << true;
    // The parent menu is the Recent Files submenu. The command starts disabled because init
    // emptied the store, and becomes enabled because loading the photo adds the first entry.
    QTest::newRow("Clear List") << "clearRecentAct"
                                << "&Clear List"
                                << "" << none << "&Recent Files"
                                << ""
                                << "" << false << true;
}

// Checks one row in a window of its own: first the properties that do not depend on an image, then
// the enabled state on both sides of loadFile. The state before loading has to be read first, as
// nothing here closes the image again.
void TestMainWindowCommands::commandSet()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, statusTip);
    QFETCH(QList<QKeySequence>, shortcuts);
    QFETCH(QString, menu);
    QFETCH(QString, toolBar);
    QFETCH(QString, button);
    QFETCH(bool, enabledBefore);
    QFETCH(bool, enabledAfter);

    // Large enough that the fitted zoom is not 1, so Normal View has something to do.
    QString path = dir.filePath(QStringLiteral("commands.png"));
    // The photo is written by the first row that needs it and reused by the others, which saves
    // encoding 1600 x 1200 pixels for each command.
    if (!QFileInfo::exists(path))
        path = writeImage(dir, QStringLiteral("commands.png"), QSize(1600, 1200));
    // The window deletes itself when closed. A QPointer then becomes null, where a plain pointer
    // would dangle.
    QPointer<MainWindow> window = shownWindow();
    QAction* action = command(window, name);
    // Stops the row with the command's name if the look-up found nothing; the checks below use the
    // pointer directly.
    QVERIFY2(action, qPrintable(name));

    QCOMPARE(action->text(), text);
    QCOMPARE(action->statusTip(), statusTip);
    // Compares the lists item by item and in order. The first shortcut is the primary one, so
    // swapping two keys fails the row even if both would still work.
    QCOMPARE(action->shortcuts(), shortcuts);
    QCOMPARE(menuOf(window, action), menu);
    QCOMPARE(toolBarOf(window, action), toolBar);
    // The style sheet finds the tool buttons by these names.
    if (!button.isEmpty()) {
        auto* toolButton = window->findChild<QToolButton*>(button);
        QVERIFY2(toolButton, qPrintable(button));
        // Ties the named button to this very action, so a click on it runs the command and the
        // button follows its enabled state.
        QCOMPARE(toolButton->defaultAction(), action);
    }
    QCOMPARE(action->isEnabled(), enabledBefore);

    window->loadFile(path);
    // Makes sure the image did load; otherwise a failed load would show up below as a wrong
    // enabled state.
    QVERIFY(canvas(window)->image());
    QCOMPARE(action->isEnabled(), enabledAfter);
}

// Menu entries in order, "-" for a separator; invisible entries (the unused recent files) left out.
void TestMainWindowCommands::menus()
{
    QPointer<MainWindow> window = shownWindow();
    // Visibility has to be tested on the action, since a hidden recent-file entry stays in the
    // menu's list of actions.
    const auto entries = [](const QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            if (action->isVisible())
                texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return texts;
    };

    QStringList bar;
    QMap<QString, QStringList> menus;
    // Collects the bar's own titles and, for those that open a menu, its entries, keyed by the
    // title with its ampersand. Only one level is read: Recent Files appears as an entry of File,
    // and what it holds is checked in recentFilesClearList.
    for (const QAction* action : window->menuBar()->actions()) {
        bar << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->menu())
            menus.insert(action->text(), entries(action->menu()));
    }
    QCOMPARE(bar, QStringList({"&File", "&Edit", "&Image", "&View", "-", "&Help"}));
    QCOMPARE(menus.value("&File"),
             QStringList({"&Open...", "&Save", "Save &As...", "-", "&Recent Files", "-", "&Close",
                          "E&xit"}));
    QCOMPARE(menus.value("&Edit"),
             QStringList({"&Undo", "&Redo", "-", "&Copy to Clipboard", "&Paste from Clipboard", "-",
                          "Remove &Moving Objects", "-", "Pr&eferences"}));
    QCOMPARE(menus.value("&Image"),
             QStringList({"&Add Image...", "&Remove Image", "-", "&Manual", "A&uto", "&Fill"}));
    QCOMPARE(
        menus.value("&View"),
        QStringList({"Zoom &In", "Zoom &Out", "&Normal View", "Zoom to &Fit", "-", "&Original"}));
    QCOMPARE(menus.value("&Help"), QStringList({"&About", "Show Help&Bar", "&Welcome", "&Help"}));
}

// Toolbars stay where they are: they cannot be dragged, and the commands' ones share an icon size.
void TestMainWindowCommands::toolbarLayout()
{
    QPointer<MainWindow> window = shownWindow();
    const QList<QToolBar*> bars = window->findChildren<QToolBar*>();
    // Six titled bars, File, Edit, View, Help, Marker and Threshold, and the two untitled ones on
    // the left. Adding a toolbar means changing this number.
    QCOMPARE(bars.size(), 8);
    for (const QToolBar* bar : bars)
        QVERIFY2(!bar->isMovable(), qPrintable(bar->windowTitle()));
    const QSize iconSize = toolBar(window, QStringLiteral("File"))->iconSize();
    // Either size is accepted, and the loop below then requires the same one of the other command
    // bars. Marker and Threshold are left out of that comparison.
    QVERIFY(iconSize == QSize(32, 32) || iconSize == QSize(64, 64));
    for (const QString& bar :
         {QStringLiteral("Edit"), QStringLiteral("View"), QStringLiteral("Help"),
          QStringLiteral("addImageAct"), QStringLiteral("manualModeAct")})
        QCOMPARE(toolBar(window, bar)->iconSize(), iconSize);
    QCOMPARE(window->toolBarArea(toolBar(window, QStringLiteral("addImageAct"))),
             Qt::LeftToolBarArea);
    QCOMPARE(window->toolBarArea(toolBar(window, QStringLiteral("Threshold"))), Qt::TopToolBarArea);
    // No image is loaded in this test, so the button that the toolbar made for Save As has to be
    // disabled along with its action.
    QCOMPARE(toolBar(window, QStringLiteral("File"))
                 ->widgetForAction(command(window, QStringLiteral("saveAsAct")))
                 ->isEnabled(),
             false);
    QVERIFY(toolBar(window, QStringLiteral("File"))
                ->findChild<QToolButton*>(QStringLiteral("viewOriginalBtn")));
}

// Follows one window through opening, mode changes, reopening and closing, and checks after each
// step which bars are shown. The steps build on each other, so their order matters.
void TestMainWindowCommands::toolbarsFollowImageAndTool()
{
    const QString path = writeImage(dir, QStringLiteral("tools.png"), QSize(120, 90));
    QPointer<MainWindow> window = shownWindow();
    QToolBar* marker = toolBar(window, QStringLiteral("Marker"));
    QToolBar* threshold = toolBar(window, QStringLiteral("Threshold"));
    QToolBar* images = toolBar(window, QStringLiteral("addImageAct"));
    QToolBar* modes = toolBar(window, QStringLiteral("manualModeAct"));
    QAction* manual = command(window, QStringLiteral("manualModeAct"));
    QAction* automatic = command(window, QStringLiteral("autoModeAct"));
    QAction* fill = command(window, QStringLiteral("fillModeAct"));
    auto* viewOriginal = window->findChild<QToolButton*>(QStringLiteral("viewOriginalBtn"));

    // Marker and threshold bars depend on the mode; the left bars, the image dock and the View
    // Original button depend only on an image being open. A failed QCOMPARE returns from the
    // lambda, not from the test: the test is marked failed but continues with its next step.
    // isVisible is true only inside a shown window, hence shownWindow.
    const auto expectBars = [&](bool markerShown, bool thresholdShown, bool imageShown) {
        QCOMPARE(marker->isVisible(), markerShown);
        QCOMPARE(threshold->isVisible(), thresholdShown);
        QCOMPARE(images->isVisible(), imageShown);
        QCOMPARE(modes->isVisible(), imageShown);
        QCOMPARE(imageDock(window)->isVisible(), imageShown);
        QCOMPARE(viewOriginal->isEnabled(), imageShown);
    };
    // With no image open all of these are hidden or disabled, although fill is already the checked
    // mode.
    expectBars(false, false, false);
    QVERIFY(fill->isChecked());

    // Without an alternate, fill is the mode offered, with the brush's size.
    window->loadFile(path);
    expectBars(true, false, true);
    QVERIFY(fill->isChecked());
    QVERIFY(helpLabel(window)->text().contains(
        QStringLiteral("Add alternate images of the <b>same scene</b>.")));
    QVERIFY(helpLabel(window)->text().contains(QStringLiteral("help:fill")));

    // The mode buttons on the left toolbar, clicked as a user does.
    QTest::mouseClick(modes->widgetForAction(automatic), Qt::LeftButton);
    // Checking one mode must uncheck the others, and the marker bar gives way to the threshold bar
    // in auto mode.
    QVERIFY(automatic->isChecked());
    QVERIFY(!manual->isChecked());
    expectBars(false, true, true);

    QTest::mouseClick(modes->widgetForAction(manual), Qt::LeftButton);
    QVERIFY(manual->isChecked());
    expectBars(true, false, true);
    // Compared as a whole, not with contains: in manual mode the sentence stands alone, without
    // the link to the fill help that was found above.
    QCOMPARE(helpLabel(window)->text(),
             QStringLiteral("Add alternate images of the <b>same scene</b>."));

    QTest::mouseClick(modes->widgetForAction(fill), Qt::LeftButton);
    QVERIFY(fill->isChecked());
    QVERIFY(!manual->isChecked());
    expectBars(true, false, true);

    // A new image always starts in fill mode, which needs no alternate.
    command(window, QStringLiteral("autoModeAct"))->trigger();
    // Auto was chosen just before, so a checked fill action can only come from the load. Had fill
    // still been selected, the check would prove nothing.
    window->loadFile(path);
    QVERIFY(fill->isChecked());
    expectBars(true, false, true);

    command(window, QStringLiteral("closeAct"))->trigger();
    QVERIFY(!canvas(window)->image());
    expectBars(false, false, false);
    QCOMPARE(helpLabel(window)->text(), QStringLiteral("Open image."));
}

void TestMainWindowCommands::undoFollowsEdits()
{
    const QString path = writeImage(dir, QStringLiteral("undo.png"), QSize(60, 40));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    QAction* undo = command(window, QStringLiteral("undoAct"));
    QAction* redo = command(window, QStringLiteral("redoAct"));
    QVERIFY(!undo->isEnabled());

    // push() runs redo() at once, which makes the window modified, and the stack takes ownership
    // of the command. No real painting is needed to get one undoable step.
    canvas(window)->undoStack()->push(new MarkModified(canvas(window)));
    QVERIFY(window->isWindowModified());
    QVERIFY(undo->isEnabled());
    // The label has to stay as it is with a step on the stack; the same is asked of Redo after the
    // undo.
    QCOMPARE(undo->text(), QStringLiteral("&Undo"));
    QTest::mouseClick(toolBar(window, QStringLiteral("Edit"))->widgetForAction(undo),
                      Qt::LeftButton);
    QVERIFY(redo->isEnabled());
    QCOMPARE(redo->text(), QStringLiteral("&Redo"));
}

void TestMainWindowCommands::viewOriginalWhileHeld()
{
    const QString path = writeImage(dir, QStringLiteral("original.png"), QSize(60, 40));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    auto* button = window->findChild<QToolButton*>(QStringLiteral("viewOriginalBtn"));
    QVERIFY(button->isEnabled());

    // Press and release are sent separately because the state under test exists only between them;
    // a mouseClick would be over before it could be checked.
    QTest::mousePress(button, Qt::LeftButton);
    QVERIFY(canvas(window)->isViewingOriginal());
    QTest::mouseRelease(button, Qt::LeftButton);
    QVERIFY(!canvas(window)->isViewingOriginal());
}

void TestMainWindowCommands::zoomLimits_data()
{
    QTest::addColumn<float>("start");
    QTest::addColumn<QString>("commandName");
    QTest::addColumn<float>("result");
    QTest::addColumn<bool>("zoomInEnabled");
    QTest::addColumn<bool>("zoomOutEnabled");

    QTest::newRow("in to the limit") << 31.9f << "zoomInAct" << 32.0f << false << true;
    QTest::newRow("in at the limit") << 32.0f << "zoomInAct" << 32.0f << false << true;
    QTest::newRow("out to the limit") << 0.1f << "zoomOutAct" << 0.03125f << true << false;
    QTest::newRow("out at the limit") << 0.03125f << "zoomOutAct" << 0.03125f << true << false;
    // One step up from the lower limit gives 0.15125, which lies between the limits, so both
    // commands are enabled again. The sum is formed in double and then narrowed to float.
    QTest::newRow("in from the limit")
        << 0.03125f << "zoomInAct" << float(0.03125 + 0.12) << true << true;
}

void TestMainWindowCommands::zoomLimits()
{
    QFETCH(float, start);
    QFETCH(QString, commandName);
    QFETCH(float, result);
    QFETCH(bool, zoomInEnabled);
    QFETCH(bool, zoomOutEnabled);

    const QString path = writeImage(dir, QStringLiteral("zoom.png"), QSize(20, 10));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    ScribbleArea* area = canvas(window);
    area->setZoomFactor(start);

    QAction* zoom = command(window, commandName);
    // Zoom In may already be disabled at 32, and then the click does nothing either.
    QTest::mouseClick(toolBar(window, QStringLiteral("View"))->widgetForAction(zoom),
                      Qt::LeftButton);
    // QCOMPARE compares floats with a small relative tolerance, so rounding in the last digits
    // does not fail a row.
    QCOMPARE(area->zoomFactor(), result);
    QCOMPARE(command(window, QStringLiteral("zoomInAct"))->isEnabled(), zoomInEnabled);
    QCOMPARE(command(window, QStringLiteral("zoomOutAct"))->isEnabled(), zoomOutEnabled);
    // None of the rows ends at a factor of 1, so Normal View has to be available; triggering it
    // must bring the factor to exactly that value and disable the command.
    QVERIFY(command(window, QStringLiteral("normalSizeAct"))->isEnabled());

    command(window, QStringLiteral("normalSizeAct"))->trigger();
    QCOMPARE(area->zoomFactor(), 1.0f);
    QVERIFY(!command(window, QStringLiteral("normalSizeAct"))->isEnabled());
}

void TestMainWindowCommands::zoomStepsAreAdditive()
{
    const QString path = writeImage(dir, QStringLiteral("steps.png"), QSize(20, 10));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    // Sets a known start, as the factor that fits so small an image depends on the window's size.
    command(window, QStringLiteral("normalSizeAct"))->trigger();
    QAction* zoomIn = command(window, QStringLiteral("zoomInAct"));
    zoomIn->trigger();
    QCOMPARE(canvas(window)->zoomFactor(), 1.12f);
    zoomIn->trigger();
    // The second step adds 0.12 to the stored float and gives about 1.24. A step that multiplied
    // would give 1.12 x 1.12 = 1.2544, which is far outside the tolerance.
    QCOMPARE(canvas(window)->zoomFactor(), float(double(1.12f) + 0.12));
}

// A key press changes the size by ten within 1 to 500. From 5 the [ key would reach -5 and stops
// at 1; from 495 the ] key would reach 505 and stops at 500. The other two rows show the plain
// step.
void TestMainWindowCommands::markerSizeKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<char>("key");
    QTest::addColumn<int>("result");

    QTest::newRow("[ to the minimum") << 5 << '[' << 1;
    QTest::newRow("] to the maximum") << 495 << ']' << 500;
    QTest::newRow("[ by ten") << 100 << '[' << 90;
    QTest::newRow("] by ten") << 100 << ']' << 110;
}

void TestMainWindowCommands::markerSizeKeys()
{
    QFETCH(int, start);
    QFETCH(char, key);
    QFETCH(int, result);

    const QString path = writeImage(dir, QStringLiteral("marker.png"), QSize(200, 100));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    SliderSpinBox* marker = markerSizeBox(window);
    // Sets the start through the slider, which replaces whatever size loading the image chose.
    marker->slider->setValue(start);

    QTest::keyClick(window, key);
    QCOMPARE(marker->slider->value(), result);
    // Slider and spin box are two views of one value, so the box has to follow a change made by
    // key.
    QCOMPARE(marker->spinBox->value(), result);
}

void TestMainWindowCommands::markerSizeKeysIgnoredInAuto()
{
    const QString path = writeImage(dir, QStringLiteral("auto.png"), QSize(200, 100));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    SliderSpinBox* marker = markerSizeBox(window);
    marker->slider->setValue(100);
    // The keys reach the window: in manual mode they do change the size.
    QTest::keyClick(window, ']');
    QCOMPARE(marker->slider->value(), 110);

    command(window, QStringLiteral("autoModeAct"))->trigger();
    // One press down and two up are deliberately uneven: if the keys still worked, 110 would end
    // at 120. With one press each way the changes would cancel and the test would pass either way.
    QTest::keyClick(window, '[');
    QTest::keyClick(window, ']');
    QTest::keyClick(window, ']');
    QCOMPARE(marker->slider->value(), 110);
}

// Alt and the underlined letter open a menu of the menu bar; F10 opens the first one.
void TestMainWindowCommands::menuKeys_data()
{
    // Key and modifiers are carried as plain ints and cast back to the Qt enums in menuKeys.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("menu");

    QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << "&File";
    QTest::newRow("Alt+E") << int(Qt::Key_E) << int(Qt::AltModifier) << "&Edit";
    QTest::newRow("Alt+I") << int(Qt::Key_I) << int(Qt::AltModifier) << "&Image";
    QTest::newRow("Alt+V") << int(Qt::Key_V) << int(Qt::AltModifier) << "&View";
    QTest::newRow("Alt+H") << int(Qt::Key_H) << int(Qt::AltModifier) << "&Help";
    QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << "&File";
}

void TestMainWindowCommands::menuKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, menu);

    QPointer<MainWindow> window = shownWindow();
    // With a popup already open, the wait below would succeed at once and the title would be read
    // from the wrong menu.
    QVERIFY(!QApplication::activePopupWidget());
    QTest::keyClick(window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Polls while events are processed, so the menu may open a little after the key press.
    QTRY_VERIFY(QApplication::activePopupWidget());
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popup);
    QCOMPARE(popup->title(), menu);
    popup->close();
}

// Every command of the image set, the modes and the original answers its key on the canvas.
void TestMainWindowCommands::commandKeys_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("name");

    QTest::newRow("Add Image, Ctrl+Shift+A")
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A) << "addImageAct";
    QTest::newRow("Remove Image, Ctrl+Shift+R")
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R) << "removeImageAct";
    QTest::newRow("Manual, M") << QKeySequence(Qt::Key_M) << "manualModeAct";
    QTest::newRow("Auto, A") << QKeySequence(Qt::Key_A) << "autoModeAct";
    QTest::newRow("Fill, F") << QKeySequence(Qt::Key_F) << "fillModeAct";
    QTest::newRow("View Original, O") << QKeySequence(Qt::Key_O) << "viewOriginalAct";
    // Redo gets a row for each of the two keys that redoKeys adds, so both are tried whichever of
    // them the platform itself binds.
    QTest::newRow("Redo, Ctrl+Shift+Z")
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z) << "redoAct";
    QTest::newRow("Redo, Ctrl+Y") << QKeySequence(Qt::CTRL | Qt::Key_Y) << "redoAct";
}

// Loads an image, brings the window into a state where the command has a visible effect, presses
// the key on the canvas and expects exactly one trigger. The checks after that depend on the
// command's name.
void TestMainWindowCommands::commandKeys()
{
    QFETCH(QKeySequence, key);
    QFETCH(QString, name);

    const QString path = writeImage(dir, QStringLiteral("keys.png"), QSize(60, 40));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    ScribbleArea* area = canvas(window);
    QAction* action = command(window, name);
    QVERIFY(action);
    // Loading selects fill, so its row would find the action checked without any key press.
    // Starting from auto makes the check show that the key changed the mode.
    if (name == QLatin1String("manualModeAct") || name == QLatin1String("fillModeAct"))
        command(window, QStringLiteral("autoModeAct"))->trigger();
    // A disabled action does not answer its shortcut. Pushing a step and undoing it leaves
    // something to redo, so the command is enabled when the key arrives.
    if (name == QLatin1String("redoAct")) {
        area->undoStack()->push(new MarkModified(area));
        area->undoStack()->undo();
    }
    const bool viewing = area->isViewingOriginal();
    QSignalSpy triggered(action, &QAction::triggered);
    QString caption;
    // The script is armed for all rows, but the caption is compared only for Add Image, where the
    // file dialog is cancelled so that no alternate is loaded. caption is declared first and thus
    // outlives the script that writes to it.
    ModalScript script({cancelFileDialog(&caption)});
    area->setFocus();
    QTest::keySequence(area, key);
    // Counts exactly one trigger. Two actions claiming the same key would give zero, because Qt
    // treats the shortcut as ambiguous and triggers neither.
    QCOMPARE(triggered.count(), 1);

    if (name == QLatin1String("addImageAct"))
        QCOMPARE(caption, QStringLiteral("Open Image"));
    if (name.endsWith(QLatin1String("ModeAct")))
        QVERIFY(action->isChecked());
    // The O key toggles, unlike the toolbar button, which shows the original only while held. A
    // second press must restore the first state.
    if (name == QLatin1String("viewOriginalAct")) {
        QCOMPARE(area->isViewingOriginal(), !viewing);
        QTest::keySequence(area, key);
        QCOMPARE(area->isViewingOriginal(), viewing);
    }
    // After the redo the step is back on the undo side of the stack, which shows that the key did
    // more than emit the signal.
    if (name == QLatin1String("redoAct"))
        QVERIFY(area->undoStack()->canUndo());
}

// The keys of the zoom commands, pressed on the window as a user does.
void TestMainWindowCommands::zoomKeys_data()
{
    // Each start differs from its result, so a key that does nothing fails its row: the steps go
    // from 1 to 1.12 or 0.88, and the two absolute commands start at 2.
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("result");

    // The fitted factor of a 1600 x 1200 photo in the offscreen window is well below 1.
    QTest::newRow("Ctrl++") << QKeySequence(Qt::CTRL | Qt::Key_Plus) << 1.0f << 1.12f;
    QTest::newRow("Ctrl+=") << QKeySequence(Qt::CTRL | Qt::Key_Equal) << 1.0f << 1.12f;
    QTest::newRow("Ctrl+-") << QKeySequence(Qt::CTRL | Qt::Key_Minus) << 1.0f << 0.88f;
    QTest::newRow("Ctrl+1") << QKeySequence(Qt::CTRL | Qt::Key_1) << 2.0f << 1.0f;
    QTest::newRow("Ctrl+0") << QKeySequence(Qt::CTRL | Qt::Key_0) << 2.0f << -1.0f;
}

void TestMainWindowCommands::zoomKeys()
{
    QFETCH(QKeySequence, key);
    QFETCH(float, start);
    QFETCH(float, result);

    QString path = dir.filePath(QStringLiteral("commands.png"));
    if (!QFileInfo::exists(path))
        path = writeImage(dir, QStringLiteral("commands.png"), QSize(1600, 1200));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    ScribbleArea* area = canvas(window);
    // Read straight after loading, before setZoomFactor replaces it; the Ctrl+0 row has to come
    // back to this value.
    const float fitted = area->zoomFactor();
    // If the photo fitted at a factor of 1, Ctrl+0 and Ctrl+1 would give the same result and the
    // rows could not tell the commands apart.
    QVERIFY(fitted < 0.9f);
    area->setZoomFactor(start);

    QTest::keySequence(window, key);
    // -1 stands for the factor that fits the photo to the window.
    QCOMPARE(area->zoomFactor(), result < 0 ? fitted : result);
}

void TestMainWindowCommands::recentFilesOrder()
{
    const QString a = writeImage(dir, QStringLiteral("alpha.png"), QSize(20, 20));
    const QString b = writeImage(dir, QStringLiteral("beta.png"), QSize(20, 20));
    QPointer<MainWindow> window = shownWindow();
    QCOMPARE(visibleRecentTexts(window), QStringList());
    QVERIFY(!command(window, QStringLiteral("clearRecentAct"))->isEnabled());

    // Opening alpha, beta and alpha again must give alpha, beta: after two loads the list is beta,
    // alpha, and the third moves alpha to the front instead of adding it a second time.
    window->loadFile(a);
    window->loadFile(b);
    window->loadFile(a);
    QCOMPARE(visibleRecentTexts(window), QStringList({"1 alpha.png", "2 beta.png"}));
    // The text shows only a number and the file name; the full path is kept in the action's data
    // and is the same as the stored one.
    QCOMPARE(command(window, QStringLiteral("recentFileAct1"))->data().toString(), a);
    QCOMPARE(command(window, QStringLiteral("recentFileAct2"))->data().toString(), b);
    QCOMPARE(storedRecentFiles(), QStringList({a, b}));
    QVERIFY(command(window, QStringLiteral("clearRecentAct"))->isEnabled());

    // The list lives in the store: a new window shows it too.
    QVERIFY(window->close());
    QPointer<MainWindow> next = shownWindow();
    QCOMPARE(visibleRecentTexts(next), QStringList({"1 alpha.png", "2 beta.png"}));
}

// The sixth file pushes out the oldest. Files are loaded from six-1 to six-6, so the list runs
// from six-6 down to six-2 and six-1 is gone.
void TestMainWindowCommands::recentFilesKeepFive()
{
    QStringList files;
    for (int i = 1; i <= 6; ++i)
        files << writeImage(dir, QStringLiteral("six-%1.png").arg(i), QSize(16, 16));
    QPointer<MainWindow> window = shownWindow();
    for (const QString& file : files)
        window->loadFile(file);

    QCOMPARE(
        visibleRecentTexts(window),
        QStringList({"1 six-6.png", "2 six-5.png", "3 six-4.png", "4 six-3.png", "5 six-2.png"}));
    // The exact key list also shows that no File6 is left behind in the store, which the menu with
    // its five actions could not reveal.
    QCOMPARE(storedKeys(RecentGroup), QStringList({"File1", "File2", "File3", "File4", "File5"}));
    QVERIFY(!storedRecentFiles().contains(files.first()));
}

void TestMainWindowCommands::recentFilesClearList()
{
    const QString a = writeImage(dir, QStringLiteral("clear-a.png"), QSize(16, 16));
    const QString b = writeImage(dir, QStringLiteral("clear-b.png"), QSize(16, 16));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(a);
    window->loadFile(b);
    QAction* clear = command(window, QStringLiteral("clearRecentAct"));
    QVERIFY(clear->isEnabled());

    clear->trigger();
    QCOMPARE(visibleRecentTexts(window), QStringList());
    QVERIFY(!clear->isEnabled());
    // The keys themselves have to go, not just their values, or a window opened later could still
    // read entries from the store.
    QCOMPARE(storedKeys(RecentGroup), QStringList());
    // The image itself stays open.
    QCOMPARE(window->windowFilePath(), QFileInfo(b).canonicalFilePath());

    // The submenu keeps only its separator and the disabled Clear List.
    QMenu* recent = nullptr;
    // The submenu is found by its title, since the menu bar lists only the menus above it.
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        if (menu->title() == QStringLiteral("&Recent Files"))
            recent = menu;
    }
    QVERIFY(recent);
    QStringList shown;
    // The five file actions are still in the submenu after clearing, only hidden, so they are
    // filtered out before the comparison.
    for (const QAction* action : recent->actions()) {
        if (action->isVisible())
            shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    QCOMPARE(shown, QStringList({"-", "&Clear List"}));
}

// A relative name from the command line must still open from another working directory.
void TestMainWindowCommands::recentFileRelativeName()
{
    const QString path = writeImage(dir, QStringLiteral("relative.png"), QSize(16, 16));
    // Created before the directory changes, so it remembers the original one and restores it at
    // whichever line the test ends.
    CurrentDirectory restore;
    QVERIFY(QDir::setCurrent(dir.path()));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(QStringLiteral("relative.png"));
    QVERIFY(canvas(window)->image());
    // The name is made absolute when it is stored. Kept as given, "relative.png" would have no
    // meaning after the directory changes below.
    QCOMPARE(storedRecentFiles(), QStringList({QDir(dir.path()).absoluteFilePath("relative.png")}));
    // The window's path is compared in canonical form, with symbolic links resolved, because the
    // temporary folder may itself be reached through a link.
    QCOMPARE(window->windowFilePath(), QFileInfo(path).canonicalFilePath());

    command(window, QStringLiteral("closeAct"))->trigger();
    // Moves to a folder where the bare name does not lead to the image, so the entry can open only
    // through the stored absolute path.
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    command(window, QStringLiteral("recentFileAct1"))->trigger();
    QVERIFY(canvas(window)->image());
    QCOMPARE(window->windowFilePath(), QFileInfo(path).canonicalFilePath());
}

void TestMainWindowCommands::recentFileOpensAndSurvivesFailure()
{
    const QString a = writeImage(dir, QStringLiteral("entry-a.png"), QSize(30, 20));
    const QString b = writeImage(dir, QStringLiteral("entry-b.png"), QSize(16, 16));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(a);
    window->loadFile(b);

    // From the submenu, as a user picks it.
    QAction* second = command(window, QStringLiteral("recentFileAct2"));
    // Loading a and then b makes a the second entry. Its size of 30 x 20 against 16 x 16 shows
    // which file was opened, and opening it moves a to the front, so recentFileAct2 stands for b
    // from here on.
    second->trigger();
    QCOMPARE(canvas(window)->image()->size(), QSize(30, 20));
    QCOMPARE(visibleRecentTexts(window), QStringList({"1 entry-a.png", "2 entry-b.png"}));

    // A listed file that has gone reports the failure and stays listed.
    QVERIFY(QFile::remove(b));
    QString message;
    // Answers the message box that would otherwise block trigger(), and keeps its text. done()
    // then shows that the box did appear.
    ModalScript script({answerMessage(&message)});
    command(window, QStringLiteral("recentFileAct2"))->trigger();
    QVERIFY(script.done());
    QCOMPARE(message,
             QStringLiteral("Cannot read file %1.\nThe file or its folder does not exist.").arg(b));
    QVERIFY(canvas(window)->image());
    // The failed load must leave the open image alone, and must not move the missing file to the
    // front of the list.
    QCOMPARE(canvas(window)->image()->size(), QSize(30, 20));
    QCOMPARE(visibleRecentTexts(window), QStringList({"1 entry-a.png", "2 entry-b.png"}));
}

// Save writes back to the image's own file, so it is there exactly while the image has one.
void TestMainWindowCommands::saveFollowsTheFile()
{
    const QString path = writeImage(dir, QStringLiteral("save.png"), QSize(32, 24));
    const QString savedAs = dir.filePath(QStringLiteral("saved-as.png"));
    QPointer<MainWindow> window = shownWindow();
    QAction* save = command(window, QStringLiteral("saveAct"));
    QVERIFY(!save->isEnabled());

    // The test passes through four states: no image, an image from a file, a pasted image without
    // a file, and the pasted image once saved. Save has to be enabled in the second and fourth
    // only.
    window->loadFile(path);
    QVERIFY(save->isEnabled());

    command(window, QStringLiteral("closeAct"))->trigger();
    QVERIFY(!save->isEnabled());

    QImage pasted(24, 16, QImage::Format_RGB32);
    pasted.fill(Qt::darkCyan);
    QApplication::clipboard()->setImage(pasted);
    command(window, QStringLiteral("pasteAct"))->trigger();
    QVERIFY(canvas(window)->image());
    // An image is open now, so it is the missing file alone that keeps Save disabled.
    QVERIFY(!save->isEnabled());

    // Saved once, the pasted image has a file of its own.
    ModalScript script({chooseFile(savedAs), [](QWidget* modal) {
                            auto* quality = qobject_cast<QualityDlg*>(modal);
                            if (quality)
                                quality->accept();
                            return quality != nullptr;
                        }});
    command(window, QStringLiteral("saveAsAct"))->trigger();
    // One step may remain, since the test does not insist on the quality dialog. Two remaining
    // would mean that the file dialog never took its answer.
    QVERIFY(script.pending() <= 1);
    QVERIFY(QFileInfo::exists(savedAs));
    QVERIFY(save->isEnabled());
    QCOMPARE(window->windowFilePath(), QFileInfo(savedAs).canonicalFilePath());
    // Saving under a new name puts that file at the front of the recent list, just as opening it
    // would.
    QCOMPARE(storedRecentFiles().value(0), savedAs);
}

// Supplies main() with an application object and runs the slots of the class. Because the Q_OBJECT
// class is defined in a source file and not in a header, the generated moc code has to be included
// below it.
QTEST_MAIN(TestMainWindowCommands)
#include "test_mainwindow_commands.moc"
