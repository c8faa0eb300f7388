// The tools' costs that grow with the photo, each next to a baseline in the same run:
//
// - one marker stroke segment with a 500-pixel brush on a 24-megapixel (6000 x 4000) image: the
//   mask painting and the donor pixel copy, sent as a drag move through the canvas, next to
//   memcpy of the segment's rectangle row by row (goal: at most 4x);
// - the end of a 2000 x 2000 stroke, the marker's mouse release with its undo tiles and push, on
//   the GUI thread, next to memcpy of the stroke's rectangle row by row (goal: at most 10x);
// - AutoTool::updatePolygons on a 12-megapixel (4000 x 3000) main image and donor, next to OpenCV
//   on the same bytes: absdiff, grey conversion with threshold, the same opening and closing, and
//   findContours (goal: at most 1.5x).
//
// Each side is timed on the thread's CPU clock (kernel time included), which other programs on the
// machine do not disturb; the counters give the milliseconds of each side and their ratio. The
// photos come from the shared data folder when it is there (scaled up), else they are generated.

#include "benchmain.h"
#include "core/cvimage.h"
#include "core/undotile.h"
#include "testdata.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/autotool.h"
#include "widgets/tools/imagechangecommand.h"
#include "widgets/tools/markertool.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QUndoStack>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// A photo of the given size: a shared test photo scaled up, or a generated scene with texture.
QImage scene(const QString& relative, const QSize& size, quint32 seed)
{
    const QString path = testDataFile(relative);
    if (QFileInfo::exists(path)) {
        QImage photo(path);
        if (!photo.isNull())
            return photo.convertToFormat(QImage::Format_RGB32)
                .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(random.bounded(24u));
            row[x] = qRgb((x / 7 + n) & 255, (y / 5 + n) & 255, ((x + y) / 11 + n) & 255);
        }
    }
    // Objects that are in this picture only.
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i)
        painter.fillRect(QRect(int(random.bounded(size.width())),
                               int(random.bounded(size.height())), 20 + int(random.bounded(300u)),
                               20 + int(random.bounded(300u))),
                         QColor::fromRgb(random.generate() | 0xff000000u));
    return image;
}

void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

const QSize strokeSize(6000, 4000);
const int markerSize = 500;
const int segmentLength = 20;

// A 24-megapixel canvas with the marker tool and a donor over all of it, and the image the
// baseline copies into.
struct StrokeCanvas
{
    StrokeCanvas()
        : tool(&canvas)
        , donor(scene(QStringLiteral("median/IMG-3399.JPG"), strokeSize, 2))
        , target(strokeSize, QImage::Format_RGB32)
    {
        canvas.setTool(&tool);
        canvas.setImage(new QImage(scene(QStringLiteral("median/IMG-3398.JPG"), strokeSize, 1)));
        canvas.resize(strokeSize);
        canvas.setDonor(
            &donor, QPolygon({QPoint(0, 0), QPoint(6000, 0), QPoint(6000, 4000), QPoint(0, 4000)}));
        tool.setMarkerSize(markerSize);
        target.fill(0);
    }

    // The baseline: memcpy of the rows of r from the donor into target, on this thread's clock.
    double copyRowsMs(const QRect& r)
    {
        const double start = threadCpuMilliseconds();
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(target.scanLine(y) + 4 * r.left(), donor.constScanLine(y) + 4 * r.left(),
                        size_t(r.width()) * 4);
        benchmark::DoNotOptimize(target.constBits());
        return threadCpuMilliseconds() - start;
    }

    ScribbleArea canvas;
    MarkerTool tool;
    QImage donor;
    QImage target;
};

void BM_StrokeSegmentVsMemcpy(benchmark::State& state)
{
    StrokeCanvas stroke;
    ScribbleArea& canvas = stroke.canvas;

    const QPoint a(3000, 2000);
    const QPoint b = a + QPoint(segmentLength, 0);
    sendMouse(&canvas, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    // The first move detaches the working image from the stroke's copy; it is not a segment's cost.
    sendMouse(&canvas, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    sendMouse(&canvas, QEvent::MouseMove, a, Qt::NoButton, Qt::LeftButton);

    // The segment's rectangle, as the tool pads it.
    const int grow = markerSize / 2 + 2;
    const QRect r = QRect(a, b).normalized().adjusted(-grow, -grow, grow, grow);
    double segmentMs = 0;
    double memcpyMs = 0;
    bool forth = true;
    for (auto _ : state) {
        const double start = threadCpuMilliseconds();
        sendMouse(&canvas, QEvent::MouseMove, forth ? b : a, Qt::NoButton, Qt::LeftButton);
        segmentMs += threadCpuMilliseconds() - start;
        forth = !forth;
        memcpyMs += stroke.copyRowsMs(r);
    }
    sendMouse(&canvas, QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton);
    const double n = double(state.iterations());
    state.counters["segment_ms"] = segmentMs / n;
    state.counters["memcpy_ms"] = memcpyMs / n;
    state.counters["ratio"] = segmentMs / memcpyMs;
}

// The end of a stroke whose rectangle is 2000 x 2000 pixels: the mouse release paints the last dot,
// keeps the undo tiles and pushes the command. The tiles are compressed and written beside the GUI
// thread; that is waited for outside the timing, before the next stroke.
void BM_StrokeEndVsMemcpy(benchmark::State& state)
{
    StrokeCanvas stroke;
    ScribbleArea& canvas = stroke.canvas;

    // The tool pads the stroke by half the brush and two pixels on every side.
    const int grow = markerSize / 2 + 2;
    const int side = 2000;
    const QPoint a(1500, 1000);
    const QPoint b = a + QPoint(side - 1 - 2 * grow, side - 1 - 2 * grow);
    const QRect r(a - QPoint(grow, grow), QSize(side, side));
    double releaseMs = 0;
    double releaseWallMs = 0;
    double memcpyMs = 0;
    for (auto _ : state) {
        sendMouse(&canvas, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        sendMouse(&canvas, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);

        const auto wallStart = std::chrono::steady_clock::now();
        const double start = threadCpuMilliseconds();
        sendMouse(&canvas, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
        releaseMs += threadCpuMilliseconds() - start;
        releaseWallMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
                .count();
        memcpyMs += stroke.copyRowsMs(r);

        UndoTile::writerPool().waitForDone();
        canvas.undoStack()->clear();
    }
    const double n = double(state.iterations());
    state.counters["release_ms"] = releaseMs / n;
    state.counters["release_wall_ms"] = releaseWallMs / n;
    state.counters["memcpy_ms"] = memcpyMs / n;
    state.counters["ratio"] = releaseMs / memcpyMs;
}

const QSize autoSize(4000, 3000);

// The same comparison without the tool: what OpenCV does with the same bytes.
size_t openCvContours(const QImage& main, const QImage& donor, int threshold, const cv::Mat& kernel)
{
    const cv::Mat mainMat = cvView(main);
    const cv::Mat donorMat = cvView(donor);
    cv::Mat diff;
    cv::absdiff(mainMat, donorMat, diff);
    cv::Mat grey;
    cv::cvtColor(diff, grey, cv::COLOR_BGRA2GRAY);
    cv::threshold(grey, grey, std::sqrt(double(threshold)), 255, cv::THRESH_BINARY);
    cv::morphologyEx(grey, grey, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(grey, grey, cv::MORPH_CLOSE, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(grey, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return contours.size();
}

void BM_UpdatePolygonsVsOpenCv(benchmark::State& state)
{
    ScribbleArea canvas;
    AutoTool tool(&canvas);
    canvas.setTool(&tool);
    canvas.setImage(new QImage(scene(QStringLiteral("median/IMG-3398.JPG"), autoSize, 3)));
    QImage donor = scene(QStringLiteral("median/IMG-3400.JPG"), autoSize, 4);
    // A registered alternate's footprint: a slightly turned quadrilateral.
    canvas.setDonor(
        &donor,
        QPolygon({QPoint(-20, 15), QPoint(3990, -30), QPoint(4030, 2980), QPoint(10, 3020)}));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));

    double toolMs = 0;
    double openCvMs = 0;
    size_t baselineContours = 0;
    for (auto _ : state) {
        // Both sides use both cores; the wall clock of the run is what the user waits for.
        auto start = std::chrono::steady_clock::now();
        tool.updatePolygons();
        toolMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();

        start = std::chrono::steady_clock::now();
        baselineContours =
            openCvContours(*canvas.image(), donor, tool.squaredDistanceThreshold(), kernel);
        openCvMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    const double n = double(state.iterations());
    state.counters["updatePolygons_ms"] = toolMs / n;
    state.counters["opencv_ms"] = openCvMs / n;
    state.counters["ratio"] = toolMs / openCvMs;
    state.counters["polygons"] = double(tool.polygons().size());
    state.counters["opencv_contours"] = double(baselineContours);
}

} // namespace

BENCHMARK(BM_StrokeSegmentVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StrokeEndVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_UpdatePolygonsVsOpenCv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
