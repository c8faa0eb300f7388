// Registering a 12-megapixel alternate against cached main-image features, next to two baselines
// in the same run: the full-resolution cv::warpPerspective with its two pixel conversions alone
// (goal: registration at most 3 times that) and the same registration with cv::SIFT in place of
// SURF (goal: at most 0.5 times that).
//
// The photo is a real one upscaled to 4000 x 3000; the alternate is a known warp of it, so the
// counters also give the largest corner error of both registrations. BM_Compare times the three
// in turn in every iteration and reports the ratios; the others time each alone. The SIFT pipeline
// detects and describes in two steps, as the registration does; BM_RegisterSiftOnePass shows SIFT
// doing both in one pass. BM_ToneVsRegistration times the tone matching of the registered
// alternate (fit and apply) next to the registration that produced it, in the same iterations
// (goal: at most 0.5 times). BM_LocalAlignmentVsRegistration does the same for the local
// refinement after the homography (goal: at most 1.5 times), on an alternate whose lower part, near
// ground, moved 8 pixels further than the rest, so that the refinement has a field to apply. Wall-
// clock time, since OpenCV spreads work over the cores.

#include "core/cvimage.h"
#include "core/registration/localalignment.h"
#include "core/registration/registration.h"
#include "core/registration/tonematch.h"

#include "cvimages.h"

#include <benchmark/benchmark.h>

#include <QImageReader>
#include <QString>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using testsupport::toImage;

namespace {

const QSize PhotoSize(4000, 3000);

// Alternate pixels to main pixels: a turn of 2 degrees, scale 0.97 and a little perspective.
cv::Matx33d truth()
{
    const double a = 2.0 * CV_PI / 180.0, c = 0.97 * std::cos(a), s = 0.97 * std::sin(a);
    return cv::Matx33d(c, -s, 160, s, c, -40, 4e-6, -3e-6, 1);
}

struct Images
{
    QImage main, alternate;
};

const Images& images()
{
    static const Images result = [] {
        const char* env = std::getenv("QUORVANE_TEST_DATA");
        const std::string path =
            std::string(env && *env ? env : QUORVANE_TEST_DATA) + "/median/IMG-3398.JPG";
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(true);
        const QImage photo = reader.read().convertToFormat(QImage::Format_RGB32);
        cv::Mat main;
        if (photo.isNull()) {
            std::fprintf(stderr, "bench_registration: %s not found; using generated texture\n",
                         path.c_str());
            cv::Mat noise(PhotoSize.height() / 8, PhotoSize.width() / 8, CV_8UC3);
            cv::randu(noise, 0, 256);
            cv::resize(noise, main, cv::Size(PhotoSize.width(), PhotoSize.height()), 0, 0,
                       cv::INTER_CUBIC);
        } else {
            cv::Mat bgr;
            cv::cvtColor(cvView(photo), bgr, cv::COLOR_BGRA2BGR);
            cv::resize(bgr, main, cv::Size(PhotoSize.width(), PhotoSize.height()), 0, 0,
                       cv::INTER_CUBIC);
            std::fprintf(stderr, "bench_registration: %s upscaled to %d x %d\n", path.c_str(),
                         main.cols, main.rows);
        }
        cv::Mat alternate;
        cv::warpPerspective(main, alternate, truth(), main.size(),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
        return Images{toImage(main), toImage(alternate)};
    }();
    return result;
}

// The alternate with its lower two fifths seen through the warp shifted a further (7, 4) pixels:
// parallax that the homography cannot follow.
const QImage& parallaxAlternate()
{
    static const QImage result = [] {
        QImage alternate = images().alternate.copy();
        const cv::Mat main = testsupport::toMat(images().main);
        cv::Mat near;
        const cv::Matx33d shifted = truth() * cv::Matx33d(1, 0, -7, 0, 1, -4, 0, 0, 1);
        cv::warpPerspective(main, near, shifted, main.size(),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
        const int top = PhotoSize.height() * 3 / 5;
        cv::Mat target = cvWritableView(alternate).rowRange(top, PhotoSize.height());
        cv::cvtColor(near.rowRange(top, PhotoSize.height()), target, cv::COLOR_BGR2BGRA);
        return alternate;
    }();
    return result;
}

cv::Ptr<cv::Feature2D> sift()
{
    return cv::SIFT::create();
}

// SIFT finding and describing in one pass, its fastest use: detect() does both, compute() hands
// over the descriptors of the keypoints it found. For an estimate of the SIFT pipeline at its best.
class OnePassSift : public cv::Feature2D
{
public:
    void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                cv::InputArray mask) override
    {
        m_sift->detectAndCompute(image, mask, keypoints, m_descriptors);
    }
    void compute(cv::InputArray, std::vector<cv::KeyPoint>&, cv::OutputArray descriptors) override
    {
        m_descriptors.copyTo(descriptors);
    }

private:
    cv::Ptr<cv::SIFT> m_sift = cv::SIFT::create();
    cv::Mat m_descriptors;
};

// Runs one registration to fill the cache, once per cache.
FeatureCache filledCache(bool useSift)
{
    FeatureCache cache;
    QImage alternate = images().alternate;
    if (useSift)
        registerAlternateWith(sift(), sift(), images().main, cache, alternate);
    else
        registerAlternate(images().main, cache, alternate);
    return cache;
}

FeatureCache& surfCache()
{
    static FeatureCache cache = filledCache(false);
    return cache;
}

FeatureCache& siftCache()
{
    static FeatureCache cache = filledCache(true);
    return cache;
}

double largestCornerError(const RegistrationResult& result)
{
    if (result.status != RegistrationStatus::Registered)
        return -1;
    const cv::Matx33d h = truth();
    double largest = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = (i == 1 || i == 2) ? PhotoSize.width() : 0,
                     y = i >= 2 ? PhotoSize.height() : 0;
        const cv::Vec3d v = h * cv::Vec3d(x, y, 1.0);
        largest = std::max(largest,
                           std::hypot(result.corners[size_t(i)].x() - v[0] / v[2],
                                      result.corners[size_t(i)].y() - v[1] / v[2]));
    }
    return largest;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

RegistrationResult registerWithSurf()
{
    QImage alternate = images().alternate;
    RegistrationResult result = registerAlternate(images().main, surfCache(), alternate);
    benchmark::DoNotOptimize(alternate.constBits());
    return result;
}

RegistrationResult registerWithSift()
{
    QImage alternate = images().alternate;
    RegistrationResult result =
        registerAlternateWith(sift(), sift(), images().main, siftCache(), alternate);
    benchmark::DoNotOptimize(alternate.constBits());
    return result;
}

// The full-resolution part of a registration alone: colour copy, warp, back to 32 bits.
void warpAlone()
{
    const QImage& alternate = images().alternate;
    cv::Mat colour, warped;
    cv::cvtColor(cvView(alternate), colour, cv::COLOR_BGRA2BGR);
    cv::warpPerspective(colour, warped, truth(), cv::Size(PhotoSize.width(), PhotoSize.height()),
                        cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    QImage output(PhotoSize, QImage::Format_RGB32);
    cv::Mat target = cvWritableView(output);
    cv::cvtColor(warped, target, cv::COLOR_BGR2BGRA);
    benchmark::DoNotOptimize(output.constBits());
}

void BM_RegisterSurf(benchmark::State& state)
{
    surfCache();
    RegistrationResult result;
    for (auto _ : state)
        result = registerWithSurf();
    state.counters["corner_error_px"] = largestCornerError(result);
    state.counters["passing"] = result.passing;
}

void BM_WarpAlone(benchmark::State& state)
{
    images();
    for (auto _ : state)
        warpAlone();
}

// The warp into the main frame (bicubic, with its footprint rule, straight from the 32-bit
// pixels) against OpenCV's own bicubic warp of the same bytes, in the same run.
void BM_WarpAgainstOpenCv(benchmark::State& state)
{
    const QImage& alternate = images().alternate;
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const QImage warped = warpedIntoMainFrame(alternate, truth(), PhotoSize);
        const auto t1 = Clock::now();
        cv::Mat reference;
        cv::warpPerspective(cvView(alternate), reference, truth(),
                            cv::Size(PhotoSize.width(), PhotoSize.height()), cv::INTER_CUBIC,
                            cv::BORDER_CONSTANT, cv::Scalar::all(0));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(warped.constBits());
        benchmark::DoNotOptimize(reference.data);
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count()
                         / std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["warp_over_opencv"] = median(ratios);
}

void BM_RegisterSift(benchmark::State& state)
{
    siftCache();
    RegistrationResult result;
    for (auto _ : state)
        result = registerWithSift();
    state.counters["corner_error_px"] = largestCornerError(result);
    state.counters["passing"] = result.passing;
}

void BM_RegisterSiftOnePass(benchmark::State& state)
{
    siftCache();
    const cv::Ptr<cv::Feature2D> onePass = cv::makePtr<OnePassSift>();
    RegistrationResult result;
    for (auto _ : state) {
        QImage alternate = images().alternate;
        result = registerAlternateWith(onePass, onePass, images().main, siftCache(), alternate);
        benchmark::DoNotOptimize(alternate.constBits());
    }
    state.counters["corner_error_px"] = largestCornerError(result);
}

void BM_Compare(benchmark::State& state)
{
    surfCache();
    siftCache();
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::vector<double> surfTimes, warpTimes, siftTimes, overWarp, overSift;
    RegistrationResult surf, siftResult;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        surf = registerWithSurf();
        const auto t1 = Clock::now();
        warpAlone();
        const auto t2 = Clock::now();
        siftResult = registerWithSift();
        const auto t3 = Clock::now();
        surfTimes.push_back(milliseconds(t1 - t0));
        warpTimes.push_back(milliseconds(t2 - t1));
        siftTimes.push_back(milliseconds(t3 - t2));
        overWarp.push_back(surfTimes.back() / warpTimes.back());
        overSift.push_back(surfTimes.back() / siftTimes.back());
    }
    // Medians, and ratios of runs a moment apart: on a shared machine the speed drifts between
    // runs by more than the ratios' margins.
    state.counters["surf_ms"] = median(surfTimes);
    state.counters["warp_ms"] = median(warpTimes);
    state.counters["sift_ms"] = median(siftTimes);
    state.counters["surf_over_warp"] = median(overWarp);
    state.counters["surf_over_sift"] = median(overSift);
    state.counters["surf_error_px"] = largestCornerError(surf);
    state.counters["sift_error_px"] = largestCornerError(siftResult);
    // Where the registration's time goes, from its last run.
    state.counters["alt_features_ms"] = surf.msAlternateFeatures;
    state.counters["match_ms"] = surf.msMatch;
    state.counters["homography_ms"] = surf.msHomography;
    state.counters["reg_warp_ms"] = surf.msWarp;
}

void BM_ToneVsRegistration(benchmark::State& state)
{
    surfCache();
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::vector<double> registerTimes, fitTimes, applyTimes, ratios;
    for (auto _ : state) {
        QImage alternate = images().alternate;
        const auto t0 = Clock::now();
        registerAlternate(images().main, surfCache(), alternate);
        const auto t1 = Clock::now();
        const ToneMatch match = ToneMatch::fit(images().main, alternate);
        const auto t2 = Clock::now();
        match.apply(alternate);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(alternate.constBits());
        registerTimes.push_back(milliseconds(t1 - t0));
        fitTimes.push_back(milliseconds(t2 - t1));
        applyTimes.push_back(milliseconds(t3 - t2));
        ratios.push_back(milliseconds(t3 - t1) / registerTimes.back());
    }
    state.counters["register_ms"] = median(registerTimes);
    state.counters["tone_fit_ms"] = median(fitTimes);
    state.counters["tone_apply_ms"] = median(applyTimes);
    state.counters["tone_over_register"] = median(ratios);
}

void BM_LocalAlignmentVsRegistration(benchmark::State& state)
{
    surfCache();
    parallaxAlternate();
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::vector<double> registerTimes, refineTimes, ratios;
    LocalAlignment alignment;
    for (auto _ : state) {
        const QImage photo = parallaxAlternate();
        QImage alternate = photo;
        const auto t0 = Clock::now();
        const RegistrationResult registration =
            registerAlternate(images().main, surfCache(), alternate);
        const auto t1 = Clock::now();
        alignment = refineAlignment(images().main, alternate, photo, registration.homography);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(alternate.constBits());
        registerTimes.push_back(milliseconds(t1 - t0));
        refineTimes.push_back(milliseconds(t2 - t1));
        ratios.push_back(refineTimes.back() / registerTimes.back());
    }
    state.counters["register_ms"] = median(registerTimes);
    state.counters["refine_ms"] = median(refineTimes);
    state.counters["refine_over_register"] = median(ratios);
    state.counters["applied"] = alignment.isApplied();
    state.counters["shift_90_px"] = alignment.shift90();
}

} // namespace

BENCHMARK(BM_RegisterSurf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpAgainstOpenCv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RegisterSift)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegisterSiftOnePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_ToneVsRegistration)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_LocalAlignmentVsRegistration)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
