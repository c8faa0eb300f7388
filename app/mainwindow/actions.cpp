/*
 * Makes the main window's commands, places them in menus and tool bars, and answers those for
 * zooming, modes and showing the original. Commands are written as table rows, which addCommands
 * turns into QActions kept in the window's members. createMenus and createToolBars place those
 * same QActions, so createActions has to run first, and it in turn needs the scribble area for its
 * undo stack. Later, updateActions switches commands and bars by whether a photo is open,
 * zoomFactorChanged refines the zoom commands by the factor, and toolChanged picks the bar that
 * goes with the tool.
 */
#include "app/mainwindow/mainwindow.h"

#include "widgets/canvas/draggablescrollarea.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/dialogs/sliderspinbox.h"
#include "widgets/tools/autotool.h"
#include "widgets/tools/markertool.h"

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
    // Without a second drawing, Qt derives the disabled look from this one.
    QIcon icon(file);
    if (!disabledFile.isEmpty())
        // Added as a file, so that every size asked for (tool bars, menus) draws the grey twin.
        icon.addFile(disabledFile, QSize(), QIcon::Disabled, QIcon::Off);
    return icon;
}

// A status tip that also teaches the command's key, in the form the platform shows it.
QString withKey(const QString& statusTip, const QKeySequence& key)
{
    // On Linux the tip for Ctrl+1 reads "Normal View (Ctrl+1)". Both texts go in through one arg
    // call, so a place marker inside the first text is not filled with the second.
    return QStringLiteral("%1 (%2)").arg(statusTip, key.toString(QKeySequence::NativeText));
}

constexpr float ZoomStep = 0.12f;

} // namespace

// One command as the menus and tool bars show it.
struct MainWindow::CommandRow
{
    // Names the window's member that receives the new action, so a row can be written before its
    // action exists. addCommands also compares it to recognise undo and redo.
    QAction* MainWindow::*action;
    // Becomes the action's object name. Unlike the texts it is not translated, so it stays the
    // same in every language.
    const char* name;
    QString text;
    QString statusTip;
    QString icon;
    // Has an effect only when the row also has an icon.
    QString disabledIcon;
    // May be empty; the action then gets no shortcut from the table.
    QList<QKeySequence> shortcuts;
    // Empty for a command connected elsewhere: undo and redo by the undo stack, exit and the help
    // bar by their own connect calls.
    std::function<void()> slot;
};

namespace {

// A platform may bind several keys to one command, or none, so the list can be empty;
// createFileActions handles that case for Save As.
QList<QKeySequence> keys(QKeySequence::StandardKey key)
{
    return QKeySequence::keyBindings(key);
}

} // namespace

// Wraps a member function as a callable without arguments, so that rows with different slots share
// one field type. A result is dropped: save and saveAs return a bool that a menu command has no
// use for. The lambda keeps a plain pointer to the window, and addCommands ties the connection to
// the window's lifetime.
template <typename Method> std::function<void()> MainWindow::call(Method method)
{
    return [this, method] { (this->*method)(); };
}

void MainWindow::createActions()
{
    // The five calls come before the loop because it reads the member pointers they fill.
    createFileActions();
    createEditActions();
    createViewActions();
    createHelpActions();
    createImageSetActions();
    // The state of a window without a photo. Undo and redo are not listed, since the undo stack
    // enables and disables its own actions. updateActions later sets most of these directly, but
    // not m_saveAct, and it leaves m_removeMovingAct to updateRemoveMovingAct.
    for (QAction* action : {m_zoomInAct, m_zoomOutAct, m_normalSizeAct, m_zoomToFitAct, m_closeAct,
                            m_saveAct, m_saveAsAct, m_copyAct, m_removeMovingAct})
        action->setEnabled(false);
}

// Every action gets the window as its parent, which deletes it with the window. The members named
// in the rows are set when this returns, so callers can adjust their actions right after the call.
void MainWindow::addCommands(const std::vector<CommandRow>& rows)
{
    // The undo stack makes its own two commands and keeps their texts in step with what they undo.
    const auto newAction = [this](const CommandRow& row) -> QAction* {
        // The row's text becomes a prefix: with a command called "Stroke" on top of the stack, the
        // entry reads "&Undo Stroke".
        if (row.action == &MainWindow::m_undoAct)
            return m_scribbleArea->undoStack()->createUndoAction(this, row.text);
        if (row.action == &MainWindow::m_redoAct)
            return m_scribbleArea->undoStack()->createRedoAction(this, row.text);
        return new QAction(row.text, this);
    };
    for (const CommandRow& row : rows) {
        QAction* action = newAction(row);
        this->*row.action = action;
        action->setObjectName(QLatin1String(row.name));
        action->setStatusTip(row.statusTip);
        // The action is left without an icon here when the row names none, and a disabled drawing
        // alone is ignored.
        if (!row.icon.isEmpty())
            action->setIcon(commandIcon(row.icon, row.disabledIcon));
        if (!row.shortcuts.isEmpty())
            action->setShortcuts(row.shortcuts);
        // An empty std::function must not be connected: calling it when the command is triggered
        // would throw.
        if (row.slot)
            connect(action, &QAction::triggered, this, row.slot);
    }
}

void MainWindow::createFileActions()
{
    // Without a desktop's platform theme nothing is bound to Save As; the key most desktops use
    // serves there.
    QList<QKeySequence> saveAsKeys = keys(QKeySequence::SaveAs);
    if (saveAsKeys.isEmpty())
        saveAsKeys << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    // The order of rows has no bearing on the menus; createMenus decides that.
    addCommands({
        {&MainWindow::m_openAct, "openAct", tr("&Open..."), tr("Open an existing file"),
         QStringLiteral(":/img/open.svg"), QString(), keys(QKeySequence::Open),
         call(&MainWindow::open)},
        {&MainWindow::m_saveAct, "saveAct", tr("&Save"), tr("Save the image"), QString(), QString(),
         keys(QKeySequence::Save), call(&MainWindow::save)},
        {&MainWindow::m_saveAsAct, "saveAsAct", tr("Save &As..."),
         tr("Save the image under a new name"), QStringLiteral(":/img/save.svg"),
         QStringLiteral(":/img/save-disabled.svg"), saveAsKeys, call(&MainWindow::saveAs)},
        // Only the first of the platform's keys for closing.
        {&MainWindow::m_closeAct,
         "closeAct",
         tr("&Close"),
         tr("Close this image"),
         QString(),
         QString(),
         {QKeySequence(QKeySequence::Close)},
         call(&MainWindow::closeImage)},
        // Connected below to the application, which closes every window.
        {&MainWindow::m_exitAct, "exitAct", tr("E&xit"), tr("Exit the application"), QString(),
         QString(), keys(QKeySequence::Quit), nullptr},
        {&MainWindow::m_clearRecentAct,
         "clearRecentAct",
         tr("&Clear List"),
         QString(),
         QString(),
         QString(),
         {},
         call(&MainWindow::clearRecentFilesList)},
    });
    // Closing the windows instead of quitting outright lets a window refuse its close event and
    // keep the program running.
    connect(m_exitAct, &QAction::triggered, qApp, &QApplication::closeAllWindows);
    // A fixed set of entries is made once and stays hidden until there is something to show.
    // createMenus puts them all into the Recent Files menu, so later changes need no rebuilding of
    // the menu.
    for (int i = 0; i < MaxRecentFiles; ++i) {
        m_recentFileActs[i] = new QAction(this);
        // The names count from one: index 0 is recentFileAct1.
        m_recentFileActs[i]->setObjectName(QStringLiteral("recentFileAct%1").arg(i + 1));
        m_recentFileActs[i]->setVisible(false);
        connect(m_recentFileActs[i], &QAction::triggered, this, &MainWindow::openRecentFile);
    }
}

void MainWindow::createEditActions()
{
    // Undo and redo have no slot here because the actions made by the undo stack already call it.
    addCommands({
        {&MainWindow::m_undoAct, "undoAct", tr("&Undo"), tr("Undo the last action"),
         QStringLiteral(":/img/undo.svg"), QStringLiteral(":/img/undo-disabled.svg"),
         keys(QKeySequence::Undo), nullptr},
        {&MainWindow::m_redoAct, "redoAct", tr("&Redo"), tr("Redo the previously undone action"),
         QStringLiteral(":/img/redo.svg"), QStringLiteral(":/img/redo-disabled.svg"),
         keys(QKeySequence::Redo), nullptr},
        {&MainWindow::m_copyAct, "copyAct", tr("&Copy to Clipboard"), tr("Copy image to clipboard"),
         QString(), QString(), keys(QKeySequence::Copy), call(&MainWindow::copyToClipboard)},
        {&MainWindow::m_pasteAct, "pasteAct", tr("&Paste from Clipboard"),
         tr("Load the image from clipboard"), QString(), QString(), keys(QKeySequence::Paste),
         call(&MainWindow::openFromClipboard)},
        {&MainWindow::m_removeMovingAct,
         "removeMovingAct",
         tr("Remove &Moving Objects"),
         tr("Remove everything that moves, from the alternates that show the scene there"),
         QStringLiteral(":/img/remove-moving.svg"),
         QStringLiteral(":/img/remove-moving-disabled.svg"),
         {},
         call(&MainWindow::removeMovingObjects)},
        {&MainWindow::m_settingsAct, "settingsAct", tr("Pr&eferences"),
         tr("Changes the general program settings"), QStringLiteral(":/img/preferences.png"),
         QString(), keys(QKeySequence::Preferences), call(&MainWindow::settings)},
    });
}

void MainWindow::createViewActions()
{
    // The two keys are held in variables because the status tip and the shortcut both use them and
    // have to agree.
    const QKeySequence normalSizeKey(Qt::CTRL | Qt::Key_1);
    const QKeySequence zoomToFitKey(Qt::CTRL | Qt::Key_0);
    // For zooming in, the extra key is appended after the platform's own, so the platform's first
    // key remains the one the menu shows.
    addCommands({
        // Ctrl++ needs Shift on most keyboards; the key it shares with "=" zooms as well.
        {&MainWindow::m_zoomInAct, "zoomInAct", tr("Zoom &In"), tr("Zoom In"),
         QStringLiteral(":/img/zoom-in.svg"), QStringLiteral(":/img/zoom-in-disabled.svg"),
         keys(QKeySequence::ZoomIn) << QKeySequence(Qt::CTRL | Qt::Key_Equal),
         call(&MainWindow::zoomIn)},
        {&MainWindow::m_normalSizeAct,
         "normalSizeAct",
         tr("&Normal View"),
         withKey(tr("Normal View"), normalSizeKey),
         QStringLiteral(":/img/normal-view.svg"),
         QStringLiteral(":/img/normal-view-disabled.svg"),
         {normalSizeKey},
         call(&MainWindow::normalSize)},
        {&MainWindow::m_zoomOutAct, "zoomOutAct", tr("Zoom &Out"), tr("Zoom Out"),
         QStringLiteral(":/img/zoom-out.svg"), QStringLiteral(":/img/zoom-out-disabled.svg"),
         keys(QKeySequence::ZoomOut), call(&MainWindow::zoomOut)},
        {&MainWindow::m_zoomToFitAct,
         "zoomToFitAct",
         tr("Zoom to &Fit"),
         withKey(tr("Zoom to Fit"), zoomToFitKey),
         QStringLiteral(":/img/zoom-to-fit.svg"),
         QStringLiteral(":/img/zoom-to-fit-disabled.svg"),
         {zoomToFitKey},
         call(&MainWindow::zoomToFit)},
    });
    // A button instead of an action, because it needs both pressed and released: the original is
    // shown only while the button is held down. It has no parent until createToolBars adds it to
    // the file tool bar.
    m_viewOriginalBtn = new QToolButton;
    m_viewOriginalBtn->setObjectName(QStringLiteral("viewOriginalBtn"));
    m_viewOriginalBtn->setIcon(commandIcon(QStringLiteral(":/img/view-diff.svg"),
                                           QStringLiteral(":/img/view-diff-disabled.svg")));
    m_viewOriginalBtn->setStatusTip(tr("View Original"));
    m_viewOriginalBtn->setToolTip(tr("View Original"));
    m_viewOriginalBtn->setEnabled(false);
    connect(m_viewOriginalBtn, &QToolButton::pressed, this, &MainWindow::viewOriginal);
    connect(m_viewOriginalBtn, &QToolButton::released, this, &MainWindow::hideOriginal);
}

void MainWindow::createHelpActions()
{
    addCommands({
        {&MainWindow::m_aboutAct,
         "aboutAct",
         tr("&About"),
         tr("Show the application's About box"),
         QStringLiteral(":/img/information.svg"),
         QString(),
         {},
         call(&MainWindow::about)},
        {&MainWindow::m_helpAct, "helpAct", tr("&Help"), tr("Show the application's Help"),
         QStringLiteral(":/img/help.svg"), QString(), keys(QKeySequence::HelpContents),
         call(&MainWindow::help)},
        {&MainWindow::m_welcomeAct,
         "welcomeAct",
         tr("&Welcome"),
         tr("Show the application's Welcome "),
         QString(),
         QString(),
         {},
         call(&MainWindow::welcome)},
        // Its slot follows the check mark, connected below once it is checked.
        {&MainWindow::m_showHelpBarAct,
         "showHelpBarAct",
         tr("Show Help&Bar"),
         tr("Show HelpBar"),
         QString(),
         QString(),
         {},
         nullptr},
    });
    // The order of these three lines matters. A check mark needs a checkable action, and
    // setChecked emits toggled, so an earlier connection would run showHidetoggled while the
    // commands are still being made.
    m_showHelpBarAct->setCheckable(true);
    m_showHelpBarAct->setChecked(true);
    connect(m_showHelpBarAct, &QAction::toggled, this, &MainWindow::showHidetoggled);
}

// The image set's commands on the left tool bars: adding and removing alternates, and the modes.
void MainWindow::createImageSetActions()
{
    addCommands({
        {&MainWindow::m_addImageAct,
         "addImageAct",
         tr("Add Image"),
         tr("Add alternate image of the same scene"),
         QStringLiteral(":/img/add.svg"),
         QString(),
         {},
         call(&MainWindow::addImage)},
        {&MainWindow::m_removeImageAct,
         "removeImageAct",
         tr("Remove Image"),
         tr("Remove selected image"),
         QStringLiteral(":/img/remove.svg"),
         QStringLiteral(":/img/remove-disabled.svg"),
         {},
         call(&MainWindow::removeImage)},
        {&MainWindow::m_manualModeAct,
         "manualModeAct",
         tr("Manual"),
         tr("Manual mode"),
         QStringLiteral(":/img/manual.svg"),
         QString(),
         {},
         call(&MainWindow::setManualMode)},
        {&MainWindow::m_autoModeAct,
         "autoModeAct",
         tr("Auto"),
         tr("Auto mode"),
         QStringLiteral(":/img/auto.svg"),
         QString(),
         {},
         call(&MainWindow::setAutoMode)},
    });
    // The words for tool buttons that show text; Qt would otherwise derive them from the action's
    // text, "Add Image".
    m_addImageAct->setIconText(tr("Add alternate Image"));
    m_removeImageAct->setIconText(tr("Remove Image"));
    // The two modes: exactly one is on, manual at start.
    m_modeGroup = new QActionGroup(this);
    // Checkable first, since checking manual below needs it.
    for (QAction* mode : {m_manualModeAct, m_autoModeAct}) {
        mode->setCheckable(true);
        m_modeGroup->addAction(mode);
    }
    m_manualModeAct->setChecked(true);
    // Exclusiveness is what lets setManualMode and setAutoMode check just their own action: the
    // group unchecks the other.
    m_modeGroup->setExclusive(true);
}

// Needs every action made by createActions. An action placed here and in a tool bar is one object,
// so enabling or disabling it changes both places.
void MainWindow::createMenus()
{
    m_fileMenu = menuBar()->addMenu(tr("&File"));
    m_fileMenu->addAction(m_openAct);
    m_fileMenu->addAction(m_saveAct);
    m_fileMenu->addAction(m_saveAsAct);
    m_fileMenu->addSeparator();
    m_recentFilesMenu = m_fileMenu->addMenu(tr("&Recent Files"));
    // Hidden entries take no room, so all of them can be added at once.
    for (QAction* action : m_recentFileActs)
        m_recentFilesMenu->addAction(action);
    m_recentFilesMenu->addSeparator();
    m_recentFilesMenu->addAction(m_clearRecentAct);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_closeAct);
    m_fileMenu->addAction(m_exitAct);
    // Called once the menu holds its entries, which have been hidden and without text since
    // createFileActions.
    updateRecentFileActions();

    m_editMenu = menuBar()->addMenu(tr("&Edit"));
    m_editMenu->addAction(m_undoAct);
    m_editMenu->addAction(m_redoAct);
    m_editMenu->addSeparator();
    m_editMenu->addAction(m_copyAct);
    m_editMenu->addAction(m_pasteAct);
    m_editMenu->addSeparator();
    m_editMenu->addAction(m_removeMovingAct);
    m_editMenu->addSeparator();
    m_editMenu->addAction(m_settingsAct);

    m_viewMenu = menuBar()->addMenu(tr("&View"));
    m_viewMenu->addAction(m_zoomInAct);
    m_viewMenu->addAction(m_zoomOutAct);
    m_viewMenu->addAction(m_normalSizeAct);
    m_viewMenu->addAction(m_zoomToFitAct);
    m_viewMenu->addSeparator();

    menuBar()->addSeparator();

    m_helpMenu = menuBar()->addMenu(tr("&Help"));
    m_helpMenu->addAction(m_aboutAct);
    m_helpMenu->addAction(m_showHelpBarAct);
    m_helpMenu->addAction(m_welcomeAct);
    m_helpMenu->addAction(m_helpAct);

    // Linux desktops open the first menu with F10; the toolkit leaves that key to the program.
    auto* menuBarShortcut = new QShortcut(QKeySequence(Qt::Key_F10), this);
    // Makes File the active menu, from which the arrow keys reach the others.
    connect(menuBarShortcut, &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(m_fileMenu->menuAction()); });
}

// Besides the actions, this needs the marker size box, the threshold box and the View Original
// button to exist already, since it hands them to tool bars.
void MainWindow::createToolBars()
{
    m_fileToolBar = addToolBar(QStringLiteral("File"));
    // The style's own size is read from the first bar before setUp changes it, then brought to one
    // of two sizes: 24 or 32 becomes 32, 48 becomes 64.
    const QSize iconSize = m_fileToolBar->iconSize().width() > 32 ? QSize(64, 64) : QSize(32, 32);
    const auto setUp = [&iconSize](QToolBar* toolBar) {
        toolBar->setMovable(false);
        toolBar->setIconSize(iconSize);
    };
    // Names the button a bar made for an action, so that a style sheet can select it. The action
    // has to be in that bar already: widgetForAction otherwise returns null, which is dereferenced
    // here.
    const auto nameButton = [](QToolBar* toolBar, QAction* action, const char* name) {
        toolBar->widgetForAction(action)->setObjectName(QLatin1String(name));
    };

    setUp(m_fileToolBar);
    m_fileToolBar->addAction(m_openAct);
    m_fileToolBar->addAction(m_saveAsAct);
    // The bar takes ownership of the button, which was made without a parent.
    m_fileToolBar->addWidget(m_viewOriginalBtn);

    m_editToolBar = addToolBar(QStringLiteral("Edit"));
    setUp(m_editToolBar);
    m_editToolBar->addAction(m_undoAct);
    m_editToolBar->addAction(m_redoAct);
    nameButton(m_editToolBar, m_undoAct, "undoBtn");
    nameButton(m_editToolBar, m_redoAct, "redoBtn");

    m_viewToolBar = addToolBar(QStringLiteral("View"));
    setUp(m_viewToolBar);
    m_viewToolBar->addAction(m_zoomInAct);
    m_viewToolBar->addAction(m_zoomOutAct);
    m_viewToolBar->addAction(m_normalSizeAct);
    m_viewToolBar->addAction(m_zoomToFitAct);
    nameButton(m_viewToolBar, m_zoomInAct, "zoomInBtn");
    nameButton(m_viewToolBar, m_zoomOutAct, "zoomOutBtn");
    nameButton(m_viewToolBar, m_normalSizeAct, "normalSizeBtn");
    nameButton(m_viewToolBar, m_zoomToFitAct, "zoomToFitBtn");

    m_helpToolBar = addToolBar(QStringLiteral("Help"));
    setUp(m_helpToolBar);
    m_helpToolBar->addAction(m_helpAct);

    // This bar and the threshold bar skip setUp and so keep the style's icon size. Both start
    // hidden; toolChanged shows the one that belongs to the current tool.
    m_markerToolBar = addToolBar(QStringLiteral("Marker"));
    m_markerToolBar->setMovable(false);
    m_markerToolBar->addWidget(m_markerSizeBox);
    m_markerToolBar->hide();

    m_thresholdToolBar = addToolBar(QStringLiteral("Threshold"));
    m_thresholdToolBar->setMovable(false);
    m_thresholdToolBar->addWidget(m_thresholdBox);
    // The same action as in the Edit menu, so updateRemoveMovingAct need not know about this bar.
    m_thresholdToolBar->addAction(m_removeMovingAct);
    m_thresholdToolBar->widgetForAction(m_removeMovingAct)
        ->setObjectName(QStringLiteral("removeMovingBtn"));
    m_thresholdToolBar->hide();

    // Hidden explicitly, so that showing the window does not show the bar as well; updateActions
    // shows it once a photo is open.
    m_imageToolBar = new QToolBar(this);
    m_imageToolBar->hide();
    setUp(m_imageToolBar);
    addToolBar(Qt::LeftToolBarArea, m_imageToolBar);
    m_imageToolBar->addAction(m_addImageAct);
    m_imageToolBar->addAction(m_removeImageAct);
    nameButton(m_imageToolBar, m_addImageAct, "addImageBtn");
    nameButton(m_imageToolBar, m_removeImageAct, "removeImageBtn");

    m_modeToolBar = new QToolBar(this);
    m_modeToolBar->hide();
    setUp(m_modeToolBar);
    addToolBar(Qt::LeftToolBarArea, m_modeToolBar);
    m_modeToolBar->addAction(m_manualModeAct);
    m_modeToolBar->addAction(m_autoModeAct);
    // These two names do not follow their actions: a style sheet has to select maskBtn for manual
    // mode and donorBtn for auto mode.
    nameButton(m_modeToolBar, m_manualModeAct, "maskBtn");
    nameButton(m_modeToolBar, m_autoModeAct, "donorBtn");
}

// Brings the window in line with whether there is a photo. It reads the scribble area, so
// setMainImage and closeImage call it after they have changed the image there.
void MainWindow::updateActions()
{
    const bool has = m_scribbleArea->image() != nullptr;
    // Only a coarse setting for the zoom commands: zoomFactorChanged sets zooming in, zooming out
    // and normal size by the factor.
    for (QAction* action : {m_copyAct, m_closeAct, m_zoomInAct, m_zoomOutAct, m_zoomToFitAct,
                            m_normalSizeAct, m_saveAsAct})
        action->setEnabled(has);
    m_viewOriginalBtn->setEnabled(has);
    m_modeToolBar->setVisible(has);
    m_imageToolBar->setVisible(has);
    // Hidden even when a photo is open; showing the right one is left to toolChanged.
    m_markerToolBar->hide();
    m_thresholdToolBar->hide();
    m_imageDock->setVisible(has);
    updateRemoveMovingAct();
    updateStatusWidgets();
    updateHelpBar();
}

void MainWindow::zoomIn()
{
    // No limit is tested here; zoomFactorChanged disables the command once the factor reaches the
    // maximum. centerView comes second because it works from the area's size after zooming.
    m_scribbleArea->setZoomFactor(float(double(m_scribbleArea->zoomFactor()) + double(ZoomStep)));
    centerView();
}

void MainWindow::zoomOut()
{
    m_scribbleArea->setZoomFactor(float(double(m_scribbleArea->zoomFactor()) - double(ZoomStep)));
    centerView();
}

void MainWindow::normalSize()
{
    m_scribbleArea->setZoomFactor(1.0f);
    centerView();
}

void MainWindow::zoomToFit()
{
    // Without a photo there is no size to divide by.
    const QImage* image = m_scribbleArea->image();
    if (!image)
        return;
    // The size the viewport has without scroll bars, so bars showing at the current zoom do not
    // make the fit smaller.
    const QSize viewport = m_scrollArea->maximumViewportSize();
    const float widthRatio = float(viewport.width()) / float(image->width());
    const float heightRatio = float(viewport.height()) / float(image->height());
    // The smaller ratio keeps the whole photo in view: 4000 x 3000 in a viewport of 1000 x 600
    // gives 0.25 and 0.2, and 0.2 shows it at 800 x 600. Nothing here caps the ratio at 1, so 200
    // x 100 in the same viewport asks for 5.
    m_scribbleArea->setZoomFactor(qMin(widthRatio, heightRatio));
    m_fittedToWindow = true;
}

void MainWindow::centerView()
{
    // Puts the middle of the area at the middle of the viewport: an area 1201 wide in a viewport
    // 800 wide scrolls to 600 - 400 = 200. An area smaller than the viewport gives a negative
    // value, which the scroll bar raises to its minimum.
    const QWidget* viewport = m_scrollArea->viewport();
    m_scrollArea->horizontalScrollBar()->setValue((m_scribbleArea->width() - 1) / 2
                                                  - viewport->width() / 2);
    m_scrollArea->verticalScrollBar()->setValue((m_scribbleArea->height() - 1) / 2
                                                - viewport->height() / 2);
}

void MainWindow::zoomFactorChanged(float zoomFactor)
{
    // Any zoom but the fit's own ends fitting to the window; zoomToFit sets it again afterwards.
    m_fittedToWindow = false;
    // The exact comparison suits normalSize, which sets exactly 1.0f. A factor reached in steps
    // may miss it by a rounding error, and the command then stays available.
    m_normalSizeAct->setEnabled(zoomFactor != 1.0f);
    m_zoomInAct->setEnabled(zoomFactor < ImageViewer::MaximumZoom);
    m_zoomOutAct->setEnabled(zoomFactor > ImageViewer::MinimumZoom);
    updateStatusWidgets();
}

void MainWindow::ensureVisible(QPoint pos, QPoint globalPos)
{
    // Scrolls until the area's point pos lies under the screen point globalPos, not merely into
    // view: with pos.x 900 and a screen point 300 from the viewport's left edge, the bar goes to
    // 600. The scroll bars' ranges limit this near the edges.
    const QPoint local = m_scrollArea->viewport()->mapFromGlobal(globalPos);
    m_scrollArea->horizontalScrollBar()->setValue(pos.x() - local.x());
    m_scrollArea->verticalScrollBar()->setValue(pos.y() - local.y());
}

void MainWindow::setManualMode()
{
    // Needed when the mode is set from code; after a click the action is checked already.
    // setChecked does not emit triggered, so this slot is not called again.
    m_manualModeAct->setChecked(true);
    m_scribbleArea->setTool(m_markerTool);
    updateHelpBar();
}

void MainWindow::setAutoMode()
{
    m_autoModeAct->setChecked(true);
    m_scribbleArea->setTool(m_autoTool);
    updateHelpBar();
}

void MainWindow::toolChanged(AbstractTool* tool)
{
    // Hiding both first means that a tool other than these two leaves neither bar showing.
    m_markerToolBar->hide();
    m_thresholdToolBar->hide();
    if (tool == m_markerTool)
        m_markerToolBar->show();
    else if (tool == m_autoTool)
        m_thresholdToolBar->show();
}

void MainWindow::increaseMarkerSize()
{
    // Does nothing while another tool is in use. The slider keeps the sum within its own range, so
    // no limit is needed here.
    if (m_scribbleArea->currentTool() == m_markerTool)
        m_markerSizeBox->slider->setValue(m_markerSizeBox->slider->value() + 10);
}

void MainWindow::decreaseMarkerSize()
{
    if (m_scribbleArea->currentTool() == m_markerTool)
        m_markerSizeBox->slider->setValue(m_markerSizeBox->slider->value() - 10);
}

void MainWindow::viewOriginal()
{
    // Lasts until the button's release calls hideOriginal.
    m_scribbleArea->setViewOriginal(true);
}

void MainWindow::hideOriginal()
{
    m_scribbleArea->setViewOriginal(false);
}
