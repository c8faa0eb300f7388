// SURF detection and description on the registration's working copy (grey, about 0.6 megapixels)
// of a real photo, next to cv::SIFT and cv::ORB (5,000 features) on the same copy in the same run.
//
// BM_Compare times the three in turn in every iteration and reports, as counters, the times in
// milliseconds, the ratios SURF / SIFT (goal: at most 0.4) and SURF / ORB, and the keypoint counts.
// The other benchmarks time each method alone. Wall-clock time is used since all of them may run on
// several threads; BM_CompareOneThread, last, compares them on one thread by CPU time.

#include "core/registration/surf.h"
#include "surftestimages.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <vector>

namespace {

// The registration's working copy of the benchmark photo, or a generated textured image.
const cv::Mat& workingCopy()
{
    static const cv::Mat copy = [] {
        const char* env = std::getenv("QUORVANE_TEST_DATA");
        const std::string path =
            std::string(env && *env ? env : QUORVANE_TEST_DATA) + "/median/IMG-3398.JPG";
        const cv::Mat small = surfWorkingCopy(QString::fromStdString(path));
        if (small.empty()) {
            std::fprintf(stderr,
                         "bench_surf: %s not found; using a generated textured image instead\n",
                         path.c_str());
            return surfTexturedImage(896, 669, 1);
        }
        std::fprintf(stderr, "bench_surf: %s, working copy %d x %d\n", path.c_str(), small.cols,
                     small.rows);
        return small;
    }();
    return copy;
}

// As the registration does it: detection with threshold 400, 4 octaves, 2 layers; description by
// a default-constructed SURF.
size_t surfRegistration(const cv::Mat& image)
{
    static const cv::Ptr<Surf> detector = Surf::create(400, 4, 2);
    static const cv::Ptr<Surf> extractor = Surf::create();
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    detector->detect(image, keypoints);
    extractor->compute(image, keypoints, descriptors);
    benchmark::DoNotOptimize(descriptors.data);
    return keypoints.size();
}

size_t runFeature2D(cv::Feature2D& features, const cv::Mat& image)
{
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    features.detectAndCompute(image, cv::noArray(), keypoints, descriptors);
    benchmark::DoNotOptimize(descriptors.data);
    return keypoints.size();
}

void BM_SurfRegistration(benchmark::State& state)
{
    const cv::Mat& image = workingCopy();
    size_t count = 0;
    for (auto _ : state)
        count = surfRegistration(image);
    state.counters["keypoints"] = static_cast<double>(count);
}

void BM_SurfDefault(benchmark::State& state)
{
    const cv::Mat& image = workingCopy();
    cv::Ptr<Surf> surf = Surf::create();
    size_t count = 0;
    for (auto _ : state)
        count = runFeature2D(*surf, image);
    state.counters["keypoints"] = static_cast<double>(count);
}

void BM_SurfDetectOnly(benchmark::State& state)
{
    const cv::Mat& image = workingCopy();
    cv::Ptr<Surf> surf = Surf::create(400, 4, 2);
    size_t count = 0;
    for (auto _ : state) {
        std::vector<cv::KeyPoint> keypoints;
        surf->detect(image, keypoints);
        count = keypoints.size();
    }
    state.counters["keypoints"] = static_cast<double>(count);
}

void BM_Sift(benchmark::State& state)
{
    const cv::Mat& image = workingCopy();
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    size_t count = 0;
    for (auto _ : state)
        count = runFeature2D(*sift, image);
    state.counters["keypoints"] = static_cast<double>(count);
}

void BM_Orb(benchmark::State& state)
{
    const cv::Mat& image = workingCopy();
    cv::Ptr<cv::ORB> orb = cv::ORB::create(5000);
    size_t count = 0;
    for (auto _ : state)
        count = runFeature2D(*orb, image);
    state.counters["keypoints"] = static_cast<double>(count);
}

void BM_Compare(benchmark::State& state)
{
    const cv::Mat& image = workingCopy();
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    cv::Ptr<cv::ORB> orb = cv::ORB::create(5000);
    using Clock = std::chrono::steady_clock;
    double surfTime = 0, siftTime = 0, orbTime = 0;
    size_t surfCount = 0, siftCount = 0, orbCount = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        surfCount = surfRegistration(image);
        const auto t1 = Clock::now();
        siftCount = runFeature2D(*sift, image);
        const auto t2 = Clock::now();
        orbCount = runFeature2D(*orb, image);
        const auto t3 = Clock::now();
        surfTime += std::chrono::duration<double, std::milli>(t1 - t0).count();
        siftTime += std::chrono::duration<double, std::milli>(t2 - t1).count();
        orbTime += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["surf_ms"] = surfTime / n;
    state.counters["sift_ms"] = siftTime / n;
    state.counters["orb_ms"] = orbTime / n;
    state.counters["surf_over_sift"] = surfTime / siftTime;
    state.counters["surf_over_orb"] = surfTime / orbTime;
    state.counters["surf_kp"] = static_cast<double>(surfCount);
    state.counters["sift_kp"] = static_cast<double>(siftCount);
    state.counters["orb_kp"] = static_cast<double>(orbCount);
}

// The same on one thread, timed by the thread's CPU time as well: steadier than wall-clock time on
// a busy machine. Runs last, since once OpenCV is limited to one thread it may not get more back.
void BM_CompareOneThread(benchmark::State& state)
{
    const cv::Mat& image = workingCopy();
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    cv::Ptr<cv::ORB> orb = cv::ORB::create(5000);
    auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
    };
    double surfTime = 0, siftTime = 0, orbTime = 0;
    for (auto _ : state) {
        const double t0 = cpuMs();
        surfRegistration(image);
        const double t1 = cpuMs();
        runFeature2D(*sift, image);
        const double t2 = cpuMs();
        runFeature2D(*orb, image);
        const double t3 = cpuMs();
        surfTime += t1 - t0;
        siftTime += t2 - t1;
        orbTime += t3 - t2;
    }
    cv::setNumThreads(threads);
    const double n = static_cast<double>(state.iterations());
    state.counters["surf_cpu_ms"] = surfTime / n;
    state.counters["sift_cpu_ms"] = siftTime / n;
    state.counters["orb_cpu_ms"] = orbTime / n;
    state.counters["surf_over_sift"] = surfTime / siftTime;
    state.counters["surf_over_orb"] = surfTime / orbTime;
}

} // namespace

BENCHMARK(BM_SurfRegistration)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SurfDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SurfDetectOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sift)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Orb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CompareOneThread)->Unit(benchmark::kMillisecond)->MinTime(3.0);
