// Opening a 24-megapixel JPEG in the window until it is ready to edit (decoding, Exif, the
// unedited copy on disk, the mask, zoom to fit), next to decoding the same file alone with
// QImageReader in the same iteration. Counter ratio = window / decoding alone (goal: at most 1.3).

#include "app/mainwindow/mainwindow.h"
#include "app/startup.h"
#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImageReader>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>

#include <exiv2/exiv2.hpp>

namespace {

QString photoPath;

// A 6000 x 4000 photo-like JPEG with camera Exif, made once.
void makePhoto(const QString& path)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x * 7 + y * 3) & 255, (x ^ y) & 255, ((x / 17) * (y / 13)) & 255);
    }
    image.save(path, "JPEG", 90);
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    file->exifData()["Exif.Image.Make"] = "Kestrova";
    file->exifData()["Exif.Image.Orientation"] = uint16_t(1);
    file->writeMetadata();
}

void BM_OpenPhoto(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    MainWindow* window = new MainWindow;
    window->resize(1600, 1000);
    window->show();
    QCoreApplication::processEvents();
    double alone = 0, ours = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        QImageReader reader(photoPath);
        QImage decoded = reader.read();
        benchmark::DoNotOptimize(decoded.constBits());
        alone += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        decoded = QImage();

        start = Clock::now();
        window->loadFile(photoPath);
        QCoreApplication::processEvents();
        ours += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const double n = double(state.iterations());
    state.counters["decode_ms"] = alone / n;
    state.counters["window_ms"] = ours / n;
    state.counters["ratio"] = ours / alone;
    delete window;
}
BENCHMARK(BM_OpenPhoto)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

static const testsupport::SetUpBenchmarks setUp([](QCoreApplication& app,
                                                   const QTemporaryDir& home) {
    registerResources();
    setApplicationIdentity(app);
    QSettings().setValue(QStringLiteral("Settings/ShowWelcomeScreen"), false);
    photoPath = home.filePath(QStringLiteral("photo.jpg"));
    makePhoto(photoPath);
});
