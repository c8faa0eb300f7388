// The canvas's two costs that grow with the photo, on a 24-megapixel (6000 x 4000) image:
//
// - storing the original as raw rows when an image is set (ScribbleArea::setImage), next to
//   writing the same number of bytes to a new temporary file in one call (goal: at most 1.2x).
//   The previous image is closed outside the timing: giving its 96 MB back to the system costs
//   some 15 ms of its own, which has nothing to do with storing the new one;
// - one full repaint of the canvas at zoom-to-fit (1200 x 800 widget), next to QPainter::drawImage
//   of an image already scaled to the widget.
//
// BM_StoreOriginalVsTempFile and BM_RepaintVsPrescaled time both sides in every iteration and
// report the milliseconds of each and their ratio as counters. The file writes are timed on the
// wall clock, in alternating order, since the kernel may hold either writer back while it flushes,
// and also on the thread's CPU clock (cpu_ratio), which leaves out the waiting for the disk; the
// repaints on the thread's CPU clock, which other programs on the machine do not disturb. The
// other benchmarks time each side alone; BM_PainterScaledDraw is the painter's scaled drawImage
// that the repaint is made of, without the widget around it.

#include "benchmain.h"
#include "widgets/canvas/scribblearea.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QTemporaryFile>

#include <chrono>
#include <ctime>
#include <memory>

namespace {
const QSize photoSize(6000, 4000);
const QSize widgetSize(1200, 800);

const QImage& photo()
{
    static const QImage image = [] {
        QImage result(photoSize, QImage::Format_RGB32);
        for (int y = 0; y < result.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < result.width(); ++x)
                row[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
        }
        return result;
    }();
    return image;
}

QImage* photoCopy()
{
    auto* copy = new QImage(photo());
    copy->detach();
    return copy;
}

// The baseline: the same bytes to a new temporary file, the previous one removed, as the canvas
// does.
void writeTempFile(std::unique_ptr<QTemporaryFile>& file, const QImage& image)
{
    file = std::make_unique<QTemporaryFile>();
    if (!file->open())
        return;
    const char* data = reinterpret_cast<const char*>(image.constBits());
    qint64 left = image.sizeInBytes();
    while (left > 0) {
        const qint64 written = file->write(data, left);
        if (written < 0)
            break;
        data += written;
        left -= written;
    }
    file->reset();
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

void BM_WriteTempFile(benchmark::State& state)
{
    std::unique_ptr<QTemporaryFile> file;
    for (auto _ : state)
        writeTempFile(file, photo());
    state.SetBytesProcessed(state.iterations() * photo().sizeInBytes());
}

void BM_StoreOriginal(benchmark::State& state)
{
    ScribbleArea canvas;
    canvas.setImage(photoCopy());
    for (auto _ : state) {
        state.PauseTiming();
        canvas.setImage(nullptr);
        QImage* next = photoCopy();
        state.ResumeTiming();
        canvas.setImage(next);
    }
    state.SetBytesProcessed(state.iterations() * photo().sizeInBytes());
}

void BM_StoreOriginalVsTempFile(benchmark::State& state)
{
    ScribbleArea canvas;
    canvas.setImage(photoCopy());
    std::unique_ptr<QTemporaryFile> file;
    double canvasMs = 0;
    double fileMs = 0;
    double canvasCpuMs = 0;
    double fileCpuMs = 0;
    bool canvasFirst = true;
    for (auto _ : state) {
        state.PauseTiming();
        canvas.setImage(nullptr);
        QImage* next = photoCopy();
        state.ResumeTiming();
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuMilliseconds();
            if ((side == 0) == canvasFirst) {
                canvas.setImage(next);
                canvasMs += millisecondsSince(start);
                canvasCpuMs += threadCpuMilliseconds() - cpuStart;
            } else {
                writeTempFile(file, photo());
                fileMs += millisecondsSince(start);
                fileCpuMs += threadCpuMilliseconds() - cpuStart;
            }
        }
        canvasFirst = !canvasFirst;
    }
    const double n = double(state.iterations());
    state.counters["setImage_ms"] = canvasMs / n;
    state.counters["tempfile_ms"] = fileMs / n;
    state.counters["ratio"] = canvasMs / fileMs;
    // Without the time spent waiting for the disk, which the machine's other writers decide.
    state.counters["cpu_ratio"] = canvasCpuMs / fileCpuMs;
}

struct RepaintSetup
{
    RepaintSetup()
        : target(widgetSize, QImage::Format_ARGB32_Premultiplied)
    {
        canvas.resize(widgetSize);
        canvas.setImage(photoCopy());
        const float fit = qMin(float(widgetSize.width()) / float(photoSize.width()),
                               float(widgetSize.height()) / float(photoSize.height()));
        canvas.setZoomFactor(fit);
        prescaled = photo().scaled(widgetSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    }

    void repaint() { canvas.render(&target); }

    void drawPrescaled()
    {
        QPainter painter(&target);
        painter.drawImage(QPoint(0, 0), prescaled);
    }

    void drawScaled()
    {
        QPainter painter(&target);
        painter.translate(QPointF(canvas.paintOffset()));
        painter.scale(canvas.zoomFactor(), canvas.zoomFactor());
        painter.drawImage(QPointF(0, 0), *canvas.image());
    }

    ScribbleArea canvas;
    QImage target;
    QImage prescaled;
};

void BM_Repaint(benchmark::State& state)
{
    RepaintSetup setup;
    for (auto _ : state)
        setup.repaint();
}

void BM_DrawPrescaled(benchmark::State& state)
{
    RepaintSetup setup;
    for (auto _ : state)
        setup.drawPrescaled();
}

void BM_PainterScaledDraw(benchmark::State& state)
{
    RepaintSetup setup;
    for (auto _ : state)
        setup.drawScaled();
}

void BM_RepaintVsPrescaled(benchmark::State& state)
{
    RepaintSetup setup;
    double repaintMs = 0;
    double prescaledMs = 0;
    for (auto _ : state) {
        double start = threadCpuMilliseconds();
        setup.repaint();
        repaintMs += threadCpuMilliseconds() - start;
        start = threadCpuMilliseconds();
        setup.drawPrescaled();
        prescaledMs += threadCpuMilliseconds() - start;
    }
    const double n = double(state.iterations());
    state.counters["repaint_ms"] = repaintMs / n;
    state.counters["prescaled_ms"] = prescaledMs / n;
    state.counters["ratio"] = repaintMs / prescaledMs;
}
} // namespace

BENCHMARK(BM_WriteTempFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_StoreOriginal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_StoreOriginalVsTempFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_Repaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PainterScaledDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPrescaled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintVsPrescaled)->Unit(benchmark::kMillisecond);

// The test photo is made once, outside every timing.
static const testsupport::SetUpBenchmarks setUp([](QCoreApplication&, const QTemporaryDir&) {
    photo();
});
