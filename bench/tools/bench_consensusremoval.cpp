// Removing everything that moves from a 12-megapixel (4000 x 3000) main photo with two
// 12-megapixel alternates already in its frame (findMovingObjects, then applyMovingObjectRemoval
// with blending), next to a plain per-pixel median of the same three images in the same run
// (goal: at most 3x). Each frame has a few objects of its own at other places. Both sides use
// every core, so each is timed on the wall clock; the counters give the milliseconds of each side,
// their ratio, and the peak resident memory of the process once the images are built, after the
// first removal (before any median) and after the runs.

#include "benchmain.h"
#include "core/cvimage.h"
#include "core/removal/consensusremoval.h"
#include "cvimages.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <chrono>
#include <vector>

namespace {

const QSize PhotoSize(4000, 3000);

// Pastes tinted pieces of the scene from elsewhere as ellipses, with hard edges.
void pasteObjects(QImage& image, const QImage& clean, const std::vector<cv::Rect>& places,
                  const cv::Scalar& tint)
{
    cv::Mat source = cvView(clean);
    for (const cv::Rect& place : places) {
        cv::Mat mask = cv::Mat::zeros(place.size(), CV_8UC1);
        cv::ellipse(mask, cv::Point(place.width / 2, place.height / 2),
                    cv::Size(place.width / 2, place.height / 2), 0, 0, 360, cv::Scalar(255),
                    cv::FILLED);
        const cv::Rect from((place.x + 1500) % (PhotoSize.width() - place.width),
                            (place.y + 900) % (PhotoSize.height() - place.height), place.width,
                            place.height);
        cv::Mat piece;
        cv::addWeighted(source(from), 0.5, cv::Mat(place.size(), CV_8UC4, tint), 0.5, 0, piece);
        piece.copyTo(cvWritableView(image)(place), mask);
    }
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_ConsensusVsMedian(benchmark::State& state)
{
    const QImage clean = testsupport::textureScene(PhotoSize.width(), PhotoSize.height(), 31);
    QImage main = clean.copy();
    pasteObjects(main, clean, {{600, 500, 300, 700}, {2400, 1800, 500, 400}, {3200, 300, 250, 600}},
                 cv::Scalar(40, 200, 230, 255));
    std::vector<QImage> alternates;
    for (int k = 0; k < 2; ++k) {
        QImage alternate = clean.copy();
        // Other tones, as another exposure would give them.
        cvWritableView(alternate).convertTo(cvWritableView(alternate), -1, k ? 1.04 : 0.95,
                                            k ? -6 : 8);
        cv::Mat pixels = cvWritableView(alternate);
        cv::Mat alpha(pixels.size(), CV_8UC1, cv::Scalar(255));
        cv::insertChannel(alpha, pixels, 3);
        alternates.push_back(alternate);
    }
    pasteObjects(alternates[0], clean, {{1500, 1200, 400, 500}, {300, 2200, 350, 350}},
                 cv::Scalar(30, 160, 40, 255));
    pasteObjects(alternates[1], clean, {{2600, 600, 300, 600}, {1000, 300, 400, 300}},
                 cv::Scalar(200, 60, 220, 255));
    const QPolygon area(QRect(QPoint(0, 0), PhotoSize));
    const std::vector<ConsensusDonor> donors = {{&alternates[0], area}, {&alternates[1], area}};

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double setUpRss = double(usage.ru_maxrss) / 1024.0;

    double consensusMs = 0;
    double medianMs = 0;
    qint64 replaced = 0;
    double consensusRss = 0;
    double findMs = 0;
    for (auto _ : state) {
        QImage result = main.copy();
        auto start = std::chrono::steady_clock::now();
        const ConsensusRemoval removal = findMovingObjects(main, donors);
        benchmark::DoNotOptimize(applyMovingObjectRemoval(result, donors, removal.labels, true));
        consensusMs += millisecondsSince(start);
        replaced = removal.replacedPixels;
        findMs += removal.milliseconds;
        if (consensusRss == 0) {
            getrusage(RUSAGE_SELF, &usage);
            consensusRss = double(usage.ru_maxrss) / 1024.0;
        }

        start = std::chrono::steady_clock::now();
        cv::Mat low, high, median;
        cv::min(cvView(main), cvView(alternates[0]), low);
        cv::max(cvView(main), cvView(alternates[0]), high);
        cv::min(high, cvView(alternates[1]), high);
        cv::max(low, high, median);
        benchmark::DoNotOptimize(median.data);
        medianMs += millisecondsSince(start);
    }
    getrusage(RUSAGE_SELF, &usage);
    const double n = double(state.iterations());
    state.counters["consensus_ms"] = consensusMs / n;
    state.counters["find_ms"] = findMs / n;
    state.counters["median_ms"] = medianMs / n;
    state.counters["ratio"] = consensusMs / medianMs;
    state.counters["replaced_px"] = double(replaced);
    state.counters["setup_rss_mb"] = setUpRss;
    state.counters["consensus_rss_mb"] = consensusRss;
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

} // namespace

BENCHMARK(BM_ConsensusVsMedian)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
