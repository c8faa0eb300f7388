// Reads a file as the editor opens a photo: decoding by content and suffix, the Exif pass with
// the orientation, the conversion to the working format and, for 8-bit palette photos, to RGB32.

#include "core/imagefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The first byte picks the suffix, so a file can lie about its type or have none.
const char* const Suffixes[] = {"jpg", "jpeg", "png", "bmp", "tif", "tiff", "gif",
                                "ppm", "pgm",  "xpm", "ico", "svg", "",     "JPG"};

// Photos larger than this are legitimate but decode for seconds; they say nothing about bugs.
constexpr qint64 MaxPixels = 1 << 22;

QString scratchName(const char* suffix)
{
    static const QString base = QStringLiteral("%1/quorvane-fuzz-%2.")
                                    .arg(QDir::tempPath())
                                    .arg(QCoreApplication::applicationPid());
    return base + QLatin1String(suffix);
}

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
    const QString fileName = scratchName(suffix);
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }

    // Qt's GIF decoder takes data named .gif whatever its signature, and fills a logical screen as
    // large as bytes 6 to 9 say before it gives up, without reporting a size first.
    const uint8_t* content = data + 1;
    const bool gif =
        qstrcmp(suffix, "gif") == 0 || (size > 4 && std::memcmp(content, "GIF", 3) == 0);
    const QSize screen = gif && size > 10 ? QSize(content[6] | content[7] << 8,
                                                  content[8] | content[9] << 8)
                                          : QSize();
    const QSize claimed = screen.isValid() ? screen : QImageReader(fileName).size();
    if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > MaxPixels) {
        QFile::remove(fileName);
        return 0;
    }

    Exiv2::ExifData exif;
    QImage image = readImageFile(fileName, exif);
    QFile::remove(fileName);
    if (image.isNull())
        return 0;
    if (!fitsWorkingImage(image.size()))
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
