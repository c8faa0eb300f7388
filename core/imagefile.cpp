#include "imagefile.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QTransform>

#include <climits>
#include <string_view>

namespace {

// Exiv2 reports every oddity of a file on standard error; the program has no log, and a photo
// with doubtful metadata still opens.
void quietExiv2()
{
    static const bool once = [] {
        Exiv2::LogMsg::setHandler([](int, const char*) {});
        Exiv2::XmpParser::initialize();
        return true;
    }();
    Q_UNUSED(once);
}

// Qt decodes a JPEG whose data stops early by filling the rest with grey and reports success.
// Such a broken copy is refused instead of being edited and saved over. The segments before the
// first scan are walked because an embedded thumbnail carries end markers of its own.
bool jpegIsComplete(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    qint64 size = file.size();
    QByteArray copy;
    const uchar* data = size > 0 ? file.map(0, size) : nullptr;
    if (!data) {
        copy = file.readAll();
        data = reinterpret_cast<const uchar*>(copy.constData());
        size = copy.size();
    }
    qint64 pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF || data[pos + 1] == 0xFF) {
            ++pos;
            continue;
        }
        const uchar marker = data[pos + 1];
        if (marker == 0xDA)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        pos += 2 + ((data[pos + 2] << 8) | data[pos + 3]);
    }
    if (pos + 4 > size)
        return true;
    const std::string_view rest(reinterpret_cast<const char*>(data + pos), size_t(size - pos));
    return rest.rfind("\xFF\xD9") != std::string_view::npos;
}

// Mirror first, then turn clockwise: the eight Exif orientations 1 to 8 in order.
struct Upright
{
    bool mirror;
    int degrees;
};
constexpr Upright uprightFor[8] = {{false, 0}, {true, 0},  {false, 180}, {true, 180},
                                   {true, 270}, {false, 90}, {true, 90},   {false, 270}};

QImage turnedUpright(const QImage& image, long orientation)
{
    const Upright& turn = uprightFor[orientation - 1];
    QImage result = turn.mirror ? image.mirrored(true, false) : image;
    if (turn.degrees)
        result = result.transformed(QTransform().rotate(turn.degrees), Qt::FastTransformation);
    return result;
}

void setIfPresent(Exiv2::ExifData& exif, const char* key, int value)
{
    const auto pos = exif.findKey(Exiv2::ExifKey(key));
    if (pos != exif.end())
        pos->setValue(std::to_string(value));
}

// Receives the finished file's bytes; false when they could not be kept.
using ByteSink = std::function<bool(const char* data, qint64 size)>;

// Adds the metadata to an encoded file in memory and hands the result to sink straight from
// Exiv2's buffer, so that the file is not copied once more on its way out. What Qt wrote is read
// first: Exiv2 only names a PNG colour profile validly when it has read one. The profile is then
// set from the image itself, since Exiv2 drops it from JPEG, PNG and TIFF otherwise. Formats Exiv2
// cannot write (BMP), and any failure of the metadata pass, hand over Qt's bytes.
bool withMetadata(const QByteArray& encoded, const QImage& image, const Exiv2::ExifData& exif,
                  const ByteSink& sink)
{
    quietExiv2();
    try {
        Exiv2::Image::AutoPtr file = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(encoded.constData()), long(encoded.size()));
        file->readMetadata();
        Exiv2::IptcData iptc;
        iptc["Iptc.Envelope.CharacterSet"] = "UTF-8";
        iptc["Iptc.Application2.Program"] = "Quorvane";
        file->setIptcData(iptc);
        if (!exif.empty()) {
            file->setExifData(exif);
            // An image turned upright on opening has its sides swapped.
            setIfPresent(file->exifData(), "Exif.Photo.PixelXDimension", image.width());
            setIfPresent(file->exifData(), "Exif.Photo.PixelYDimension", image.height());
        }
        const QByteArray icc = image.colorSpace().iccProfile();
        if (!icc.isEmpty()) {
            Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(icc.constData()),
                                   long(icc.size()));
            file->setIccProfile(profile, true);
        }
        file->writeMetadata();
        Exiv2::BasicIo& io = file->io();
        const long size = io.size();
        const Exiv2::byte* bytes = size > 0 ? io.mmap() : nullptr;
        if (bytes)
            return sink(reinterpret_cast<const char*>(bytes), size);
    } catch (...) {
    }
    return sink(encoded.constData(), encoded.size());
}

// Encodes image in format with quality; empty when no writer handles format or encoding fails.
QByteArray encoded(const QImage& image, const QByteArray& format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace

bool fitsWorkingImage(const QSize& size)
{
    return size.width() > 0 && size.height() > 0
           && qint64(size.width()) * size.height() * 4 <= INT_MAX;
}

QImage readImageFile(const QString& fileName, Exiv2::ExifData& exif)
{
    QImageReader reader(fileName);
    // The orientation is applied below from the Exif data, which is then set to 1.
    reader.setAutoTransform(false);
    // A reader that finds no decoder tries again on every call; for data that only its suffix
    // calls a GIF, each try decodes a picture as large as the header claims.
    if (!reader.canRead())
        return {};
    const QSize size = reader.size();
    if (size.isValid() && !fitsWorkingImage(size))
        return {};
    // Asked before reading: afterwards the reader no longer recognises its own data.
    const bool jpeg = reader.format() == "jpeg";
    QImage image = reader.read();
    if (image.isNull() || (jpeg && !jpegIsComplete(fileName)))
        return {};

    exif.clear();
    quietExiv2();
    try {
        Exiv2::Image::AutoPtr file =
            Exiv2::ImageFactory::open(QFile::encodeName(fileName).toStdString());
        file->readMetadata();
        exif = file->exifData();
        Exiv2::ExifThumb(exif).erase();
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != exif.end()) {
            const long value = orientation->toLong();
            if (value != 1) {
                if (value >= 1 && value <= 8)
                    image = turnedUpright(image, value);
                orientation->setValue("1");
            }
        }
    } catch (...) {
    }
    return image;
}

bool isWorkingFormat(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
}

QImage toWorkingFormat(const QImage& image)
{
    if (image.isNull() || isWorkingFormat(image.format())
        || image.format() == QImage::Format_Indexed8)
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                         : QImage::Format_RGB32);
}

QByteArray encodeImageFile(const QImage& image, const QByteArray& format, int quality,
                           const Exiv2::ExifData& exif)
{
    const QByteArray bytes = encoded(image, format, quality);
    if (bytes.isEmpty())
        return {};
    QByteArray result;
    withMetadata(bytes, image, exif, [&result](const char* data, qint64 size) {
        result = QByteArray(data, int(size));
        return true;
    });
    return result;
}

bool writeImageFile(const QString& fileName, const QImage& image, int quality,
                    const Exiv2::ExifData& exif)
{
    return writeImageFile(fileName, image, quality, exif, {});
}

bool writeImageFile(const QString& fileName, const QImage& image, int quality,
                    const Exiv2::ExifData& exif, const std::function<bool()>& beforeReplace)
{
    // A file nobody may write is left alone, even by a user the system lets write anything.
    const QFileInfo target(fileName);
    const QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (target.exists() && (!target.isWritable() || !(target.permissions() & anyWrite)))
        return false;

    const QByteArray bytes = encoded(image, target.suffix().toLower().toLatin1(), quality);
    if (bytes.isEmpty())
        return false;

    // QSaveFile writes beside the target, takes over its permissions and replaces it in one
    // rename on commit, after syncing it to disk; without a commit the temporary file is removed.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const bool written = withMetadata(bytes, image, exif, [&file](const char* data, qint64 size) {
        return file.write(data, size) == size && file.flush();
    });
    if (!written)
        return false;
    if (beforeReplace && !beforeReplace())
        return false;
    return file.commit();
}
