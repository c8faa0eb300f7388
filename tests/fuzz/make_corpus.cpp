// Writes the seed corpus of the harnesses: a few tiny files per case, so a fresh corpus reaches
// every decoder, orientation and degenerate size from the first run. Usage: make_corpus DIR

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Suffix indices of fuzz_readimage.cpp.
enum Suffix : char {
    // The harness takes the first byte modulo its 14 suffixes, so this order must follow its
    // Suffixes array: None is 12, the empty suffix, and UpperJpg is 13, "JPG". A suffix added
    // there belongs here at the same position.
    Jpg = 0,
    Jpeg,
    Png,
    Bmp,
    Tif,
    Tiff,
    Gif,
    Ppm,
    Pgm,
    Xpm,
    Ico,
    Svg,
    None,
    UpperJpg
};

// Set in main before any corpus function runs, because put builds every path from it.
QString root;

// Writes one seed into the harness's own directory, replacing a file of the same name, so names
// must be unique per harness. A failed open or short write ends the program with status 1.
void put(const char* harness, const char* name, const QByteArray& bytes)
{
    const QString dir = root + QLatin1Char('/') + QLatin1String(harness);
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Puts the suffix byte first, which the harness takes off again before it reads the rest as the
// photo.
void putFile(const char* name, Suffix suffix, const QByteArray& bytes)
{
    put("fuzz_readimage", name, QByteArray(1, suffix) + bytes);
}

// Paints in ARGB32 and converts at the end, so every format starts from the same pixels. qRgba
// keeps the low 8 bits of each channel: alpha at x = 16 would be 256 and wraps to 0, which RGB32
// ignores.
QImage pattern(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgba(x * 255 / width, y * 255 / height, (x ^ y) * 16, 128 + x * 8);
    }
    return image.convertToFormat(format);
}

// Encodes in memory and exits with status 1 when Qt cannot write the format, for example when its
// image plug-in is absent, so no case is silently left out.
QByteArray encoded(const QImage& image, const char* format, int quality = 75,
                   bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot encode %s\n", format);
        std::exit(1);
    }
    return bytes;
}

// Adds the Exif orientation, and an embedded thumbnail when asked, to an encoded JPEG or TIFF.
QByteArray withExif(const QByteArray& bytes, int orientation, bool thumbnail)
{
    auto file = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                          long(bytes.size()));
    // Metadata already in the file is loaded first, because writeMetadata puts back what the
    // object holds.
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    exif["Exif.Image.Make"] = "Kestrova";
    // The 16-bit type makes Exiv2 store an unsigned short, the type Exif defines for the
    // orientation; a plain int would be stored as another type.
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    if (thumbnail) {
        const QByteArray small = encoded(pattern(4, 3, QImage::Format_RGB32), "jpeg");
        Exiv2::ExifThumb(exif).setJpegThumbnail(
            reinterpret_cast<const Exiv2::byte*>(small.constData()), long(small.size()));
    }
    // This changes the size of the image in memory, so the result is measured and read back from
    // Exiv2's own buffer afterwards.
    file->writeMetadata();
    Exiv2::BasicIo& io = file->io();
    io.open();
    QByteArray result(int(io.size()), Qt::Uninitialized);
    io.read(reinterpret_cast<Exiv2::byte*>(result.data()), long(result.size()));
    io.close();
    return result;
}

QByteArray le16(int v)
{
    return QByteArray{char(v & 255), char((v >> 8) & 255)};
}
QByteArray le32(quint32 v)
{
    return le16(int(v & 0xFFFF)) + le16(int(v >> 16));
}

// A BMP header claiming width x height at 24 bits, with only a few bytes of pixels after it.
QByteArray bmpClaiming(qint32 width, qint32 height)
{
    QByteArray bytes = "BM" + le32(54 + 12) + le32(0) + le32(54);
    bytes += le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) + le16(24);
    bytes += le32(0) + le32(12) + le32(2835) + le32(2835) + le32(0) + le32(0);
    return bytes + QByteArray(12, '\x7f');
}

void readImageCorpus()
{
    const QImage rgb = pattern(8, 6, QImage::Format_RGB32);
    const QByteArray jpeg = encoded(rgb, "jpeg");
    putFile("jpeg-plain", Jpg, jpeg);
    // Orientations 5, 6 and 8 swap width and height, which shows because the photo is 8 x 6 and
    // not square.
    for (int orientation : {2, 3, 5, 6, 8})
        putFile(qPrintable(QStringLiteral("jpeg-orientation-%1").arg(orientation)), Jpeg,
                withExif(jpeg, orientation, false));
    // Exif defines orientations 1 to 8 only, so 9 is out of range.
    putFile("jpeg-orientation-9", Jpg, withExif(jpeg, 9, false));
    putFile("jpeg-thumbnail", UpperJpg, withExif(jpeg, 6, true));
    putFile("jpeg-grey", Jpg, encoded(rgb.convertToFormat(QImage::Format_Grayscale8), "jpeg"));
    // JPEG works in blocks of 8 x 8, so 17 x 9 leaves partly filled blocks at the right and
    // bottom.
    putFile("jpeg-progressive", Jpg,
            encoded(pattern(17, 9, QImage::Format_RGB32), "jpeg", 90, true));
    putFile("jpeg-cut-short", Jpg, jpeg.left(jpeg.size() * 2 / 3));
    QByteArray zeroed = jpeg;
    // Zeroes the second half but spares the end marker in the last two bytes. Of 700 bytes, 350 to
    // 697 become zero; an odd length spares three. The length stays the same.
    zeroed.replace(jpeg.size() / 2, jpeg.size() / 2 - 2, QByteArray(jpeg.size() / 2 - 2, '\0'));
    putFile("jpeg-zeroed", Jpg, zeroed);
    putFile("jpeg-as-png", Png, jpeg);
    putFile("jpeg-1x1", Jpg, encoded(pattern(1, 1, QImage::Format_RGB32), "jpeg"));

    putFile("png-argb", Png, encoded(pattern(5, 4, QImage::Format_ARGB32), "png"));
    putFile("png-palette", Png, encoded(pattern(5, 4, QImage::Format_Indexed8), "png"));
    putFile("png-grey16", Png, encoded(pattern(3, 3, QImage::Format_Grayscale16), "png"));
    putFile("png-rgba64", Png, encoded(pattern(3, 2, QImage::Format_RGBA64), "png"));
    // Without a suffix only the content tells the type. Nine pixels at one bit each also need a
    // second, mostly unused byte per row.
    putFile("png-mono", None, encoded(pattern(9, 2, QImage::Format_Mono), "png"));
    putFile("png-1x20", Png, encoded(pattern(1, 20, QImage::Format_RGB32), "png"));
    putFile("png-20x1", Png, encoded(pattern(20, 1, QImage::Format_RGB32), "png"));

    putFile("bmp-rgb", Bmp, encoded(rgb, "bmp"));
    putFile("bmp-palette", Bmp, encoded(pattern(5, 3, QImage::Format_Indexed8), "bmp"));
    putFile("bmp-mono", Bmp, encoded(pattern(9, 2, QImage::Format_Mono), "bmp"));
    putFile("bmp-claims-huge", Bmp, bmpClaiming(40000, 40000));
    putFile("bmp-claims-negative", Bmp, bmpClaiming(8, -6));

    putFile("tiff-rgb", Tif, withExif(encoded(rgb, "tiff"), 6, false));
    putFile("tiff-palette", Tiff, encoded(pattern(5, 3, QImage::Format_Indexed8), "tiff"));
    putFile("tiff-argb", Tif, encoded(pattern(4, 4, QImage::Format_ARGB32), "tiff"));

    putFile("ppm", Ppm,
            "P6\n2 2\n255\n" + QByteArray("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0", 12));
    // The largest sample is 15, not 255, so the values 0, 7 and 15 have to be scaled up.
    putFile("pgm-text", Pgm, "P2\n3 1\n15\n0 7 15\n");
    putFile(
        "xpm", Xpm,
        "/* XPM */\nstatic char *x[] = {\"2 1 2 1\", \"a c #ff0000\", \"b c None\", \"ab\"};\n");
    // The length is given because the data holds zero bytes; without it the array would end at the
    // first one, after 7 bytes.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                         "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                         "\x00\x02\x02\x44\x01\x00;",
                         43);
    putFile("gif-1x1", Gif, gif);
    putFile("gif-cut-short", Gif, gif.left(gif.size() - 1));
    // A logical screen of 1500 x 1500 around the one pixel: under the harness's limit, but more
    // than 43 bytes can hold.
    putFile("gif-claims-screen", Gif, gif.left(6) + le16(1500) + le16(1500) + gif.mid(10));
    // The headers take 54 bytes, which leaves 26 for pixels, far short of six rows.
    putFile("bmp-cut-short", Bmp, encoded(rgb, "bmp").left(80));
    // 2.25 megapixels stay under the harness's limit of 4, so the size alone does not refuse the
    // file, yet only 16 of 2,250,000 pixel bytes follow.
    putFile("pgm-claims-huge", Pgm, "P5\n1500 1500\n255\n" + QByteArray(16, '\x40'));
    putFile("ico", Ico, encoded(pattern(4, 4, QImage::Format_ARGB32), "ico"));
    putFile("svg", Svg,
            "<svg xmlns='http://www.w3.org/2000/svg' width='3' height='2'>"
            "<rect width='2' height='1' fill='red'/></svg>");
    // The suffix byte is still written, so the harness gets past its size check and reads an empty
    // photo.
    putFile("empty", Png, QByteArray());
}

// Sizes pick 1 + byte % 48 (registration) or 1 + byte % 64 (tools).
QByteArray noise(int bytes, quint32 seed)
{
    // Fixed seeds give the same bytes on every run, so the corpus can be rebuilt identically.
    QRandomGenerator random(seed);
    QByteArray result(bytes, Qt::Uninitialized);
    for (char& c : result)
        c = char(random.bounded(256));
    return result;
}

// A textured scene: smooth noise gives SURF blobs at small scales.
QByteArray scene(int width, int height, quint32 seed)
{
    // One random value per 4 x 4 block, without blending between blocks. Width 48 gives 14
    // columns, of which 0 to 11 are read.
    const QByteArray coarse = noise((width / 4 + 2) * (height / 4 + 2), seed);
    QByteArray pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int stride = width / 4 + 2;
            // Unsigned, or values above 127 could turn negative in the arithmetic below. A value
            // of 200 gives the bytes 200, 55 and 120, which FuzzInput reads as blue, green and
            // red.
            const uchar v = uchar(coarse[(y / 4) * stride + x / 4]);
            pixels += char(v);
            pixels += char(255 - v);
            pixels += char((v * 7) & 255);
        }
    return pixels;
}

QByteArray header(std::initializer_list<int> bytes)
{
    QByteArray result;
    for (int b : bytes)
        result += char(b);
    return result;
}

// Five bytes lead each seed: flags, main width and height, alternate width and height. The pixels
// follow, main image first.
void registrationCorpus()
{
    // flags: 1 uniform main, 2 uniform alternate, 4 ARGB32, 8 alternate cropped from the main.
    put("fuzz_registration", "1x1",
        header({0, 0, 0, 0, 0}) + QByteArray("\x10\x20\x30\x40\x50\x60", 6));
    // The 1 x 48 main image takes 144 of the 150 bytes; the alternate repeats the last 6.
    put("fuzz_registration", "1xN", header({0, 0, 47, 0, 47}) + noise(150, 1));
    put("fuzz_registration", "Nx1", header({2, 47, 0, 40, 0}) + noise(150, 2));
    // A uniform image reads one 4-byte colour, so 8 bytes serve both.
    put("fuzz_registration", "uniform", header({3, 47, 47, 47, 47}) + noise(8, 3));
    put("fuzz_registration", "too-small", header({0, 7, 7, 7, 7}) + noise(200, 4));
    put("fuzz_registration", "noise", header({0, 31, 31, 31, 31}) + noise(32 * 32 * 3, 5));
    put("fuzz_registration", "same-scene", header({8, 47, 47, 47, 47}) + scene(48, 48, 6));
    // Flags 8 and 4: the alternate is the top-left 41 x 36 pixels of the 48 x 40 main image, so it
    // needs no bytes of its own.
    put("fuzz_registration", "same-scene-argb", header({12, 47, 39, 40, 35}) + scene(48, 40, 7));
}

// Ten bytes come before the corners, or twelve when flag 2 adds the donor's sides. An ordinary
// corner coordinate takes two bytes, a raw one five.
void toolsCorpus()
{
    // flags: 2 donor of its own size, 4 raw threshold, 8 no donor area, 16 ARGB32,
    // 32 uniform main, 64 uniform donor. Corners: a byte whose bit 0 asks for raw float bits.
    const QByteArray inside = header(
        {0, 10, 10, 0, 10, 64, 10, 2, 0, 0, 0, 0, 0, 2, 127, 0, 0, 2, 127, 0, 127, 0, 0, 0, 127});
    const QByteArray scenePixels = scene(32, 32, 8) + scene(32, 32, 9);
    // Only the last 16 bytes of inside are used, two for each of the eight coordinates. They run
    // from 0 to about 127, so the area covers the whole 32 x 32 image.
    put("fuzz_tools", "inside",
        header({0, 31, 31, 30, 0, 20, 2, 3, 28, 29}) + inside.mid(9) + scenePixels);
    put("fuzz_tools", "1x1",
        header({0, 0, 0, 0, 0, 5, 0, 0, 0, 0}) + QByteArray(24, 0) + noise(6, 10));
    put("fuzz_tools", "1xN",
        header({2, 0, 63, 0, 40, 1, 0, 0, 20, 0, 0, 0, 0, 0, 0}) + noise(400, 11));
    // The harness reads the corners before flag 8 clears them, so they still use up these 8 zeros
    // and then some noise.
    put("fuzz_tools", "no-area",
        header({8, 20, 20, 1, 0, 9, 0, 0, 10, 10}) + QByteArray(8, 0) + noise(2600, 12));
    QByteArray raw = header({16, 15, 15, 50, 0, 30, 250, 250, 8, 8});
    // Four x, y pairs. 3e9 is beyond a 32-bit int, while 2.5e7 and -1e7 fit but lie far outside
    // the 16 x 16 image.
    const float corners[8] = {std::numeric_limits<float>::quiet_NaN(),
                              -1e30f,
                              std::numeric_limits<float>::infinity(),
                              3e9f,
                              -std::numeric_limits<float>::infinity(),
                              2.5e7f,
                              16.0f,
                              -1e7f};
    for (float c : corners) {
        quint32 bits;
        std::memcpy(&bits, &c, 4);
        raw += char(1) + le32(bits);
    }
    put("fuzz_tools", "non-finite-corners", raw + scene(16, 16, 13) + noise(768, 14));
    QByteArray far = header({2, 40, 40, 60, 20, 0, 0, 40, 200, 200, 60, 60});
    // Even turns are x, odd ones y. With a side of 41, -128 gives -164 + 15.875 = -148.125 and 127
    // gives about 178.6, so all four corners share one point outside the image.
    for (int i = 0; i < 8; ++i)
        far += header({254, i & 1 ? 127 : -128});
    put("fuzz_tools", "far-outside", far + noise(3000, 15));
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the first encoding, since Qt finds its image plug-ins through the
    // application's library paths.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);
    readImageCorpus();
    registrationCorpus();
    toolsCorpus();
    return 0;
}
