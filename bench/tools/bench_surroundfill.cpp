// Filling 1 % of a 12-megapixel (4000 x 3000) photo from its surroundings (an ellipse of 440 x 350
// pixels), next to OpenCV's diffusion fill (Telea, radius 5) of the same hole in the same photo in
// the same run. Telea smooths the hole over and is the floor a patch fill is measured against;
// the counters give the milliseconds of each and their ratio.

#include "benchmain.h"
#include "core/cvimage.h"
#include "core/removal/surroundfill.h"
#include "cvimages.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <chrono>

namespace {

const QSize PhotoSize(4000, 3000);

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_SurroundFillVsTelea(benchmark::State& state)
{
    const QImage photo = testsupport::textureScene(PhotoSize.width(), PhotoSize.height(), 31);
    QImage mask(PhotoSize, QImage::Format_Grayscale8);
    mask.fill(0);
    cv::ellipse(cvWritableView(mask), cv::Point(1700, 1400), cv::Size(220, 175), 0, 0, 360,
                cv::Scalar(255), cv::FILLED);
    const cv::Mat bgr = testsupport::toMat(photo);

    double fillMs = 0, teleaMs = 0;
    qint64 filled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QImage result = photo.copy();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        const SurroundFill fill = fillFromSurroundings(result, mask);
        fillMs += millisecondsSince(start);
        filled = fill.filledPixels;

        start = std::chrono::steady_clock::now();
        cv::Mat diffused;
        cv::inpaint(bgr, cvView(mask), diffused, 5, cv::INPAINT_TELEA);
        benchmark::DoNotOptimize(diffused.data);
        teleaMs += millisecondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["fill_ms"] = fillMs / n;
    state.counters["telea_ms"] = teleaMs / n;
    state.counters["ratio"] = fillMs / teleaMs;
    state.counters["filled_px"] = double(filled);
}

} // namespace

BENCHMARK(BM_SurroundFillVsTelea)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
