// Takes pictures of the canvas along the road on real photos: the automatic tool's outlines at
// the default threshold, the hovered region's preview, and the result of a click. Not a test: the
// pictures are for looking at. Usage: roadpictures OUTPUT_FOLDER MAIN ALTERNATE...

#include "app/mainwindow/mainwindow.h"
#include "app/startup.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/autotool.h"

#include "modalanswers.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

// Drives the real application window through one linear pass, from loading the main photo to
// clicking a region, and saves a picture after each stage. Registration and region finding run
// beside the GUI thread, so each stage pumps events until the window or the tool reports that it
// is done.
int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fputs("usage: roadpictures OUTPUT_FOLDER MAIN ALTERNATE...\n", stderr);
        return 2;
    }
    QTemporaryDir home;
    // Qt chooses its platform plugin while QApplication is constructed, so the environment must be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    registerResources();
    QApplication app(argc, argv);
    setApplicationIdentity(app);
    app.setStyleSheet(readStyleSheet());
    QSettings().setValue(QStringLiteral("Settings/ShowWelcomeScreen"), false);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Saving a picture creates no folders, so the output folder has to exist before the first
    // grab.
    QDir().mkpath(out.path());

    auto* window = new MainWindow;
    window->resize(1600, 1100);
    window->show();
    window->loadFile(QString::fromLocal8Bit(argv[2]));
    auto* canvas = window->findChild<ScribbleArea*>();
    for (int i = 3; i < argc; ++i) {
        // The answer is queued before the trigger, because the file dialog runs its own event loop
        // inside it.
        testsupport::expectModal(testsupport::chooseFile(QString::fromLocal8Bit(argv[i])));
        window->findChild<QAction*>(QStringLiteral("addImageAct"))->trigger();
        while (window->isRegistering())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    window->findChild<QToolButton*>(QStringLiteral("donorBtn"))->click();
    auto* tool = qobject_cast<AutoTool*>(canvas->currentTool());
    // What moved among several alternates is found beside the GUI thread.
    do
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (tool->isFindingRegions());
    window->grab().save(out.filePath(QStringLiteral("1-outlines.png")));
    std::printf("%d regions outlined\n", static_cast<int>(tool->polygons().size()));

    // The largest region is the likeliest moved object.
    int largest = -1;
    for (int i = 0; i < tool->polygons().size(); ++i) {
        const QRect r = tool->polygons()[i].boundingRect();
        // Sizes are compared by bounding box, not by true area: 40 x 30 (1200) beats 20 x 50
        // (1000). On a tie the earlier region stays.
        if (largest < 0
            || r.width() * r.height() > tool->polygons()[largest].boundingRect().width()
                    * tool->polygons()[largest].boundingRect().height())
            largest = i;
    }
    if (largest < 0)
        return 0;
    const QPolygon region = tool->polygons()[largest];
    const QRect box = region.boundingRect();
    // The centre of the box can lie outside a concave region. The scan goes down the centre column
    // to the first row inside: in a U with box rows 100 to 199 and its base from row 180, it
    // passes the gap and stops near 180. If the column misses the region, the centre is kept.
    QPoint inside = box.center();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        if (region.containsPoint(QPoint(box.center().x(), y), Qt::OddEvenFill)) {
            inside = QPoint(box.center().x(), y);
            break;
        }
    }
    std::printf("largest region %d x %d at (%d, %d)\n", box.width(), box.height(), box.left(),
                box.top());
    const QPoint widgetPoint = canvas->mapFromImage(inside);
    QTest::mouseMove(canvas, widgetPoint);
    QApplication::processEvents();
    window->grab().save(out.filePath(QStringLiteral("2-hover.png")));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, widgetPoint);
    // The body runs before the check, so events the click posted are handled even if no search has
    // started yet.
    do
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (tool->isFindingRegions());
    window->grab().save(out.filePath(QStringLiteral("3-after-click.png")));
    // The margin may reach past the photo, where copy() leaves blank pixels: a box starting at x =
    // 40 gives 60 blank columns.
    canvas->image()
        ->copy(box.adjusted(-100, -100, 100, 100))
        .save(out.filePath(QStringLiteral("4-region-after.png")));
    std::printf("%d regions after the click\n", static_cast<int>(tool->polygons().size()));
    window->setWindowModified(false);
    // Widgets must be destroyed while the QApplication still exists.
    delete window;
    return 0;
}
