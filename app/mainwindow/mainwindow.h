#pragma once

#include "core/removal/consensusdonor.h"

#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <vector>

namespace Exiv2 {
class ExifData;
}

class AboutDlg;
class AbstractTool;
struct AlternateImage;
class BackgroundTask;
struct ConsensusRemoval;
class ImageSet;
class AutoTool;
class DraggableScrollArea;
class FillTool;
class ImageChangeCommand;
class HelpDlg;
class MarkerTool;
class QActionGroup;
class QScreen;
class QDockWidget;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressDialog;
class QToolButton;
class QUndoCommand;
class QualityDlg;
class ScribbleArea;
class SettingsDlg;
class SliderSpinBox;
class SurroundFiller;
class WelcomeDlg;

// The program's only window: it owns the canvas, the tools, the image set, the commands and the
// dialogs, and runs every command. Its members are split over one source file per concern.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    // Looks at the image set's private state (feature cache, pending entry) while it drives the
    // window.
    friend class WorkflowTest;

public:
    MainWindow();
    ~MainWindow() override;

    // Makes fileName the main image (closing the current one first); used by start-up, the
    // Open command, drops and the recent-files list.
    void loadFile(const QString& fileName);

    // Shows the window with the size and position it had when last closed; maximised the first
    // time.
    void showWithStoredGeometry();

    // A later start of the program handed its photo (empty for none) to this window.
    void openFromAnotherStart(const QString& fileName);

    // True from the start of a registration until its end has been handled.
    bool isRegistering() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void open();
    bool save();
    bool saveAs();
    void closeImage();
    float zoomStep() const;
    void zoomIn();
    void zoomOut();
    void normalSize();
    void zoomToFit();
    void addImage();
    void removeImage();
    void about();
    void welcome();
    void help();
    void openHelpLink(const QString& link);
    void settings();
    void viewOriginal();
    void hideOriginal();
    void zoomFactorChanged(float zoomFactor);
    void setManualMode();
    void setAutoMode();
    void setFillMode();
    void showHidetoggled(bool checked);
    void copyToClipboard();
    void openFromClipboard();
    void openRecentFile();
    void clearRecentFilesList();
    void increaseMarkerSize();
    void decreaseMarkerSize();
    void addImageFinished();
    void alignProgress(int percent);
    void movingObjectsFound();
    void currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void ensureVisible(QPoint pos, QPoint globalPos);
    void toolChanged(AbstractTool* tool);
    void removeMovingObjects();

private:
    // Frame (mainwindow.cpp).
    void createCanvas();
    void createImageSet();
    void createDialogs();
    void createControls();
    void createStatusWidgets();
    void createImageDock();
    void createHelpDock();
    void updateHelpBar();
    void fitHelpBar();
    void fitMinimumSizeToScreen();
    void showMessage(const QString& text);
    void updateStatusWidgets();

    // Settings (app/settings.cpp).
    void readSettings();
    void writeSettings();

    // Commands (actions.cpp), set up per menu.
    struct CommandRow;
    template <typename Method> std::function<void()> call(Method method);
    void addCommands(const std::vector<CommandRow>& rows);
    void createActions();
    void createFileActions();
    void createEditActions();
    void createViewActions();
    void createHelpActions();
    void createImageSetActions();
    void createMenus();
    void createToolBars();
    void updateActions();
    void centerView();
    // Undo and Redo wait while a fill runs: the step it finishes joins the history where it stood.
    void updateUndoCommands();
    void chooseMode(QAction* mode, AbstractTool* tool);
    bool brushInUse() const;

    // Recent files (recentfiles.cpp).
    void setCurrentFile(const QString& fileName);
    void updateRecentFileActions();
    static QString strippedName(const QString& fullFileName);

    // Image set (imageset.cpp).
    // Tone-matched donors and blended edges (true) or the alternates' exact pixels, at once.
    void setMatchTones(bool matchTones);
    // Remove Moving Objects needs a photo, no work running and one aligned alternate.
    void updateRemoveMovingAct();
    // The aligned alternates as the tools use them, in the list's order, without row leaving.
    std::vector<ConsensusDonor> registeredDonors(int leaving = -1) const;
    // Hands the document the aligned alternates as they are now.
    void updateDonors();
    const AlternateImage* currentAlternate() const;
    void startAligning(const std::shared_ptr<AlternateImage>& pending);
    void alternateAppended(int row);
    // The list and the document let go of the entry before it goes.
    void alternateAboutToGo(int row);
    void registrationCancelled();
    // True while an alternate is being added, moving objects removed or an area filled.
    bool isBusy() const;
    // Cancels whatever runs beside the GUI thread and waits for it, before the photo or the image
    // set changes under it; says so in the status bar and gives what it said.
    QString stopBackgroundWork();

    // Remove Moving Objects (movingobjects.cpp).
    // Pushes the removal's step, whose change recorded the photo before it and which wrote rect;
    // unshown (Format_Grayscale8 of the photo's size, may be null) marks the objects no photo
    // shows the scene behind, which are filled from their surroundings into the same step first.
    void fillUnshown(QUndoCommand* step, ImageChangeCommand* change, const QRect& rect,
                     const QImage& unshown);

    // Image input (imageinput.cpp).
    static QString imageFileFilter();
    // Reads fileName, or says why it cannot and gives null.
    QImage* readImage(const QString& fileName, Exiv2::ExifData& exifOut,
                      bool* metadataDropped = nullptr);
    void setMainImage(QImage* image);
    // Says again what closing the last photo stopped, after the next one's own message.
    void sayStoppedWork();
    bool maybeSave();

    // Image output (imageoutput.cpp).
    bool saveFile(const QString& fileName, int quality);
    bool confirmReplace(const QString& fileName);

    // The main photo's alternates and its cached features.
    ImageSet* m_imageSet = nullptr;
    // Adding an alternate: the worker fills the pending entry, which joins the set when it is done.
    BackgroundTask* m_alignTask = nullptr;
    std::shared_ptr<AlternateImage> m_pendingImage;
    // Remove Moving Objects: the worker finds what moved into m_removal.
    BackgroundTask* m_removalTask = nullptr;
    std::shared_ptr<ConsensusRemoval> m_removal;
    // What Remove Moving Objects left whole, said again after the fill that ends it.
    QString m_fillNote;
    // What closing the photo stopped, said again once the next photo is in.
    QString m_stoppedWork;
    int m_quality = 85;
    // True from a zoom to fit until the next other zoom: resizes of the view fit it again.
    bool m_fittedToWindow = false;
    // The welcome dialog greets once per start, not at every show (a restore from minimised is
    // one).
    bool m_welcomeOffered = false;
    // The screen whose size bounds the minimum size; followed when the window moves to another one.
    QPointer<QScreen> m_minimumSizeScreen;
    bool m_autoAdjustMarkerSize = true;
    // Tone-matched donors and blended edges, or the alternates' exact pixels.
    bool m_matchTones = true;
    QString m_locale;

    QListWidget* m_imageList = nullptr;
    AboutDlg* m_aboutDlg = nullptr;
    SettingsDlg* m_settingsDlg = nullptr;
    QProgressDialog* m_progressDialog = nullptr;
    QualityDlg* m_qualityDlg = nullptr;
    WelcomeDlg* m_welcomeDlg = nullptr;
    HelpDlg* m_helpDlg = nullptr;
    MarkerTool* m_markerTool = nullptr;
    AutoTool* m_autoTool = nullptr;
    FillTool* m_fillTool = nullptr;
    // Fills from the surroundings beside the GUI thread, for every tool.
    SurroundFiller* m_filler = nullptr;
    SliderSpinBox* m_markerSizeBox = nullptr;
    SliderSpinBox* m_thresholdBox = nullptr;
    QDockWidget* m_imageDock = nullptr;
    QDockWidget* m_helpDock = nullptr;
    QLabel* m_helpLabel = nullptr;
    // Permanent status bar widgets, shown while a photo is open.
    QLabel* m_zoomLabel = nullptr;
    QLabel* m_imageSizeLabel = nullptr;
    DraggableScrollArea* m_scrollArea = nullptr;
    ScribbleArea* m_scribbleArea = nullptr;
    bool m_convertedFromIndexed = false;
    std::unique_ptr<Exiv2::ExifData> m_exifData;

    QMenu* m_fileMenu = nullptr;
    QMenu* m_recentFilesMenu = nullptr;
    QMenu* m_editMenu = nullptr;
    QMenu* m_imageMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_helpMenu = nullptr;

    QToolBar* m_fileToolBar = nullptr;
    QToolBar* m_editToolBar = nullptr;
    QToolBar* m_viewToolBar = nullptr;
    QToolBar* m_helpToolBar = nullptr;
    QToolBar* m_markerToolBar = nullptr;
    QToolBar* m_thresholdToolBar = nullptr;
    QToolBar* m_modeToolBar = nullptr;
    QToolBar* m_imageToolBar = nullptr;

    QActionGroup* m_modeGroup = nullptr;
    QAction* m_openAct = nullptr;
    QAction* m_saveAct = nullptr;
    QAction* m_saveAsAct = nullptr;
    QAction* m_closeAct = nullptr;
    QAction* m_exitAct = nullptr;
    QAction* m_undoAct = nullptr;
    QAction* m_redoAct = nullptr;
    QAction* m_zoomInAct = nullptr;
    QAction* m_zoomOutAct = nullptr;
    QAction* m_normalSizeAct = nullptr;
    QAction* m_zoomToFitAct = nullptr;
    QAction* m_aboutAct = nullptr;
    QAction* m_helpAct = nullptr;
    QAction* m_welcomeAct = nullptr;
    QAction* m_settingsAct = nullptr;
    QAction* m_copyAct = nullptr;
    QAction* m_pasteAct = nullptr;
    QAction* m_manualModeAct = nullptr;
    QAction* m_autoModeAct = nullptr;
    QAction* m_fillModeAct = nullptr;
    QAction* m_removeMovingAct = nullptr;
    QAction* m_addImageAct = nullptr;
    QAction* m_removeImageAct = nullptr;
    QToolButton* m_viewOriginalBtn = nullptr;
    QAction* m_viewOriginalAct = nullptr;
    QAction* m_showHelpBarAct = nullptr;
    enum { MaxRecentFiles = 5 };
    QAction* m_recentFileActs[MaxRecentFiles] = {};
    QAction* m_clearRecentAct = nullptr;
};
