// Reading photos upright with their Exif data, refusing broken files, and writing them back with
// their metadata and colour profile without ever damaging the file being replaced.

#include "addressspacelimit.h"
#include "core/imagefile.h"
#include "testdata.h"
#include "testfiles.h"
#include "testimages.h"

#include <QColorSpace>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using testsupport::bmpClaiming;
using testsupport::fileContents;
using testsupport::nearColour;
using testsupport::zeroedFrom;

namespace {

// Six differently coloured 20-pixel blocks, three across and two down: every turn and mirror of
// it looks different.
const QRgb blockColours[2][3] = {{qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(30, 40, 220)},
                                 {qRgb(230, 220, 40), qRgb(210, 40, 210), qRgb(40, 210, 220)}};
// A sample at a block's centre lies 10 pixels from the nearest edge, which keeps JPEG's blurring
// across block borders within the tolerance of showsPattern. The whole pattern is 60 x 40, so a
// quarter turn also shows in its size.
const int blockSize = 20;

// Integer division finds the block of each pixel: x = 45, y = 25 gives blockColours[1][2]. The
// colours come from qRgb, so the top byte is already 0xFF, as Format_RGB32 requires.
QImage pattern()
{
    QImage image(3 * blockSize, 2 * blockSize, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = blockColours[y / blockSize][x / blockSize];
    }
    return image;
}

// True when image shows the pattern upright (block centres, allowing for JPEG's losses).
bool showsPattern(const QImage& image)
{
    // The size is checked before any pixel. A turn that was not undone gives 40 x 60 and a null
    // image gives 0 x 0; both return here, so pixel() below is never asked for a point outside the
    // image.
    if (image.size() != QSize(3 * blockSize, 2 * blockSize))
        return false;
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 3; ++bx) {
            // The six samples run from (10, 10) to (50, 30). One wrong block is enough to fail, so
            // a mirrored or upside-down picture does not pass even though its size is right.
            const QRgb pixel =
                image.pixel(bx * blockSize + blockSize / 2, by * blockSize + blockSize / 2);
            if (!nearColour(pixel, blockColours[by][bx], 24))
                return false;
        }
    return true;
}

// The pixels a camera stores for an upright scene under each Exif orientation, built from the
// tag's own definition (where the stored first row and first column lie in the scene), so the
// fixture does not share the reader's table.
QImage storedFor(const QImage& upright, int orientation)
{
    const int uw = upright.width();
    const int uh = upright.height();
    // Orientations 5 to 8 exchange the axes, so a 60 x 40 scene is stored as 40 x 60. The bounds
    // matter at both ends: 0 and the invalid 9 must keep the scene's own size.
    const bool swapped = orientation >= 5 && orientation <= 8;
    QImage stored(swapped ? uh : uw, swapped ? uw : uh, QImage::Format_RGB32);
    const int w = stored.width();
    const int h = stored.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(stored.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // x and y walk the stored image while u and v name the scene pixel that belongs there.
            // Each case must keep u below uw and v below uh, also when the axes are exchanged.
            int u = x;
            int v = y;
            switch (orientation) {
            case 2:
                u = w - 1 - x;
                break;
            case 3:
                u = w - 1 - x;
                v = h - 1 - y;
                break;
            case 4:
                v = h - 1 - y;
                break;
            case 5:
                u = y;
                v = x;
                break;
            // The stored first row is the scene's right edge and the stored first column its top.
            // For a 60 x 40 scene, stored (0, 0) comes from (59, 0) and stored (39, 59) from (0,
            // 39).
            case 6:
                u = uw - 1 - y;
                v = x;
                break;
            case 7:
                u = uw - 1 - y;
                v = uh - 1 - x;
                break;
            // The opposite quarter turn from 6: stored (0, 0) comes from the scene's bottom left
            // corner, (0, 39), and stored (39, 59) from its top right, (59, 0).
            case 8:
                u = y;
                v = uh - 1 - x;
                break;
            // 0, 1 and the invalid 9 store the scene as it is, so a reader that ignores a value
            // outside 1 to 8 still shows the pattern.
            default:
                break;
            }
            row[x] = upright.pixel(u, v);
        }
    }
    return stored;
}

// stored encoded by Qt as format, then given camera-like Exif with Exiv2: make, model, date,
// pixel dimensions, a thumbnail and, unless 0, the orientation.
QByteArray cameraFile(const QImage& stored, const char* format, int orientation)
{
    // An empty result stands for an encoder that failed; writePhoto checks for it before it
    // creates the file.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!stored.save(&buffer, format, 95))
        return {};
    // Exiv2 works on the encoded bytes in memory here. The edited file is fetched from the image's
    // own io at the end, because encoded itself does not receive the changes.
    auto file = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(encoded.constData()),
                                          long(encoded.size()));
    // Loading what the encoder wrote first makes the tags below join it. Without this,
    // writeMetadata would write out only the tags set here.
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    exif["Exif.Image.Make"] = "Kestrova";
    exif["Exif.Image.Model"] = "Fixture One";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
    // Exiv2 picks the stored type from the C++ type assigned, so the casts decide the tag's type:
    // uint32_t gives a long and uint16_t, used for the orientation, a short. The dimensions are
    // those of the stored pixels, 40 x 60 for a quarter-turned scene.
    exif["Exif.Photo.PixelXDimension"] = uint32_t(stored.width());
    exif["Exif.Photo.PixelYDimension"] = uint32_t(stored.height());
    // For 0 the tag is not set here, but one that the encoder stored itself stays in place, as it
    // does for TIFF.
    if (orientation)
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
    // The thumbnail is there so that tests can see it disappear on reading and saving. It is a
    // JPEG of its own inside the Exif data, 15 x 10 pixels for the 60 x 40 pattern.
    QByteArray thumbnail;
    QBuffer thumbnailBuffer(&thumbnail);
    thumbnailBuffer.open(QIODevice::WriteOnly);
    stored.scaled(stored.size() / 4).save(&thumbnailBuffer, "JPEG");
    Exiv2::ExifThumb(exif).setJpegThumbnail(
        reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()), long(thumbnail.size()));
    file->writeMetadata();
    Exiv2::BasicIo& io = file->io();
    // The io must be opened before it is read, and its size is taken only after writeMetadata,
    // since the added Exif makes the file longer than what Qt encoded.
    io.open();
    QByteArray result(int(io.size()), '\0');
    io.read(reinterpret_cast<Exiv2::byte*>(result.data()), long(result.size()));
    io.close();
    return result;
}

// A failing QVERIFY or QCOMPARE in a helper marks the test as failed but returns only from the
// helper, so the calling test runs on with a missing or short file.
void writePhoto(const QString& path, const QImage& stored, int orientation)
{
    // The suffix chooses the encoder, so "photo.tif" becomes a TIFF. The pointer from qPrintable
    // is good only until the end of this statement, which is long enough for the call.
    const QByteArray bytes = cameraFile(stored, qPrintable(QFileInfo(path).suffix()), orientation);
    QVERIFY(!bytes.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Colour noise that JPEG cannot squeeze much, so that image data dominates the file.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed start value makes the noise the same in every run, so file sizes and cut positions
    // repeat. It must not be 0, because the shifts and exclusive ors below would then give 0 for
    // ever.
    quint32 state = 2463534242u;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The top byte is forced to 0xFF because Format_RGB32 expects it; the other 24 bits of
            // the state become the colour.
            row[x] = state | 0xFF000000u;
        }
    }
    return image;
}

// Copies that outlive the Exiv2 image they were read from, so a test can go on comparing after the
// file is closed.
struct Metadata
{
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    QByteArray icc;
};

// Reads the file with Exiv2 directly and not through readImageFile, so tests see what was really
// written and not what the reader makes of it. Exiv2 throws if the file cannot be opened.
Metadata metadataOf(const QString& path)
{
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    Metadata result{file->exifData(), file->iptcData(), {}};
    // The profile's buffer belongs to the Exiv2 image, so its bytes are copied before that image
    // goes out of scope. Without a profile icc stays empty.
    if (file->iccProfileDefined())
        result.icc = QByteArray(reinterpret_cast<const char*>(file->iccProfile()->pData_),
                                file->iccProfile()->size_);
    return result;
}

// Gives a null string for a missing key, which compares equal to an empty one. A test expecting
// QString() therefore checks that the tag is absent or empty.
QString exifValue(const Exiv2::ExifData& exif, const char* key)
{
    const auto pos = exif.findKey(Exiv2::ExifKey(key));
    return pos == exif.end() ? QString() : QString::fromStdString(pos->toString());
}

// IPTC allows a key to be repeated; only the first entry found is returned here.
QString iptcValue(const Exiv2::IptcData& iptc, const char* key)
{
    const auto pos = iptc.findKey(Exiv2::IptcKey(key));
    return pos == iptc.end() ? QString() : QString::fromStdString(pos->toString());
}

// One record of the thumbnail directory is enough, even without image data, so thumbnail tags left
// behind by an incomplete removal are also noticed.
bool hasThumbnail(const Exiv2::ExifData& exif)
{
    for (const auto& datum : exif)
        if (datum.groupName() == "Thumbnail")
            return true;
    return false;
}

// Turns the helper's bool into a test failure. As in writePhoto, a failure returns from this
// function only.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QVERIFY(testsupport::writeFile(path, bytes));
}

// Every entry under a folder with its size, permissions and contents' hash.
QStringList snapshot(const QString& folder)
{
    QStringList entries;
    // Hidden and System are needed to list temporary files with a leading dot, pipes and broken
    // links. Without them a save could leave such entries behind or replace them unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Contents are hashed only for regular files: reading a pipe would wait for a writer.
        // Links are followed by isFile, so a link to a pipe also gets an empty last field. The
        // hash catches a file rewritten with the same length.
        entries << QStringLiteral("%1 %2 %3 %4")
                       .arg(info.filePath())
                       .arg(info.size())
                       .arg(int(info.permissions()), 0, 16)
                       .arg(info.isFile() ? QString::fromLatin1(
                                QCryptographicHash::hash(fileContents(info.filePath()),
                                                         QCryptographicHash::Md5)
                                    .toHex())
                                          : QString());
    }
    // The iterator promises no order, so without sorting two snapshots of an unchanged folder
    // could differ.
    entries.sort();
    return entries;
}

// The permissions stored with a file, without those Qt works out for the current user.
QFile::Permissions modeBits(QFile::Permissions permissions)
{
    // Qt adds the User flags according to who runs the test, so they vary between accounts, while
    // the Owner, Group and Other flags mirror the mode stored with the file.
    return permissions & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

// The contents of a file being written into folder but not yet under its name: either a second
// entry beside target or, where the system offers them, an unnamed file this process holds open.
QByteArray pendingFileIn(const QString& folder, const QString& target)
{
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        if (file.fileName() != target)
            return fileContents(file.filePath());
    // The kernel reports resolved paths, so the folder must be resolved too or a link in the
    // temporary path would prevent a match. The closing slash keeps "/tmp/a" from matching a file
    // in "/tmp/ab".
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // System is included because descriptors for pipes and sockets look like broken links, and a
    // deleted or unnamed file's entry does as well.
    for (const QFileInfo& fd : descriptors.entryInfoList(QDir::AllEntries | QDir::System)) {
        char link[4096];
        const QByteArray name = QFile::encodeName(fd.filePath());
        // readlink adds no closing zero and returns -1 on failure, so the text is built from the
        // returned length and only when that is above 0.
        const ssize_t length = readlink(name.constData(), link, sizeof link);
        // An unnamed file's link still begins with the folder it was created in. Opening the
        // descriptor's entry in /proc reaches its contents although no folder lists the file.
        if (length > 0 && QFile::decodeName(QByteArray(link, int(length))).startsWith(prefix))
            return fileContents(fd.filePath());
    }
    // Empty means that nothing was pending, which fails the comparison with the encoded picture in
    // interruptedSaveKeepsOldFile.
    return {};
}

// The checksum PNG puts after each chunk: it starts with all bits set, takes each byte lowest bit
// first and inverts the result. With a wrong sum a decoder could refuse a fixture for its
// checksum, and the test would no longer check the claimed size.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte such as 0x89 would otherwise be widened
        // with ones and disturb the upper 24 bits.
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// QDataStream writes numbers most significant byte first unless told otherwise, which is the order
// PNG uses.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk;
    QDataStream out(&chunk, QIODevice::WriteOnly);
    // The length counts the data alone, without type or checksum, whereas the checksum covers type
    // and data. writeRawData is used since streaming a QByteArray would add a length of its own.
    out << quint32(data.size());
    out.writeRawData(type.constData(), type.size());
    out.writeRawData(data.constData(), data.size());
    out << crc32(type + data);
    return chunk;
}

// A well-formed PNG header claiming width x height RGBA pixels, followed by a little pixel data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    // After the size come 8 bits per channel, colour type 6 (RGBA), and 0 for compression, filter
    // and interlacing.
    out << width << height << quint8(8) << quint8(6) << quint8(0) << quint8(0) << quint8(0);
    // qCompress puts a four-byte length before the zlib stream, and PNG wants the stream alone.
    // The 4096 bytes do not fill even one row of the sizes claimed: 12000 RGBA pixels take 48000
    // bytes and a filter byte.
    const QByteArray pixels = qCompress(QByteArray(4096, '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", pixels)
        + pngChunk("IEND", {});
}

// A small, complete JPEG whose frame header is made to claim width x height pixels.
QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    pattern().save(&buffer, "JPEG", 90);
    // FF C0 starts the frame header of a baseline JPEG, which is what Qt writes when progressive
    // output is not requested. If it is missing, the empty result is caught by the test's check on
    // bytes.
    const int frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0)
        return {};
    // Marker, length and precision come first, then height and width, most significant byte first.
    jpeg[frame + 5] = char(height >> 8);
    // The height begins five bytes after the marker's start: two for the marker, two for the
    // length and one for the precision. A claim of 23170 is 0x5A82, stored as 0x5A and 0x82.
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

// image encoded as format with the writer's settings given.
QByteArray encoded(const QImage& image, const char* format, int quality, bool smallest = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // The meaning of quality depends on the format: -1 takes the default, and for PNG 0 asks for
    // the strongest compression.
    writer.setQuality(quality);
    // Optimised tables and progressive scans both make a JPEG smaller; the other formats used here
    // get the default, false.
    writer.setOptimizedWrite(smallest);
    writer.setProgressiveScanWrite(smallest);
    // A failed write gives an empty array and not whatever was encoded so far, so callers can tell
    // by isEmpty.
    return writer.write(image) ? bytes : QByteArray();
}

// A JPEG cut at fraction of its length, with the end-of-image marker put back after the cut: the
// copy a failed transfer or a full disk can leave, which Qt decodes with a grey lower part.
QByteArray cutKeepingEndMarker(const QByteArray& jpeg, double fraction)
{
    // The fraction is rounded down to whole bytes: 0.6 of a 1001-byte file keeps 600 bytes, and
    // the marker makes 602.
    return jpeg.left(int(jpeg.size() * fraction)) + QByteArray("\xFF\xD9", 2);
}

// image in 128 grey levels as a GIF, which Qt does not write. Each pixel is a code of its own,
// and a clear code before the table grows keeps every code 8 bits long. screen, when given, is
// the logical screen the header claims.
QByteArray gifOf(const QImage& image, QSize screen = QSize())
{
    // The default QSize is invalid and counts as empty, so the screen then has the image's own
    // size.
    if (screen.isEmpty())
        screen = image.size();
    QByteArray gif("GIF89a");
    // GIF stores its 16-bit numbers least significant byte first: 14142 is 0x373E and becomes 3E
    // 37.
    const auto put16 = [&gif](int value) {
        gif.append(char(value & 0xFF)).append(char(value >> 8));
    };
    put16(screen.width());
    put16(screen.height());
    // The low three bits of 0xF6 are 6, which means 2^7 = 128 table entries. Two zeros follow, for
    // the background colour and the pixel aspect. The explicit length is needed because the text
    // contains zero bytes.
    gif.append("\xF6\0\0", 3); // a global table of 128 colours
    // Three equal bytes make a grey, so the table holds 0, 2, 4 up to 254 and matches the halved
    // grey used as a pixel's code.
    for (int level = 0; level < 128; ++level)
        gif.append(3, char(level * 2));
    gif.append(',');
    put16(0);
    put16(0);
    put16(image.width());
    put16(image.height());
    // The first byte says that there is no local colour table. The 7 is the code size for 128
    // colours, which makes 128 the clear code and 129 the end code, and lets codes start at 8
    // bits.
    gif.append('\0').append(char(7));
    const char clear = char(128);
    QByteArray codes(1, clear);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Each code after the first one following a clear adds a table entry, counted from
            // 130. A run of 100 pixels reaches 228 at most, well below the 256 at which codes
            // would grow to 9 bits and no longer fit a byte each.
            if ((y * image.width() + x) % 100 == 99)
                codes.append(clear);
            // Halving brings the grey of 0 to 255 into 0 to 127, below the clear code; anything
            // higher would be taken for a control code.
            codes.append(char(qGray(image.pixel(x, y)) / 2));
        }
    codes.append(char(129)); // the end of the data
    // Image data goes in blocks of at most 255 bytes, each preceded by its length in one byte. A
    // 64 x 64 image gives 4138 codes and so 17 blocks, the last one of 58 bytes.
    for (int at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        gif.append(char(block.size())).append(block);
    }
    // The zero is an empty block that ends the image data, and the semicolon is the trailer, the
    // single byte that one test cuts off.
    return gif.append('\0').append(';');
}

// Gives the first failAfter bytes of data, then reports a read error, as a disk that fails does.
class FailingDevice : public QIODevice
{
public:
    // A negative failAfter means that the device does not fail, so the same class also serves as
    // the control case.
    FailingDevice(const QByteArray& data, qint64 failAfter)
        : m_data(data)
        , m_failAfter(failAfter)
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 limit =
            m_failAfter < 0 ? m_data.size() : qMin<qint64>(m_failAfter, m_data.size());
        // At the limit the answer depends on what is left: with 100 bytes and a limit of 75, 75
        // bytes are delivered and the next call returns -1. Once all 100 have been given it
        // returns 0, the normal end of data.
        if (m_given >= limit)
            return m_given < m_data.size() ? -1 : 0;
        // A request that crosses the limit is answered in part, so the good bytes before the
        // failure do arrive and the error comes with the next call.
        const qint64 count = qMin(maxSize, limit - m_given);
        memcpy(data, m_data.constData() + m_given, size_t(count));
        m_given += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
    // Being sequential, the device cannot be rewound or asked for its full size, so the error can
    // only show up while its data is being read.
    bool isSequential() const override { return true; }

private:
    QByteArray m_data;
    qint64 m_failAfter;
    qint64 m_given = 0;
};

// Failure tests pass this in and check that the make is still there afterwards: a refused read
// must leave the caller's Exif data alone.
Exiv2::ExifData sampleExif()
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Kestrova";
    exif["Exif.Image.Orientation"] = uint16_t(1);
    return exif;
}

} // namespace

// Both types are used as columns of test data, which QTest keeps in QVariants. They must be
// declared at global scope and before the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(QImage::Format)
Q_DECLARE_METATYPE(FileProblem)

class TestImageFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each data row and not just around each test, so every
    // row starts in an empty folder of its own.
    void init();
    void cleanup();

    // A slot ending in _data supplies the rows for the slot of the same name without the ending.
    // Qt Test finds both by name, so they must be renamed together.
    void opensUpright_data();
    void opensUpright();
    void damagedMetadataOpensWithoutExif();
    void paletteStaysIndexed8();
    void convertsToWorkingFormat_data();
    void convertsToWorkingFormat();
    void preparesMainAndAlternatePhotos_data();
    void preparesMainAndAlternatePhotos();
    void badInputGivesNullImage_data();
    void badInputGivesNullImage();
    void largePhotosFitAbsurdHeadersDoNot();
    void implausibleSizes_data();
    void implausibleSizes();
    void forgedHeadersAreRefusedBeforeDecoding_data();
    void forgedHeadersAreRefusedBeforeDecoding();
    void smallestRealFilesStillOpen_data();
    void smallestRealFilesStillOpen();
    void pixelLimitIsTheCallers();
    void jpegCutBeforeItsEndMarker_data();
    void jpegCutBeforeItsEndMarker();
    void cameraPhotoCutBeforeItsEndMarker();
    void deviceFailingMidReadIsRefused();
    void damagedDataIsRefused_data();
    void damagedDataIsRefused();
    void wholeFilesOpen_data();
    void wholeFilesOpen();
    void claimsTheFileCannotHoldAreRefused_data();
    void claimsTheFileCannotHoldAreRefused();
    void headerComesBeforeTheRest_data();
    void headerComesBeforeTheRest();
    void specialFilesAreRefusedUnopened_data();
    void specialFilesAreRefusedUnopened();

    void roundTrip_data();
    void roundTrip();
    void cameraPhotoKeepsItsExif();
    void jpegQualityIsHonoured();
    void nonAsciiPathOpensAndSaves();
    void colourProfileSurvives_data();
    void colourProfileSurvives();
    void palettePngStaysPalette();
    void replacesExistingKeepingPermissions();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void interruptedSaveKeepsOldFile();
    void saveRefusesWhatIsNotAFile_data();
    void saveRefusesWhatIsNotAFile();
    void savesThroughSymbolicLinks();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestImageFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestImageFile::cleanup()
{
    // Folders made read-only by a test must be writable again to be removed.
    QDirIterator it(m_dir->path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // Without write access to a folder, the entries in it cannot be deleted and QTemporaryDir
    // would leave it behind. The loop must therefore run before m_dir is reset.
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
}

void TestImageFile::opensUpright_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("keptOrientation");

    for (const char* suffix : {"jpg", "png", "tif"}) {
        // The TIFF writer always stores an orientation of its own.
        QTest::addRow("%s without orientation", suffix)
            << suffix << 0 << (qstrcmp(suffix, "tif") ? QString() : QStringLiteral("1"));
        for (int orientation = 1; orientation <= 8; ++orientation)
            QTest::addRow("%s orientation %d", suffix, orientation) << suffix << orientation << "1";
        // 9 lies outside the 1 to 8 that Exif defines. The picture must be shown as it is stored,
        // and the kept tag becomes 1 so that the bad value is not passed on.
        QTest::addRow("%s orientation 9 (invalid)", suffix) << suffix << 9 << "1";
    }
}

void TestImageFile::opensUpright()
{
    QFETCH(QString, suffix);
    QFETCH(int, orientation);
    QFETCH(QString, keptOrientation);

    const QString file = path("photo." + suffix);
    writePhoto(file, storedFor(pattern(), orientation), orientation);

    Exiv2::ExifData exif;
    const QImage image = readImageFile(file, exif);
    QVERIFY(showsPattern(image));
    // The tag must say 1 once the pixels have been turned. An old 6 kept beside upright pixels
    // would make the next program turn the photo a second time.
    QCOMPARE(exifValue(exif, "Exif.Image.Orientation"), keptOrientation);
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
    QVERIFY(!hasThumbnail(exif));
}

void TestImageFile::damagedMetadataOpensWithoutExif()
{
    const QString file = path("damaged.jpg");
    // The pixels are stored upright although the tag says 6. If the damaged tag were still
    // followed, the picture would come out as 40 x 60 and fail showsPattern.
    writePhoto(file, pattern(), 6);
    QByteArray bytes = fileContents(file);
    // A missing marker gives -1 + 6 = 5, which the check for more than 6 catches before any bytes
    // are replaced.
    const int tiffHeader = bytes.indexOf(QByteArray("Exif\0\0", 6)) + 6;
    QVERIFY(tiffHeader > 6);
    // These 8 bytes are the whole TIFF header: byte order, magic number and the offset of the
    // first directory. Replacing them with the same number of bytes keeps the JPEG's segment
    // lengths valid, so only the metadata is broken and not the picture.
    bytes.replace(tiffHeader, 8, "\x5A\x5A\x5A\x5A\xFF\xFF\xFF\xFF");
    writeBytes(file, bytes);

    Exiv2::ExifData exif = sampleExif();
    const QImage image = readImageFile(file, exif);
    QVERIFY(showsPattern(image));
    // The read succeeds, so the sample data passed in must be gone. Keeping it would attach
    // another photo's Exif to this one, whereas a refused read does keep it.
    QVERIFY(exif.empty());
}

void TestImageFile::paletteStaysIndexed8()
{
    const QString file = path("palette.png");
    QVERIFY(pattern().convertToFormat(QImage::Format_Indexed8).save(file));

    Exiv2::ExifData exif;
    const QImage image = readImageFile(file, exif);
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    // toWorkingFormat leaves a palette image as it is, so palette files can be saved as such;
    // turning one into RGB32 for editing is left to preparePhoto.
    QCOMPARE(toWorkingFormat(image).format(), QImage::Format_Indexed8);
    QVERIFY(showsPattern(image.convertToFormat(QImage::Format_RGB32)));
}

void TestImageFile::preparesMainAndAlternatePhotos_data()
{
    QTest::addColumn<QImage>("decoded");
    QTest::addColumn<QImage::Format>("mainFormat"); // invalid: the photo is the main photo
    QTest::addColumn<QImage::Format>("prepared"); // invalid: refused
    QTest::addColumn<bool>("fromPalette");

    const QImage rgb = pattern();
    const QImage palette = rgb.convertToFormat(QImage::Format_Indexed8);
    const QImage alpha = rgb.convertToFormat(QImage::Format_ARGB32);
    const QImage wide = rgb.convertToFormat(QImage::Format_RGBX64);
    const QImage::Format none = QImage::Format_Invalid;
    // The only row that expects fromPalette: a main photo with a palette is turned into RGB32 and
    // the caller is told so.
    QTest::newRow("main, palette") << palette << none << QImage::Format_RGB32 << true;
    QTest::newRow("main, 16-bit") << wide << none << QImage::Format_RGB32 << false;
    QTest::newRow("main, alpha") << alpha << none << QImage::Format_ARGB32 << false;
    QTest::newRow("alternate, alpha to plain")
        << alpha << QImage::Format_RGB32 << QImage::Format_RGB32 << false;
    QTest::newRow("alternate, plain to alpha")
        << rgb << QImage::Format_ARGB32 << QImage::Format_ARGB32 << false;
    QTest::newRow("alternate, 16-bit")
        << wide << QImage::Format_RGB32 << QImage::Format_RGB32 << false;
    // An alternate photo with a palette is refused, not converted, and fromPalette stays false,
    // since it describes a conversion that did not take place.
    QTest::newRow("alternate, palette refused") << palette << QImage::Format_RGB32 << none << false;
}

void TestImageFile::preparesMainAndAlternatePhotos()
{
    QFETCH(QImage, decoded);
    QFETCH(QImage::Format, mainFormat);
    QFETCH(QImage::Format, prepared);
    QFETCH(bool, fromPalette);

    const PreparedPhoto photo = preparePhoto(decoded, mainFormat);
    QCOMPARE(photo.fromPalette, fromPalette);
    // A refusal shows as a null image, which has no format or pixels to compare, hence the early
    // return. The fromPalette check comes first so that it covers refusals too.
    if (prepared == QImage::Format_Invalid) {
        QVERIFY(photo.image.isNull());
        return;
    }
    QCOMPARE(photo.image.format(), prepared);
    QVERIFY(showsPattern(photo.image));
}

void TestImageFile::convertsToWorkingFormat_data()
{
    QTest::addColumn<QImage>("source");
    QTest::addColumn<QString>("suffix"); // empty: converted in memory without a file
    QTest::addColumn<QImage::Format>("working");

    const QImage rgb = pattern();
    QImage translucent = rgb.convertToFormat(QImage::Format_ARGB32);
    // One translucent pixel in the corner, away from the points compared for colour, shows whether
    // real alpha survives: its value of 40 is compared exactly at the end.
    translucent.setPixel(0, 0, qRgba(10, 20, 30, 40));

    QTest::newRow("16-bit PNG") << rgb.convertToFormat(QImage::Format_RGBX64) << "png"
                                << QImage::Format_RGB32;
    QTest::newRow("16-bit PNG with alpha")
        << translucent.convertToFormat(QImage::Format_RGBA64) << "png" << QImage::Format_ARGB32;
    QTest::newRow("16-bit TIFF") << rgb.convertToFormat(QImage::Format_RGBX64) << "tif"
                                 << QImage::Format_RGB32;
    QTest::newRow("grey JPEG") << rgb.convertToFormat(QImage::Format_Grayscale8) << "jpg"
                               << QImage::Format_RGB32;
    QTest::newRow("1-bit PNG") << rgb.convertToFormat(QImage::Format_Mono) << "png"
                               << QImage::Format_RGB32;
    QTest::newRow("RGB888") << rgb.convertToFormat(QImage::Format_RGB888) << QString()
                            << QImage::Format_RGB32;
    QTest::newRow("RGBX8888") << rgb.convertToFormat(QImage::Format_RGBX8888) << QString()
                              << QImage::Format_RGB32;
    QTest::newRow("premultiplied")
        << translucent.convertToFormat(QImage::Format_ARGB32_Premultiplied) << QString()
        << QImage::Format_ARGB32;
}

void TestImageFile::convertsToWorkingFormat()
{
    QFETCH(QImage, source);
    QFETCH(QString, suffix);
    QFETCH(QImage::Format, working);

    QImage decoded = source;
    if (!suffix.isEmpty()) {
        const QString file = path("decoded." + suffix);
        // With no format given, Qt chooses the encoder by the suffix; 95 keeps the grey JPEG
        // within the colour tolerance.
        QVERIFY(source.save(file, nullptr, 95));
        Exiv2::ExifData exif;
        decoded = readImageFile(file, exif);
    }
    QVERIFY(!decoded.isNull());
    // Guards the test's own premise: if a decoder began to deliver a working format, the
    // conversion below would have nothing to do and the row would pass without checking anything.
    QVERIFY2(!isWorkingFormat(decoded.format()) && decoded.format() != QImage::Format_Indexed8,
             "the decoder already gave a working format");

    const QImage converted = toWorkingFormat(decoded);
    QCOMPARE(converted.format(), working);
    QCOMPARE(converted.size(), source.size());
    // Qt's direct conversion of the source is the reference. The tolerance of 3 allows for
    // rounding from 16 bits, from premultiplied colours and by JPEG.
    const QImage expected = source.convertToFormat(working);
    for (const QPoint p : {QPoint(10, 10), QPoint(50, 30), QPoint(30, 10)})
        QVERIFY(nearColour(converted.pixel(p), expected.pixel(p), 3));
    QCOMPARE(qAlpha(converted.pixel(0, 0)), qAlpha(expected.pixel(0, 0)));
}

void TestImageFile::badInputGivesNullImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    pattern().scaled(600, 400).save(&buffer, "JPEG", 90);
    // The embedded thumbnail ends in an end-of-image marker of its own.
    const QByteArray camera = cameraFile(noise(400, 300), "jpg", 1);

    // QByteArray("") is empty but not null, so a file of no bytes is created. The null arrays
    // further down mean that no file is written at all.
    QTest::newRow("empty file") << "empty.jpg" << QByteArray("");
    QTest::newRow("truncated JPEG") << "truncated.jpg" << jpeg.left(jpeg.size() / 2);
    QTest::newRow("truncated JPEG with thumbnail")
        << "cut.jpg" << camera.left(camera.size() * 2 / 3);
    QTest::newRow("text named .jpg") << "text.jpg" << QByteArray("not a photo at all\n");
    QTest::newRow("directory") << "folder.jpg" << QByteArray();
    QTest::newRow("missing file") << "missing.jpg" << QByteArray();
    // The claim amounts to 10,000,000,000 pixels, or 40 GB at four bytes each, from a file of well
    // under a kilobyte.
    QTest::newRow("PNG claiming 100000 x 100000") << "huge.png" << pngClaiming(100000, 100000);
}

void TestImageFile::badInputGivesNullImage()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);

    const QString file = path(name);
    if (name == "folder.jpg")
        QVERIFY(QDir().mkdir(file));
    else if (!bytes.isNull())
        writeBytes(file, bytes);

    Exiv2::ExifData exif = sampleExif();
    QVERIFY(readImageFile(file, exif).isNull());
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
}

void TestImageFile::largePhotosFitAbsurdHeadersDoNot()
{
    // 300 megapixels at four bytes each come to 1.2 GB and must still be accepted; this check is
    // separate from the megapixel limit that readImageFile is given.
    QVERIFY(fitsWorkingImage(QSize(20000, 15000)));
    QVERIFY(!fitsWorkingImage(QSize(100000, 100000)));
    QVERIFY(!fitsWorkingImage(QSize(0, 100)));
}

void TestImageFile::implausibleSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("maxMegapixels");
    QTest::addColumn<bool>("plausible");

    const QSize photo(6000, 4000);
    // 23170 x 23170 is about 537 megapixels: over a limit of 200 and under one of 1000. The rows
    // using it can thus show which of the two checks, pixel limit or file size, does the refusing.
    const QSize forged(23170, 23170);
    QTest::newRow("24 MP JPEG of 2 MB")
        << photo << QByteArray("jpeg") << qint64(2000000) << 200 << true;
    QTest::newRow("24 MP JPEG of 5 KB")
        << photo << QByteArray("jpeg") << qint64(5000) << 200 << false;
    // The floor for JPEG is one byte per 1000 pixels: 24,000,000 pixels need 24000 bytes. That
    // exact size still passes and one byte less does not.
    QTest::newRow("24 MP JPEG at the floor")
        << photo << QByteArray("jpeg") << qint64(24000) << 200 << true;
    QTest::newRow("24 MP JPEG below the floor")
        << photo << QByteArray("jpeg") << qint64(23999) << 200 << false;
    QTest::newRow("537 MP JPEG of 5 KB")
        << forged << QByteArray("jpeg") << qint64(5000) << 200 << false;
    // With the limit at 1000 the pixel count is allowed, so this refusal rests on the floor of
    // about 537,000 bytes alone.
    QTest::newRow("537 MP JPEG of 5 KB, limit raised")
        << forged << QByteArray("jpeg") << qint64(5000) << 1000 << false;
    QTest::newRow("537 MP JPEG of 600 MB, limit raised")
        << forged << QByteArray("jpeg") << qint64(600000000) << 1000 << true;
    // The reverse case: 600 MB is plenty of data for the picture, so only the limit of 200
    // megapixels refuses it.
    QTest::newRow("537 MP JPEG of 600 MB")
        << forged << QByteArray("jpeg") << qint64(600000000) << 200 << false;
    // At one bit per pixel, 24 megapixels are 3,000,000 bytes, and deflate shrinks data about 1032
    // times at best, to some 2900 bytes. A flat PNG of 3 KB is therefore possible, while one of
    // 500 bytes is not.
    QTest::newRow("24 MP PNG of 3 KB") << photo << QByteArray("png") << qint64(3000) << 200 << true;
    QTest::newRow("24 MP PNG of 500 bytes")
        << photo << QByteArray("png") << qint64(500) << 200 << false;
    QTest::newRow("24 MP GIF of 500 bytes")
        << photo << QByteArray("gif") << qint64(500) << 200 << false;
    QTest::newRow("200 MP GIF of 18 KB")
        << QSize(20000, 10000) << QByteArray("gif") << qint64(18000) << 200 << true;
    QTest::newRow("200 MP GIF of 5 KB")
        << QSize(20000, 10000) << QByteArray("gif") << qint64(5000) << 200 << false;
    // PBM is not compressed and packs eight pixels into a byte, so 24 megapixels take 3,000,000
    // bytes. PGM needs one byte per pixel and PPM three, 72 MB in the PPM row below.
    QTest::newRow("24 MP PBM of 3 MB")
        << photo << QByteArray("pbm") << qint64(3000000) << 200 << true;
    QTest::newRow("24 MP PBM of 500 KB")
        << photo << QByteArray("pbm") << qint64(500000) << 200 << false;
    QTest::newRow("24 MP PGM of 24 MB")
        << photo << QByteArray("pgm") << qint64(24000000) << 200 << true;
    QTest::newRow("24 MP PPM of 1 MB")
        << photo << QByteArray("ppm") << qint64(1000000) << 200 << false;
    // No size floor applies to BMP in this function. A short BMP with a large claim is refused
    // elsewhere in the read, as claimsTheFileCannotHoldAreRefused checks.
    QTest::newRow("24 MP BMP of 500 bytes")
        << photo << QByteArray("bmp") << qint64(500) << 200 << true;
    // Exactly 200 megapixels pass a limit of 200 and 201 do not. As 1000 bytes are accepted here,
    // TIFF has no size floor either.
    QTest::newRow("200 MP TIFF") << QSize(20000, 10000) << QByteArray("tiff") << qint64(1000) << 200
                                 << true;
    QTest::newRow("201 MP TIFF") << QSize(20100, 10000) << QByteArray("tiff") << qint64(1000) << 200
                                 << false;
    QTest::newRow("no width") << QSize(0, 4000) << QByteArray("png") << qint64(1000000) << 200
                              << false;
}

// The pixel limit and the bytes a compressed picture of that size needs at the very least.
void TestImageFile::implausibleSizes()
{
    QFETCH(QSize, size);
    QFETCH(QByteArray, format);
    QFETCH(qint64, fileSize);
    QFETCH(int, maxMegapixels);
    QFETCH(bool, plausible);
    QCOMPARE(plausibleImageSize(size, format, fileSize, maxMegapixels), plausible);
}

void TestImageFile::forgedHeadersAreRefusedBeforeDecoding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("claimed");
    QTest::addColumn<int>("maxMegapixels");

    const QSize forged(23170, 23170);
    // 120 megapixels are within the limit of 200, so the rows using this size can be refused only
    // because the file is too short for the claim.
    const QSize underTheLimit(12000, 10000);
    QTest::newRow("JPEG claiming 23170 x 23170")
        << "forged.jpg" << jpegClaiming(23170, 23170) << forged << 200;
    QTest::newRow("JPEG claiming 23170 x 23170, limit raised")
        << "forged.jpg" << jpegClaiming(23170, 23170) << forged << 1000;
    QTest::newRow("JPEG claiming 12000 x 10000")
        << "forged.jpg" << jpegClaiming(12000, 10000) << underTheLimit << 200;
    QTest::newRow("PNG claiming 23170 x 23170")
        << "forged.png" << pngClaiming(23170, 23170) << forged << 200;
    QTest::newRow("PNG claiming 23170 x 23170, limit raised")
        << "forged.png" << pngClaiming(23170, 23170) << forged << 1000;
    QTest::newRow("PNG claiming 12000 x 10000")
        << "forged.png" << pngClaiming(12000, 10000) << underTheLimit << 200;
}

// A header of a few hundred bytes claiming hundreds of megapixels is refused on its size, before
// the decoder allocates and fills them.
void TestImageFile::forgedHeadersAreRefusedBeforeDecoding()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, claimed);
    QFETCH(int, maxMegapixels);

    QVERIFY(!bytes.isEmpty());
    const QString file = path(name);
    writeBytes(file, bytes);
    // Qt's own reader must report the forged size first. Otherwise the file might be refused for a
    // broken header, and the test would say nothing about the size check.
    QImageReader reader(file);
    QCOMPARE(reader.size(), claimed);
    QVERIFY(!plausibleImageSize(claimed, reader.format(), bytes.size(), maxMegapixels));

    Exiv2::ExifData exif = sampleExif();
    QVERIFY(readImageFile(file, exif, maxMegapixels).isNull());
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
}

void TestImageFile::smallestRealFilesStillOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QByteArray>("bytes");

    // Flat pictures compress best; the size floors lie well below what these take.
    QImage grey(6000, 4000, QImage::Format_Grayscale8);
    // A new QImage holds whatever was in memory, so without fill the picture would not be flat and
    // would not give the smallest file.
    grey.fill(0);
    QImage colour(6000, 4000, QImage::Format_RGB32);
    colour.fill(qRgb(128, 128, 128));
    QImage mono(6000, 4000, QImage::Format_Mono);
    mono.fill(0);
    QTest::newRow("flat grey JPEG, quality 1, optimised and progressive")
        << "grey.jpg" << grey << encoded(grey, "jpeg", 1, true);
    QTest::newRow("flat colour JPEG, quality 1")
        << "colour.jpg" << colour << encoded(colour, "jpeg", 1);
    // Quality 0 selects the strongest PNG compression. Together with one bit per pixel and a
    // single colour, this comes close to the smallest file 24 megapixels can have.
    QTest::newRow("flat 1-bit PNG, best compression")
        << "mono.png" << mono << encoded(mono, "png", 0);
}

void TestImageFile::smallestRealFilesStillOpen()
{
    QFETCH(QString, name);
    QFETCH(QImage, image);
    QFETCH(QByteArray, bytes);

    QVERIFY(!bytes.isEmpty());
    const QString file = path(name);
    writeBytes(file, bytes);
    Exiv2::ExifData exif;
    // Only the size is compared: the test asks whether so small a file is let through, not how it
    // looks after encoding at quality 1.
    QCOMPARE(readImageFile(file, exif).size(), image.size());
}

// The window passes the setting's limit; the core honours whatever it is given.
void TestImageFile::pixelLimitIsTheCallers()
{
    const QString file = path("six.png");
    QImage image(3000, 2000, QImage::Format_RGB32);
    image.fill(qRgb(20, 90, 200));
    QVERIFY(image.save(file));
    Exiv2::ExifData exif;
    // 3000 x 2000 is exactly 6 megapixels. A limit of 5 refuses it and a limit of 6 accepts it, so
    // the limit itself is still allowed.
    QVERIFY(readImageFile(file, exif, 5).isNull());
    QCOMPARE(readImageFile(file, exif, 6).size(), image.size());
}

void TestImageFile::jpegCutBeforeItsEndMarker_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray plain = encoded(noise(600, 400), "jpeg", 90);
    const QByteArray progressive = encoded(noise(600, 400), "jpeg", 90, true);
    // The embedded thumbnail ends in an end-of-image marker of its own.
    const QByteArray camera = cameraFile(noise(600, 400), "jpg", 1);
    QTest::newRow("cut at 60 %") << cutKeepingEndMarker(plain, 0.6);
    QTest::newRow("cut at 95 %") << cutKeepingEndMarker(plain, 0.95);
    QTest::newRow("progressive, cut at 60 %") << cutKeepingEndMarker(progressive, 0.6);
    QTest::newRow("with thumbnail, cut at 60 %") << cutKeepingEndMarker(camera, 0.6);
}

// A JPEG whose scan data stops early is refused even when an end marker follows the cut.
void TestImageFile::jpegCutBeforeItsEndMarker()
{
    QFETCH(QByteArray, bytes);

    const QString file = path("cut.jpg");
    writeBytes(file, bytes);
    Exiv2::ExifData exif = sampleExif();
    QVERIFY(readImageFile(file, exif).isNull());
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
}

void TestImageFile::cameraPhotoCutBeforeItsEndMarker()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const QByteArray whole = fileContents(testDataFile(QStringLiteral("median/IMG-3398.JPG")));
    // The cut has to shorten the file; at 600000 bytes or less, left() would return all of it and
    // the test would expect a whole photo to be refused.
    QVERIFY(whole.size() > 600000);
    const QString file = path("cut.jpg");
    // The photo's own last two bytes go back after the cut, so the file's ending gives no sign
    // that anything is missing.
    writeBytes(file, whole.left(600000) + whole.right(2));
    Exiv2::ExifData exif;
    QVERIFY(readImageFile(file, exif).isNull());

    // The same photo uncut must open at its full size, which shows that the cut caused the refusal
    // and not something particular to this camera's file.
    writeBytes(file, whole);
    QCOMPARE(readImageFile(file, exif).size(), QSize(2592, 1936));
}

// A read error part way through is a refusal, not a picture of the bytes that did arrive.
void TestImageFile::deviceFailingMidReadIsRefused()
{
    const QByteArray bmp = encoded(pattern(), "bmp", -1);
    QVERIFY(!bmp.isEmpty());

    // The control case: the same sequential device without a failure must give the picture, so the
    // refusal further down can be put down to the read error.
    FailingDevice whole(bmp, -1);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    Exiv2::ExifData exif = sampleExif();
    QVERIFY(showsPattern(readImageFile(whole, "bmp", exif)));

    // Qt decodes a BMP that stops early as far as it goes; the error must not let it get that far.
    FailingDevice failing(bmp, bmp.size() * 3 / 4);
    QVERIFY(failing.open(QIODevice::ReadOnly));
    // The successful read above was free to change exif, so the sample is set again; otherwise the
    // final check for the make would not test the refusal.
    exif = sampleExif();
    QVERIFY(readImageFile(failing, "bmp", exif).isNull());
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
}

void TestImageFile::damagedDataIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray jpeg = encoded(noise(600, 400), "jpeg", 90);
    const QByteArray bmp = encoded(noise(300, 200), "bmp", -1);
    const QByteArray palette =
        encoded(noise(300, 200).convertToFormat(QImage::Format_Indexed8), "bmp", -1);
    const QByteArray gif = gifOf(noise(300, 200));
    QVERIFY(!bmp.isEmpty() && !palette.isEmpty());
    // libjpeg decodes zeros as data and only then says that bytes were left over.
    QTest::newRow("JPEG zeroed from the middle, end marker kept")
        << "zeroed.jpg" << zeroedFrom(jpeg, 0.5, 2);
    QTest::newRow("JPEG zeroed from the middle") << "zeroed.jpg" << zeroedFrom(jpeg, 0.5);
    QTest::newRow("24-bit BMP cut at half") << "cut.bmp" << bmp.left(bmp.size() / 2);
    QTest::newRow("8-bit BMP cut at half") << "cut.bmp" << palette.left(palette.size() / 2);
    // 450 bytes are half a row of 300 pixels at three bytes each. Qt writes BMP rows from the
    // bottom up, so what is missing is part of the picture's top row, the smallest loss among the
    // BMP rows.
    QTest::newRow("BMP cut to its last row") << "cut.bmp" << bmp.left(bmp.size() - 300 * 3 / 2);
    QTest::newRow("GIF cut at half") << "cut.gif" << gif.left(gif.size() / 2);
    // All pixels are still present here and only the closing semicolon is gone, yet the file must
    // count as damaged.
    QTest::newRow("GIF cut before its trailer") << "cut.gif" << gif.left(gif.size() - 1);
    QTest::newRow("GIF zeroed from the middle") << "zeroed.gif" << zeroedFrom(gif, 0.5);
}

// Data the decoders take without failing, but say, or show by its end, is not a whole picture.
void TestImageFile::damagedDataIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);

    const QString file = path(name);
    writeBytes(file, bytes);
    Exiv2::ExifData exif = sampleExif();
    ReadReport report;
    QVERIFY(readImageFile(file, exif, DefaultMaxMegapixels, &report).isNull());
    // The reason matters as well as the refusal: these files claim believable sizes, so the cause
    // given must be damage and not an impossible size.
    QCOMPARE(report.problem, FileProblem::Damaged);
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
}

void TestImageFile::wholeFilesOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    const QImage image = noise(300, 200);
    const QByteArray jpeg = encoded(image, "jpeg", 90);
    QTest::newRow("GIF") << "whole.gif" << gifOf(image) << image.size();
    // A GIF's picture has the size of its screen and not of the image placed on it, so 320 x 240
    // is expected for 300 x 200 pixels of data.
    QTest::newRow("GIF on a larger screen")
        << "whole.gif" << gifOf(image, QSize(320, 240)) << QSize(320, 240);
    QTest::newRow("24-bit BMP") << "whole.bmp" << encoded(image, "bmp", -1) << image.size();
    QTest::newRow("8-bit BMP") << "whole.bmp"
                               << encoded(image.convertToFormat(QImage::Format_Indexed8), "bmp", -1)
                               << image.size();
    // A row of 300 one-bit pixels takes 38 bytes and is padded to 40, since BMP rows end on a
    // multiple of four. The other two BMPs need no padding, with rows of 900 and 300 bytes.
    QTest::newRow("1-bit BMP") << "whole.bmp"
                               << encoded(image.convertToFormat(QImage::Format_Mono), "bmp", -1)
                               << image.size();
    for (const char* format : {"pbm", "pgm", "ppm"})
        QTest::addRow("%s", format) << QStringLiteral("whole.%1").arg(QLatin1String(format))
                                    << encoded(image, format, -1) << image.size();
    // Some cameras leave a byte or two between the last scan and the end marker.
    QTest::newRow("JPEG with stray bytes before its end marker")
        << "stray.jpg" << jpeg.left(jpeg.size() - 2) + QByteArray("\0\0\xFF\xD9", 4)
        << image.size();
}

// The checks above leave whole files alone.
void TestImageFile::wholeFilesOpen()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);

    const QString file = path(name);
    writeBytes(file, bytes);
    Exiv2::ExifData exif;
    ReadReport report;
    QCOMPARE(readImageFile(file, exif, DefaultMaxMegapixels, &report).size(), size);
    QCOMPARE(report.problem, FileProblem::None);
}

void TestImageFile::claimsTheFileCannotHoldAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<FileProblem>("problem");

    const QSize screen(14142, 14142); // just under 200 megapixels
    QTest::newRow("12 KB BMP claiming 10000 x 10000")
        << "bomb.bmp" << bmpClaiming(10000, 10000, 12 * 1024) << FileProblem::UnbackedSize;
    // A negative height is valid in a BMP and means that rows run from the top down, so the claim
    // has to be judged by its absolute value.
    QTest::newRow("12 KB BMP claiming 10000 x 10000, top down")
        << "bomb.bmp" << bmpClaiming(10000, -10000, 12 * 1024) << FileProblem::UnbackedSize;
    QTest::newRow("5 KB GIF with a 14142 x 14142 screen")
        << "screen.gif" << gifOf(noise(64, 64), screen) << FileProblem::UnbackedSize;
    QTest::newRow("GIF of one pixel on a 14142 x 14142 screen")
        << "tiny.gif" << gifOf(noise(1, 1), screen) << FileProblem::UnbackedSize;
    // Qt's decoder, chosen by the suffix, would fill the screen just to say whether it can read it.
    QTest::newRow("GIF without its signature, claiming a 14142 x 14142 screen")
        << "unsigned.gif" << QByteArray("GIF8za") + gifOf(noise(1, 1), screen).mid(6)
        << FileProblem::UnbackedSize;
    // Found by the fuzzer: a screen of 1273 x 0 whose one-pixel image sits 32768 rows down, which
    // the decoder would place on a picture of 166 MB.
    QTest::newRow("GIF whose image lies far below its screen")
        << "below.gif"
        << QByteArray::fromHex("474946ffff21f90400000000002c0000008001000100000202440100")
        << FileProblem::UnbackedSize;
    // Also the fuzzer's: data without a GIF signature that its suffix calls one, a 62974 x 0
    // screen and, past the first 64 bytes, an image 2358 rows tall that widens it to 148 MP.
    QTest::newRow("unsigned GIF whose image widens its screen")
        << "unsigned.gif"
        << QByteArray::fromHex(
               "b9b6b9c7c69efef50000800100000000ffffff21f904013c21441d1d1d1f1d1d1dbc080301223c3c303"
               "c3c3cffff6210031b083609000000002c090000000001360900")
        << FileProblem::UnbackedSize;
    // And a BMP whose garbled header Qt reads as 30323 x -7554, then fills 229 megapixels for.
    QTest::newRow("BMP whose header reads as a negative height")
        << "garbled.bmp"
        << QByteArray::fromHex("424dc6003200360000003c3f00000800003c73767ee201001800004a46000000000"
                               "00000000000df44aa")
        << FileProblem::TooLarge;
    // P5 is uncompressed grey at one byte per pixel, so the claim needs nearly 200 MB and the file
    // brings 64 bytes.
    QTest::newRow("PGM claiming 14142 x 14142")
        << "bomb.pgm" << QByteArray("P5 14142 14142 255\n") + QByteArray(64, '\x80')
        << FileProblem::UnbackedSize;
}

// A few kilobytes whose header claims a picture of hundreds of megabytes are refused on the
// claim, before the decoder allocates and fills it.
void TestImageFile::claimsTheFileCannotHoldAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(FileProblem, problem);

    const QString file = path(name);
    writeBytes(file, bytes);
    Exiv2::ExifData exif = sampleExif();
    ReadReport report;
    {
        // Refused on the claim, the read needs none of the memory the picture would take.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const testsupport::AddressSpaceLimit limit(qint64(96) << 20);
#endif
        // The 96 MB limit lies far below the 400 MB that 10000 x 10000 pixels of four bytes take,
        // so a decoder that allocated first would fail. The limit ends with this block. Address
        // and thread sanitizer builds go without it, because those tools reserve far more address
        // space themselves.
        QVERIFY(readImageFile(file, exif, DefaultMaxMegapixels, &report).isNull());
    }
    QCOMPARE(report.problem, problem);
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
    QCOMPARE(fileProblemText(FileProblem::UnbackedSize),
             QStringLiteral("The image claims a size its file cannot hold."));
}

void TestImageFile::headerComesBeforeTheRest_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<FileProblem>("problem");

    // Expecting NotAnImage and not TooLarge here shows the order of the checks: the first bytes
    // are judged before the file's length. A real JPEG start passes that step and is then refused
    // for its 3 GB.
    QTest::newRow("zeros") << QByteArray(16, '\0') << FileProblem::NotAnImage;
    QTest::newRow("a JPEG's start") << encoded(noise(60, 40), "jpeg", 90) << FileProblem::TooLarge;
}

// A file of 3 GB, holes but for its start, is judged by its header without being read: before,
// it was read for 2 GB and 20 seconds.
void TestImageFile::headerComesBeforeTheRest()
{
    QFETCH(QByteArray, start);
    QFETCH(FileProblem, problem);

    const QString file = path("huge.jpg");
    writeBytes(file, start);
    // Growing the file this way leaves a hole that reads as zeros and takes hardly any disk space
    // on file systems with sparse files.
    QVERIFY(QFile::resize(file, qint64(3) << 30));
    Exiv2::ExifData exif;
    ReadReport report;
    QVERIFY(readImageFile(file, exif, DefaultMaxMegapixels, &report).isNull());
    QCOMPARE(report.problem, problem);
}

void TestImageFile::specialFilesAreRefusedUnopened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<FileProblem>("problem");

    QTest::newRow("pipe") << "pipe.jpg" << FileProblem::NotAFile;
    QTest::newRow("link to a pipe") << "pipe-link.jpg" << FileProblem::NotAFile;
    QTest::newRow("device") << "/dev/zero" << FileProblem::NotAFile;
    QTest::newRow("links in a circle") << "loop.jpg" << FileProblem::LinkLoop;
    QTest::newRow("link to nothing") << "dangling.jpg" << FileProblem::NotFound;
    // On reading, a folder is reported as not being an image; the save side has a cause of its own
    // for it, FileProblem::Folder.
    QTest::newRow("folder") << "folder.jpg" << FileProblem::NotAnImage;
}

// Opening a pipe waits for a writer for ever, and a device may never end; neither is opened.
void TestImageFile::specialFilesAreRefusedUnopened()
{
    QFETCH(QString, name);
    QFETCH(FileProblem, problem);

    QVERIFY(testsupport::makeSpecialFiles(m_dir->path(), QStringLiteral("jpg")));
    // The target absent.jpg is deliberately never created. The link itself exists, yet the cause
    // must be NotFound.
    QVERIFY(QFile::link(path("absent.jpg"), path("dangling.jpg")));

    Exiv2::ExifData exif = sampleExif();
    ReadReport report;
    // Names starting with a slash, here the device, are used as they are, and the rest are looked
    // up in the temporary folder.
    QVERIFY(
        readImageFile(name.startsWith('/') ? name : path(name), exif, DefaultMaxMegapixels, &report)
            .isNull());
    QCOMPARE(report.problem, problem);
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
    QVERIFY(!fileProblemText(problem).isEmpty());
}

void TestImageFile::roundTrip_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("carriesMetadata");

    QTest::newRow("JPEG") << "jpg" << true;
    QTest::newRow("PNG") << "png" << true;
    QTest::newRow("TIFF") << "tif" << true;
    QTest::newRow("BMP") << "bmp" << false;
}

// A photo taken with the camera turned opens upright and is saved upright, saying so.
void TestImageFile::roundTrip()
{
    QFETCH(QString, suffix);
    QFETCH(bool, carriesMetadata);

    const QString source = path("camera.jpg");
    // The camera file stores 40 x 60 pixels and says so in its Exif data. That makes the dimension
    // checks below meaningful, as the saved photo must say 60 x 40.
    writePhoto(source, storedFor(pattern(), 6), 6);
    Exiv2::ExifData exif;
    const QImage image = toWorkingFormat(readImageFile(source, exif));
    QVERIFY(showsPattern(image));

    const QString saved = path("saved." + suffix);
    QVERIFY(writeImageFile(saved, image, 95, exif));
    Exiv2::ExifData reread;
    QVERIFY(showsPattern(readImageFile(saved, reread)));
    // The camera photo and the saved file, nothing else: a temporary file left by the save, hidden
    // or not, would make it three.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    const Metadata written = metadataOf(saved);
    if (!carriesMetadata) {
        // BMP has no place for the metadata. The save must still succeed and simply leave it out,
        // and the remaining checks do not apply.
        QVERIFY(written.exif.empty());
        QVERIFY(written.iptc.empty());
        return;
    }
    QCOMPARE(exifValue(written.exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
    QCOMPARE(exifValue(written.exif, "Exif.Image.Model"), QStringLiteral("Fixture One"));
    QCOMPARE(exifValue(written.exif, "Exif.Photo.DateTimeOriginal"),
             QStringLiteral("2024:05:01 10:20:30"));
    QCOMPARE(exifValue(written.exif, "Exif.Image.Orientation"), QStringLiteral("1"));
    QCOMPARE(exifValue(written.exif, "Exif.Photo.PixelXDimension"), QString::number(image.width()));
    QCOMPARE(exifValue(written.exif, "Exif.Photo.PixelYDimension"),
             QString::number(image.height()));
    QVERIFY(!hasThumbnail(written.exif));
    // The source had no IPTC records, so these two come from the writer itself: the text encoding
    // and the name of the program that saved the file.
    QCOMPARE(iptcValue(written.iptc, "Iptc.Envelope.CharacterSet"), QStringLiteral("UTF-8"));
    QCOMPARE(iptcValue(written.iptc, "Iptc.Application2.Program"), QStringLiteral("Quorvane"));
}

// Every Exif record a real camera wrote (maker notes included) survives opening and saving.
void TestImageFile::cameraPhotoKeepsItsExif()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    Exiv2::ExifData exif;
    const QImage image = readImageFile(testDataFile(QStringLiteral("median/IMG-3398.JPG")), exif);
    QCOMPARE(image.size(), QSize(2592, 1936));
    // Keeps the loop below from passing on an empty or nearly empty set of records.
    QVERIFY(exif.count() > 20);
    QVERIFY(!hasThumbnail(exif));

    const QString saved = path("porch.jpg");
    QVERIFY(writeImageFile(saved, toWorkingFormat(image), 85, exif));
    const Metadata written = metadataOf(saved);
    // The comparison starts from what the reader returned and looks each key up in the saved file,
    // so a dropped record shows as an empty string against its value.
    for (const auto& datum : exif)
        QCOMPARE(exifValue(written.exif, datum.key().c_str()),
                 QString::fromStdString(datum.toString()));
    QVERIFY(!hasThumbnail(written.exif));
}

void TestImageFile::jpegQualityIsHonoured()
{
    QImage detailed = pattern().scaled(300, 200);
    for (int y = 0; y < detailed.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(detailed.scanLine(y));
        // Values that change from pixel to pixel give JPEG real detail to discard. On the flat
        // colour blocks alone, the two qualities would differ much less in file size.
        for (int x = 0; x < detailed.width(); ++x)
            row[x] = qRgb((x * 7 + y * 3) & 255, (x * y) & 255, (x ^ y) & 255);
    }
    QVERIFY(writeImageFile(path("low.jpg"), detailed, 20, {}));
    QVERIFY(writeImageFile(path("high.jpg"), detailed, 95, {}));
    QVERIFY(QFileInfo(path("high.jpg")).size() > 2 * QFileInfo(path("low.jpg")).size());
}

void TestImageFile::nonAsciiPathOpensAndSaves()
{
    const QString source = path(QStringLiteral("фото ü.jpg"));
    // Orientation 8 makes this a test of Exiv2's handling of the path as well: if only Qt could
    // open the file, the picture would stay turned and showsPattern would fail.
    writePhoto(source, storedFor(pattern(), 8), 8);
    Exiv2::ExifData exif;
    const QImage image = readImageFile(source, exif);
    QVERIFY(showsPattern(image));
    QCOMPARE(exifValue(exif, "Exif.Image.Orientation"), QStringLiteral("1"));

    const QString saved = path(QStringLiteral("снимок é.jpg"));
    QVERIFY(writeImageFile(saved, image, 90, exif));
    const Metadata written = metadataOf(saved);
    QCOMPARE(exifValue(written.exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
    QCOMPARE(iptcValue(written.iptc, "Iptc.Application2.Program"), QStringLiteral("Quorvane"));
}

void TestImageFile::colourProfileSurvives_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("JPEG") << "jpg";
    QTest::newRow("PNG") << "png";
    QTest::newRow("TIFF") << "tif";
}

void TestImageFile::colourProfileSurvives()
{
    QFETCH(QString, suffix);

    QImage image = pattern();
    // Display P3 differs from sRGB, so a profile that was dropped or replaced by the usual default
    // does not go unnoticed.
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QString saved = path("wide." + suffix);
    QVERIFY(writeImageFile(saved, image, 90, sampleExif()));

    // The profile is compared byte for byte. Exif data is written in the same save, so neither may
    // overwrite the other.
    QCOMPARE(metadataOf(saved).icc, image.colorSpace().iccProfile());
    Exiv2::ExifData exif;
    const QImage reread = readImageFile(saved, exif);
    QCOMPARE(reread.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
}

void TestImageFile::palettePngStaysPalette()
{
    const QImage palette = pattern().convertToFormat(QImage::Format_Indexed8);
    const QString saved = path("palette.png");
    QVERIFY(writeImageFile(saved, palette, 85, sampleExif()));

    // Qt's reader is used directly to learn the format in the file itself, without any step that
    // readImageFile may add.
    QImageReader reader(saved);
    QCOMPARE(reader.imageFormat(), QImage::Format_Indexed8);
    QVERIFY(showsPattern(reader.read().convertToFormat(QImage::Format_RGB32)));
    QCOMPARE(iptcValue(metadataOf(saved).iptc, "Iptc.Application2.Program"),
             QStringLiteral("Quorvane"));
}

void TestImageFile::replacesExistingKeepingPermissions()
{
    const QString target = path("existing.png");
    // The old contents are not an image, so the save has to manage without being able to decode
    // the file it replaces.
    writeBytes(target, "old contents");
    // Read and write for the owner and read for the group: a combination unlike the usual
    // defaults, so that permissions taken from a newly created file would show.
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(target, permissions));

    QVERIFY(writeImageFile(target, pattern(), 85, {}));
    Exiv2::ExifData exif;
    QVERIFY(showsPattern(readImageFile(target, exif)));
    QCOMPARE(modeBits(QFileInfo(target).permissions()), permissions);
    // The listing includes hidden files, so it also proves that no temporary file was left beside
    // the target.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"existing.png"});
}

void TestImageFile::failedSaveChangesNothing_data()
{
    QTest::addColumn<QString>("target");

    QTest::newRow("missing folder") << "missing/photo.jpg";
    QTest::newRow("folder is a file") << "notes.txt/photo.jpg";
    QTest::newRow("folder without write access") << "locked/photo.jpg";
    QTest::newRow("suffix no writer knows") << "photo.xyz";
    QTest::newRow("no suffix") << "photo";
    QTest::newRow("read-only target") << "readonly.jpg";
}

void TestImageFile::failedSaveChangesNothing()
{
    QFETCH(QString, target);

    writeBytes(path("notes.txt"), "a file, not a folder");
    writeBytes(path("readonly.jpg"), "the user's own photo");
    // The folder around this file is writable, so putting a new file in its place would succeed.
    // The refusal has to come from looking at the target's own permissions.
    QVERIFY(QFile::setPermissions(path("readonly.jpg"), QFile::ReadOwner | QFile::ReadGroup));
    QVERIFY(QDir().mkdir(path("locked")));
    QVERIFY(QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner));

    QString file = path(target);
    if (target.startsWith("locked/") && geteuid() == 0) {
        // Permission bits do not stop root; the kernel refuses new files in /proc to everybody.
        file = QStringLiteral("/proc/quorvane-%1.jpg").arg(getpid());
    }
    // Taken after all the files and folders above are in place, so any difference afterwards comes
    // from the save. It covers the whole folder and not just the target.
    const QStringList before = snapshot(m_dir->path());
    QVERIFY(!writeImageFile(file, pattern(), 85, sampleExif()));
    QCOMPARE(snapshot(m_dir->path()), before);
    if (file.startsWith("/proc/"))
        QVERIFY(!QFileInfo::exists(file));
}

// A crash or failure after the new file is complete but before it replaces the old one.
void TestImageFile::interruptedSaveKeepsOldFile()
{
    const QString target = path("photo.jpg");
    writePhoto(target, pattern(), 1);
    const QByteArray old = fileContents(target);
    const Exiv2::ExifData exif = sampleExif();
    // The mirrored pattern differs from the old photo, so the two can be told apart. Encoding it
    // with the same settings gives the exact bytes the pending file must hold.
    const QByteArray encoded = encodeImageFile(pattern().mirrored(), "jpg", 80, exif);
    QVERIFY(!encoded.isEmpty());

    bool reached = false;
    QByteArray temporaryDuringSave;
    QByteArray targetDuringSave;
    // The callback runs when the new file is complete and before it takes the target's name.
    // Returning false stands for the interruption and must make the save fail.
    const bool saved = writeImageFile(target, pattern().mirrored(), 80, exif, [&] {
        // The callback only records what it sees and the checks come afterwards: QVERIFY and
        // QCOMPARE return without a value, which does not fit a lambda that returns bool.
        reached = true;
        temporaryDuringSave = pendingFileIn(m_dir->path(), QStringLiteral("photo.jpg"));
        targetDuringSave = fileContents(target);
        return false;
    });
    // Tells the intended interruption from a save that failed earlier, which would also return
    // false and leave the old file alone.
    QVERIFY(reached);
    QVERIFY(!saved);
    // The new file was complete beside the old one, which is still untouched.
    QCOMPARE(temporaryDuringSave, encoded);
    QCOMPARE(targetDuringSave, old);
    QCOMPARE(fileContents(target), old);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.jpg"});
}

void TestImageFile::saveRefusesWhatIsNotAFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<FileProblem>("problem");

    QTest::newRow("pipe") << "pipe.png" << FileProblem::NotAFile;
    QTest::newRow("link to a pipe") << "pipe-link.png" << FileProblem::NotAFile;
    QTest::newRow("folder") << "folder.png" << FileProblem::Folder;
    // The name has no suffix, so an unknown format could also be the reason for refusal. Expecting
    // Folder shows that the target is looked at before the format.
    QTest::newRow("folder without a suffix") << "folder" << FileProblem::Folder;
    QTest::newRow("links in a circle") << "loop.png" << FileProblem::LinkLoop;
}

// A save over something that is not a file would replace it by one (a pipe) or fail late with a
// misleading cause (a folder); it is refused before anything is encoded and changes nothing.
void TestImageFile::saveRefusesWhatIsNotAFile()
{
    QFETCH(QString, name);
    QFETCH(FileProblem, problem);

    QVERIFY(testsupport::makeSpecialFiles(m_dir->path(), QStringLiteral("png")));
    QVERIFY(QDir().mkdir(path("folder")));

    const QStringList before = snapshot(m_dir->path());
    // The check is called on its own first and then through the save, and both must name the same
    // cause, so a caller may ask ahead and rely on the answer.
    QCOMPARE(writeTargetProblem(path(name)), problem);
    FileProblem said = FileProblem::None;
    QVERIFY(!writeImageFile(path(name), pattern(), 85, sampleExif(), &said));
    QCOMPARE(said, problem);
    QCOMPARE(snapshot(m_dir->path()), before);
    // The pipe must still be there as itself, neither turned into a link nor replaced by a regular
    // file.
    QVERIFY(QFileInfo(path("pipe.png")).isSymLink() == false);
    QVERIFY(!QFileInfo(path("pipe.png")).isFile());
}

// A save through links replaces the file at their end and leaves the links as they were.
void TestImageFile::savesThroughSymbolicLinks()
{
    QVERIFY(QDir().mkdir(path("photos")));
    const QString target = path("photos/photo.png");
    writeBytes(target, "old contents");
    // This link holds a relative path, counted from the folder the link is in and not from the
    // working directory. The second link is absolute, so the chain far.png, near.png,
    // photos/photo.png covers both kinds.
    QVERIFY(QFile::link(QStringLiteral("photos/photo.png"), path("near.png")));
    QVERIFY(QFile::link(path("near.png"), path("far.png")));

    QCOMPARE(writeTargetProblem(path("far.png")), FileProblem::None);
    QVERIFY(writeImageFile(path("far.png"), pattern(), 85, {}));
    Exiv2::ExifData exif;
    QVERIFY(showsPattern(readImageFile(target, exif)));
    // symLinkTarget gives an absolute path even for a relative link, so both links can be compared
    // with full paths. Had the save replaced a link by a file, the result would be empty.
    QCOMPARE(QFileInfo(path("far.png")).symLinkTarget(), path("near.png"));
    QCOMPARE(QFileInfo(path("near.png")).symLinkTarget(), target);
    // The listing is that of the folder holding the real file, where no second entry may remain
    // after the replacement.
    QCOMPARE(QDir(path("photos")).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.png"});
}

// The guiless main creates only a QCoreApplication, so the tests run without a display; QImage and
// its readers and writers do not need one.
QTEST_GUILESS_MAIN(TestImageFile)
#include "test_imagefile.moc"
