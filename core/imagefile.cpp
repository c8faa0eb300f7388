#include "imagefile.h"

#include "core/outofmemory.h"
#include "core/qtcompat.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QSaveFile>
#include <QTransform>

#include <atomic>
#include <climits>
#include <string_view>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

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
bool jpegIsComplete(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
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

// A cut JPEG with an end marker after the cut passes the check above. libjpeg notices that the
// scan data ran out, and Qt passes its warning on through qWarning only, so the warnings of a
// read are watched; so are those of a picture that did not fit in memory, which Qt and the
// decoders report the same way. The handler serves every thread; only the reading thread's
// flags are set.
struct DecoderWarnings
{
    bool endedEarly = false;
    bool outOfMemory = false;
};
thread_local DecoderWarnings* decoderWarnings = nullptr;
std::atomic<QtMessageHandler> handlerBeforeWatch{nullptr};
QMutex watchMutex;
int watchingReads = 0;

void watchDecoderWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (decoderWarnings && type == QtWarningMsg) {
        if (message.startsWith(QLatin1String("Premature end of JPEG file"))
            || message.startsWith(
                QLatin1String("Corrupt JPEG data: premature end of data segment"))) {
            decoderWarnings->endedEarly = true;
            return;
        }
        // Qt's "out of memory", libjpeg's "Insufficient memory", libpng's "Out of Memory".
        if (message.contains(QLatin1String("memory"), Qt::CaseInsensitive)) {
            decoderWarnings->outOfMemory = true;
            return;
        }
    }
    if (const QtMessageHandler previous = handlerBeforeWatch.load())
        previous(type, context, message);
}

// Reads reader's image; warnings tells whether the decoder said that the data stopped short or
// that memory ran out.
QImage readWatchingWarnings(QImageReader& reader, DecoderWarnings& warnings)
{
    warnings = DecoderWarnings();
    {
        const QMutexLocker lock(&watchMutex);
        if (watchingReads++ == 0)
            handlerBeforeWatch = qInstallMessageHandler(watchDecoderWarnings);
    }
    decoderWarnings = &warnings;
    QImage image = reader.read();
    decoderWarnings = nullptr;
    {
        const QMutexLocker lock(&watchMutex);
        if (--watchingReads == 0)
            qInstallMessageHandler(handlerBeforeWatch.load());
    }
    return image;
}

// The fewest bytes per megapixel a file of the format can take, or 0 when there is no useful
// bound. Qt's JPEG writer needs about 3,900 bytes per megapixel for a flat grey picture with
// optimised, progressive coding and 15,600 for a flat colour one at quality 1; deflate compresses
// at most 1032:1, so a flat 1-bit PNG takes 126, and GIF's 12-bit codes stand for at most 4096
// pixels each. The floors lie well below all of these: a header claiming more is not a photo.
qint64 leastBytesPerMegapixel(const QByteArray& format)
{
    if (format == "jpeg")
        return 1000;
    if (format == "png" || format == "gif")
        return 32;
    return 0;
}

// Everything the device gives until its end, or false when it reports an error on the way.
bool readToEnd(QIODevice& device, QByteArray& bytes)
{
    // QByteArray holds less than 2 GB; no photo file comes near that.
    constexpr qint64 MaxBytes = INT_MAX - 64;
    // Sized for what the device says it holds, plus a byte to meet its end in the same call.
    const qint64 announced = device.isSequential() ? 0 : device.size() - device.pos();
    bytes.resize(int(qBound<qint64>(1 << 16, announced + 1, MaxBytes)));
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled >= MaxBytes)
                return false;
            bytes.resize(int(qMin(filled * 2, MaxBytes)));
        }
        const qint64 got = device.read(bytes.data() + filled, bytes.size() - filled);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(int(filled));
    return true;
}

// Mirror first, then turn clockwise: the eight Exif orientations 1 to 8 in order.
struct Upright
{
    bool mirror;
    int degrees;
};
constexpr Upright UprightFor[8] = {{false, 0},  {true, 0},   {false, 180}, {true, 180},
                                   {true, 270}, {false, 90}, {true, 90},   {false, 270}};

QImage turnedUpright(const QImage& image, long orientation)
{
    const Upright& turn = UprightFor[orientation - 1];
    QImage result = turn.mirror ? image.mirrored(true, false) : image;
    if (turn.degrees)
        result = result.transformed(QTransform().rotate(turn.degrees), Qt::FastTransformation);
    return result;
}

// The resolution the camera recorded, so that every saved format states the one the Exif data
// does rather than the decoder's or the screen's. A photo turned on its side swaps X and Y.
void applyExifResolution(const Exiv2::ExifData& exif, bool sideways, QImage& image)
{
    const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
    const auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
    if (x == exif.end() || y == exif.end())
        return;
    const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    // Unit 2 (or none) is the inch, 3 the centimetre; 1 says there is no absolute unit.
    const long unitCode = unit == exif.end() ? 2 : unit->toLong();
    const double metresPerUnit = unitCode == 3 ? 0.01 : unitCode == 2 ? 0.0254 : 0.0;
    const double dotsX = x->toFloat();
    const double dotsY = y->toFloat();
    if (metresPerUnit <= 0.0 || !(dotsX >= 1.0 && dotsX <= 100000.0)
        || !(dotsY >= 1.0 && dotsY <= 100000.0))
        return;
    image.setDotsPerMeterX(qRound((sideways ? dotsY : dotsX) / metresPerUnit));
    image.setDotsPerMeterY(qRound((sideways ? dotsX : dotsY) / metresPerUnit));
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

// True when this process may open no more files, which makes every step of a write fail.
bool outOfDescriptors()
{
#ifdef Q_OS_UNIX
    const int probe = ::open("/", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno == EMFILE || errno == ENFILE;
#else
    return false;
#endif
}

// Why a file could not be written to target, from the state of its folder and the error the
// device ended with.
FileProblem writeProblem(const QFileInfo& target, const QFileDevice& file)
{
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists() || !folder.isDir())
        return FileProblem::NotFound;
#ifdef Q_OS_UNIX
    struct statvfs disk;
    if (statvfs(QFile::encodeName(folder.absoluteFilePath()).constData(), &disk) == 0) {
        if (disk.f_flag & ST_RDONLY)
            return FileProblem::ReadOnlyFileSystem;
        if (disk.f_bavail == 0)
            return FileProblem::DiskFull;
    }
#endif
    if (!folder.isWritable())
        return FileProblem::PermissionDenied;
    if (file.error() == QFileDevice::ResourceError)
        return FileProblem::DiskFull;
    return FileProblem::Other;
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

bool plausibleImageSize(const QSize& size, const QByteArray& format, qint64 fileSize,
                        int maxMegapixels)
{
    if (!fitsWorkingImage(size))
        return false;
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > qint64(maxMegapixels) * 1000000)
        return false;
    return fileSize >= pixels * leastBytesPerMegapixel(format) / 1000000;
}

QString fileProblemText(FileProblem problem)
{
    const char* source = nullptr;
    switch (problem) {
    case FileProblem::None:
        return {};
    case FileProblem::NotFound:
        source = QT_TRANSLATE_NOOP("FileProblem", "The file or its folder does not exist.");
        break;
    case FileProblem::PermissionDenied:
        source = QT_TRANSLATE_NOOP("FileProblem", "Permission denied.");
        break;
    case FileProblem::DiskFull:
        source = QT_TRANSLATE_NOOP("FileProblem", "The disk is full.");
        break;
    case FileProblem::ReadOnlyFileSystem:
        source = QT_TRANSLATE_NOOP("FileProblem", "The disk is read-only.");
        break;
    case FileProblem::NotAnImage:
        source = QT_TRANSLATE_NOOP("FileProblem", "It is not an image the program can read.");
        break;
    case FileProblem::Damaged:
        source = QT_TRANSLATE_NOOP("FileProblem", "The image is damaged or cut short.");
        break;
    case FileProblem::TooLarge:
        source = QT_TRANSLATE_NOOP("FileProblem", "The image is too large.");
        break;
    case FileProblem::UnsupportedType:
        source = QT_TRANSLATE_NOOP("FileProblem", "The program cannot write files of this type.");
        break;
    case FileProblem::TooManyOpenFiles:
        source = QT_TRANSLATE_NOOP("FileProblem", "The program has too many files open.");
        break;
    case FileProblem::NotEnoughMemory:
        return OutOfMemory::text();
    case FileProblem::Other:
        source = QT_TRANSLATE_NOOP("FileProblem", "An input or output error occurred.");
        break;
    }
    return QCoreApplication::translate("FileProblem", source);
}

QImage readImageFile(const QString& fileName, Exiv2::ExifData& exif, int maxMegapixels,
                     ReadReport* report)
{
    QFile file(fileName);
    const QFileInfo info(fileName);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        if (report) {
            report->problem = !info.exists() ? FileProblem::NotFound
                : info.isDir()               ? FileProblem::NotAnImage
                : !info.isReadable()         ? FileProblem::PermissionDenied
                                             : FileProblem::Other;
        }
        return {};
    }
    return readImageFile(file, info.suffix().toLower().toLatin1(), exif, maxMegapixels, report);
}

QImage readImageFile(QIODevice& device, const QByteArray& formatHint, Exiv2::ExifData& exif,
                     int maxMegapixels, ReadReport* report)
{
    ReadReport unused;
    ReadReport& said = report ? *report : unused;
    said = ReadReport();
    const auto refused = [&said](FileProblem problem) {
        said.problem = problem;
        return QImage();
    };
    // Too many pixels for the limit, or a file too short to hold them.
    const auto sizeProblem = [maxMegapixels](const QSize& size) {
        return plausibleImageSize(size, QByteArray(), LLONG_MAX, maxMegapixels)
            ? FileProblem::Damaged
            : FileProblem::TooLarge;
    };

    // Pixels, completeness and metadata all come from this one copy: a file that changes while
    // it is read cannot give one from before and another from after.
    QByteArray bytes;
    if (!readToEnd(device, bytes))
        return refused(FileProblem::Other);
    if (bytes.isEmpty())
        return refused(FileProblem::Damaged);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    qtcompat::liftImageAllocationLimit();
    // The content decides; the hint plays the part of a file's suffix for formats without a
    // signature of their own. Only a reader that chose by content names its decoder's format.
    QImageReader reader(&buffer);
    if (!reader.canRead() && !formatHint.isEmpty()) {
        buffer.seek(0);
        reader.setFormat(formatHint);
    }
    // The orientation is applied below from the Exif data, which is then set to 1.
    reader.setAutoTransform(false);
    // A reader that finds no decoder tries again on every call; for data that only its suffix
    // calls a GIF, each try decodes a picture as large as the header claims.
    if (!reader.canRead())
        return refused(FileProblem::NotAnImage);
    // Asked before reading: afterwards the reader no longer recognises its own data.
    QByteArray format = reader.format();
    if (format == "jpg")
        format = "jpeg";
    // A header is cheap to forge: the size it claims is checked before anything is allocated.
    const QSize size = reader.size();
    if (size.isValid() && !plausibleImageSize(size, format, bytes.size(), maxMegapixels))
        return refused(sizeProblem(size));
    DecoderWarnings warnings;
    QImage image = readWatchingWarnings(reader, warnings);
    // Qt's decoders give up silently when the picture's own pixels cannot be allocated.
    if (image.isNull()
        && (warnings.outOfMemory
            || (size.isValid() && QImage(size, QImage::Format_ARGB32).isNull())))
        return refused(FileProblem::NotEnoughMemory);
    if (image.isNull() || warnings.endedEarly || (format == "jpeg" && !jpegIsComplete(bytes)))
        return refused(FileProblem::Damaged);
    // Decoders that name no size beforehand are held to the same limit afterwards.
    if (!plausibleImageSize(image.size(), QByteArray(), bytes.size(), maxMegapixels))
        return refused(FileProblem::TooLarge);

    exif.clear();
    quietExiv2();
    Exiv2::Image::AutoPtr file;
    try {
        file = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                         long(bytes.size()));
    } catch (...) {
        // A format that carries no metadata Exiv2 knows of.
        return image;
    }
    try {
        file->readMetadata();
        exif = file->exifData();
        Exiv2::ExifThumb(exif).erase();
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        bool sideways = false;
        if (orientation != exif.end()) {
            const long value = orientation->toLong();
            sideways = value >= 5 && value <= 8;
            if (value != 1) {
                if (value >= 1 && value <= 8)
                    image = turnedUpright(image, value);
                if (image.isNull())
                    return refused(FileProblem::NotEnoughMemory);
                orientation->setValue("1");
            }
        }
        applyExifResolution(exif, sideways, image);
    } catch (...) {
        // Left out rather than half kept: the saved photo then simply lacks it.
        exif.clear();
        said.metadataDropped = true;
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

PreparedPhoto preparePhoto(const QImage& decoded, QImage::Format mainFormat)
{
    PreparedPhoto prepared;
    const bool palette = decoded.format() == QImage::Format_Indexed8;
    if (mainFormat == QImage::Format_Invalid) {
        prepared.fromPalette = palette;
        prepared.image = palette ? decoded.convertToFormat(QImage::Format_RGB32, Qt::AutoColor)
                                 : toWorkingFormat(decoded);
    } else if (!palette && isWorkingFormat(mainFormat)) {
        prepared.image =
            decoded.format() == mainFormat ? decoded : decoded.convertToFormat(mainFormat);
    } else {
        return prepared;
    }
    if (!decoded.isNull())
        prepared.image = OutOfMemory::checked(prepared.image);
    return prepared;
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
                    const Exiv2::ExifData& exif, FileProblem* problem)
{
    return writeImageFile(fileName, image, quality, exif, std::function<bool()>(), problem);
}

bool writeImageFile(const QString& fileName, const QImage& image, int quality,
                    const Exiv2::ExifData& exif, const std::function<bool()>& beforeReplace,
                    FileProblem* problem)
{
    const auto failed = [problem](FileProblem why) {
        // Without a descriptor to spare, loading a writer or opening the file fails whatever else
        // the failure seems to say.
        if (problem)
            *problem = outOfDescriptors() ? FileProblem::TooManyOpenFiles : why;
        return false;
    };
    // A file nobody may write is left alone, even by a user the system lets write anything.
    const QFileInfo target(fileName);
    const QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (target.exists() && (!target.isWritable() || !(target.permissions() & anyWrite)))
        return failed(FileProblem::PermissionDenied);

    const QByteArray format = target.suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return failed(FileProblem::UnsupportedType);
    const QByteArray bytes = encoded(image, format, quality);
    if (bytes.isEmpty())
        return failed(FileProblem::Other);

    // QSaveFile writes beside the target, takes over its permissions and replaces it in one
    // rename on commit, after syncing it to disk; without a commit the temporary file is removed.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return failed(writeProblem(target, file));
    const bool written = withMetadata(bytes, image, exif, [&file](const char* data, qint64 size) {
        return file.write(data, size) == size && file.flush();
    });
    if (!written)
        return failed(writeProblem(target, file));
    if (beforeReplace && !beforeReplace())
        return failed(FileProblem::Other);
    if (!file.commit())
        return failed(writeProblem(target, file));
    return true;
}
