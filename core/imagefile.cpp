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
#include <QRegularExpression>
#include <QSaveFile>
#include <QTransform>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

// Files are read into one QByteArray, which holds less than 2 GB; no photo file comes near that.
constexpr qint64 MaxFileBytes = INT_MAX - 64;
// Enough of a file's start for the headers whose claims are checked here: BMP's, and GIF's up to
// its first image past a colour table and extensions, which Qt's decoder, chosen by a suffix for
// data without a GIF signature, would otherwise fill a picture for just to say it can read it.
constexpr qint64 HeaderBytes = 64 * 1024;

quint16 littleEndian16(const uchar* data)
{
    return quint16(data[0] | data[1] << 8);
}

quint32 littleEndian32(const uchar* data)
{
    return quint32(littleEndian16(data)) | quint32(littleEndian16(data + 2)) << 16;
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

// The bytes a colour table takes when a GIF's flags byte announces one.
qint64 gifColourTable(uchar flags)
{
    return flags & 0x80 ? qint64(3) << ((flags & 7) + 1) : 0;
}

// Qt decodes a GIF that stops early as far as it goes and leaves the rest of the picture empty.
// A whole one ends in its trailer after complete blocks; the blocks are walked, since the data
// may hold the trailer's byte anywhere.
bool gifIsComplete(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    if (size < 13)
        return false;
    qint64 pos = 13 + gifColourTable(data[10]);
    while (pos < size) {
        const uchar introducer = data[pos];
        if (introducer == 0x3B)
            return true;
        if (introducer == 0x21) {
            pos += 2;
        } else if (introducer == 0x2C && pos + 10 < size) {
            // The descriptor, its colour table and the LZW code size.
            pos += 10 + gifColourTable(data[pos + 9]) + 1;
        } else {
            return false;
        }
        // Sub-blocks, each led by its length, up to an empty one.
        while (pos < size && data[pos] != 0)
            pos += 1 + data[pos];
        ++pos;
    }
    return false;
}

// The picture a GIF's decoder fills: its logical screen, grown to take in the first image, which
// Qt's decoder places at its offset however far outside the screen that lies. A header of a few
// bytes could otherwise have it fill 800 MB. The first image is looked for in the bytes at hand.
QSize gifCanvas(const QByteArray& start)
{
    if (start.size() < 13)
        return {};
    const auto* data = reinterpret_cast<const uchar*>(start.constData());
    const qint64 size = start.size();
    const QSize screen(littleEndian16(data + 6), littleEndian16(data + 8));
    qint64 at = 13;
    if (data[10] & 0x80)
        at += qint64(3) << ((data[10] & 7) + 1);
    // Extensions are skipped sub-block by sub-block up to the first image descriptor; so is any
    // stray byte between blocks, as the decoder passes over it too. The trailer ends the search.
    while (at < size && data[at] != 0x2C && data[at] != 0x3B) {
        if (data[at] != 0x21) {
            ++at;
            continue;
        }
        at += 2;
        while (at < size && data[at] != 0)
            at += 1 + data[at];
        ++at;
    }
    if (at + 9 > size || data[at] != 0x2C)
        return screen;
    const int right = littleEndian16(data + at + 1) + littleEndian16(data + at + 5);
    const int bottom = littleEndian16(data + at + 3) + littleEndian16(data + at + 7);
    return QSize(std::max(screen.width(), right), std::max(screen.height(), bottom));
}

// The bytes an uncompressed BMP takes, from its header: every row is stored in full. 0 when the
// header is too short or the pixels are run-length coded, which has no such bound.
qint64 bmpBytesNeeded(const QByteArray& start)
{
    if (start.size() < 26)
        return 0;
    const auto* data = reinterpret_cast<const uchar*>(start.constData());
    const quint32 infoSize = littleEndian32(data + 14);
    qint64 width = 0, height = 0;
    int bits = 0;
    if (infoSize == 12) {
        width = littleEndian16(data + 18);
        height = littleEndian16(data + 20);
        bits = littleEndian16(data + 24);
    } else {
        const quint32 compression = start.size() >= 34 ? littleEndian32(data + 30) : 1;
        // Plain rows, with or without channel masks.
        if (compression != 0 && compression != 3 && compression != 6)
            return 0;
        width = qint32(littleEndian32(data + 18));
        height = qAbs(qint64(qint32(littleEndian32(data + 22))));
        bits = littleEndian16(data + 28);
    }
    constexpr qint64 MaxSide = 1 << 24;
    if (width <= 0 || width > MaxSide || height == 0 || height > MaxSide || bits <= 0 || bits > 32)
        return 0;
    const qint64 pixelsAt = qMax<qint64>(littleEndian32(data + 10), 14 + infoSize);
    return pixelsAt + (width * bits + 31) / 32 * 4 * height;
}

// A file short of what its uncompressed BMP header says the pixels take, which Qt would decode
// with the missing rows black. When the header's own file size says more than there is, the file
// was cut short; when not, the header claims a size the file never held (a few kilobytes saying
// 10000 x 10000 would have Qt fill 300 MB).
FileProblem bmpDataProblem(const QByteArray& start, qint64 fileSize)
{
    if (bmpBytesNeeded(start) <= fileSize)
        return FileProblem::None;
    const qint64 declared = littleEndian32(reinterpret_cast<const uchar*>(start.constData()) + 2);
    return declared > fileSize ? FileProblem::Damaged : FileProblem::UnbackedSize;
}

// The decoders say that data is corrupt only through Qt's warnings, libjpeg's "Corrupt JPEG data"
// among them, so the warnings of a read are caught: none reaches standard error, which the
// command-line tools keep for their one line, and those that speak of damage refuse the photo.
// Those that speak of memory (Qt's "out of memory", libjpeg's "Insufficient memory", libpng's
// "Out of Memory") say why a decoder gave up. The handler serves every thread; only the reading
// thread's messages are caught.
struct CaughtMessages
{
    bool damage = false;
    bool outOfMemory = false;
};
thread_local CaughtMessages* caughtMessages = nullptr;
std::atomic<QtMessageHandler> handlerBeforeCatch{nullptr};
QMutex catchMutex;
int catchingReads = 0;

// libjpeg's warnings about the data, the first of a read being the only one it gives. A few stray
// bytes before the end marker, after every pixel was decoded, are a quirk of some cameras; many
// are what is left of a copy whose end was lost or zeroed. A bad colour profile leaves the pixels
// whole.
bool warnsOfDamage(const QString& message)
{
    constexpr qint64 HarmlessStrayBytes = 16;
    static const QRegularExpression strayBytes(
        QStringLiteral("^Corrupt JPEG data: (\\d+) extraneous bytes before marker 0xd9"));
    const QRegularExpressionMatch stray = strayBytes.match(message);
    if (stray.hasMatch())
        return stray.captured(1).toLongLong() > HarmlessStrayBytes;
    if (message.startsWith(QLatin1String("Corrupt JPEG data: bad ICC marker")))
        return false;
    for (const char* damage : {"Corrupt JPEG data", "Premature end of JPEG file",
                               "Inconsistent progression sequence", "Invalid SOS parameters"})
        if (message.startsWith(QLatin1String(damage)))
            return true;
    return false;
}

void catchMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (CaughtMessages* caught = caughtMessages) {
        caught->damage = caught->damage || (type == QtWarningMsg && warnsOfDamage(message));
        caught->outOfMemory = caught->outOfMemory
            || (type == QtWarningMsg
                && message.contains(QLatin1String("memory"), Qt::CaseInsensitive));
        return;
    }
    if (const QtMessageHandler previous = handlerBeforeCatch.load())
        previous(type, context, message);
}

// Catches the calling thread's messages while it lives; damage() tells whether one of them said
// that the data is corrupt.
class MessageCatch
{
public:
    MessageCatch()
        : m_outer(caughtMessages)
    {
        const QMutexLocker lock(&catchMutex);
        if (catchingReads++ == 0)
            handlerBeforeCatch = qInstallMessageHandler(catchMessage);
        caughtMessages = &m_caught;
    }
    ~MessageCatch()
    {
        caughtMessages = m_outer;
        const QMutexLocker lock(&catchMutex);
        if (--catchingReads == 0)
            qInstallMessageHandler(handlerBeforeCatch.load());
    }
    MessageCatch(const MessageCatch&) = delete;
    MessageCatch& operator=(const MessageCatch&) = delete;
    bool damage() const { return m_caught.damage; }
    bool outOfMemory() const { return m_caught.outOfMemory; }

private:
    CaughtMessages m_caught;
    CaughtMessages* m_outer;
};

// The fewest bytes per megapixel a file of the format can take, or 0 when there is no useful
// bound. Qt's JPEG writer needs about 3,900 bytes per megapixel for a flat grey picture with
// optimised, progressive coding and 15,600 for a flat colour one at quality 1; deflate compresses
// at most 1032:1, so a flat 1-bit PNG takes 126. A GIF's 12-bit codes stand for at most 4,096
// pixels each, 367 bytes per megapixel, and Qt fills the whole logical screen, image or not. The
// portable any-maps store a pixel in a bit (PBM), a byte (PGM) or three (PPM) at the least. The
// floors lie at a quarter of these or below: a header claiming more is not a photo.
qint64 leastBytesPerMegapixel(const QByteArray& format)
{
    static const std::pair<const char*, qint64> floors[] = {
        {"jpeg", 1000}, {"png", 32}, {"gif", 90}, {"pbm", 30000}, {"pgm", 250000}, {"ppm", 750000}};
    for (const auto& [name, bytes] : floors)
        if (format == name)
            return bytes;
    return 0;
}

// Why a header claiming size in a file of fileSize bytes is refused, or None.
FileProblem sizeClaimProblem(const QSize& size, const QByteArray& format, qint64 fileSize,
                             int maxMegapixels)
{
    if (plausibleImageSize(size, format, fileSize, maxMegapixels))
        return FileProblem::None;
    return plausibleImageSize(size, QByteArray(), LLONG_MAX, maxMegapixels)
        ? FileProblem::UnbackedSize
        : FileProblem::TooLarge;
}

// Why the size reader's header claims is refused before the pixels are decoded, or None: more
// pixels than the limit, or than a file of fileSize bytes can hold. start holds the file's first
// bytes.
FileProblem claimProblem(QImageReader& reader, const QByteArray& format, const QByteArray& start,
                         qint64 fileSize, int maxMegapixels)
{
    // A decoder may report a negative side (a BMP's height, read as signed, when the header is
    // garbled) and then fill a picture of its magnitude.
    const QSize said = reader.size();
    const QSize claimed(std::abs(said.width()), std::abs(said.height()));
    if (claimed.isValid()) {
        const FileProblem problem = sizeClaimProblem(claimed, format, fileSize, maxMegapixels);
        if (problem != FileProblem::None)
            return problem;
    }
    return format == "bmp" ? bmpDataProblem(start, fileSize) : FileProblem::None;
}

// Why the picture that what may be a GIF would fill is refused, or None. It is checked before a
// decoder is chosen: given data without a GIF signature whose suffix says GIF, Qt's decoder fills
// the whole screen just to say whether it can read it.
FileProblem gifCanvasProblem(const QByteArray& start, const QByteArray& formatHint, qint64 fileSize,
                             int maxMegapixels)
{
    const QSize canvas = gifCanvas(start);
    if (canvas.isEmpty() || !(start.startsWith("GIF") || formatHint == "gif"))
        return FileProblem::None;
    return sizeClaimProblem(canvas, "gif", fileSize, maxMegapixels);
}

// Sets reader on device, at its position, and returns the decoder's format ("jpeg" for either
// name), or nothing when no decoder takes the data. The content decides; the hint plays the part
// of a file's suffix for formats without a signature of their own.
QByteArray chooseDecoder(QImageReader& reader, QIODevice& device, const QByteArray& formatHint)
{
    const qint64 start = device.pos();
    reader.setDevice(&device);
    if (!reader.canRead() && !formatHint.isEmpty()) {
        device.seek(start);
        reader.setFormat(formatHint);
    }
    // The orientation is applied from the Exif data, which is then set to 1.
    reader.setAutoTransform(false);
    // A reader that finds no decoder tries again on every call; for data that only its suffix
    // calls a GIF, each try decodes a picture as large as the header claims.
    if (!reader.canRead())
        return {};
    // Asked before reading: afterwards the reader no longer recognises its own data. Only a
    // reader that chose by content names its decoder's format.
    const QByteArray format = reader.format();
    return format == "jpg" ? QByteArray("jpeg") : format;
}

// A decoder is a plugin loaded on first use: with no room left to load it, any data looks like no
// image at all. A block of about a plugin's size that cannot be had tells the two apart.
bool roomForADecoder()
{
    constexpr size_t PluginRoom = size_t(16) << 20;
    void* block = std::malloc(PluginRoom);
    std::free(block);
    return block != nullptr;
}

// Chooses reader's decoder for the data at device's position and checks what the header claims;
// format receives the decoder's format. start holds the data's first bytes, fileSize all of them.
FileProblem openChecked(QImageReader& reader, QIODevice& device, const QByteArray& formatHint,
                        const QByteArray& start, qint64 fileSize, int maxMegapixels,
                        QByteArray& format)
{
    const FileProblem screen = gifCanvasProblem(start, formatHint, fileSize, maxMegapixels);
    if (screen != FileProblem::None)
        return screen;
    format = chooseDecoder(reader, device, formatHint);
    if (format.isEmpty())
        return roomForADecoder() ? FileProblem::NotAnImage : FileProblem::NotEnoughMemory;
    return claimProblem(reader, format, start, fileSize, maxMegapixels);
}

// Why the header at a random-access device's position is refused before the rest is read, or
// None: a forged one is then refused without reading a large file at all.
FileProblem headerProblem(QIODevice& device, const QByteArray& formatHint, int maxMegapixels)
{
    const qint64 start = device.pos();
    const qint64 fileSize = device.size() - start;
    if (fileSize <= 0)
        return FileProblem::Damaged;
    QImageReader reader;
    QByteArray format;
    FileProblem problem = openChecked(reader, device, formatHint, device.peek(HeaderBytes),
                                      fileSize, maxMegapixels, format);
    if (problem == FileProblem::None && fileSize > MaxFileBytes)
        problem = FileProblem::TooLarge;
    if (!device.seek(start) && problem == FileProblem::None)
        problem = FileProblem::Other;
    return problem;
}

// Everything the device gives until its end, or false when it reports an error on the way.
bool readToEnd(QIODevice& device, QByteArray& bytes)
{
    // Sized for what the device says it holds, plus a byte to meet its end in the same call.
    const qint64 announced = device.isSequential() ? 0 : device.size() - device.pos();
    bytes.resize(int(qBound<qint64>(1 << 16, announced + 1, MaxFileBytes)));
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled >= MaxFileBytes)
                return false;
            bytes.resize(int(qMin(filled * 2, MaxFileBytes)));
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

// The device's bytes, read once its header allows it. Pixels, completeness and metadata all come
// from this one copy: a file that changes while it is read cannot give one from before and
// another from after.
FileProblem readAfterHeader(QIODevice& device, const QByteArray& formatHint, int maxMegapixels,
                            QByteArray& bytes)
{
    if (!device.isSequential()) {
        const FileProblem problem = headerProblem(device, formatHint, maxMegapixels);
        if (problem != FileProblem::None)
            return problem;
    }
    if (!readToEnd(device, bytes))
        return FileProblem::Other;
    return bytes.isEmpty() ? FileProblem::Damaged : FileProblem::None;
}

// Decodes bytes, or gives a null image and says why: the header claims too much (checked again,
// since the file may have changed since its header was read), the decoder failed or warned of
// corrupt data, or the data ends early.
QImage decodeChecked(QByteArray& bytes, const QByteArray& formatHint, int maxMegapixels,
                     const MessageCatch& messages, FileProblem& problem)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    qtcompat::liftImageAllocationLimit();
    QImageReader reader;
    QByteArray format;
    problem = openChecked(reader, buffer, formatHint, bytes, bytes.size(), maxMegapixels, format);
    if (problem != FileProblem::None)
        return {};
    const QSize size = reader.size();
    const QImage image = reader.read();
    // Qt's decoders also give up silently when the picture's own pixels cannot be allocated.
    if (image.isNull()
        && (messages.outOfMemory()
            || (size.isValid() && QImage(size, QImage::Format_ARGB32).isNull()))) {
        problem = FileProblem::NotEnoughMemory;
        return {};
    }
    const bool whole = format == "jpeg" ? jpegIsComplete(bytes)
        : format == "gif"               ? gifIsComplete(bytes)
                                        : true;
    if (image.isNull() || messages.damage() || !whole) {
        problem = FileProblem::Damaged;
        return {};
    }
    // Decoders that name no size beforehand are held to the same limit afterwards.
    if (!plausibleImageSize(image.size(), QByteArray(), bytes.size(), maxMegapixels)) {
        problem = FileProblem::TooLarge;
        return {};
    }
    return image;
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

// Why nothing can be written in target's folder, or None: it is missing, on a read-only disk or
// not writable.
FileProblem folderProblem(const QFileInfo& target)
{
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists() || !folder.isDir())
        return FileProblem::NotFound;
#ifdef Q_OS_UNIX
    struct statvfs disk;
    if (statvfs(QFile::encodeName(folder.absoluteFilePath()).constData(), &disk) == 0
        && (disk.f_flag & ST_RDONLY))
        return FileProblem::ReadOnlyFileSystem;
#endif
    return folder.isWritable() ? FileProblem::None : FileProblem::PermissionDenied;
}

// Why a file could not be written to target, from the state of its folder and disk and the error
// the device ended with.
FileProblem writeProblem(const QFileInfo& target, const QFileDevice& file)
{
    const FileProblem folder = folderProblem(target);
    if (folder != FileProblem::None)
        return folder;
#ifdef Q_OS_UNIX
    struct statvfs disk;
    if (statvfs(QFile::encodeName(target.absolutePath()).constData(), &disk) == 0
        && disk.f_bavail == 0)
        return FileProblem::DiskFull;
#endif
    if (file.error() == QFileDevice::ResourceError)
        return FileProblem::DiskFull;
    return FileProblem::Other;
}

// The file a save to fileName replaces: where its chain of symbolic links ends, which need not
// exist yet. Empty when the links lead round in a circle (or further than the system follows).
QString saveTarget(const QString& fileName)
{
    constexpr int MaxLinks = 40;
    QFileInfo info(fileName);
    for (int links = 0; info.isSymLink(); ++links) {
        if (links == MaxLinks)
            return {};
        info.setFile(info.symLinkTarget());
    }
    return info.filePath();
}

#ifdef Q_OS_UNIX
// The problem an error number of opening or examining a file names.
FileProblem problemOfError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileProblem::NotFound;
    case ELOOP:
        return FileProblem::LinkLoop;
    case EACCES:
    case EPERM:
        return FileProblem::PermissionDenied;
    case EISDIR:
        return FileProblem::NotAnImage;
    default:
        return FileProblem::Other;
    }
}

// Why fileName cannot be read as a photo, known before it is opened: it is missing, out of reach,
// a folder, or a device, pipe or socket (opening a pipe waits for a writer for ever).
FileProblem readPathProblem(const QString& fileName)
{
    struct stat status;
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0)
        return problemOfError(errno);
    if (S_ISDIR(status.st_mode))
        return FileProblem::NotAnImage;
    return S_ISREG(status.st_mode) ? FileProblem::None : FileProblem::NotAFile;
}

// Opens fileName for reading, or says why not. What was opened is looked at again, without
// waiting on it, in case the path was swapped for a pipe since it was checked.
FileProblem openRegularFile(const QString& fileName, QFile& file)
{
    const int fd =
        ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return problemOfError(errno);
    struct stat status;
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!regular || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return regular ? FileProblem::Other : FileProblem::NotAFile;
    }
    return FileProblem::None;
}
#else
FileProblem readPathProblem(const QString& fileName)
{
    const QFileInfo info(fileName);
    return !info.exists() ? FileProblem::NotFound
        : info.isDir() ? FileProblem::NotAnImage
        : !info.isFile() ? FileProblem::NotAFile
                         : FileProblem::None;
}

FileProblem openRegularFile(const QString& fileName, QFile& file)
{
    file.setFileName(fileName);
    return file.open(QIODevice::ReadOnly) ? FileProblem::None : FileProblem::PermissionDenied;
}
#endif

// Fills exif from the metadata in bytes and turns image upright by its orientation, which is then
// set to 1. False when the metadata could not be read: it is left out rather than half kept, and
// the saved photo then simply lacks it. A format that carries no metadata Exiv2 knows of leaves
// exif empty.
bool takeMetadata(const QByteArray& bytes, QImage& image, Exiv2::ExifData& exif)
{
    exif.clear();
    quietExiv2();
    Exiv2::Image::AutoPtr file;
    try {
        file = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                         long(bytes.size()));
    } catch (...) {
        return true;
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
                orientation->setValue("1");
            }
        }
        applyExifResolution(exif, sideways, image);
    } catch (...) {
        exif.clear();
        return false;
    }
    return true;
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
    case FileProblem::Other:
        source = QT_TRANSLATE_NOOP("FileProblem", "An input or output error occurred.");
        break;
    case FileProblem::UnbackedSize:
        source = QT_TRANSLATE_NOOP("FileProblem", "The image claims a size its file cannot hold.");
        break;
    case FileProblem::NotAFile:
        source = QT_TRANSLATE_NOOP("FileProblem", "It is a device, pipe or socket, not a file.");
        break;
    case FileProblem::Folder:
        source = QT_TRANSLATE_NOOP("FileProblem", "It is a folder, not a file.");
        break;
    case FileProblem::LinkLoop:
        source = QT_TRANSLATE_NOOP("FileProblem", "Its symbolic links lead round in a circle.");
        break;
    case FileProblem::TooManyOpenFiles:
        source = QT_TRANSLATE_NOOP("FileProblem", "The program has too many files open.");
        break;
    case FileProblem::NotEnoughMemory:
        return OutOfMemory::text();
    }
    return QCoreApplication::translate("FileProblem", source);
}

QImage readImageFile(const QString& fileName, Exiv2::ExifData& exif, int maxMegapixels,
                     ReadReport* report)
{
    QFile file;
    FileProblem problem = readPathProblem(fileName);
    if (problem == FileProblem::None)
        problem = openRegularFile(fileName, file);
    if (problem != FileProblem::None) {
        if (report) {
            *report = ReadReport();
            report->problem = problem;
        }
        return {};
    }
    return readImageFile(file, QFileInfo(fileName).suffix().toLower().toLatin1(), exif,
                         maxMegapixels, report);
}

QImage readImageFile(QIODevice& device, const QByteArray& formatHint, Exiv2::ExifData& exif,
                     int maxMegapixels, ReadReport* report)
{
    ReadReport unused;
    ReadReport& said = report ? *report : unused;
    said = ReadReport();
    const MessageCatch messages;
    QByteArray bytes;
    said.problem = readAfterHeader(device, formatHint, maxMegapixels, bytes);
    if (said.problem != FileProblem::None)
        return {};
    QImage image = decodeChecked(bytes, formatHint, maxMegapixels, messages, said.problem);
    if (image.isNull())
        return {};
    said.metadataDropped = !takeMetadata(bytes, image, exif);
    // Turning it upright takes a copy.
    if (image.isNull()) {
        exif.clear();
        said.problem = FileProblem::NotEnoughMemory;
        return {};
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

FileProblem writeTargetProblem(const QString& fileName)
{
    const QString resolved = saveTarget(fileName);
    if (resolved.isEmpty())
        return FileProblem::LinkLoop;
    const QFileInfo target(resolved);
    if (target.isDir())
        return FileProblem::Folder;
    if (target.exists() && !target.isFile())
        return FileProblem::NotAFile;
    // A file nobody may write is left alone, even by a user the system lets write anything.
    const QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (target.exists() && (!target.isWritable() || !(target.permissions() & anyWrite)))
        return FileProblem::PermissionDenied;
    // The name given, not the end of its links, says which format is wanted.
    const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return FileProblem::UnsupportedType;
    return folderProblem(target);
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
    const FileProblem refused = writeTargetProblem(fileName);
    if (refused != FileProblem::None)
        return failed(refused);
    const QFileInfo target(saveTarget(fileName));
    const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    const QByteArray bytes = encoded(image, format, quality);
    if (bytes.isEmpty())
        return failed(FileProblem::Other);

    // QSaveFile writes beside the target, takes over its permissions and replaces it in one
    // rename on commit, after syncing it to disk; without a commit the temporary file is removed.
    // Given the end of the links, it leaves them in place.
    QSaveFile file(target.filePath());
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
