/*
 * Creates the main window's commands, menus and tool bars, and holds the slots for zooming,
 * scrolling and switching tools. createActions has to run first, since the menus and tool bars
 * share the QAction objects it makes; a change to one action therefore shows everywhere at once.
 * Later, updateActions switches the interface by whether an image is loaded, zoomFactorChanged by
 * the zoom limits, and toolChanged by the active tool. The zoom slots only hand a new factor to
 * scribbleArea and then place the scroll bars.
 */
#include "mainwindow/mainwindow.h"

#include "canvas/draggablescrollarea.h"
#include "canvas/scribblearea.h"
#include "dialogs/sliderspinbox.h"
#include "tools/autotool.h"
#include "tools/markertool.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QMenuBar>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>

#include <functional>

namespace {

// A command's icon; a disabled command shows its own grey drawing rather than a greyed copy.
QIcon commandIcon(const QString& file, const QString& disabledFile = QString())
{
    QIcon icon(file);
    if (!disabledFile.isEmpty())
        // Added as a file, so that every size asked for (tool bars, menus) draws the grey twin.
        icon.addFile(disabledFile, QSize(), QIcon::Disabled, QIcon::Off);
    return icon;
}

// A status tip that also teaches the command's key, in the form the platform shows it.
QString withKey(const QString& statusTip, const QKeySequence& key)
{
    return QStringLiteral("%1 (%2)").arg(statusTip, key.toString(QKeySequence::NativeText));
}

// Added to or taken from the factor, not multiplied: from 1.0, zooming in gives 1.12 and then
// 1.24.
constexpr float ZoomStep = 0.12f;

} // namespace

// Walks a table of commands, makes one action per row and stores it in the member the row names.
// scribbleArea must exist by now, because its undo stack supplies two of the actions. What a row
// can't express, such as check marks, the mode group and the first enabled state, is set after the
// loop.
void MainWindow::createActions()
{
    // One command as the menus and tool bars show it.
    struct CommandRow {
        // A pointer to member, so the loop can assign the action to the right field and newAction
        // can recognise undo and redo.
        QAction* MainWindow::*action;
        // Becomes the object name, by which the action can be found at run time; it is not
        // translated.
        const char* name;
        QString text;
        QString statusTip;
        QString icon;
        QString disabledIcon;
        QList<QKeySequence> shortcuts;
        // Empty when the command is connected elsewhere; the loop then makes no connection.
        std::function<void()> slot;
    };
    // Wraps a slot in a function without parameters, so the checked flag that triggered carries is
    // dropped and slots of any return type fit the same column.
    const auto call = [this](auto method) { return std::function<void()>([this, method] { (this->*method)(); }); };
    // Gives all the keys the platform binds to a standard command; the list is empty where the
    // platform has none.
    const auto keys = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };
    const QKeySequence normalSizeKey(Qt::CTRL | Qt::Key_1);
    const QKeySequence zoomToFitKey(Qt::CTRL | Qt::Key_0);

    const CommandRow rows[] = {
        {&MainWindow::addImageAct, "addImageAct", tr("Add Image"), tr("Add alternate image of the same scene"),
         QStringLiteral(":/img/add.svg"), QString(), {}, call(&MainWindow::addImage)},
        {&MainWindow::removeImageAct, "removeImageAct", tr("Remove Image"), tr("Remove selected image"),
         QStringLiteral(":/img/remove.svg"), QStringLiteral(":/img/remove-disabled.svg"), {}, call(&MainWindow::removeImage)},
        {&MainWindow::openAct, "openAct", tr("&Open..."), tr("Open an existing file"),
         QStringLiteral(":/img/open.svg"), QString(), keys(QKeySequence::Open), call(&MainWindow::open)},
        {&MainWindow::saveAct, "saveAct", tr("&Save"), tr("Save the image"),
         QString(), QString(), keys(QKeySequence::Save), call(&MainWindow::save)},
        {&MainWindow::saveAsAct, "saveAsAct", tr("Save &As..."), tr("Save the image under a new name"),
         QStringLiteral(":/img/save.svg"), QStringLiteral(":/img/save-disabled.svg"), keys(QKeySequence::SaveAs), call(&MainWindow::saveAs)},
        // Only the first of the platform's keys for closing.
        {&MainWindow::closeAct, "closeAct", tr("&Close"), tr("Close this image"),
         QString(), QString(), {QKeySequence(QKeySequence::Close)}, call(&MainWindow::closeImage)},
        // Connected below to the application, which closes every window.
        {&MainWindow::exitAct, "exitAct", tr("E&xit"), tr("Exit the application"),
         QString(), QString(), keys(QKeySequence::Quit), nullptr},
        {&MainWindow::copyAct, "copyAct", tr("&Copy to Clipboard"), tr("Copy image to clipboard"),
         QString(), QString(), keys(QKeySequence::Copy), call(&MainWindow::copyToClipboard)},
        {&MainWindow::pasteAct, "pasteAct", tr("&Paste from Clipboard"), tr("Load the image from clipboard"),
         QString(), QString(), keys(QKeySequence::Paste), call(&MainWindow::openFromClipboard)},
        {&MainWindow::clearRecentAct, "clearRecentAct", tr("&Clear List"), QString(),
         QString(), QString(), {}, call(&MainWindow::clearRecentFilesList)},
        {&MainWindow::undoAct, "undoAct", tr("&Undo"), tr("Undo the last action"),
         QStringLiteral(":/img/undo.svg"), QStringLiteral(":/img/undo-disabled.svg"), keys(QKeySequence::Undo), nullptr},
        {&MainWindow::redoAct, "redoAct", tr("&Redo"), tr("Redo the previously undone action"),
         QStringLiteral(":/img/redo.svg"), QStringLiteral(":/img/redo-disabled.svg"), keys(QKeySequence::Redo), nullptr},
        {&MainWindow::settingsAct, "settingsAct", tr("Pr&eferences"), tr("Changes the general program settings"),
         QStringLiteral(":/img/preferences.png"), QString(), keys(QKeySequence::Preferences), call(&MainWindow::settings)},
        // Ctrl++ needs Shift on most keyboards; the key it shares with "=" zooms as well.
        {&MainWindow::zoomInAct, "zoomInAct", tr("Zoom &In"), tr("Zoom In"),
         QStringLiteral(":/img/zoom-in.svg"), QStringLiteral(":/img/zoom-in-disabled.svg"),
         keys(QKeySequence::ZoomIn) << QKeySequence(Qt::CTRL | Qt::Key_Equal), call(&MainWindow::zoomIn)},
        {&MainWindow::normalSizeAct, "normalSizeAct", tr("&Normal View"), withKey(tr("Normal View"), normalSizeKey),
         QStringLiteral(":/img/normal-view.svg"), QStringLiteral(":/img/normal-view-disabled.svg"), {normalSizeKey}, call(&MainWindow::normalSize)},
        {&MainWindow::zoomOutAct, "zoomOutAct", tr("Zoom &Out"), tr("Zoom Out"),
         QStringLiteral(":/img/zoom-out.svg"), QStringLiteral(":/img/zoom-out-disabled.svg"), keys(QKeySequence::ZoomOut), call(&MainWindow::zoomOut)},
        {&MainWindow::zoomToFitAct, "zoomToFitAct", tr("Zoom to &Fit"), withKey(tr("Zoom to Fit"), zoomToFitKey),
         QStringLiteral(":/img/zoom-to-fit.svg"), QStringLiteral(":/img/zoom-to-fit-disabled.svg"), {zoomToFitKey}, call(&MainWindow::zoomToFit)},
        {&MainWindow::aboutAct, "aboutAct", tr("&About"), tr("Show the application's About box"),
         QStringLiteral(":/img/information.svg"), QString(), {}, call(&MainWindow::about)},
        {&MainWindow::helpAct, "helpAct", tr("&Help"), tr("Show the application's Help"),
         QStringLiteral(":/img/help.svg"), QString(), keys(QKeySequence::HelpContents), call(&MainWindow::help)},
        {&MainWindow::welcomeAct, "welcomeAct", tr("&Welcome"), tr("Show the application's Welcome "),
         QString(), QString(), {}, call(&MainWindow::welcome)},
        {&MainWindow::manualModeAct, "manualModeAct", tr("Manual"), tr("Manual mode"),
         QStringLiteral(":/img/manual.svg"), QString(), {}, call(&MainWindow::setManualMode)},
        {&MainWindow::autoModeAct, "autoModeAct", tr("Auto"), tr("Auto mode"),
         QStringLiteral(":/img/auto.svg"), QString(), {}, call(&MainWindow::setAutoMode)},
        // Its slot follows the check mark, connected below once it is checked.
        {&MainWindow::showHelpBarAct, "showHelpBarAct", tr("Show Help&Bar"), tr("Show HelpBar"),
         QString(), QString(), {}, nullptr},
    };

    // The undo stack makes its own two commands and keeps their texts in step with what they undo.
    const auto newAction = [this](const CommandRow& row) -> QAction* {
        // These actions come already connected to the stack and follow whether there is something
        // to undo, which is why their rows carry no slot. The row's text serves as the prefix
        // before the name of the step.
        if (row.action == &MainWindow::undoAct)
            return scribbleArea->undoStack()->createUndoAction(this, row.text);
        if (row.action == &MainWindow::redoAct)
            return scribbleArea->undoStack()->createRedoAction(this, row.text);
        return new QAction(row.text, this);
    };
    for (const CommandRow& row : rows) {
        QAction* action = newAction(row);
        // From here on the member is valid; the code after the loop and the other create methods
        // rely on it.
        this->*row.action = action;
        action->setObjectName(QLatin1String(row.name));
        action->setStatusTip(row.statusTip);
        if (!row.icon.isEmpty())
            action->setIcon(commandIcon(row.icon, row.disabledIcon));
        if (!row.shortcuts.isEmpty())
            action->setShortcuts(row.shortcuts);
        // An empty std::function must not be connected, as calling it throws.
        if (row.slot)
            connect(action, &QAction::triggered, this, row.slot);
    }

    connect(exitAct, &QAction::triggered, qApp, &QApplication::closeAllWindows);
    // The icon text is separate from the action's text: it is what a tool button shows when it
    // displays text, while menus keep the shorter wording.
    addImageAct->setIconText(tr("Add alternate Image"));
    removeImageAct->setIconText(tr("Remove Image"));

    // A fixed pool of entries, hidden until there are files to show. All share one slot, and their
    // object names count from 1, so recentFileActs[0] is "recentFileAct1".
    for (int i = 0; i < MaxRecentFiles; ++i) {
        recentFileActs[i] = new QAction(this);
        recentFileActs[i]->setObjectName(QStringLiteral("recentFileAct%1").arg(i + 1));
        recentFileActs[i]->setVisible(false);
        connect(recentFileActs[i], &QAction::triggered, this, &MainWindow::openRecentFile);
    }

    // The two modes: exactly one is on, manual at start.
    modeGroup = new QActionGroup(this);
    for (QAction* mode : {manualModeAct, autoModeAct}) {
        mode->setCheckable(true);
        modeGroup->addAction(mode);
    }
    // setChecked doesn't emit triggered, so setManualMode doesn't run here and no tool is chosen
    // yet.
    manualModeAct->setChecked(true);
    modeGroup->setExclusive(true);

    showHelpBarAct->setCheckable(true);
    showHelpBarAct->setChecked(true);
    // Connected after the first setChecked, so that showHidetoggled isn't called while the window
    // is still being built.
    connect(showHelpBarAct, &QAction::toggled, this, &MainWindow::showHidetoggled);

    // Made without a parent; the file tool bar takes ownership when createToolBars adds it.
    viewOriginalBtn = new QToolButton;
    viewOriginalBtn->setObjectName(QStringLiteral("viewOriginalBtn"));
    viewOriginalBtn->setIcon(commandIcon(QStringLiteral(":/img/view-diff.svg"), QStringLiteral(":/img/view-diff-disabled.svg")));
    viewOriginalBtn->setStatusTip(tr("View Original"));
    viewOriginalBtn->setToolTip(tr("View Original"));
    viewOriginalBtn->setEnabled(false);
    // Pressed and released rather than clicked: the original shows only while the button is held
    // down.
    connect(viewOriginalBtn, &QToolButton::pressed, this, &MainWindow::viewOriginal);
    connect(viewOriginalBtn, &QToolButton::released, this, &MainWindow::hideOriginal);

    // There is no image at the start. updateActions later turns these on, apart from saveAct,
    // which it doesn't touch.
    for (QAction* action : {zoomInAct, zoomOutAct, normalSizeAct, zoomToFitAct, closeAct, saveAct, saveAsAct, copyAct})
        action->setEnabled(false);
}

// Places the existing actions in the menu bar, so createActions must have run. The order of the
// calls is the order the user sees.
void MainWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(openAct);
    fileMenu->addAction(saveAct);
    fileMenu->addAction(saveAsAct);
    fileMenu->addSeparator();
    recentFilesMenu = fileMenu->addMenu(tr("&Recent Files"));
    // Adds the whole pool, hidden entries included; showing or hiding an entry later needs no
    // change to the menu.
    for (QAction* action : recentFileActs)
        recentFilesMenu->addAction(action);
    recentFilesMenu->addSeparator();
    recentFilesMenu->addAction(clearRecentAct);
    fileMenu->addSeparator();
    fileMenu->addAction(closeAct);
    fileMenu->addAction(exitAct);
    updateRecentFileActions();

    editMenu = menuBar()->addMenu(tr("&Edit"));
    editMenu->addAction(undoAct);
    editMenu->addAction(redoAct);
    editMenu->addSeparator();
    editMenu->addAction(copyAct);
    editMenu->addAction(pasteAct);
    editMenu->addSeparator();
    editMenu->addAction(settingsAct);

    viewMenu = menuBar()->addMenu(tr("&View"));
    viewMenu->addAction(zoomInAct);
    viewMenu->addAction(zoomOutAct);
    viewMenu->addAction(normalSizeAct);
    viewMenu->addAction(zoomToFitAct);
    viewMenu->addSeparator();

    menuBar()->addSeparator();

    helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(aboutAct);
    helpMenu->addAction(showHelpBarAct);
    helpMenu->addAction(welcomeAct);
    helpMenu->addAction(helpAct);

    // Linux desktops open the first menu with F10; the toolkit leaves that key to the program.
    auto* menuBarShortcut = new QShortcut(QKeySequence(Qt::Key_F10), this);
    // Activating the menu's own action opens it, as a click on its title would.
    connect(menuBarShortcut, &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(fileMenu->menuAction()); });
}

// Needs the actions and viewOriginalBtn from createActions, and also markerSizeBox and
// thresholdBox, which are placed in tool bars here. Bars that depend on an image or a tool start
// hidden.
void MainWindow::createToolBars()
{
    fileToolBar = addToolBar(QStringLiteral("File"));
    // Settles on one of two sizes from the style's default width: 24 gives 32 pixels, 48 gives 64.
    const QSize iconSize = fileToolBar->iconSize().width() > 32 ? QSize(64, 64) : QSize(32, 32);
    const auto setUp = [&iconSize](QToolBar* toolBar) {
        toolBar->setMovable(false);
        toolBar->setIconSize(iconSize);
    };
    // The button exists only once the action has been added to that very tool bar; before that
    // widgetForAction returns null. So each nameButton call must follow the matching addAction.
    // The name belongs to the button, and the action keeps its own.
    const auto nameButton = [](QToolBar* toolBar, QAction* action, const char* name) {
        toolBar->widgetForAction(action)->setObjectName(QLatin1String(name));
    };

    setUp(fileToolBar);
    fileToolBar->addAction(openAct);
    fileToolBar->addAction(saveAsAct);
    fileToolBar->addWidget(viewOriginalBtn);

    editToolBar = addToolBar(QStringLiteral("Edit"));
    setUp(editToolBar);
    editToolBar->addAction(undoAct);
    editToolBar->addAction(redoAct);
    nameButton(editToolBar, undoAct, "undoBtn");
    nameButton(editToolBar, redoAct, "redoBtn");

    viewToolBar = addToolBar(QStringLiteral("View"));
    setUp(viewToolBar);
    viewToolBar->addAction(zoomInAct);
    viewToolBar->addAction(zoomOutAct);
    viewToolBar->addAction(normalSizeAct);
    viewToolBar->addAction(zoomToFitAct);
    nameButton(viewToolBar, zoomInAct, "zoomInBtn");
    nameButton(viewToolBar, zoomOutAct, "zoomOutBtn");
    nameButton(viewToolBar, normalSizeAct, "normalSizeBtn");
    nameButton(viewToolBar, zoomToFitAct, "zoomToFitBtn");

    helpToolBar = addToolBar(QStringLiteral("Help"));
    setUp(helpToolBar);
    helpToolBar->addAction(helpAct);

    markerToolBar = addToolBar(QStringLiteral("Marker"));
    markerToolBar->setMovable(false);
    markerToolBar->addWidget(markerSizeBox);
    // toolChanged shows this bar while the marker tool is active, and the threshold bar below
    // while the automatic tool is.
    markerToolBar->hide();

    thresholdToolBar = addToolBar(QStringLiteral("Threshold"));
    thresholdToolBar->setMovable(false);
    thresholdToolBar->addWidget(thresholdBox);
    thresholdToolBar->hide();

    imageToolBar = new QToolBar(this);
    // Hidden before it joins the window; updateActions shows it together with modeToolBar once
    // there is an image.
    imageToolBar->hide();
    setUp(imageToolBar);
    addToolBar(Qt::LeftToolBarArea, imageToolBar);
    imageToolBar->addAction(addImageAct);
    imageToolBar->addAction(removeImageAct);
    nameButton(imageToolBar, addImageAct, "addImageBtn");
    nameButton(imageToolBar, removeImageAct, "removeImageBtn");

    modeToolBar = new QToolBar(this);
    modeToolBar->hide();
    setUp(modeToolBar);
    addToolBar(Qt::LeftToolBarArea, modeToolBar);
    modeToolBar->addAction(manualModeAct);
    modeToolBar->addAction(autoModeAct);
    // The object names differ from the actions: "maskBtn" is the manual mode's button and
    // "donorBtn" the automatic mode's.
    nameButton(modeToolBar, manualModeAct, "maskBtn");
    nameButton(modeToolBar, autoModeAct, "donorBtn");
}

// Brings the commands, side bars and dock in line with whether an image is loaded. It has to be
// called after an image has come or gone, since it reads the state only at that moment.
void MainWindow::updateActions()
{
    const bool has = scribbleArea->image() != nullptr;
    // Goes by the image alone; zoomFactorChanged then sets three of the zoom commands by the
    // factor itself.
    for (QAction* action : {copyAct, closeAct, zoomInAct, zoomOutAct, zoomToFitAct, normalSizeAct, saveAsAct})
        action->setEnabled(has);
    viewOriginalBtn->setEnabled(has);
    modeToolBar->setVisible(has);
    imageToolBar->setVisible(has);
    // Both tool options are hidden even when there is an image; toolChanged brings back the one
    // that fits.
    markerToolBar->hide();
    thresholdToolBar->hide();
    imageDock->setVisible(has);
    updateStatusWidgets();
    updateHelpBar();
}

void MainWindow::zoomIn()
{
    // No limit is checked here: zoomFactorChanged disables the command once the factor reaches the
    // maximum. The sum is formed in double and rounded to float once.
    scribbleArea->setZoomFactor(float(double(scribbleArea->zoomFactor()) + double(ZoomStep)));
    centerView();
}

void MainWindow::zoomOut()
{
    // The counterpart of zoomIn, whose lower end is guarded by zoomOutAct being disabled at the
    // minimum.
    scribbleArea->setZoomFactor(float(double(scribbleArea->zoomFactor()) - double(ZoomStep)));
    centerView();
}

void MainWindow::normalSize()
{
    // Exactly 1.0f, which zoomFactorChanged compares against to disable this command.
    scribbleArea->setZoomFactor(1.0f);
    centerView();
}

void MainWindow::zoomToFit()
{
    const QImage* image = scribbleArea->image();
    if (!image)
        return;
    // The size the viewport has without scroll bars, so the result doesn't depend on whether they
    // happen to be showing now.
    const QSize viewport = scrollArea->maximumViewportSize();
    const float widthRatio = float(viewport.width()) / float(image->width());
    const float heightRatio = float(viewport.height()) / float(image->height());
    // The smaller ratio lets both sides fit. An image of 4000 x 3000 in a viewport of 1000 x 600
    // has ratios 0.25 and 0.2; 0.2 is taken, giving 800 x 600.
    scribbleArea->setZoomFactor(qMin(widthRatio, heightRatio));
    fittedToWindow = true;
}

// Scrolls so that the middle of the canvas lies in the middle of the viewport. It reads the canvas
// size, so it has to come after the zoom factor is set.
void MainWindow::centerView()
{
    const QWidget* viewport = scrollArea->viewport();
    // For a canvas 2001 wide in a viewport of 800 this is 1000 - 400 = 600. When the canvas is the
    // smaller one the value can be negative, and the scroll bar limits it to its range.
    scrollArea->horizontalScrollBar()->setValue((scribbleArea->width() - 1) / 2 - viewport->width() / 2);
    scrollArea->verticalScrollBar()->setValue((scribbleArea->height() - 1) / 2 - viewport->height() / 2);
}

void MainWindow::zoomFactorChanged(float zoomFactor)
{
    // Any zoom but the fit's own ends fitting to the window; zoomToFit sets it again afterwards.
    fittedToWindow = false;
    // An exact comparison is enough, since normalSize sets this very value. A factor that only
    // comes close to 1 leaves the command enabled.
    normalSizeAct->setEnabled(zoomFactor != 1.0f);
    // At a limit the command for going further is disabled and the opposite one stays available.
    zoomInAct->setEnabled(zoomFactor < ImageViewer::MaximumZoom);
    zoomOutAct->setEnabled(zoomFactor > ImageViewer::MinimumZoom);
    updateStatusWidgets();
}

// Scrolls so that the canvas point pos comes to lie under the screen point globalPos, as far as
// the scroll bars' range allows.
void MainWindow::ensureVisible(QPoint pos, QPoint globalPos)
{
    const QPoint local = scrollArea->viewport()->mapFromGlobal(globalPos);
    // With pos.x() 900 and the screen point 300 pixels into the viewport, the bar goes to 600,
    // which puts canvas column 900 at viewport column 300.
    scrollArea->horizontalScrollBar()->setValue(pos.x() - local.x());
    scrollArea->verticalScrollBar()->setValue(pos.y() - local.y());
}

void MainWindow::setManualMode()
{
    // Needed when the slot is called directly and not through the action. The group unchecks the
    // other mode, and since setChecked doesn't emit triggered, the slot isn't entered again.
    manualModeAct->setChecked(true);
    scribbleArea->setTool(markerTool);
    updateHelpBar();
}

void MainWindow::setAutoMode()
{
    // Sets the mark for direct calls, as in setManualMode.
    autoModeAct->setChecked(true);
    scribbleArea->setTool(autoTool);
    updateHelpBar();
}

void MainWindow::toolChanged(AbstractTool* tool)
{
    // Hiding both first means at most one options bar is visible, and a tool that is neither of
    // the two leaves none.
    markerToolBar->hide();
    thresholdToolBar->hide();
    if (tool == markerTool)
        markerToolBar->show();
    else if (tool == autoTool)
        thresholdToolBar->show();
}

void MainWindow::increaseMarkerSize()
{
    // Does nothing under another tool, whose size this slider doesn't set. The slider keeps the
    // value within its own range, so a step of 10 near the end stops at the maximum.
    if (scribbleArea->currentTool() == markerTool)
        markerSizeBox->slider->setValue(markerSizeBox->slider->value() + 10);
}

void MainWindow::decreaseMarkerSize()
{
    // Stops at the slider's minimum in the same way.
    if (scribbleArea->currentTool() == markerTool)
        markerSizeBox->slider->setValue(markerSizeBox->slider->value() - 10);
}

// Runs when viewOriginalBtn goes down; hideOriginal undoes it on release, so the two must stay a
// pair.
void MainWindow::viewOriginal()
{
    scribbleArea->setViewOriginal(true);
}

void MainWindow::hideOriginal()
{
    scribbleArea->setViewOriginal(false);
}
