// Reads a file as the editor opens a photo: decoding by content and suffix, the Exif pass with
// the orientation, the conversion to the working format and, for 8-bit palette photos, to RGB32.

#include "core/imagefile.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

// The first byte picks the suffix, so a file can lie about its type or have none.
const char* const Suffixes[] = {"jpg", "jpeg", "png", "bmp", "tif", "tiff", "gif",
                                "ppm", "pgm",  "xpm", "ico", "svg", "",     "JPG"};

// Photos larger than this are legitimate but decode for seconds; they say nothing about bugs. The
// reading's own limit refuses them, before decoding wherever a header names the size.
constexpr int MaxMegapixels = 4;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The image plug-ins are found through the application's library paths.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* suffix = Suffixes[data[0] % (sizeof Suffixes / sizeof *Suffixes)];
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));

    // From memory, as the editor reads the bytes of a file: no file name to guess or to follow.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Exiv2::ExifData exif;
    QImage image = readImageFile(buffer, QByteArray(suffix), exif, MaxMegapixels);
    if (image.isNull())
        return 0;
    if (!fitsWorkingImage(image.size())
        || qint64(image.width()) * image.height() > qint64(MaxMegapixels) * 1000000)
        std::abort();
    image = preparePhoto(image).image;
    if (image.isNull() || !isWorkingFormat(image.format()))
        std::abort();
    // Touches every row, so a short buffer shows up under the address sanitizer.
    volatile uint32_t sum = 0;
    for (int y = 0; y < image.height(); ++y)
        sum = sum + image.constScanLine(y)[image.bytesPerLine() - 1];
    return 0;
}
