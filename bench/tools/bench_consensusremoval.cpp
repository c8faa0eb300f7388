// Removing everything that moves from a 12-megapixel (4000 x 3000) main photo with two
// 12-megapixel alternates already in its frame, and from a 5-megapixel one with eight
// (findMovingObjects, then applyMovingObjectRemoval with blending), next to a plain per-pixel
// median of the same images in the same run (goal: at most 3x). Each frame has a few objects of its
// own at other places. Both sides use every core, so each is timed on the wall clock; the counters
// give the milliseconds of each side, their ratio, and the peak resident memory of the process once
// the images are built, after the first removal (before any median) and after the runs.

#include "benchmain.h"
#include "core/cvimage.h"
#include "core/removal/consensusremoval.h"
#include "cvimages.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Pastes tinted pieces of the scene from elsewhere as ellipses, with hard edges.
void pasteObjects(QImage& image, const QImage& clean, const std::vector<cv::Rect>& places,
                  const cv::Scalar& tint)
{
    const QSize size = image.size();
    cv::Mat source = cvView(clean);
    for (const cv::Rect& place : places) {
        cv::Mat mask = cv::Mat::zeros(place.size(), CV_8UC1);
        cv::ellipse(mask, cv::Point(place.width / 2, place.height / 2),
                    cv::Size(place.width / 2, place.height / 2), 0, 0, 360, cv::Scalar(255),
                    cv::FILLED);
        const cv::Rect from((place.x + 1500) % (size.width() - place.width),
                            (place.y + 900) % (size.height() - place.height), place.width,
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

// The per-pixel median of every frame, per channel: of three by their minima and maxima, of more
// row by row on every core.
cv::Mat medianOf(const std::vector<const QImage*>& frames)
{
    if (frames.size() == 3) {
        cv::Mat low, high, median;
        cv::min(cvView(*frames[0]), cvView(*frames[1]), low);
        cv::max(cvView(*frames[0]), cvView(*frames[1]), high);
        cv::min(high, cvView(*frames[2]), high);
        cv::max(low, high, median);
        return median;
    }
    const int rows = frames[0]->height(), columns = frames[0]->width();
    cv::Mat median(rows, columns, CV_8UC4);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        std::vector<uchar> values(frames.size());
        const size_t middle = frames.size() / 2;
        for (int y = range.start; y < range.end; ++y) {
            uchar* out = median.ptr<uchar>(y);
            for (int x = 0; x < 4 * columns; ++x) {
                for (size_t i = 0; i < frames.size(); ++i)
                    values[i] = frames[i]->constScanLine(y)[x];
                std::nth_element(values.begin(), values.begin() + long(middle), values.end());
                out[x] = values[middle];
            }
        }
    });
    return median;
}

// Alternate k: other tones, as another exposure would give them, and objects of its own.
QImage alternateOf(const QImage& clean, int k)
{
    QImage alternate = clean.copy();
    cvWritableView(alternate).convertTo(cvWritableView(alternate), -1, k % 2 ? 1.04 : 0.95,
                                        k % 2 ? -6 : 8);
    cv::Mat pixels = cvWritableView(alternate);
    cv::Mat alpha(pixels.size(), CV_8UC1, cv::Scalar(255));
    cv::insertChannel(alpha, pixels, 3);
    const int w = clean.width(), h = clean.height();
    pasteObjects(
        alternate, clean,
        {{(w * (3 + 2 * k) / 8) % (w - w / 8), h / 3, w / 10, h / 6},
         {(w * (1 + 3 * k) / 13) % (w - w / 8), (h * (2 + k)) / 13 % (h - h / 6), w / 11, h / 8}},
        cv::Scalar(30 + 20 * k, 160, 40 + 20 * k, 255));
    return alternate;
}

// state.range(0) x state.range(1) pixels with state.range(2) alternates.
void BM_ConsensusVsMedian(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const QImage clean = testsupport::textureScene(w, h, 31);
    QImage main = clean.copy();
    pasteObjects(main, clean,
                 {{w * 3 / 20, h / 6, w * 3 / 40, h * 7 / 30},
                  {w * 3 / 5, h * 3 / 5, w / 8, h * 2 / 15},
                  {w * 4 / 5, h / 10, w / 16, h / 5}},
                 cv::Scalar(40, 200, 230, 255));
    std::vector<QImage> alternates;
    for (int k = 0; k < int(state.range(2)); ++k)
        alternates.push_back(alternateOf(clean, k));
    const QPolygon area(QRect(0, 0, w, h));
    std::vector<ConsensusDonor> donors;
    std::vector<const QImage*> frames = {&main};
    for (const QImage& alternate : alternates) {
        donors.push_back({&alternate, area});
        frames.push_back(&alternate);
    }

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
        const cv::Mat median = medianOf(frames);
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

BENCHMARK(BM_ConsensusVsMedian)
    ->Args({4000, 3000, 2})
    ->Args({2592, 1936, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
