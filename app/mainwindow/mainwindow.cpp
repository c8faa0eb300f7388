#include "app/mainwindow/mainwindow.h"

#include "core/backgroundtask.h"
#include "core/registration/alternateimage.h"
#include "core/registration/imageset.h"
#include "core/registration/registration.h"
#include "core/settingskeys.h"
#include "widgets/canvas/draggablescrollarea.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/dialogs/aboutdlg.h"
#include "widgets/dialogs/helpdlg.h"
#include "widgets/dialogs/messagedlg.h"
#include "widgets/dialogs/qualitydlg.h"
#include "widgets/dialogs/screenroom.h"
#include "widgets/dialogs/settingsdlg.h"
#include "widgets/dialogs/sliderspinbox.h"
#include "widgets/dialogs/welcomedlg.h"
#include "widgets/tools/autotool.h"
#include "widgets/tools/filltool.h"
#include "widgets/tools/markertool.h"
#include "widgets/tools/surroundfiller.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QWindow>

#include <exiv2/exiv2.hpp>
#include <utility>

MainWindow::MainWindow()
    : QMainWindow(nullptr)
    , m_exifData(std::make_unique<Exiv2::ExifData>())
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);

    createCanvas();
    createImageSet();
    createDialogs();
    createControls();

    createActions();
    createImageDock();
    createHelpDock();
    readSettings();
    createMenus();
    createToolBars();
    createStatusWidgets();

    connect(m_scribbleArea, &ScribbleArea::zoomFactorChanged, this, &MainWindow::zoomFactorChanged);
    connect(m_scribbleArea, &ScribbleArea::setWindowModified, this, &MainWindow::setWindowModified);
    connect(m_scribbleArea, &ScribbleArea::ensureVisible, this, &MainWindow::ensureVisible);
    connect(m_scribbleArea, &ScribbleArea::toolChanged, this, &MainWindow::toolChanged);
    connect(m_filler, &SurroundFiller::reported, this, [this](const QString& message) {
        statusBar()->showMessage(message + std::exchange(m_fillNote, QString()), 5000);
    });
    connect(m_filler, &SurroundFiller::runningChanged, this, [this] {
        updateUndoCommands();
        updateRemoveMovingAct();
    });

    setCurrentFile(QString());
    m_scribbleArea->setFocus();
    updateHelpBar();
}

// The canvas with its three tools, in the scroll area that is the window's centre. Every tool
// fills what no photo shows from the surroundings.
void MainWindow::createCanvas()
{
    m_scribbleArea = new ScribbleArea;
    m_scribbleArea->setBackgroundRole(QPalette::Base);
    m_scribbleArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    m_filler = new SurroundFiller(m_scribbleArea->document(), this);
    m_markerTool = new MarkerTool(m_scribbleArea);
    m_autoTool = new AutoTool(m_scribbleArea);
    m_fillTool = new FillTool(m_scribbleArea, m_filler);
    m_markerTool->setSurroundFiller(m_filler);
    m_autoTool->setSurroundFiller(m_filler);
    m_scribbleArea->setTool(m_fillTool);

    m_scrollArea = new DraggableScrollArea;
    m_scrollArea->setBackgroundRole(QPalette::Dark);
    m_scrollArea->setWidget(m_scribbleArea);
    m_scrollArea->setWidgetResizable(true);
    m_scribbleArea->installEventFilter(m_scrollArea);
    // A photo fitted to the window stays fitted while the window changes size.
    m_scrollArea->installEventFilter(this);

    fitMinimumSizeToScreen();
    setCentralWidget(m_scrollArea);
}

// The alternates, and the work beside the GUI thread that adds them or removes what moved.
void MainWindow::createImageSet()
{
    m_imageSet = new ImageSet(this);
    connect(m_imageSet, &ImageSet::appended, this, &MainWindow::alternateAppended);
    connect(m_imageSet, &ImageSet::aboutToRemove, this, &MainWindow::alternateAboutToGo);
    m_alignTask = new BackgroundTask(this);
    connect(m_alignTask, &BackgroundTask::finished, this, &MainWindow::addImageFinished);
    connect(m_alignTask, &BackgroundTask::progressed, this, &MainWindow::alignProgress,
            Qt::QueuedConnection);
    m_removalTask = new BackgroundTask(this);
    connect(m_removalTask, &BackgroundTask::finished, this, &MainWindow::movingObjectsFound);
}

void MainWindow::createDialogs()
{
    m_progressDialog = new QProgressDialog(tr("Inpainting..."), tr("Cancel"), 0, 100, this);
    m_progressDialog->setWindowFlags(m_progressDialog->windowFlags()
                                     & ~Qt::WindowContextHelpButtonHint);
    // A new progress dialog shows itself after its minimum duration; it must stay hidden until a
    // registration starts.
    m_progressDialog->reset();
    m_progressDialog->hide();
    connect(m_progressDialog, &QProgressDialog::canceled, this, &MainWindow::registrationCancelled);

    m_aboutDlg = new AboutDlg(this);
    m_settingsDlg = new SettingsDlg(this);
    m_qualityDlg = new QualityDlg(this);
    m_welcomeDlg = new WelcomeDlg(this);
    m_helpDlg = new HelpDlg(this);
}

// The marker size and threshold controls, and the keys that change the marker size.
void MainWindow::createControls()
{
    m_markerSizeBox = new SliderSpinBox(this);
    m_markerSizeBox->label->setText(tr("Marker\nSize"));
    m_markerSizeBox->slider->setRange(1, 500);
    m_markerSizeBox->spinBox->setRange(1, 500);
    // One brush size for the marker and the fill.
    connect(m_markerSizeBox, &SliderSpinBox::valueChanged, m_markerTool,
            &MarkerTool::setMarkerSize);
    connect(m_markerSizeBox, &SliderSpinBox::valueChanged, m_fillTool, &FillTool::setMarkerSize);

    auto* decreaseShortcut = new QShortcut(QKeySequence(QStringLiteral("[")), this);
    connect(decreaseShortcut, &QShortcut::activated, this, &MainWindow::decreaseMarkerSize);
    auto* increaseShortcut = new QShortcut(QKeySequence(QStringLiteral("]")), this);
    connect(increaseShortcut, &QShortcut::activated, this, &MainWindow::increaseMarkerSize);

    m_thresholdBox = new SliderSpinBox(this);
    m_thresholdBox->label->setText(tr("Threshold"));
    m_thresholdBox->slider->setRange(1, 200);
    m_thresholdBox->spinBox->setRange(1, 200);
    m_thresholdBox->slider->setValue(30);
    // One recomputation when the slider is released, not one per step of a drag.
    m_thresholdBox->slider->setTracking(false);
    connect(m_thresholdBox, &SliderSpinBox::valueChanged, m_autoTool, &AutoTool::setThreshold);
}

void MainWindow::createStatusWidgets()
{
    statusBar()->showMessage(tr("Ready"));
    m_zoomLabel = new QLabel(this);
    m_zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    m_imageSizeLabel = new QLabel(this);
    m_imageSizeLabel->setObjectName(QStringLiteral("imageSizeLabel"));
    // Apart from each other, and the zoom as wide as its widest value, so the size does not shift.
    for (QLabel* label : {m_imageSizeLabel, m_zoomLabel})
        label->setContentsMargins(8, 0, 8, 0);
    m_zoomLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_zoomLabel->setMinimumWidth(m_zoomLabel->fontMetrics().horizontalAdvance(
                                     tr("%1%", "zoom level in the status bar").arg(3200))
                                 + 16);
    statusBar()->addPermanentWidget(m_imageSizeLabel);
    statusBar()->addPermanentWidget(m_zoomLabel);
    m_zoomLabel->hide();
    m_imageSizeLabel->hide();
}

MainWindow::~MainWindow()
{
    // The workers hold their own references to what they read; they end before the window goes.
    m_alignTask->blockSignals(true);
    m_removalTask->blockSignals(true);
    m_filler->blockSignals(true);
    m_alignTask->cancelAndWait();
    m_removalTask->cancelAndWait();
    m_filler->stop();
    m_autoTool->stopFindingRegions();
    m_imageSet->clear();
    delete m_markerTool;
    delete m_autoTool;
    delete m_fillTool;
}

void MainWindow::createImageDock()
{
    m_imageDock = new QDockWidget(tr("Quorvane"), this);
    m_imageDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    m_imageDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::LeftDockWidgetArea, m_imageDock);
    m_imageDock->setTitleBarWidget(new QWidget(m_imageDock));
    m_imageDock->setMinimumWidth(315);
    m_imageDock->setMaximumWidth(315);

    m_imageList = new QListWidget(this);
    m_imageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_imageList->setIconSize(QSize(240, 240));
    m_imageList->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_imageList, &QListWidget::currentItemChanged, this, &MainWindow::currentItemChanged);
    m_imageDock->setWidget(m_imageList);
    m_imageDock->hide();
}

void MainWindow::createHelpDock()
{
    m_helpDock = new QDockWidget(tr("Help"), this);
    m_helpDock->setObjectName(QStringLiteral("helpDockWidget"));
    m_helpDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    m_helpDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::BottomDockWidgetArea, m_helpDock);
    m_helpDock->setTitleBarWidget(new QWidget(m_helpDock));

    m_helpLabel = new QLabel(this);
    m_helpLabel->setTextFormat(Qt::RichText);
    m_helpLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Its links lead to the guide inside the program, which needs no network.
    connect(m_helpLabel, &QLabel::linkActivated, this, &MainWindow::openHelpLink);
    // A narrow window wraps the explanation rather than cutting it off; see fitHelpBar.
    m_helpLabel->setWordWrap(true);
    m_helpLabel->installEventFilter(this);
    m_helpDock->setWidget(m_helpLabel);
}

void MainWindow::updateHelpBar()
{
    // A donor that could not be aligned is said first, whichever tool is in use.
    const AlternateImage* donor = currentAlternate();
    const QString unaligned = donor && !donor->aligned ? QStringLiteral("<p><b>")
            + tr("The selected alternate could not be aligned to this photo: its pixels are "
                 "copied from where they lie in it, not from where they match.")
            + QStringLiteral("</b></p>")
                                                       : QString();

    // The link opens the guide's section on the current mode (see openHelpLink).
    const auto withTutorialLink = [&unaligned](const QString& text, const QString& section) {
        return unaligned + QStringLiteral("<p>") + text + QStringLiteral("<a href='help:") + section
            + QStringLiteral("' style='color: #307AD3;'>") + tr("Read the tutorial")
            + QStringLiteral("</a></p>");
    };

    const QString addAlternates = tr("Add alternate images of the <b>same scene</b>.");
    if (!m_scribbleArea->image())
        m_helpLabel->setText(tr("Open image."));
    else if (m_scribbleArea->currentTool() == m_fillTool)
        m_helpLabel->setText(withTutorialLink(
            tr("Paint over what to remove: the painted area is filled from its surroundings in "
               "this photo. ")
                + (m_imageList->count() == 0
                       ? QStringLiteral("<br>") + addAlternates + QLatin1Char(' ')
                       : QString()),
            QStringLiteral("fill")));
    else if (m_imageList->count() == 0)
        m_helpLabel->setText(addAlternates);
    else if (m_scribbleArea->currentTool() == m_markerTool)
        m_helpLabel->setText(withTutorialLink(
            tr("Moving the cursor allows you to see what is under this area.<br> If you have more "
               "than two images, selecting an image from the list allows you to change the donor "
               "area. "),
            QStringLiteral("manual")));
    else if (m_scribbleArea->currentTool() == m_autoTool)
        m_helpLabel->setText(withTutorialLink(
            tr("If the difference between a pixel's is larger than the threshold, the algorithm "
               "considers it as a foreground.<br>A larger threshold results in fewer foreground "
               "pixels. ")
                + QStringLiteral("<br>")
                + tr("With two or more alternates, auto mode outlines only what the main photo "
                     "shows and fills each region from the photo that shows the scene there. ")
                + (m_removeMovingAct->isEnabled() ? QStringLiteral("<br>")
                           + tr("<b>Remove Moving Objects</b> replaces everything that moved at "
                                "once, from the photos that show the scene there. ")
                                                  : QString()),
            QStringLiteral("auto")));
    fitHelpBar();
}

// The bar is exactly as tall as its text wrapped at the bar's width. Left to the layout, a wrapped
// label asks for the height of a narrow guess at its width, and the bar stands half empty.
void MainWindow::fitHelpBar()
{
    const int height = m_helpLabel->heightForWidth(m_helpLabel->width());
    if (height > 0 && height != m_helpLabel->minimumHeight())
        m_helpLabel->setFixedHeight(height);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_helpLabel && event->type() == QEvent::Resize)
        fitHelpBar();
    // The window gets its real size only after it is shown (a window manager maximises it later
    // still), and a photo opened before then is fitted to the size it had.
    if (watched == m_scrollArea && event->type() == QEvent::Resize && m_fittedToWindow)
        zoomToFit();
    return QMainWindow::eventFilter(watched, event);
}

// 800 x 600 shows every control, but on a small screen, or at a large scale factor, the window with
// its help and status bars must still fit in the space the desktop leaves it.
void MainWindow::fitMinimumSizeToScreen()
{
    QScreen* current = screen();
    if (current != m_minimumSizeScreen) {
        if (m_minimumSizeScreen)
            disconnect(m_minimumSizeScreen, nullptr, this, nullptr);
        m_minimumSizeScreen = current;
        if (current)
            connect(current, &QScreen::availableGeometryChanged, this,
                    &MainWindow::fitMinimumSizeToScreen);
    }
    // The frame takes its share of the screen too, or a maximised window would be made as tall
    // as the screen and lose its status bar below the edge.
    QSize size(800, 600);
    if (current)
        size = size.boundedTo(roomOnScreen(this));
    setMinimumSize(size.expandedTo(QSize(1, 1)));
}

void MainWindow::showMessage(const QString& text)
{
    MessageDlg::showMessage(this, text);
}

void MainWindow::updateStatusWidgets()
{
    const QImage* image = m_scribbleArea->image();
    m_zoomLabel->setVisible(image != nullptr);
    m_imageSizeLabel->setVisible(image != nullptr);
    if (!image)
        return;
    // Photo pixels per screen pixel, as photo editors count it.
    m_zoomLabel->setText(tr("%1%", "zoom level in the status bar")
                             .arg(qRound(double(m_scribbleArea->zoomFactor())
                                         / double(m_scribbleArea->actualPixelsZoom()) * 100.0)));
    m_imageSizeLabel->setText(tr("%1 × %2", "the photo's width and height in pixels")
                                  .arg(image->width())
                                  .arg(image->height()));
}

void MainWindow::showWithStoredGeometry()
{
    // restoreGeometry brings back the maximised state too; show() keeps it.
    if (restoreGeometry(QSettings().value(SettingsKey::WindowGeometry).toByteArray()))
        show();
    else
        showMaximized();
}

void MainWindow::openFromAnotherStart(const QString& fileName)
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    if (!fileName.isEmpty())
        loadFile(fileName);
}

void MainWindow::showHidetoggled(bool checked)
{
    m_helpDock->setVisible(checked);
    writeSettings();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    writeSettings();
    stopBackgroundWork();
    if (maybeSave())
        event->accept();
    else
        event->ignore();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The native window exists from the first show on; the frame is known and the screen can
    // change.
    connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::fitMinimumSizeToScreen,
            Qt::UniqueConnection);
    fitMinimumSizeToScreen();

    if (m_welcomeOffered)
        return;
    m_welcomeOffered = true;
    if (m_welcomeDlg->showOnStartupBox->isChecked()) {
        m_welcomeDlg->setModal(true);
        m_welcomeDlg->show();
        writeSettings();
    }
}
