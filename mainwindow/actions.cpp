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

constexpr float ZoomStep = 0.12f;

} // namespace

void MainWindow::createActions()
{
    const auto makeAction = [this](const char* name, const QString& text, const QString& statusTip) {
        auto* action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        action->setStatusTip(statusTip);
        return action;
    };

    addImageAct = makeAction("addImageAct", tr("Add Image"), tr("Add alternate image of the same scene"));
    addImageAct->setIcon(commandIcon(QStringLiteral(":/img/add.svg")));
    addImageAct->setIconText(tr("Add alternate Image"));
    connect(addImageAct, &QAction::triggered, this, &MainWindow::addImage);

    removeImageAct = makeAction("removeImageAct", tr("Remove Image"), tr("Remove selected image"));
    removeImageAct->setIcon(commandIcon(QStringLiteral(":/img/remove.svg"), QStringLiteral(":/img/remove-disabled.svg")));
    removeImageAct->setIconText(tr("Remove Image"));
    connect(removeImageAct, &QAction::triggered, this, &MainWindow::removeImage);

    openAct = makeAction("openAct", tr("&Open..."), tr("Open an existing file"));
    openAct->setIcon(commandIcon(QStringLiteral(":/img/open.svg")));
    openAct->setShortcuts(QKeySequence::Open);
    connect(openAct, &QAction::triggered, this, &MainWindow::open);

    saveAct = makeAction("saveAct", tr("&Save"), tr("Save the image"));
    saveAct->setShortcuts(QKeySequence::Save);
    saveAct->setEnabled(false);
    connect(saveAct, &QAction::triggered, this, &MainWindow::save);

    saveAsAct = makeAction("saveAsAct", tr("Save &As..."), tr("Save the image under a new name"));
    saveAsAct->setIcon(commandIcon(QStringLiteral(":/img/save.svg"), QStringLiteral(":/img/save-disabled.svg")));
    saveAsAct->setShortcuts(QKeySequence::SaveAs);
    saveAsAct->setEnabled(false);
    connect(saveAsAct, &QAction::triggered, this, &MainWindow::saveAs);

    closeAct = makeAction("closeAct", tr("&Close"), tr("Close this image"));
    closeAct->setShortcut(QKeySequence(QKeySequence::Close));
    closeAct->setEnabled(false);
    connect(closeAct, &QAction::triggered, this, &MainWindow::closeImage);

    exitAct = makeAction("exitAct", tr("E&xit"), tr("Exit the application"));
    exitAct->setShortcuts(QKeySequence::Quit);
    connect(exitAct, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    copyAct = makeAction("copyAct", tr("&Copy to Clipboard"), tr("Copy image to clipboard"));
    copyAct->setShortcuts(QKeySequence::Copy);
    copyAct->setEnabled(false);
    connect(copyAct, &QAction::triggered, this, &MainWindow::copyToClipboard);

    pasteAct = makeAction("pasteAct", tr("&Paste from Clipboard"), tr("Load the image from clipboard"));
    pasteAct->setShortcuts(QKeySequence::Paste);
    connect(pasteAct, &QAction::triggered, this, &MainWindow::openFromClipboard);

    for (int i = 0; i < MaxRecentFiles; ++i) {
        recentFileActs[i] = new QAction(this);
        recentFileActs[i]->setObjectName(QStringLiteral("recentFileAct%1").arg(i + 1));
        recentFileActs[i]->setVisible(false);
        connect(recentFileActs[i], &QAction::triggered, this, &MainWindow::openRecentFile);
    }

    clearRecentAct = new QAction(tr("&Clear List"), this);
    clearRecentAct->setObjectName(QStringLiteral("clearRecentAct"));
    connect(clearRecentAct, &QAction::triggered, this, &MainWindow::clearRecentFilesList);

    undoAct = scribbleArea->undoStack()->createUndoAction(this, tr("&Undo"));
    undoAct->setObjectName(QStringLiteral("undoAct"));
    undoAct->setIcon(commandIcon(QStringLiteral(":/img/undo.svg"), QStringLiteral(":/img/undo-disabled.svg")));
    undoAct->setShortcuts(QKeySequence::Undo);
    undoAct->setStatusTip(tr("Undo the last action"));

    redoAct = scribbleArea->undoStack()->createRedoAction(this, tr("&Redo"));
    redoAct->setObjectName(QStringLiteral("redoAct"));
    redoAct->setIcon(commandIcon(QStringLiteral(":/img/redo.svg"), QStringLiteral(":/img/redo-disabled.svg")));
    redoAct->setShortcuts(QKeySequence::Redo);
    redoAct->setStatusTip(tr("Redo the previously undone action"));

    settingsAct = makeAction("settingsAct", tr("Pr&eferences"), tr("Changes the general program settings"));
    settingsAct->setIcon(commandIcon(QStringLiteral(":/img/preferences.png")));
    settingsAct->setShortcuts(QKeySequence::Preferences);
    connect(settingsAct, &QAction::triggered, this, &MainWindow::settings);

    zoomInAct = makeAction("zoomInAct", tr("Zoom &In"), tr("Zoom In"));
    zoomInAct->setIcon(commandIcon(QStringLiteral(":/img/zoom-in.svg"), QStringLiteral(":/img/zoom-in-disabled.svg")));
    // Ctrl++ needs Shift on most keyboards; the key it shares with "=" zooms as well.
    zoomInAct->setShortcuts(QKeySequence::keyBindings(QKeySequence::ZoomIn)
                            << QKeySequence(Qt::CTRL | Qt::Key_Equal));
    connect(zoomInAct, &QAction::triggered, this, &MainWindow::zoomIn);

    normalSizeAct = makeAction("normalSizeAct", tr("&Normal View"), tr("Normal View"));
    normalSizeAct->setIcon(commandIcon(QStringLiteral(":/img/normal-view.svg"), QStringLiteral(":/img/normal-view-disabled.svg")));
    normalSizeAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    normalSizeAct->setStatusTip(withKey(normalSizeAct->statusTip(), normalSizeAct->shortcut()));
    connect(normalSizeAct, &QAction::triggered, this, &MainWindow::normalSize);

    zoomOutAct = makeAction("zoomOutAct", tr("Zoom &Out"), tr("Zoom Out"));
    zoomOutAct->setIcon(commandIcon(QStringLiteral(":/img/zoom-out.svg"), QStringLiteral(":/img/zoom-out-disabled.svg")));
    zoomOutAct->setShortcuts(QKeySequence::ZoomOut);
    connect(zoomOutAct, &QAction::triggered, this, &MainWindow::zoomOut);

    zoomToFitAct = makeAction("zoomToFitAct", tr("Zoom to &Fit"), tr("Zoom to Fit"));
    zoomToFitAct->setIcon(commandIcon(QStringLiteral(":/img/zoom-to-fit.svg"), QStringLiteral(":/img/zoom-to-fit-disabled.svg")));
    zoomToFitAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    zoomToFitAct->setStatusTip(withKey(zoomToFitAct->statusTip(), zoomToFitAct->shortcut()));
    connect(zoomToFitAct, &QAction::triggered, this, &MainWindow::zoomToFit);

    aboutAct = makeAction("aboutAct", tr("&About"), tr("Show the application's About box"));
    aboutAct->setIcon(commandIcon(QStringLiteral(":/img/information.svg")));
    connect(aboutAct, &QAction::triggered, this, &MainWindow::about);

    helpAct = makeAction("helpAct", tr("&Help"), tr("Show the application's Help"));
    helpAct->setIcon(commandIcon(QStringLiteral(":/img/help.svg")));
    helpAct->setShortcuts(QKeySequence::HelpContents);
    connect(helpAct, &QAction::triggered, this, &MainWindow::help);

    welcomeAct = makeAction("welcomeAct", tr("&Welcome"), tr("Show the application's Welcome "));
    connect(welcomeAct, &QAction::triggered, this, &MainWindow::welcome);

    manualModeAct = makeAction("manualModeAct", tr("Manual"), tr("Manual mode"));
    manualModeAct->setIcon(commandIcon(QStringLiteral(":/img/manual.svg")));
    manualModeAct->setCheckable(true);
    manualModeAct->setChecked(true);
    connect(manualModeAct, &QAction::triggered, this, &MainWindow::setManualMode);

    autoModeAct = makeAction("autoModeAct", tr("Auto"), tr("Auto mode"));
    autoModeAct->setIcon(commandIcon(QStringLiteral(":/img/auto.svg")));
    autoModeAct->setCheckable(true);
    connect(autoModeAct, &QAction::triggered, this, &MainWindow::setAutoMode);

    modeGroup = new QActionGroup(this);
    modeGroup->addAction(manualModeAct);
    modeGroup->addAction(autoModeAct);
    modeGroup->setExclusive(true);

    showHelpBarAct = makeAction("showHelpBarAct", tr("Show Help&Bar"), tr("Show HelpBar"));
    showHelpBarAct->setCheckable(true);
    showHelpBarAct->setChecked(true);
    connect(showHelpBarAct, &QAction::toggled, this, &MainWindow::showHidetoggled);

    viewOriginalBtn = new QToolButton;
    viewOriginalBtn->setObjectName(QStringLiteral("viewOriginalBtn"));
    viewOriginalBtn->setIcon(commandIcon(QStringLiteral(":/img/view-diff.svg"), QStringLiteral(":/img/view-diff-disabled.svg")));
    viewOriginalBtn->setStatusTip(tr("View Original"));
    viewOriginalBtn->setToolTip(tr("View Original"));
    viewOriginalBtn->setEnabled(false);
    connect(viewOriginalBtn, &QToolButton::pressed, this, &MainWindow::viewOriginal);
    connect(viewOriginalBtn, &QToolButton::released, this, &MainWindow::hideOriginal);

    for (QAction* action : {zoomInAct, zoomOutAct, normalSizeAct, zoomToFitAct, closeAct, saveAct, saveAsAct})
        action->setEnabled(false);
}

void MainWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(openAct);
    fileMenu->addAction(saveAct);
    fileMenu->addAction(saveAsAct);
    fileMenu->addSeparator();
    recentFilesMenu = fileMenu->addMenu(tr("&Recent Files"));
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
    connect(menuBarShortcut, &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(fileMenu->menuAction()); });
}

void MainWindow::createToolBars()
{
    fileToolBar = addToolBar(QStringLiteral("File"));
    const QSize iconSize = fileToolBar->iconSize().width() > 32 ? QSize(64, 64) : QSize(32, 32);
    const auto setUp = [&iconSize](QToolBar* toolBar) {
        toolBar->setMovable(false);
        toolBar->setIconSize(iconSize);
    };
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
    markerToolBar->hide();

    thresholdToolBar = addToolBar(QStringLiteral("Threshold"));
    thresholdToolBar->setMovable(false);
    thresholdToolBar->addWidget(thresholdBox);
    thresholdToolBar->hide();

    imageToolBar = new QToolBar(this);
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
    nameButton(modeToolBar, manualModeAct, "maskBtn");
    nameButton(modeToolBar, autoModeAct, "donorBtn");
}

void MainWindow::updateActions()
{
    const bool has = scribbleArea->image() != nullptr;
    for (QAction* action : {copyAct, closeAct, zoomInAct, zoomOutAct, zoomToFitAct, normalSizeAct, saveAsAct})
        action->setEnabled(has);
    viewOriginalBtn->setEnabled(has);
    modeToolBar->setVisible(has);
    imageToolBar->setVisible(has);
    markerToolBar->hide();
    thresholdToolBar->hide();
    imageDock->setVisible(has);
    updateStatusWidgets();
    updateHelpBar();
}

void MainWindow::zoomIn()
{
    scribbleArea->setZoomFactor(float(double(scribbleArea->zoomFactor()) + double(ZoomStep)));
    centerView();
}

void MainWindow::zoomOut()
{
    scribbleArea->setZoomFactor(float(double(scribbleArea->zoomFactor()) - double(ZoomStep)));
    centerView();
}

void MainWindow::normalSize()
{
    scribbleArea->setZoomFactor(1.0f);
    centerView();
}

void MainWindow::zoomToFit()
{
    const QImage* image = scribbleArea->image();
    if (!image)
        return;
    const QSize viewport = scrollArea->maximumViewportSize();
    const float widthRatio = float(viewport.width()) / float(image->width());
    const float heightRatio = float(viewport.height()) / float(image->height());
    scribbleArea->setZoomFactor(qMin(widthRatio, heightRatio));
    fittedToWindow = true;
}

void MainWindow::centerView()
{
    const QWidget* viewport = scrollArea->viewport();
    scrollArea->horizontalScrollBar()->setValue((scribbleArea->width() - 1) / 2 - viewport->width() / 2);
    scrollArea->verticalScrollBar()->setValue((scribbleArea->height() - 1) / 2 - viewport->height() / 2);
}

void MainWindow::zoomFactorChanged(float zoomFactor)
{
    // Any zoom but the fit's own ends fitting to the window; zoomToFit sets it again afterwards.
    fittedToWindow = false;
    normalSizeAct->setEnabled(zoomFactor != 1.0f);
    zoomInAct->setEnabled(zoomFactor < ImageViewer::MaximumZoom);
    zoomOutAct->setEnabled(zoomFactor > ImageViewer::MinimumZoom);
    updateStatusWidgets();
}

void MainWindow::ensureVisible(QPoint pos, QPoint globalPos)
{
    const QPoint local = scrollArea->viewport()->mapFromGlobal(globalPos);
    scrollArea->horizontalScrollBar()->setValue(pos.x() - local.x());
    scrollArea->verticalScrollBar()->setValue(pos.y() - local.y());
}

void MainWindow::setManualMode()
{
    manualModeAct->setChecked(true);
    scribbleArea->setTool(markerTool);
    updateHelpBar();
}

void MainWindow::setAutoMode()
{
    autoModeAct->setChecked(true);
    scribbleArea->setTool(autoTool);
    updateHelpBar();
}

void MainWindow::toolChanged(AbstractTool* tool)
{
    markerToolBar->hide();
    thresholdToolBar->hide();
    if (tool == markerTool)
        markerToolBar->show();
    else if (tool == autoTool)
        thresholdToolBar->show();
}

void MainWindow::increaseMarkerSize()
{
    if (scribbleArea->currentTool() == markerTool)
        markerSizeBox->slider->setValue(markerSizeBox->slider->value() + 10);
}

void MainWindow::decreaseMarkerSize()
{
    if (scribbleArea->currentTool() == markerTool)
        markerSizeBox->slider->setValue(markerSizeBox->slider->value() - 10);
}

void MainWindow::viewOriginal()
{
    scribbleArea->setViewOriginal(true);
}

void MainWindow::hideOriginal()
{
    scribbleArea->setViewOriginal(false);
}
