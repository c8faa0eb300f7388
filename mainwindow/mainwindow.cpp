#include "mainwindow/mainwindow.h"

#include "canvas/draggablescrollarea.h"
#include "canvas/scribblearea.h"
#include "core/settingskeys.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/helpdlg.h"
#include "dialogs/messagedlg.h"
#include "dialogs/qualitydlg.h"
#include "dialogs/settingsdlg.h"
#include "dialogs/sliderspinbox.h"
#include "dialogs/welcomedlg.h"
#include "mainwindow/alternateimage.h"
#include "registration/addimagethread.h"
#include "registration/registration.h"
#include "tools/autotool.h"
#include "tools/markertool.h"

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
#include <QWindow>

#include <exiv2/exiv2.hpp>

MainWindow::MainWindow()
    : QMainWindow(nullptr)
    , mainFeatures(std::make_unique<FeatureCache>())
    , exifData(std::make_unique<Exiv2::ExifData>())
{
    setContextMenuPolicy(Qt::NoContextMenu);

    scribbleArea = new ScribbleArea;
    scribbleArea->setBackgroundRole(QPalette::Base);
    scribbleArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    markerTool = new MarkerTool(scribbleArea);
    autoTool = new AutoTool(scribbleArea);
    scribbleArea->setTool(markerTool);

    addImageThread = new AddImageThread(this);
    connect(addImageThread, &QThread::finished, this, &MainWindow::addImageFinished);
    connect(this, &MainWindow::progress, this, &MainWindow::threadProgress);

    setAttribute(Qt::WA_DeleteOnClose);

    progressDialog = new QProgressDialog(tr("Inpainting..."), tr("Cancel"), 0, 100, this);
    progressDialog->setWindowFlags(progressDialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // A new progress dialog shows itself after its minimum duration; it must stay hidden until a
    // registration starts.
    progressDialog->reset();
    progressDialog->hide();
    connect(progressDialog, &QProgressDialog::canceled, this, &MainWindow::registrationCancelled);

    aboutDlg = new AboutDlg(this);
    settingsDlg = new SettingsDlg(this);
    qualityDlg = new QualityDlg(this);
    welcomeDlg = new WelcomeDlg(this);
    helpDlg = new HelpDlg(this);

    scrollArea = new DraggableScrollArea;
    scrollArea->setBackgroundRole(QPalette::Dark);
    scrollArea->setWidget(scribbleArea);
    scrollArea->setWidgetResizable(true);
    scribbleArea->installEventFilter(scrollArea);
    // A photo fitted to the window stays fitted while the window changes size.
    scrollArea->installEventFilter(this);

    fitMinimumSizeToScreen();
    setCentralWidget(scrollArea);

    markerSizeBox = new SliderSpinBox(this);
    markerSizeBox->label->setText(tr("Marker\nSize"));
    markerSizeBox->slider->setRange(1, 500);
    markerSizeBox->spinBox->setRange(1, 500);
    connect(markerSizeBox, &SliderSpinBox::valueChanged, markerTool, &MarkerTool::setMarkerSize);

    auto* decreaseShortcut = new QShortcut(QKeySequence(QStringLiteral("[")), this);
    connect(decreaseShortcut, &QShortcut::activated, this, &MainWindow::decreaseMarkerSize);
    auto* increaseShortcut = new QShortcut(QKeySequence(QStringLiteral("]")), this);
    connect(increaseShortcut, &QShortcut::activated, this, &MainWindow::increaseMarkerSize);

    thresholdBox = new SliderSpinBox(this);
    thresholdBox->label->setText(tr("Threshold"));
    thresholdBox->slider->setRange(1, 200);
    thresholdBox->spinBox->setRange(1, 200);
    thresholdBox->slider->setValue(30);
    // One recomputation when the slider is released, not one per step of a drag.
    thresholdBox->slider->setTracking(false);
    connect(thresholdBox, &SliderSpinBox::valueChanged, autoTool, &AutoTool::setThreshold);

    setAcceptDrops(true);

    createActions();
    createImageDock();
    createHelpDock();
    readSettings();
    createMenus();
    createToolBars();

    statusBar()->showMessage(tr("Ready"));
    zoomLabel = new QLabel(this);
    zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    imageSizeLabel = new QLabel(this);
    imageSizeLabel->setObjectName(QStringLiteral("imageSizeLabel"));
    // Apart from each other, and the zoom as wide as its widest value, so the size does not shift.
    for (QLabel* label : {imageSizeLabel, zoomLabel})
        label->setContentsMargins(8, 0, 8, 0);
    zoomLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    zoomLabel->setMinimumWidth(zoomLabel->fontMetrics().horizontalAdvance(tr("%1%", "zoom level in the status bar").arg(3200)) + 16);
    statusBar()->addPermanentWidget(imageSizeLabel);
    statusBar()->addPermanentWidget(zoomLabel);
    zoomLabel->hide();
    imageSizeLabel->hide();

    connect(scribbleArea, &ScribbleArea::zoomFactorChanged, this, &MainWindow::zoomFactorChanged);
    connect(scribbleArea, &ScribbleArea::setWindowModified, this, &MainWindow::setWindowModified);
    connect(scribbleArea, &ScribbleArea::ensureVisible, this, &MainWindow::ensureVisible);
    connect(scribbleArea, &ScribbleArea::toolChanged, this, &MainWindow::toolChanged);

    setCurrentFile(QString());
    scribbleArea->setFocus();
    updateHelpBar();
}

MainWindow::~MainWindow()
{
    // The worker reads the main image and writes the pending entry: it must be done before any
    // of them goes.
    addImageThread->wait();
    delete addImageThread;
    delete pendingImage;
    clearImageSet();
    delete markerTool;
    delete autoTool;
}

void MainWindow::createImageDock()
{
    imageDock = new QDockWidget(tr("Quorvane"), this);
    imageDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    imageDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::LeftDockWidgetArea, imageDock);
    imageDock->setTitleBarWidget(new QWidget(imageDock));
    imageDock->setMinimumWidth(315);
    imageDock->setMaximumWidth(315);

    imageList = new QListWidget(this);
    imageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    imageList->setIconSize(QSize(240, 240));
    imageList->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(imageList, &QListWidget::currentItemChanged, this, &MainWindow::currentItemChanged);
    imageDock->setWidget(imageList);
    imageDock->hide();
}

void MainWindow::createHelpDock()
{
    helpDock = new QDockWidget(tr("Help"), this);
    helpDock->setObjectName(QStringLiteral("helpDockWidget"));
    helpDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    helpDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::BottomDockWidgetArea, helpDock);
    helpDock->setTitleBarWidget(new QWidget(helpDock));

    helpLabel = new QLabel(this);
    helpLabel->setTextFormat(Qt::RichText);
    helpLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Its links lead to the guide inside the program, which needs no network.
    connect(helpLabel, &QLabel::linkActivated, this, &MainWindow::openHelpLink);
    // A narrow window wraps the explanation rather than cutting it off; see fitHelpBar.
    helpLabel->setWordWrap(true);
    helpLabel->installEventFilter(this);
    helpDock->setWidget(helpLabel);
}

void MainWindow::updateHelpBar()
{
    // A donor that could not be aligned is said first, whichever tool is in use.
    const AlternateImage* donor = currentAlternate();
    const QString unaligned = donor && !donor->aligned
        ? QStringLiteral("<p><b>")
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

    if (!scribbleArea->image())
        helpLabel->setText(tr("Open image."));
    else if (imageList->count() == 0)
        helpLabel->setText(tr("Add alternate images of the <b>same scene</b>."));
    else if (scribbleArea->currentTool() == markerTool)
        helpLabel->setText(withTutorialLink(
            tr("Moving the cursor allows you to see what is under this area.<br> If you have more "
               "than two images, selecting an image from the list allows you to change the donor "
               "area. "),
            QStringLiteral("manual")));
    else if (scribbleArea->currentTool() == autoTool)
        helpLabel->setText(withTutorialLink(
            tr("If the difference between a pixel's is larger than the threshold, the algorithm "
               "considers it as a foreground.<br>A larger threshold results in fewer foreground "
               "pixels. "),
            QStringLiteral("auto")));
    fitHelpBar();
}

// The bar is exactly as tall as its text wrapped at the bar's width. Left to the layout, a wrapped
// label asks for the height of a narrow guess at its width, and the bar stands half empty.
void MainWindow::fitHelpBar()
{
    const int height = helpLabel->heightForWidth(helpLabel->width());
    if (height > 0 && height != helpLabel->minimumHeight())
        helpLabel->setFixedHeight(height);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == helpLabel && event->type() == QEvent::Resize)
        fitHelpBar();
    // The window gets its real size only after it is shown (a window manager maximises it later
    // still), and a photo opened before then is fitted to the size it had.
    if (watched == scrollArea && event->type() == QEvent::Resize && fittedToWindow)
        zoomToFit();
    return QMainWindow::eventFilter(watched, event);
}

// 800 x 600 shows every control, but on a small screen, or at a large scale factor, the window with
// its help and status bars must still fit in the space the desktop leaves it.
void MainWindow::fitMinimumSizeToScreen()
{
    QScreen* current = screen();
    if (current != minimumSizeScreen) {
        if (minimumSizeScreen)
            disconnect(minimumSizeScreen, nullptr, this, nullptr);
        minimumSizeScreen = current;
        if (current)
            connect(current, &QScreen::availableGeometryChanged, this, &MainWindow::fitMinimumSizeToScreen);
    }
    QSize size(800, 600);
    if (current) {
        // The frame the window manager draws around the window takes its share of the screen too.
        const QSize frame = frameGeometry().size() - geometry().size();
        size = size.boundedTo(current->availableGeometry().size() - frame);
    }
    setMinimumSize(size.expandedTo(QSize(1, 1)));
}

void MainWindow::showMessage(const QString& text)
{
    MessageDlg::showMessage(this, text);
}

void MainWindow::updateStatusWidgets()
{
    const QImage* image = scribbleArea->image();
    zoomLabel->setVisible(image != nullptr);
    imageSizeLabel->setVisible(image != nullptr);
    if (!image)
        return;
    zoomLabel->setText(tr("%1%", "zoom level in the status bar")
                           .arg(qRound(double(scribbleArea->zoomFactor()) * 100.0)));
    imageSizeLabel->setText(tr("%1 × %2", "the photo's width and height in pixels").arg(image->width()).arg(image->height()));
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
    helpDock->setVisible(checked);
    writeSettings();
}

void MainWindow::threadProgress(int val)
{
    // After a cancel the dialog stays hidden; a late value would show it again.
    if (!cancelled)
        progressDialog->setValue(val);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    writeSettings();
    waitForRegistration();
    if (maybeSave())
        event->accept();
    else
        event->ignore();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The native window exists from the first show on; the frame is known and the screen can change.
    connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::fitMinimumSizeToScreen,
            Qt::UniqueConnection);
    fitMinimumSizeToScreen();

    if (welcomeOffered)
        return;
    welcomeOffered = true;
    if (welcomeDlg->showOnStartupBox->isChecked()) {
        welcomeDlg->setModal(true);
        welcomeDlg->show();
        writeSettings();
    }
}
