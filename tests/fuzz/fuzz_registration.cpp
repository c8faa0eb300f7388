// Registers a small fuzzed alternate to a small fuzzed main image, as the worker does, then turns
// the corners into the donor area as the window does and copies through it.

#include "core/registration/registration.h"
#include "core/removal/donorpixels.h"
#include "fuzzinput.h"

#include <QPolygon>

#include <cstdlib>

namespace {

// Small enough for many runs a second, large enough for SURF to find a few features.
constexpr int MaxSide = 48;
constexpr int Enlargement = 4;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One run at a time: the worker pool only adds scheduling noise to such small images.
    cv::setNumThreads(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t flags = in.byte();
    const int mainWidth = in.side(MaxSide);
    const int mainHeight = in.side(MaxSide);
    const int altWidth = in.side(MaxSide);
    const int altHeight = in.side(MaxSide);
    const QImage::Format format = flags & 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage mainImage = in.image(mainWidth, mainHeight, format, flags & 1);
    QImage alternate = flags & 8 ? mainImage.copy(0, 0, altWidth, altHeight)
                                 : in.image(altWidth, altHeight, format, flags & 2);
    // Enlarged, the photos are big enough for the points that registration follows at full
    // resolution after its fit to the features.
    if (flags & 16) {
        mainImage = mainImage.scaled(mainImage.size() * Enlargement);
        alternate = alternate.scaled(alternate.size() * Enlargement);
    }

    const QSize alternateSize = alternate.size();
    FeatureCache cache;
    std::atomic_bool cancelled(false);
    int lastPercent = 0;
    const RegistrationResult result = registerAlternate(
        mainImage, cache, alternate, [&](int percent) { lastPercent = percent; }, &cancelled);
    if (result.status == RegistrationStatus::Cancelled)
        std::abort();
    if (result.status == RegistrationStatus::Registered
        && (alternate.size() != mainImage.size() || alternate.depth() != 32))
        std::abort();
    if (result.status == RegistrationStatus::Unregistered && alternate.size() != alternateSize)
        std::abort();

    QPolygon donorArea;
    for (const QPointF& corner : result.corners)
        donorArea << QPoint(donorAreaCoordinate(corner.x()), donorAreaCoordinate(corner.y()));
    QImage edited = mainImage.copy();
    QImage mask(mainImage.size(), QImage::Format_ARGB32);
    mask.fill(0xFFFF0000u);
    copyDonorPixels(edited, alternate, mask, edited.rect(), donorArea);
    return 0;
}
