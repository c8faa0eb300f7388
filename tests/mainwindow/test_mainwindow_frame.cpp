// The main window's frame and its settings, checked on the real window.

#include "mainwindowtest.h"

#include "widgets/dialogs/helpdlg.h"
#include "widgets/dialogs/settingsdlg.h"
#include "widgets/dialogs/welcomedlg.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>
#include <qpa/qplatformwindow.h>

using namespace mwtest;
using namespace testsupport;

namespace {

// The constants carry the group name, as storedValue() takes it; PreferenceKeys below lists bare
// names because storedKeys() is asked for one group and returns the names within it.
const QString MarkerSizeKey = QStringLiteral("Settings/MarkerSize");
const QString ShowHelpBarKey = QStringLiteral("Settings/ShowHelpBar");
const QString WelcomeKey = QStringLiteral("Settings/ShowWelcomeScreen");

// Every name the Settings group must hold after a first start, no more and no fewer: settings()
// compares the whole list. MatchTonesAndBlendEdges stands only here and not in defaults(), so its
// presence is checked but its value is not.
const QStringList PreferenceKeys = {
    QStringLiteral("DefaultQuality"),         QStringLiteral("MarkerSize"),
    QStringLiteral("AutoAdjustMarkerSize"),   QStringLiteral("Locale"),
    QStringLiteral("ShowWelcomeScreen"),      QStringLiteral("ShowHelpBar"),
    QStringLiteral("MatchTonesAndBlendEdges")};

// What the store must hold after a first run that changed nothing. settings() walks the entries of
// this map, so a preference left out here goes unchecked, while one added here must really be
// written by the window.
QVariantMap defaults()
{
    return {{QStringLiteral("Settings/DefaultQuality"), 85},
            {MarkerSizeKey, 20},
            {QStringLiteral("Settings/AutoAdjustMarkerSize"), true},
            // Empty until a language is picked: the interface follows the system's.
            {QStringLiteral("Settings/Locale"), QString()},
            {WelcomeKey, true},
            {ShowHelpBarKey, true}};
}

// The map is taken by value, so the caller's stays as it was, and insert() replaces an existing
// key, so a change wins. For example, with(quietDefaults, {{MarkerSizeKey, 1}}) turns the marker
// size 20 into 1 and leaves the other five entries alone.
QVariantMap with(QVariantMap values, const QVariantMap& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

// The title the window system receives: the platform plug-ins (X11's among them) add the
// application's display name to the window's own title on the way.
QString desktopTitle(const QWidget* window)
{
    // formatWindowTitle() is a protected static member of QPlatformWindow; the using declaration
    // in a derived struct makes it callable here. No object of the struct is ever made.
    struct PlatformTitle : QPlatformWindow
    {
        using QPlatformWindow::formatWindowTitle;
    };
    // windowHandle() is null until the widget has a native window, so the window must have been
    // shown before its title is asked for. A title that is the program's name already comes back
    // without a second copy of it, which emptyFrame() relies on.
    return PlatformTitle::formatWindowTitle(window->windowHandle()->title(),
                                            QStringLiteral(" \u2014 "));
}

WelcomeDlg* welcomeDlgOf(const QWidget* window)
{
    // The dialog is a child of the window from its construction on, hidden or not, so the tests
    // can fetch it before the window is shown.
    return window->findChild<WelcomeDlg*>();
}

// The slider's handle in its own coordinates, where a press starts a drag.
QPoint handleCentre(QSlider* slider)
{
    // QSlider::initStyleOption() is protected, so the option is filled by hand. The style places
    // the handle from the range, the position, the orientation and the direction; a field left at
    // its default would give a point beside the handle, and the press there would not start a
    // drag.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown = slider->invertedAppearance();
    option.subControls = QStyle::SC_All;
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// Sends the event directly, so its effects are complete on return and can be checked on the next
// line. The buttons argument is the state after the event: the left button for a press or a drag
// move, none for the release. The button that caused the event is worked out here, and a move has
// none.
void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Each test fills the store first and builds the window afterwards, because the window takes its
// values from the store when constructed. Whatever is to be found in the store after that must
// have been written by the window: by a command at once, or when it closes.
class TestMainWindowFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before every data row as well, so no row sees what an earlier one stored. Tests that
    // need particular values reset the store again themselves before they make a window.
    void init();
    void cleanup();

    void settings_data();
    void settings();
    void preferences_data();
    void preferences();
    void showHelpBarStoresAtOnce();

    void emptyFrame();
    void titleFollowsFileAndEdits();
    void welcomeDialog_data();
    void welcomeDialog();
    void welcomeCommand();
    void welcomeOncePerStart();
    void minimumSizeFitsTheScreen();
    void guideFitsTheScreen();
    void noContextMenus();
    void thresholdSliderDoesNotTrack();
    void helpBarLinkFromSettings_data();
    void helpBarLinkFromSettings();
};

void TestMainWindowFrame::initTestCase()
{
    initApplication();
}

void TestMainWindowFrame::init()
{
    resetSettings();
}

// The windows go first: a window writes its settings when it closes, so the store is emptied only
// once none is left.
void TestMainWindowFrame::cleanup()
{
    destroyWindows();
    resetSettings();
}

// One row is one store as found at the start. The columns markerSize, helpBar and welcome say what
// the window makes of it, and written says what must be stored after it has closed.
void TestMainWindowFrame::settings_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<int>("markerSize");
    QTest::addColumn<bool>("helpBar");
    QTest::addColumn<bool>("welcome");
    // The store once the window has been shown and closed.
    QTest::addColumn<QVariantMap>("written");

    QTest::newRow("first run") << QVariantMap() << 20 << true << true << defaults();

    // The greeting is switched off in the remaining rows, so settings() runs its welcome branch
    // for the first run only.
    const QVariantMap quiet = {{WelcomeKey, false}};
    const QVariantMap quietDefaults = with(defaults(), quiet);
    // A marker size outside 1 to 500 is brought to the nearer end, and the corrected number is
    // also what gets stored: 0 becomes 1, 900 becomes 500. Text that is no number ends at 1, just
    // as 0 does.
    QTest::newRow("marker size 0") << with(quiet, {{MarkerSizeKey, 0}}) << 1 << true << false
                                   << with(quietDefaults, {{MarkerSizeKey, 1}});
    QTest::newRow("marker size 900") << with(quiet, {{MarkerSizeKey, 900}}) << 500 << true << false
                                     << with(quietDefaults, {{MarkerSizeKey, 500}});
    QTest::newRow("marker size not a number")
        << with(quiet, {{MarkerSizeKey, QStringLiteral("abc")}}) << 1 << true << false
        << with(quietDefaults, {{MarkerSizeKey, 1}});
    QTest::newRow("help bar hidden") << with(quiet, {{ShowHelpBarKey, false}}) << 20 << false
                                     << false << with(quietDefaults, {{ShowHelpBarKey, false}});

    // All but the help bar's value differ from the defaults, so a window that wrote defaults over
    // the user's choices would be caught. The same map serves as stored and as written.
    const QVariantMap own = {{QStringLiteral("Settings/DefaultQuality"), 60},
                             {MarkerSizeKey, 42},
                             {QStringLiteral("Settings/AutoAdjustMarkerSize"), false},
                             {QStringLiteral("Settings/Locale"), QStringLiteral("ru")},
                             {WelcomeKey, false},
                             {ShowHelpBarKey, true}};
    QTest::newRow("stored values kept") << own << 42 << true << false << own;
}

// Checks the window in three stages: after construction, where the controls must already show the
// stored values; after showing, where the help bar and the greeting appear or stay away; and after
// closing, where the store must match written.
void TestMainWindowFrame::settings()
{
    QFETCH(QVariantMap, stored);
    QFETCH(int, markerSize);
    QFETCH(bool, helpBar);
    QFETCH(bool, welcome);
    QFETCH(QVariantMap, written);

    resetSettings(stored);
    QPointer<MainWindow> window = new MainWindow;
    SliderSpinBox* marker = markerSizeBox(window);
    QVERIFY(marker);
    QCOMPARE(marker->slider->value(), markerSize);
    QCOMPARE(marker->spinBox->value(), markerSize);
    QCOMPARE(command(window, QStringLiteral("showHelpBarAct"))->isChecked(), helpBar);
    // Triggering this command stores the flag at once, as showHelpBarStoresAtOnce() checks.
    // Setting up the command while the window is built must not turn the stored false into true.
    if (!helpBar)
        QCOMPARE(storedValue(ShowHelpBarKey).toBool(), false);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(helpDock(window)->isVisible(), helpBar);
    QCOMPARE(welcomeDlgOf(window)->isVisible(), welcome);
    if (welcome) {
        // Opening the welcome dialog writes the settings, so every key exists from the first start.
        QStringList keys = storedKeys(QStringLiteral("Settings"));
        // Both lists are sorted because the store's key order need not be the order of
        // PreferenceKeys; only the set of names matters.
        keys.sort();
        QStringList expectedKeys = PreferenceKeys;
        expectedKeys.sort();
        QCOMPARE(keys, expectedKeys);
        welcomeDlgOf(window)->accept();
    }

    QVERIFY(window->close());
    // Values are compared as text, since a settings file may hand numbers and flags back as
    // strings. The check for a valid value has to come first: a missing key would also read as an
    // empty string and so pass for the expected empty locale.
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const QVariant value = storedValue(it.key());
        QVERIFY2(value.isValid(), qPrintable(it.key()));
        QCOMPARE(value.toString(), it.value().toString());
    }
}

// Both rows make the same changes in the dialog, to Russian and no automatic marker size, and
// differ in the button pressed. Cancel must leave the starting values, en and true; OK must bring
// ru and false.
void TestMainWindowFrame::preferences_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("autoAdjust");

    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("en") << true;
    QTest::newRow("OK") << int(QDialogButtonBox::Ok) << QStringLiteral("ru") << false;
}

// The dialog edits only the window's values; the store takes them at the next write.
void TestMainWindowFrame::preferences()
{
    QFETCH(int, answer);
    QFETCH(QString, locale);
    QFETCH(bool, autoAdjust);

    // The starting values are stored explicitly, so the expected result does not depend on the
    // system's language.
    resetSettings(quietSettings({{QStringLiteral("Settings/Locale"), QStringLiteral("en")},
                                 {QStringLiteral("Settings/AutoAdjustMarkerSize"), true}}));
    QPointer<MainWindow> window = shownWindow();

    QString shownLanguage;
    bool shownAutoAdjust = false;
    // The script must exist before the command is triggered, because the dialog is answered while
    // trigger() is still running. The step reports false for any modal widget that is not the
    // preferences dialog. What it reads goes into the two variables above, to be compared once the
    // dialog is gone.
    ModalScript script({[&](QWidget* modal) {
        auto* dialog = qobject_cast<SettingsDlg*>(modal);
        if (!dialog)
            return false;
        shownLanguage = dialog->languageCode();
        shownAutoAdjust = dialog->autoAdjustBox->isChecked();
        // A warning instead of QVERIFY: that macro leaves the function with a plain return, which
        // a lambda returning bool cannot contain. A missing entry still fails the OK row, where
        // the stored locale would not become ru.
        if (!dialog->selectLanguage(QStringLiteral("ru")))
            qWarning("no Russian entry in the preferences");
        // The box has no text of its own (its caption is the form's label): toggled from the
        // keyboard.
        dialog->autoAdjustBox->setFocus();
        QTest::keyClick(dialog->autoAdjustBox, Qt::Key_Space);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(
                              QDialogButtonBox::StandardButton(answer)),
                          Qt::LeftButton);
        return true;
    }});
    command(window, QStringLiteral("settingsAct"))->trigger();
    QVERIFY(script.done());
    QCOMPARE(shownLanguage, QStringLiteral("en"));
    QCOMPARE(shownAutoAdjust, true);
    // Nothing is stored before the window writes its settings.
    QCOMPARE(storedValue(QStringLiteral("Settings/Locale")).toString(), QStringLiteral("en"));

    // Closing is the write that carries the accepted values to the store.
    QVERIFY(window->close());
    QCOMPARE(storedValue(QStringLiteral("Settings/Locale")).toString(), locale);
    QCOMPARE(storedValue(QStringLiteral("Settings/AutoAdjustMarkerSize")).toBool(), autoAdjust);
}

// The store is read while the window is still open, so the value cannot come from the write on
// closing. Both directions are tried: hiding stores false, showing again stores true.
void TestMainWindowFrame::showHelpBarStoresAtOnce()
{
    resetSettings(quietSettings());
    QPointer<MainWindow> window = shownWindow();
    QAction* showHelpBar = command(window, QStringLiteral("showHelpBarAct"));
    QVERIFY(helpDock(window)->isVisible());

    showHelpBar->trigger();
    QVERIFY(!helpDock(window)->isVisible());
    QCOMPARE(storedValue(ShowHelpBarKey).toBool(), false);

    showHelpBar->trigger();
    QVERIFY(helpDock(window)->isVisible());
    QCOMPARE(storedValue(ShowHelpBarKey).toBool(), true);
}

void TestMainWindowFrame::emptyFrame()
{
    resetSettings(quietSettings());
    QPointer<MainWindow> window = shownWindow();

    // The file dialogs start in the pictures folder, which does not name the window.
    QCOMPARE(window->windowFilePath(), picturesFolder());
    QCOMPARE(window->windowTitle(), QStringLiteral("Quorvane"));
    QCOMPARE(desktopTitle(window), QStringLiteral("Quorvane"));
    QVERIFY(!window->isWindowModified());

    QCOMPARE(helpLabel(window)->text(), QStringLiteral("Open image."));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Ready"));

    QVERIFY(!imageDock(window)->isVisible());
    QVERIFY(helpDock(window)->isVisible());
    for (const QString& bar : {QStringLiteral("File"), QStringLiteral("Edit"),
                               QStringLiteral("View"), QStringLiteral("Help")})
        QVERIFY2(toolBar(window, bar)->isVisible(), qPrintable(bar));
    for (const QString& bar : {QStringLiteral("Marker"), QStringLiteral("Threshold"),
                               QStringLiteral("addImageAct"), QStringLiteral("manualModeAct")})
        QVERIFY2(!toolBar(window, bar)->isVisible(), qPrintable(bar));
    QCOMPARE(window->toolBarArea(toolBar(window, QStringLiteral("addImageAct"))),
             Qt::LeftToolBarArea);
    QCOMPARE(window->toolBarArea(toolBar(window, QStringLiteral("manualModeAct"))),
             Qt::LeftToolBarArea);
    QVERIFY(!window->findChild<QToolButton*>(QStringLiteral("viewOriginalBtn"))->isEnabled());

    // Neither dock can be closed, moved or floated, and neither shows a title bar.
    for (QDockWidget* dock : {imageDock(window), helpDock(window)}) {
        QCOMPARE(dock->features(), QDockWidget::NoDockWidgetFeatures);
        // A dock without a title bar widget of its own gets the standard title bar, so one must be
        // set; its empty size hint keeps it from taking any room.
        QVERIFY(dock->titleBarWidget());
        QVERIFY(dock->titleBarWidget()->sizeHint().isEmpty());
    }
    QCOMPARE(window->dockWidgetArea(imageDock(window)), Qt::LeftDockWidgetArea);
    QCOMPARE(window->dockWidgetArea(helpDock(window)), Qt::BottomDockWidgetArea);
    // Equal minimum and maximum widths fix the dock's width, so it cannot be resized by its edge.
    QCOMPARE(imageDock(window)->minimumWidth(), 315);
    QCOMPARE(imageDock(window)->maximumWidth(), 315);

    // 800 x 600, or what the screen leaves beside the window's frame when that is less.
    const QSize frame = window->frameGeometry().size() - window->size();
    // A widget's size excludes the frame, so the frame is taken off the screen's room before the
    // comparison. With 1024 x 600 available and a frame adding 2 x 30, the room is 1022 x 570 and
    // the minimum becomes 800 x 570.
    const QSize room = window->windowHandle()->screen()->availableGeometry().size() - frame;
    const QSize minimum = QSize(800, 600).boundedTo(room);
    QCOMPARE(window->minimumSize(), minimum);
    // Asks for less than the minimum; the window must stop at the minimum instead of shrinking to
    // 300 x 200.
    window->resize(300, 200);
    QCoreApplication::processEvents();
    QVERIFY(window->width() >= minimum.width());
    QVERIFY(window->height() >= minimum.height());
}

void TestMainWindowFrame::titleFollowsFileAndEdits()
{
    resetSettings(quietSettings());
    QTemporaryDir dir;
    const QString path = writeImage(dir, QStringLiteral("harbour view.png"), QSize(40, 30));
    QPointer<MainWindow> window = shownWindow();

    window->loadFile(path);
    // The title keeps Qt's [*] placeholder whether or not the photo is edited. Qt replaces it with
    // an asterisk or with nothing on the way to the native window, so only desktopTitle() shows
    // the difference.
    QCOMPARE(window->windowTitle(), QStringLiteral("harbour view.png[*]"));
    QCOMPARE(desktopTitle(window), QStringLiteral("harbour view.png \u2014 Quorvane"));

    // An edit on the canvas marks the window modified, and the title shows it.
    emit canvas(window)->setWindowModified(true);
    QVERIFY(window->isWindowModified());
    QCOMPARE(desktopTitle(window), QStringLiteral("harbour view.png* \u2014 Quorvane"));

    // Closing the image records no file: the title names the program alone, unmarked.
    window->setWindowModified(false);
    command(window, QStringLiteral("closeAct"))->trigger();
    QCOMPARE(desktopTitle(window), QStringLiteral("Quorvane"));

    // A pasted photo has no file: it is untitled until saved.
    QImage copied(40, 30, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before it goes to the clipboard.
    copied.fill(Qt::darkCyan);
    QApplication::clipboard()->setImage(copied);
    command(window, QStringLiteral("pasteAct"))->trigger();
    QCOMPARE(desktopTitle(window), QStringLiteral("Untitled \u2014 Quorvane"));
    emit canvas(window)->setWindowModified(true);
    QCOMPARE(desktopTitle(window), QStringLiteral("Untitled* \u2014 Quorvane"));
    window->setWindowModified(false);
    command(window, QStringLiteral("closeAct"))->trigger();
    QCOMPARE(desktopTitle(window), QStringLiteral("Quorvane"));
}

// The shown column stands for two things in welcomeDialog(): whether the dialog opens with the
// window and whether its check box is ticked. A store without the key counts as ticked.
void TestMainWindowFrame::welcomeDialog_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("shown");

    QTest::newRow("first start") << QVariantMap() << true;
    QTest::newRow("checked") << QVariantMap({{WelcomeKey, true}}) << true;
    QTest::newRow("unchecked") << QVariantMap({{WelcomeKey, false}}) << false;
}

void TestMainWindowFrame::welcomeDialog()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, shown);

    resetSettings(stored);
    QPointer<MainWindow> window = new MainWindow;
    WelcomeDlg* dialog = welcomeDlgOf(window);
    // The dialog exists already but must wait for the window to be shown, as the constructor alone
    // does not open it.
    QVERIFY(!dialog->isVisible());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(dialog->isVisible(), shown);
    QCOMPARE(dialog->showOnStartupBox->isChecked(), shown);
    if (shown) {
        QVERIFY(dialog->isModal());
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        QCOMPARE(dialog->parentWidget(), window.data());
        // Unchecking "Show this on startup" lasts: the next window starts without it.
        QTest::mouseClick(dialog->showOnStartupBox, Qt::LeftButton);
        // Accepting the dialog is followed by closing the window, and the store is read after
        // both, so the test holds the result to the end of the session and not to the moment of
        // the click.
        dialog->accept();
        QVERIFY(window->close());
        QCOMPARE(storedValue(WelcomeKey).toBool(), false);
    }
}

// The Welcome command opens the dialog again, whatever its check box says, and stores the settings.
void TestMainWindowFrame::welcomeCommand()
{
    resetSettings(quietSettings());
    QPointer<MainWindow> window = shownWindow();
    WelcomeDlg* dialog = welcomeDlgOf(window);
    QVERIFY(!dialog->isVisible());
    // A size that the store does not hold yet. Finding 77 there after the command, with the window
    // still open, proves that the command wrote the settings.
    markerSizeBox(window)->slider->setValue(77);

    command(window, QStringLiteral("welcomeAct"))->trigger();
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QVERIFY(!dialog->showOnStartupBox->isChecked());
    QCOMPARE(storedValue(MarkerSizeKey).toInt(), 77);
    dialog->accept();
}

// A window restored from minimised is shown again; the greeting belongs to the start only.
void TestMainWindowFrame::welcomeOncePerStart()
{
    // The check box stays ticked throughout this test, so the stored preference would allow the
    // greeting each time. Only the window's own memory of having shown it can keep it closed on
    // the later shows.
    resetSettings({{WelcomeKey, true}});
    QPointer<MainWindow> window = new MainWindow;
    WelcomeDlg* dialog = welcomeDlgOf(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(dialog->isVisible());
    dialog->accept();
    QVERIFY(!dialog->isVisible());

    window->showMinimized();
    QCoreApplication::processEvents();
    QVERIFY(window->isMinimized());
    window->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(!window->isMinimized());
    // A hidden and shown window (as some desktops do when switching workspaces) likewise.
    window->hide();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Pending events are handled before the check, so a greeting queued by the show would have had
    // its chance to appear.
    QCoreApplication::processEvents();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // The Welcome command still shows it.
    command(window, QStringLiteral("welcomeAct"))->trigger();
    QVERIFY(dialog->isVisible());
    dialog->accept();
}

// The window never asks for more room than its screen has, so the help and status bars stay on it.
void TestMainWindowFrame::minimumSizeFitsTheScreen()
{
    resetSettings(quietSettings());
    QPointer<MainWindow> window = shownWindow();
    QScreen* screen = window->windowHandle()->screen();
    QVERIFY(screen);
    const QSize available = screen->availableGeometry().size();
    // The frame's thickness is the difference of the two sizes; it has to be added to the minimum
    // size again to compare with the screen, as the next checks do.
    const QSize frame = window->frameGeometry().size() - window->size();
    QCOMPARE(window->minimumSize(), QSize(800, 600).boundedTo(available - frame));
    QVERIFY(window->minimumSize().width() + frame.width() <= available.width());
    QVERIFY(window->minimumSize().height() + frame.height() <= available.height());

    window->showMaximized();
    QCoreApplication::processEvents();
    QVERIFY(window->frameGeometry().width() <= available.width());
    QVERIFY(window->frameGeometry().height() <= available.height());
    QVERIFY(window->statusBar()->isVisible());
    QVERIFY(helpDock(window)->isVisible());
    // rect() is in the window's own coordinates, and so is the geometry of its child, the status
    // bar; the two can be compared without mapping.
    const QRect inside = window->rect();
    QVERIFY(inside.contains(window->statusBar()->geometry()));
}

// The guide asks for more than the screen offers at a large scale factor: it takes what there is.
void TestMainWindowFrame::guideFitsTheScreen()
{
    resetSettings(quietSettings());
    QPointer<MainWindow> window = shownWindow();
    command(window, QStringLiteral("helpAct"))->trigger();
    auto* help = window->findChild<HelpDlg*>();
    QVERIFY(help);
    // Waits for the dialog before asking for its window handle, which a widget never shown may not
    // have. The frame is part of the measured size, since it takes up screen room too.
    QTRY_VERIFY(help->isVisible());
    const QSize available = help->windowHandle()->screen()->availableGeometry().size();
    QVERIFY2(help->frameGeometry().width() <= available.width()
                 && help->frameGeometry().height() <= available.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(help->frameGeometry().width())
                            .arg(help->frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
}

void TestMainWindowFrame::noContextMenus()
{
    resetSettings(quietSettings());
    QPointer<MainWindow> window = shownWindow();
    QCOMPARE(window->contextMenuPolicy(), Qt::NoContextMenu);

    // A menu would run its own loop: look for it from there and close it.
    QStringList menus;
    // A menu opened by the event would block sendEvent() in a loop of its own, and the lines after
    // it would not run. The timer still fires inside that loop, notes the popup's class and closes
    // it, which lets the test go on and fail with the name.
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, [&menus] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menus << QString::fromLatin1(popup->metaObject()->className());
            popup->close();
        }
    });
    watcher.start(5);
    // The casts give all entries of the braced list one type, without which the loop's range
    // cannot be deduced.
    for (QWidget* target : {static_cast<QWidget*>(toolBar(window, QStringLiteral("File"))),
                            static_cast<QWidget*>(helpDock(window)), window->menuWidget()}) {
        const QPoint pos(5, 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &event);
        QCoreApplication::processEvents();
    }
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(menus, QStringList());
}

// Each slider step would recompute the automatic tool's outlines: the slider reports only when
// released, while a number typed into the spin box counts at once.
void TestMainWindowFrame::thresholdSliderDoesNotTrack()
{
    resetSettings(quietSettings());
    QTemporaryDir dir;
    const QString path = writeImage(dir, QStringLiteral("scene.png"), QSize(64, 48));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    command(window, QStringLiteral("autoModeAct"))->trigger();

    SliderSpinBox* threshold = thresholdBox(window);
    QVERIFY(threshold);
    QTRY_VERIFY(threshold->slider->isVisible());
    // 30 is the starting point of the whole drag: the checks below compare the position and the
    // value with it.
    QCOMPARE(threshold->slider->value(), 30);
    QVERIFY(!threshold->slider->hasTracking());
    QSignalSpy reported(threshold, &SliderSpinBox::valueChanged);

    QSlider* slider = threshold->slider;
    const QPoint start = handleCentre(slider);
    sendMouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton);
    QVERIFY(slider->isSliderDown());
    // Ten moves of 4 pixels each, ending 40 pixels to the right. With tracking on, the moves would
    // change the value and be reported along the way; here the handle's position runs ahead while
    // value() stays at 30.
    for (int dx = 4; dx <= 40; dx += 4)
        sendMouse(slider, QEvent::MouseMove, start + QPoint(dx, 0), Qt::LeftButton);
    QVERIFY(slider->sliderPosition() > 30);
    QCOMPARE(slider->value(), 30);
    QCOMPARE(reported.count(), 0);

    // Released where the last move ended, so the handle does not shift again and the single report
    // carries the position already reached. takeFirst() also empties the spy for the typed number
    // below.
    sendMouse(slider, QEvent::MouseButtonRelease, start + QPoint(40, 0), Qt::NoButton);
    QCOMPARE(reported.count(), 1);
    QCOMPARE(reported.takeFirst().at(0).toInt(), slider->sliderPosition());
    QCOMPARE(threshold->spinBox->value(), slider->value());

    QSpinBox* spin = threshold->spinBox;
    spin->setFocus();
    spin->selectAll();
    // selectAll() makes the first digit replace the old number. Each digit may be reported by
    // itself, first 5 and then 57, so the check looks at the last report and not at how many there
    // were.
    QTest::keyClicks(spin, QStringLiteral("57"));
    // No Return, no focus change: the value is already through.
    QVERIFY(!reported.isEmpty());
    QCOMPARE(reported.last().at(0).toInt(), 57);
    QCOMPARE(slider->value(), 57);
}

// The rows hold quotes, angle brackets and an ampersand, which have a meaning in HTML, and
// addresses of other kinds than web ones. The last row is an ordinary web address: even that must
// not turn up as the link.
void TestMainWindowFrame::helpBarLinkFromSettings_data()
{
    QTest::addColumn<QString>("stored");

    QTest::newRow("markup in the address")
        << "https://mirror.example/x'><img src='file:///etc/hostname'><a href='y/";
    QTest::newRow("double quote and ampersand") << "https://mirror.example/a\"b&c/";
    QTest::newRow("javascript address") << "javascript:alert(1)//";
    QTest::newRow("file address") << "file:///etc/";
    QTest::newRow("plain web address") << "http://mirror.example/q/";
}

// The tutorial link in the help bar leads to the guide inside the program, whatever web site is
// stored: nothing of the setting reaches the bar's markup.
void TestMainWindowFrame::helpBarLinkFromSettings()
{
    QFETCH(QString, stored);
    // The one address the bar may link to, the same for every row.
    const QString link = QStringLiteral("help:manual");

    resetSettings(quietSettings({{QStringLiteral("Settings/WebSite"), stored}}));
    QTemporaryDir dir;
    const QString main = writeImage(dir, QStringLiteral("help-main.png"), QSize(64, 48));
    const QString alternate = writeImage(dir, QStringLiteral("help-alternate.png"), QSize(64, 48));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(main);
    {
        // The script picks the file while the command is running, so it is set up first.
        // Registering the alternate goes on after trigger() returns, hence the wait of up to a
        // minute before the test continues.
        ModalScript script({chooseFile(alternate)});
        command(window, QStringLiteral("addImageAct"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isRegistering(), 60000);
    }
    pickLastAlternate(window);
    // An alternate is in use from here on; it is in this state of the window that the help bar's
    // text is read.
    QVERIFY(canvas(window)->donor());

    // The label's text read as the label reads it: every anchor, and anything that is not text.
    QTextDocument document;
    document.setHtml(helpLabel(window)->text());
    QStringList anchors;
    int images = 0;
    // Walks every fragment of every paragraph, a fragment being a run of text with one format.
    // Markup slipping in from the setting would show as an image or as a further anchor. The
    // comparison with a one-entry list also demands that the link be a single fragment.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                ++images;
            if (format.isAnchor())
                anchors << format.anchorHref();
        }
    QCOMPARE(anchors, QStringList({link}));
    QCOMPARE(images, 0);
    QVERIFY(document.toPlainText().endsWith(QStringLiteral("Read the tutorial")));
}

// Supplies main() with an application object and runs the private slots, each test once per data
// row. The class is declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestMainWindowFrame)
#include "test_mainwindow_frame.moc"
