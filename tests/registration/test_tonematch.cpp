#include "core/cvimage.h"
#include "core/registration/registration.h"
#include "core/registration/tonematch.h"
#include "core/removal/foregroundmap.h"
#include "testdata.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

// Tone matching of a donor to the main photo, and the automatic tool's regions on the matched
// donor. A case is one photo cut into a clean main photo and a donor with other tones (per-channel
// gain, gamma, a smooth light field across the frame, noise, a strip outside the footprint), with
// an object pasted into the main photo only.
class TestToneMatch : public QObject
{
    Q_OBJECT

private slots:
    void generatedScene();
    void realPhoto();
    void sameTones();
    void realSeries();
};

namespace {

const QRect objectRect(700, 420, 180, 240);

struct Case
{
    QImage clean, main, donor;
    QPolygon area;
};

// Mean absolute difference per channel between a and b over the donor's footprint, outside skip.
double meanError(const QImage& a, const QImage& b, const QRect& skip)
{
    double total = 0;
    qint64 count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            if (q[4 * x + 3] == 0 || skip.contains(x, y))
                continue;
            for (int c = 0; c < 3; ++c)
                total += std::abs(int(p[4 * x + c]) - int(q[4 * x + c]));
            count += 3;
        }
    }
    return count ? total / double(count) : 0.0;
}

double polygonArea(const QPolygon& polygon)
{
    double twice = 0;
    for (int i = 0; i < polygon.size(); ++i) {
        const QPoint a = polygon.at(i), b = polygon.at((i + 1) % polygon.size());
        twice += double(a.x()) * b.y() - double(b.x()) * a.y();
    }
    return std::abs(twice) / 2.0;
}

double totalArea(const QVector<QPolygon>& polygons)
{
    double area = 0;
    for (const QPolygon& polygon : polygons)
        area += polygonArea(polygon);
    return area;
}

// The regions as the automatic tool found them from the exact per-pixel difference alone, without
// the smoothed one, for the record.
QVector<QPolygon> exactRulePolygons(const QImage& main, const QImage& donor, const QPolygon& area,
                                    int threshold)
{
    cv::Mat map = foregroundMap(main, donor, area, threshold);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    cv::morphologyEx(map, map, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(map, map, cv::MORPH_CLOSE, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(map, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    QVector<QPolygon> polygons;
    for (const auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        if (box.width < main.width() / 100 || box.height < main.height() / 100)
            continue;
        QPolygon polygon;
        for (const cv::Point& p : contour)
            polygon << QPoint(p.x, p.y);
        polygons << polygon;
    }
    return polygons;
}

// A 1200 x 900 scene with texture at several scales, edges and flat areas.
QImage generatedPhoto()
{
    cv::Mat coarse(9, 12, CV_8UC3), fine(180, 240, CV_8UC3), scene, detail;
    cv::randu(coarse, 30, 220);
    cv::randu(fine, 0, 60);
    cv::resize(coarse, scene, cv::Size(1200, 900), 0, 0, cv::INTER_CUBIC);
    cv::resize(fine, detail, cv::Size(1200, 900), 0, 0, cv::INTER_LINEAR);
    scene = scene * 0.8 + detail;
    for (int i = 0; i < 30; ++i)
        cv::rectangle(scene, cv::Rect(37 * i % 1100, 53 * i % 800, 40 + 7 * i, 30 + 5 * i),
                      cv::Scalar(20 + 7 * i, 230 - 6 * i, 40 + 5 * i), cv::FILLED);
    QImage image(1200, 900, QImage::Format_RGB32);
    cv::Mat target = cvWritableView(image);
    cv::cvtColor(scene, target, cv::COLOR_BGR2BGRA);
    return image;
}

QImage readPhoto(const QString& relative)
{
    QImageReader reader(testDataFile(relative));
    reader.setAutoTransform(true);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

Case makeCase(const QImage& photo)
{
    Case result;
    result.clean = photo;
    const int w = photo.width(), h = photo.height();
    result.donor = QImage(photo.size(), QImage::Format_RGB32);
    QRandomGenerator random(17);
    const double gain[3] = {0.78, 0.95, 1.12}; // blue, green, red: other white balance
    for (int y = 0; y < h; ++y) {
        const uchar* s = photo.constScanLine(y);
        uchar* d = result.donor.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // Outside the footprint, as a warp leaves it: transparent black.
            if (x < w / 20) {
                reinterpret_cast<QRgb*>(d)[x] = 0;
                continue;
            }
            // Light that grows across the frame and falls off toward the corners.
            const double u = double(x) / w - 0.5, v = double(y) / h - 0.5;
            const double light = (1.0 + 0.25 * u - 0.1 * v) * (1.0 - 0.35 * (u * u + v * v));
            const double noise = random.generateDouble() * 6.0 - 3.0;
            for (int c = 0; c < 3; ++c) {
                const double linear = std::pow(s[4 * x + c] / 255.0, 1.2) * gain[c] * light;
                d[4 * x + c] = uchar(std::clamp(int(std::lround(255.0 * linear + noise)), 0, 255));
            }
            d[4 * x + 3] = 255;
        }
    }
    // A passer-by: in the main photo only, dark with a bright stripe.
    result.main = photo.copy();
    for (int y = objectRect.top(); y <= objectRect.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.main.scanLine(y));
        for (int x = objectRect.left(); x <= objectRect.right(); ++x)
            line[x] = (y / 30) % 3 == 0 ? qRgb(230, 200, 40) : qRgb(35, 30, 45);
    }
    result.area = QPolygon(QRect(QPoint(-1, -1), photo.size() + QSize(1, 1)));
    return result;
}

void verifyCase(const Case& c, const char* name, int maximumOthers)
{
    const QImage matched = toneMatched(c.main, c.donor);
    const double rawError = meanError(c.clean, c.donor, objectRect);
    const double matchedError = meanError(c.clean, matched, objectRect);
    // Fitted against the clean photo: what the fit gives when nothing moved.
    const QImage reference = toneMatched(c.clean, c.donor);
    const double bend = meanError(reference, matched, QRect());
    const QRect around = objectRect.adjusted(-80, -80, 80, 80);
    const QRect nearSkip = objectRect.translated(-around.topLeft());
    const double nearError = meanError(c.clean.copy(around), matched.copy(around), nearSkip);
    const double nearBend = meanError(reference.copy(around), matched.copy(around), nearSkip);
    qInfo("%s: mean error per channel outside the object: raw donor %.2f, tone-matched %.2f; near "
          "the object %.2f; against the fit without the object %.2f, near the object %.2f",
          name, rawError, matchedError, nearError, bend, nearBend);
    QVERIFY(rawError > 10.0);
    QVERIFY(matchedError < 3.0);
    QVERIFY(nearError < 4.0);
    QVERIFY(bend < 1.0);
    QVERIFY(nearBend < 1.5);

    const int threshold = 300; // the control's default, 30
    const QVector<QPolygon> before = foregroundPolygons(c.main, c.donor, c.area, threshold);
    const QVector<QPolygon> after = foregroundPolygons(c.main, matched, c.area, threshold);
    const double objectArea = double(objectRect.width()) * objectRect.height();
    qInfo(
        "%s: regions at the default threshold: raw donor %d covering %.0f pixels, tone-matched %d "
        "covering %.0f pixels; the object has %.0f",
        name, static_cast<int>(before.size()), totalArea(before), static_cast<int>(after.size()),
        totalArea(after), objectArea);
    // The object is outlined whole, by one region.
    QVector<QPolygon> others;
    bool outlined = false;
    for (const QPolygon& polygon : after) {
        if (polygon.boundingRect().adjusted(-2, -2, 2, 2).contains(objectRect))
            outlined = true;
        else
            others << polygon;
    }
    const double frame = double(c.main.width()) * c.main.height();
    qInfo("%s: besides the object's, %d regions covering %.2f %% of the photo", name,
          static_cast<int>(others.size()), 100.0 * totalArea(others) / frame);
    QVERIFY(outlined);
    // Little else: what remains lies where the donor lost tones the main photo has (clipped
    // highlights, the darkest gaps) and in the far corner, where the light field falls off more
    // steeply than a gain fitted over windows follows; a fraction of the object's area.
    QVERIFY(others.size() <= maximumOthers);
    QVERIFY(totalArea(others) < 0.5 * objectArea);
    // The raw donor outlines much of the photo.
    QVERIFY(totalArea(before) > 0.4 * frame);
}

} // namespace

void TestToneMatch::generatedScene()
{
    verifyCase(makeCase(generatedPhoto()), "generated scene", 0);
}

void TestToneMatch::realPhoto()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const QImage photo = readPhoto(QStringLiteral("median/IMG-3398.JPG"))
                             .scaled(1600, 1200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    verifyCase(makeCase(photo), "real photo", 25);
}

// A donor with the main photo's own tones, through a JPEG codec as cameras store it: the matched
// donor stays the donor, to its darkest and brightest pixels.
void TestToneMatch::sameTones()
{
    const QImage main = generatedPhoto();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(main.save(&buffer, "JPG", 90));
    const QImage donor =
        QImage::fromData(bytes, "JPG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage matched = toneMatched(main, donor);
    int worst = 0;
    for (int y = 0; y < donor.height(); ++y) {
        const uchar* d = donor.constScanLine(y);
        const uchar* m = matched.constScanLine(y);
        for (int x = 0; x < 4 * donor.width(); ++x)
            worst = std::max(worst, std::abs(int(d[x]) - int(m[x])));
    }
    qInfo("same tones: mean change %.2f, largest %d", meanError(donor, matched, QRect()), worst);
    QVERIFY(meanError(donor, matched, QRect()) < 1.0);
    QVERIFY(worst <= 10);
}

// A real handheld series: figures only, for the record, apart from the matched donor being closer.
void TestToneMatch::realSeries()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3400.JPG");
    const QImage main = readPhoto(QStringLiteral("median/IMG-3398.JPG"));
    QImage donor = readPhoto(QStringLiteral("median/IMG-3400.JPG"));
    FeatureCache cache;
    const RegistrationResult result = registerAlternate(main, cache, donor);
    QCOMPARE(result.status, RegistrationStatus::Registered);
    QPolygon area;
    for (const QPointF& corner : result.corners)
        area << corner.toPoint();

    QElapsedTimer timer;
    timer.start();
    const ToneMatch match = ToneMatch::fit(main, donor);
    const double msFit = timer.nsecsElapsed() / 1e6;
    QImage matched = donor.copy();
    timer.restart();
    match.apply(matched);
    const double msApply = timer.nsecsElapsed() / 1e6;
    QVERIFY(!match.isIdentity());

    const double rawError = meanError(main, donor, QRect());
    const double matchedError = meanError(main, matched, QRect());
    qInfo("median 3398 with 3400: mean error per channel raw %.2f, tone-matched %.2f; agreement "
          "%.2f; "
          "fit %.0f ms, apply %.0f ms",
          rawError, matchedError, match.agreement(), msFit, msApply);
    QVERIFY(matchedError < rawError);

    const double frame = double(main.width()) * main.height();
    for (int threshold : {300, 600, 1000}) {
        const QVector<QPolygon> exact = exactRulePolygons(main, donor, area, threshold);
        const QVector<QPolygon> raw = foregroundPolygons(main, donor, area, threshold);
        const QVector<QPolygon> tone = foregroundPolygons(main, matched, area, threshold);
        qInfo("median 3398 with 3400, threshold %d: exact difference on the raw donor %d regions, "
              "%.1f %% of the photo; smoothed difference on the raw donor %d, %.1f %%; on the "
              "tone-matched donor %d, %.1f %%",
              threshold, static_cast<int>(exact.size()), 100.0 * totalArea(exact) / frame,
              static_cast<int>(raw.size()), 100.0 * totalArea(raw) / frame,
              static_cast<int>(tone.size()), 100.0 * totalArea(tone) / frame);
    }
}

QTEST_GUILESS_MAIN(TestToneMatch)
#include "test_tonematch.moc"
