// Linked into every test of a sanitizer build. OpenCV works on the calling thread there: TBB's
// workers, which the sanitizers cannot see into, are still winding down at exit when the leak
// checker stops every thread, and its tracer then crashes now and then; the thread sanitizer
// cannot follow their hand-overs at all.

#include <opencv2/core/utility.hpp>

namespace {

const bool serial = [] {
    cv::setNumThreads(1);
    return true;
}();

} // namespace
