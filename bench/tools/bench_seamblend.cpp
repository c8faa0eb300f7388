// The seam blend of a 1000 x 1000 patch (an irregular blob) in a 24-megapixel (6000 x 4000)
// 32-bit image, next to cv::seamlessClone (normal clone) of the same patch in the same run (goal:
// at most 0.5x). The clone gets what an application would hand it: the patch's box plus a border
// cut from the image and the donor, converted to the 3-channel pixels it takes, and its result
// copied back through the mask; all of that is in its time. Both sides use every core, so each is
// timed on the wall clock; the counters give the milliseconds of each side and their ratio.

#include "benchmain.h"
#include "core/cvimage.h"
#include "core/removal/seamblend.h"
#include "cvimages.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

const QSize PhotoSize(6000, 4000);
const QRect PatchBox(2500, 1500, 1000, 1000);
// What the clone gets around the patch's box, as an application would cut it.
const int CloneBorder = 16;

// An irregular blob filling most of a 1000 x 1000 box.
cv::Mat blobMask()
{
    std::vector<cv::Point> outline;
    for (int i = 0; i < 360; ++i) {
        const double angle = i * CV_PI / 180;
        const double radius = 430 + 50 * std::sin(5 * angle) + 25 * std::cos(3 * angle + 1);
        outline.emplace_back(500 + int(radius * std::cos(angle)),
                             500 + int(radius * std::sin(angle)));
    }
    cv::Mat mask = cv::Mat::zeros(PatchBox.height(), PatchBox.width(), CV_8UC1);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
    return mask;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_BlendVsSeamlessClone(benchmark::State& state)
{
    QImage image = testsupport::textureScene(PhotoSize.width(), PhotoSize.height(), 21);
    // The donor: the same scene in other tones, as another exposure would give it.
    QImage donor(PhotoSize, QImage::Format_RGB32);
    cvView(image).convertTo(cvWritableView(donor), -1, 0.85, 20);

    const cv::Mat mask = blobMask();
    const cv::Rect box(PatchBox.x(), PatchBox.y(), PatchBox.width(), PatchBox.height());
    QImage replaced(PatchBox.size(), QImage::Format_Grayscale8);
    mask.copyTo(cvWritableView(replaced));
    // The raw copy both sides start from.
    cvView(donor)(box).copyTo(cvWritableView(image)(box), mask);
    const cv::Mat rawPatch = cvView(image)(box).clone();

    const cv::Rect cut =
        box + cv::Point(-CloneBorder, -CloneBorder) + cv::Size(2 * CloneBorder, 2 * CloneBorder);
    cv::Mat cutMask = cv::Mat::zeros(cut.size(), CV_8UC1);
    mask.copyTo(cutMask(cv::Rect(CloneBorder, CloneBorder, box.width, box.height)));
    const cv::Rect maskBox = cv::boundingRect(cutMask);
    const cv::Point centre(maskBox.x + maskBox.width / 2, maskBox.y + maskBox.height / 2);

    double blendMs = 0;
    double cloneMs = 0;
    for (auto _ : state) {
        rawPatch.copyTo(cvWritableView(image)(box));
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(blendReplacement(image, donor, replaced, PatchBox.topLeft()));
        blendMs += millisecondsSince(start);

        rawPatch.copyTo(cvWritableView(image)(box));
        start = std::chrono::steady_clock::now();
        cv::Mat source, target, cloned;
        cv::cvtColor(cvView(donor)(cut), source, cv::COLOR_BGRA2BGR);
        cv::cvtColor(cvView(image)(cut), target, cv::COLOR_BGRA2BGR);
        cv::seamlessClone(source, target, cutMask, centre, cloned, cv::NORMAL_CLONE);
        cv::cvtColor(cloned, cloned, cv::COLOR_BGR2BGRA);
        cloned.copyTo(cvWritableView(image)(cut), cutMask);
        cloneMs += millisecondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["blend_ms"] = blendMs / n;
    state.counters["seamlessClone_ms"] = cloneMs / n;
    state.counters["ratio"] = blendMs / cloneMs;
}

} // namespace

BENCHMARK(BM_BlendVsSeamlessClone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
