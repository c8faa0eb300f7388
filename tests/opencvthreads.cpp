// Linked into every test of a sanitizer build. OpenCV's parallel loops run on plain threads that
// the sanitizers see start and end, instead of on TBB's workers: those are still winding down at
// exit when the leak checker stops every thread (its tracer then crashed now and then), and the
// thread sanitizer cannot follow their hand-overs at all. So the program's own parallel loops are
// checked while they really run in parallel.

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Each loop starts its threads, which take the tasks one by one, and joins them before it returns.
class PlainThreads : public cv::parallel::ParallelForAPI
{
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        std::atomic_int next{0};
        const auto work = [&] {
            for (int task = next++; task < tasks; task = next++)
                body(task, task + 1, data);
        };
        std::vector<std::thread> helpers;
        for (int i = 1; i < std::min(threads, tasks); ++i)
            helpers.emplace_back(work);
        work();
        for (std::thread& helper : helpers)
            helper.join();
    }
    int getThreadNum() const override { return 0; }
    int getNumThreads() const override { return threads; }
    int setNumThreads(int count) override
    {
        const int previous = threads;
        threads = std::max(1, count);
        return previous;
    }
    const char* getName() const override { return "plain threads"; }

private:
    int threads = 4;
};

const bool installed = [] {
    cv::parallel::setParallelForBackend(std::make_shared<PlainThreads>(), false);
    cv::setNumThreads(4);
    return true;
}();

} // namespace
