// Opening and saving a 24-megapixel JPEG with its metadata, next to Qt doing the pixels alone in
// the same run.
//
// BM_Open times, in every iteration, QImageReader decoding the photo alone and then
// readImageFile + toWorkingFormat (Exif read, thumbnail dropped, orientation applied).
// BM_OpenTurned does the same for a photo stored on its side (orientation 6), whose turn costs a
// pass over all pixels that decoding alone does not make. Both also time QImageReader turning the
// photo itself (auto-transform), reported as upright_ms and upright_ratio = ours / that.
// BM_Save times QImage::save of the working image alone and then writeImageFile (encode, metadata
// pass, temporary file, rename).
// BM_RefuseForged times QImageReader decoding a genuine 12 KB BMP (64 x 64) and then readImageFile
// refusing a 12 KB BMP whose header claims 10000 x 10000 pixels, which Qt alone would fill for
// seconds and 300 MB: the claim is refused from the header (goal: ratio at most 2).
// Counters: the wall-clock times in milliseconds and ratio = ours / Qt alone (goal: at most 1.3);
// cpu_ratio is the same from this thread's processor time, steadier on a busy machine but blind
// to the waits for the disk.
// The photo is generated once into a temporary folder: 6000 x 4000 pixels of textured gradients.

#include "benchmain.h"
#include "core/imagefile.h"
#include "testimages.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QImage texturedImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 2463534242u;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = int(state & 31) - 16;
            row[x] = qRgb(qBound(0, (x * 255) / width + noise, 255),
                          qBound(0, (y * 255) / height + noise, 255),
                          qBound(0, ((x + y) & 255) / 2 + 64 + noise, 255));
        }
    }
    return image;
}

// A camera-like photo: Qt's JPEG at quality 92, then Exif with a thumbnail.
QString photo(int orientation)
{
    const QString path = folder().filePath(QStringLiteral("photo-%1.jpg").arg(orientation));
    if (QFile::exists(path))
        return path;
    const QImage image = orientation >= 5 ? texturedImage(4000, 6000) : texturedImage(6000, 4000);
    image.save(path, nullptr, 92);
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    exif["Exif.Image.Make"] = "Kestrova";
    exif["Exif.Image.Model"] = "Bench One";
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(image.width());
    exif["Exif.Photo.PixelYDimension"] = uint32_t(image.height());
    QByteArray thumbnail;
    QBuffer buffer(&thumbnail);
    buffer.open(QIODevice::WriteOnly);
    image.scaled(160, 120).save(&buffer, "JPEG");
    Exiv2::ExifThumb(exif).setJpegThumbnail(
        reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()), long(thumbnail.size()));
    file->writeMetadata();
    std::fprintf(stderr, "bench_imagefile: %s, %d x %d, %lld bytes\n", qPrintable(path),
                 image.width(), image.height(), static_cast<long long>(QFile(path).size()));
    return path;
}

// Wall-clock and this thread's processor time, in milliseconds.
struct Stopwatch
{
    using Clock = std::chrono::steady_clock;

    static double threadMilliseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    void start()
    {
        wallStart = Clock::now();
        cpuStart = threadMilliseconds();
    }

    void stop()
    {
        wall += std::chrono::duration<double, std::milli>(Clock::now() - wallStart).count();
        cpu += threadMilliseconds() - cpuStart;
    }

    Clock::time_point wallStart;
    double cpuStart = 0;
    double wall = 0;
    double cpu = 0;
};

void report(benchmark::State& state, const Stopwatch& alone, const Stopwatch& ours)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["qt_alone_ms"] = alone.wall / n;
    state.counters["ours_ms"] = ours.wall / n;
    state.counters["ratio"] = ours.wall / alone.wall;
    state.counters["cpu_ratio"] = ours.cpu / alone.cpu;
}

void compareOpen(benchmark::State& state, int orientation)
{
    const QString path = photo(orientation);
    Stopwatch alone;
    Stopwatch upright;
    Stopwatch ours;
    for (auto _ : state) {
        alone.start();
        QImage decoded = QImageReader(path).read();
        benchmark::DoNotOptimize(decoded.constBits());
        alone.stop();
        decoded = QImage();

        upright.start();
        QImageReader turning(path);
        turning.setAutoTransform(true);
        decoded = turning.read();
        benchmark::DoNotOptimize(decoded.constBits());
        upright.stop();
        decoded = QImage();

        ours.start();
        Exiv2::ExifData exif;
        const QImage image = toWorkingFormat(readImageFile(path, exif));
        benchmark::DoNotOptimize(image.constBits());
        ours.stop();
    }
    report(state, alone, ours);
    state.counters["upright_ms"] = upright.wall / static_cast<double>(state.iterations());
    state.counters["upright_ratio"] = ours.wall / upright.wall;
}

void BM_Open(benchmark::State& state)
{
    compareOpen(state, 1);
}

void BM_OpenTurned(benchmark::State& state)
{
    compareOpen(state, 6);
}

void BM_Save(benchmark::State& state)
{
    Exiv2::ExifData exif;
    const QImage image = toWorkingFormat(readImageFile(photo(1), exif));
    const QString alonePath = folder().filePath(QStringLiteral("saved-alone.jpg"));
    const QString oursPath = folder().filePath(QStringLiteral("saved-ours.jpg"));
    Stopwatch alone;
    Stopwatch ours;
    bool written = true;
    for (auto _ : state) {
        alone.start();
        written &= image.save(alonePath, nullptr, 85);
        alone.stop();

        ours.start();
        written &= writeImageFile(oursPath, image, 85, exif);
        ours.stop();
    }
    if (!written)
        state.SkipWithError("a save failed");
    report(state, alone, ours);
}

void BM_RefuseForged(benchmark::State& state)
{
    const QString genuine = folder().filePath(QStringLiteral("genuine.bmp"));
    const QString forged = folder().filePath(QStringLiteral("forged.bmp"));
    QFile bomb(forged);
    const bool written = texturedImage(64, 64).save(genuine) && bomb.open(QIODevice::WriteOnly)
        && bomb.write(testsupport::bmpClaiming(10000, 10000, 12 * 1024)) == 12 * 1024;
    bomb.close();
    Stopwatch alone;
    Stopwatch ours;
    bool refused = true;
    for (auto _ : state) {
        alone.start();
        const QImage decoded = QImageReader(genuine).read();
        benchmark::DoNotOptimize(decoded.constBits());
        alone.stop();

        ours.start();
        Exiv2::ExifData exif;
        refused &= readImageFile(forged, exif).isNull();
        ours.stop();
    }
    if (!written || !refused)
        state.SkipWithError("the forged file was not written or not refused");
    report(state, alone, ours);
}

} // namespace

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OpenTurned)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RefuseForged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
