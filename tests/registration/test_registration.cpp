#include "core/registration/registration.h"
#include "core/removal/donorpixels.h"
#include "cvimages.h"
#include "testdata.h"

#include <QFileInfo>
#include <QImageReader>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

Q_DECLARE_METATYPE(RegistrationStatus)
Q_DECLARE_METATYPE(cv::Matx33d)

using testsupport::toImage;
using testsupport::toMat;

namespace {

QImage readPhoto(const QString& relative)
{
    QImageReader reader(testDataFile(relative));
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                         : QImage::Format_RGB32);
}

QImage reducedPhoto(const QImage& photo, double reduction)
{
    if (reduction == 1.0)
        return photo;
    cv::Mat reduced;
    cv::resize(toMat(photo), reduced, cv::Size(), reduction, reduction, cv::INTER_AREA);
    return toImage(reduced);
}

// Blurred noise in colour: blobs at every scale, plenty of features, no repetition.
QImage texture(int width, int height, int seed)
{
    cv::Mat noise(height / 4 + 1, width / 4 + 1, CV_8UC3);
    cv::RNG rng{uint64(seed)};
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat large;
    cv::resize(noise, large, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(large, large, cv::Size(), 2.0);
    return toImage(large);
}

cv::Matx33d similarity(double scale, double degrees, double dx, double dy, const QSize& size)
{
    // About the image centre, then shifted.
    const double a = degrees * CV_PI / 180.0, c = scale * std::cos(a), s = scale * std::sin(a);
    const double cx = size.width() / 2.0, cy = size.height() / 2.0;
    return cv::Matx33d(c, -s, cx - c * cx + s * cy + dx, s, c, cy - s * cx - c * cy + dy, 0, 0, 1);
}

QPointF mapped(const cv::Matx33d& h, const QPointF& p)
{
    const cv::Vec3d v = h * cv::Vec3d(p.x(), p.y(), 1.0);
    return QPointF(v[0] / v[2], v[1] / v[2]);
}

std::array<QPointF, 4> mappedRectangle(const cv::Matx33d& h, const QSize& size)
{
    const qreal w = size.width(), hgt = size.height();
    return {mapped(h, {0, 0}), mapped(h, {w, 0}), mapped(h, {w, hgt}), mapped(h, {0, hgt})};
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

double largestCornerError(const std::array<QPointF, 4>& a, const std::array<QPointF, 4>& b)
{
    double error = 0;
    for (size_t i = 0; i < 4; ++i)
        error = std::max(error, distance(a[i], b[i]));
    return error;
}

// The photo alternate of alternateSize that alternateToMain carries onto main.
cv::Mat photographed(const cv::Mat& main, const cv::Matx33d& alternateToMain,
                     const QSize& alternateSize)
{
    cv::Mat alternate;
    cv::warpPerspective(main, alternate, alternateToMain,
                        cv::Size(alternateSize.width(), alternateSize.height()),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    return alternate;
}

// Inside the footprint, at least margin pixels from its edges and from the image's edges.
cv::Mat innerFootprint(const std::array<QPointF, 4>& corners, const QSize& size, int margin)
{
    cv::Mat mask = cv::Mat::zeros(size.height(), size.width(), CV_8U);
    std::vector<cv::Point> polygon;
    for (const QPointF& corner : corners)
        polygon.emplace_back(cvRound(corner.x()), cvRound(corner.y()));
    cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
    mask.rowRange(0, std::min(margin, mask.rows)).setTo(0);
    mask.rowRange(std::max(0, mask.rows - margin), mask.rows).setTo(0);
    mask.colRange(0, std::min(margin, mask.cols)).setTo(0);
    mask.colRange(std::max(0, mask.cols - margin), mask.cols).setTo(0);
    cv::erode(mask, mask,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * margin + 1, 2 * margin + 1)));
    return mask;
}

double meanAbsoluteDifference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    const cv::Scalar mean = cv::mean(difference, mask);
    return (mean[0] + mean[1] + mean[2]) / 3.0;
}

// The colour values in which warped differs by more than a level from one bicubic warp of the whole
// colour photo, made opaque, whose pixels with any tap outside the photo are black; and pixels
// transparent in warped that the reference has whole.
int valuesOffWholeWarp(const QImage& warped, const cv::Mat& colour, const cv::Matx33d& homography)
{
    cv::Mat opaque, whole, channels[4], differences;
    cv::cvtColor(colour, opaque, cv::COLOR_BGR2BGRA);
    cv::warpPerspective(opaque, whole, cv::Mat(homography),
                        cv::Size(warped.width(), warped.height()), cv::INTER_CUBIC,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // The footprint: each pixel's bicubic taps, one before and two after its source position.
    const cv::Matx33d back = homography.inv();
    cv::Mat inside(whole.size(), CV_8UC1);
    for (int y = 0; y < whole.rows; ++y)
        for (int x = 0; x < whole.cols; ++x) {
            const cv::Vec3d p = back * cv::Vec3d(x, y, 1);
            const double u = std::floor(p[0] / p[2]), v = std::floor(p[1] / p[2]);
            inside.at<uchar>(y, x) =
                u >= 1 && u + 2 <= colour.cols - 1 && v >= 1 && v + 2 <= colour.rows - 1 ? 255 : 0;
        }
    cv::split(whole, channels);
    whole.setTo(cv::Scalar::all(0), inside == 0);
    cv::cvtColor(whole, whole, cv::COLOR_BGRA2BGR);
    const cv::Mat mine = toMat(warped);
    cv::absdiff(mine, whole, differences);
    // A position a rounding away from the footprint's edge may fall on either side of it.
    cv::Mat edge;
    cv::morphologyEx(inside, edge, cv::MORPH_GRADIENT, cv::Mat());
    differences.setTo(cv::Scalar::all(0), edge);
    return cv::countNonZero(differences.reshape(1) > 1);
}

// The source positions are rounded to 1/32 pixel from single rather than double precision: now
// and then one lands on the other side of a rounding step, a few values in a million.
bool matchesWholeWarp(const QImage& warped, const cv::Mat& colour, const cv::Matx33d& homography)
{
    const int off = valuesOffWholeWarp(warped, colour, homography);
    qInfo("%d colour values off one warp of the whole photo", off);
    return qint64(off) * 100000 <= qint64(warped.width()) * warped.height() * 3;
}

int blackPixels(const cv::Mat& bgr, const cv::Mat& mask)
{
    cv::Mat grey, black;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::bitwise_and(grey == 0, mask, black);
    return cv::countNonZero(black);
}

cv::Matx33d readModel(const QString& relative)
{
    QFile file(testDataFile(relative));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return cv::Matx33d::zeros();
    const QStringList numbers =
        QString::fromLatin1(file.readAll()).simplified().split(QLatin1Char(' '));
    cv::Matx33d h = cv::Matx33d::zeros();
    for (int i = 0; i < 9 && i < numbers.size(); ++i)
        h.val[i] = numbers[i].toDouble();
    return h;
}

// Synthetic matches for the steps after matching: geometry of alternateToMain on a 400 x 300
// photo, passing of them under the gate (distance 0.1), the rest beyond it (distance 1.0).
struct SyntheticMatches
{
    std::vector<cv::KeyPoint> mainKeypoints, alternateKeypoints;
    std::vector<cv::DMatch> matches;
};

SyntheticMatches syntheticMatches(const cv::Matx33d& alternateToMain, int total, int passing,
                                  bool passingAreNoise, float maxX)
{
    SyntheticMatches s;
    cv::RNG rng(7);
    for (int i = 0; i < total; ++i) {
        const bool passes = i < passing;
        const cv::Point2f a(rng.uniform(10.f, maxX), rng.uniform(10.f, 290.f));
        cv::Point2f m;
        if (passes && passingAreNoise) {
            m = cv::Point2f(rng.uniform(0.f, 400.f), rng.uniform(0.f, 300.f));
        } else {
            const QPointF p = mapped(alternateToMain, QPointF(a.x, a.y));
            m = cv::Point2f(float(p.x()), float(p.y()));
        }
        s.alternateKeypoints.emplace_back(a, 10.f);
        s.mainKeypoints.emplace_back(m, 10.f);
        s.matches.emplace_back(i, i, passes ? 0.1f : 1.0f);
    }
    return s;
}

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void workingScaleOfSize_data();
    void workingScaleOfSize();
    void distanceGate_data();
    void distanceGate();
    void decisionAfterMatching_data();
    void decisionAfterMatching();

    void progressAndCancel_data();
    void progressAndCancel();
    void cachedMainFeaturesAreReused();
    void withoutFeatures_data();
    void withoutFeatures();
    void identicalPhoto();
    void translucentAlternate();
    void footprintEdgeIsNeverCopied_data();
    void footprintEdgeIsNeverCopied();
    void keepsFineDetail_data();
    void keepsFineDetail();

    void knownWarpOfPhoto_data();
    void knownWarpOfPhoto();
    void threePhotosAgree_data();
    void threePhotosAgree();
    void pairsWithTrueHomography_data();
    void pairsWithTrueHomography();
    void unrelatedPhotosStayUnregistered_data();
    void unrelatedPhotosStayUnregistered();

private:
    QImage m_photo;
    QImage m_reduced;
    double m_reduction = 0;
    FeatureCache m_reducedCache;
};

void TestRegistration::initTestCase()
{
    qRegisterMetaType<RegistrationStatus>();
}

void TestRegistration::init()
{
    // FLANN's k-d trees draw their split dimensions from this thread's cv::theRNG(): every row
    // gets the same draws, whatever ran before it. QUORVANE_MATCHER_SEED picks other draws, to see
    // how much a result owes to them.
    cv::theRNG() = cv::RNG(0xffffffffu + qEnvironmentVariableIntValue("QUORVANE_MATCHER_SEED"));
}

void TestRegistration::workingScaleOfSize_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("scale");
    QTest::newRow("600,000 pixels at full size") << 1000 << 600 << 1.0;
    QTest::newRow("2000 x 1200 halved") << 2000 << 1200 << 0.5;
    QTest::newRow("4000 x 3000") << 4000 << 3000 << std::sqrt(0.05);
    QTest::newRow("small") << 1 << 1 << 1.0;
}

void TestRegistration::workingScaleOfSize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, scale);
    QCOMPARE(workingScale(width, height), scale);
}

void TestRegistration::distanceGate_data()
{
    QTest::addColumn<QVector<float>>("distances");
    QTest::addColumn<int>("passing");
    // d_min = 0.99 makes the threshold 3 * (0.99 + 0.01) exactly 3 in single precision.
    QTest::newRow("equal to the threshold fails") << QVector<float>{0.99f, 3.0f, 5.0f} << 1;
    QTest::newRow("just below the threshold passes")
        << QVector<float>{0.99f, std::nextafter(3.0f, 0.0f), 5.0f} << 2;
    QTest::newRow("smallest distance counts from 100")
        << QVector<float>{150.0f, 300.0f, 300.05f, 400.0f} << 2;
    QTest::newRow("order does not matter") << QVector<float>{2.5f, 0.99f, 3.0f, 1.0f} << 3;
    QTest::newRow("no matches") << QVector<float>{} << 0;
}

void TestRegistration::distanceGate()
{
    QFETCH(QVector<float>, distances);
    QFETCH(int, passing);
    std::vector<cv::DMatch> matches;
    for (int i = 0; i < distances.size(); ++i)
        matches.emplace_back(i, i, distances[i]);
    QCOMPARE(countPassingMatches(matches), passing);
}

void TestRegistration::decisionAfterMatching_data()
{
    QTest::addColumn<cv::Matx33d>("alternateToMain");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("passing");
    QTest::addColumn<bool>("passingAreNoise");
    QTest::addColumn<float>("maxX");
    QTest::addColumn<RegistrationStatus>("status");

    const QSize size(400, 300);
    const cv::Matx33d turn = similarity(1.02, 3.0, 6.0, -4.0, size);
    QTest::newRow("14 passing stay unregistered")
        << turn << 30 << 14 << false << 390.f << RegistrationStatus::Unregistered;
    QTest::newRow("15 passing register")
        << turn << 30 << 15 << false << 390.f << RegistrationStatus::Registered;
    // Positions of the matches that passed the gate are noise; the others carry the geometry.
    QTest::newRow("homography from all matches")
        << turn << 60 << 15 << true << 390.f << RegistrationStatus::Registered;
    // Fifteen matches agree with the homography: too few to tell it from chance.
    QTest::newRow("15 agreeing stay unregistered")
        << turn << 30 << 15 << true << 390.f << RegistrationStatus::Unregistered;
    QTest::newRow("footprint under 1%") << similarity(0.05, 0, 0, 0, size) << 30 << 30 << false
                                        << 390.f << RegistrationStatus::Unregistered;
    QTest::newRow("corners beyond the horizon")
        << cv::Matx33d(1, 0, 0, 0, 1, 0, -0.004, 0, 1) << 30 << 30 << false << 150.f
        << RegistrationStatus::Unregistered;
    QTest::newRow("footprint outside the main image")
        << similarity(1, 0, 900, 0, size) << 30 << 30 << false << 390.f
        << RegistrationStatus::Unregistered;
    // A zero matrix stands for matches that all join the same two points.
    QTest::newRow("all at one point")
        << cv::Matx33d::zeros() << 30 << 30 << false << 10.f << RegistrationStatus::Unregistered;
}

void TestRegistration::decisionAfterMatching()
{
    QFETCH(cv::Matx33d, alternateToMain);
    QFETCH(int, total);
    QFETCH(int, passing);
    QFETCH(bool, passingAreNoise);
    QFETCH(float, maxX);
    QFETCH(RegistrationStatus, status);

    const QSize size(400, 300);
    const bool degenerate = alternateToMain == cv::Matx33d::zeros();
    SyntheticMatches s = syntheticMatches(degenerate ? cv::Matx33d::eye() : alternateToMain, total,
                                          passing, passingAreNoise, maxX);
    if (degenerate) {
        for (size_t i = 0; i < s.matches.size(); ++i) {
            s.alternateKeypoints[i].pt = cv::Point2f(5, 5);
            s.mainKeypoints[i].pt = cv::Point2f(7, 9);
        }
    }
    const QImage original = texture(size.width(), size.height(), 1);
    QImage alternate = original;
    const RegistrationResult result = registerMatches(s.mainKeypoints, 1.0, s.alternateKeypoints,
                                                      1.0, s.matches, size, alternate);

    QCOMPARE(result.status, status);
    QCOMPARE(result.passing, passing);
    QCOMPARE(result.matches, total);
    if (status == RegistrationStatus::Registered) {
        QVERIFY(result.reason.isEmpty());
        QVERIFY(largestCornerError(result.corners, mappedRectangle(alternateToMain, size)) < 0.01);
        QCOMPARE(alternate.size(), size);
        QVERIFY(alternate != original);
    } else {
        QVERIFY(!result.reason.isEmpty());
        QCOMPARE(alternate, original);
        QVERIFY(largestCornerError(result.corners, mappedRectangle(cv::Matx33d::eye(), size)) == 0);
    }
}

void TestRegistration::progressAndCancel_data()
{
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<QVector<int>>("reported");
    QTest::addColumn<bool>("cacheFilled");
    QTest::newRow("not cancelled") << 0 << QVector<int>{25, 50, 75} << true;
    QTest::newRow("at 25") << 25 << QVector<int>{25} << false;
    QTest::newRow("at 50") << 50 << QVector<int>{25, 50} << true;
    QTest::newRow("at 75") << 75 << QVector<int>{25, 50, 75} << true;
}

void TestRegistration::progressAndCancel()
{
    QFETCH(int, cancelAt);
    QFETCH(QVector<int>, reported);
    QFETCH(bool, cacheFilled);

    const QImage main = texture(640, 480, 2);
    const QImage original =
        toImage(photographed(toMat(main), similarity(1, 2, 5, 5, main.size()), main.size()));
    QImage alternate = original;
    FeatureCache cache;
    std::atomic_bool cancelled{false};
    QVector<int> seen;
    const RegistrationResult result = registerAlternate(
        main, cache, alternate,
        [&](int percent) {
            seen << percent;
            if (percent == cancelAt)
                cancelled = true;
        },
        &cancelled);

    QCOMPARE(seen, reported);
    QCOMPARE(!cache.isEmpty(), cacheFilled);
    if (cancelAt) {
        QCOMPARE(result.status, RegistrationStatus::Cancelled);
        QCOMPARE(alternate, original);
    } else {
        QCOMPARE(result.status, RegistrationStatus::Registered);
        QCOMPARE(cache.keypoints.size(), size_t(cache.descriptors.rows));
        QCOMPARE(cache.scale, 1.0);
    }
}

void TestRegistration::cachedMainFeaturesAreReused()
{
    const QImage main = texture(900, 700, 3);
    const cv::Matx33d truth = similarity(0.97, -2, 10, 4, main.size());
    FeatureCache cache;
    QImage first = toImage(photographed(toMat(main), truth, main.size()));
    QCOMPARE(registerAlternate(main, cache, first).status, RegistrationStatus::Registered);
    QVERIFY(!cache.isEmpty());

    // With the cache filled only the main image's size matters: a blank one of that size works.
    QImage blank(main.size(), QImage::Format_RGB32);
    blank.fill(Qt::gray);
    QImage second = toImage(photographed(toMat(main), truth, main.size()));
    const RegistrationResult result = registerAlternate(blank, cache, second);
    QCOMPARE(result.status, RegistrationStatus::Registered);
    QCOMPARE(result.msMainFeatures, 0.0);
    QVERIFY(largestCornerError(result.corners, mappedRectangle(truth, main.size())) < 1.0);
}

void TestRegistration::withoutFeatures_data()
{
    QTest::addColumn<QImage>("main");
    QTest::addColumn<QImage>("alternate");
    QImage uniform(640, 480, QImage::Format_RGB32);
    uniform.fill(QColor(120, 130, 140));
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::white);
    const QImage textured = texture(640, 480, 4);
    QTest::newRow("uniform alternate") << textured << uniform;
    QTest::newRow("uniform main image") << uniform << textured;
    QTest::newRow("1 x 1 alternate") << textured << pixel;
    QTest::newRow("1 x 1 both") << pixel << pixel;
    QTest::newRow("null alternate") << textured << QImage();
    QTest::newRow("null main image") << QImage() << textured;
}

void TestRegistration::withoutFeatures()
{
    QFETCH(QImage, main);
    QFETCH(QImage, alternate);
    const QImage original = alternate;
    FeatureCache cache;
    const RegistrationResult result = registerAlternate(main, cache, alternate);
    QCOMPARE(result.status, RegistrationStatus::Unregistered);
    QVERIFY(!result.reason.isEmpty());
    QCOMPARE(alternate, original);
    QVERIFY(largestCornerError(result.corners, mappedRectangle(cv::Matx33d::eye(), original.size()))
            == 0);
    QVERIFY(result.homography == cv::Matx33d::eye());
}

void TestRegistration::identicalPhoto()
{
    QUORVANE_REQUIRE_DATA("night/in1.jpg");
    const QImage main = readPhoto(QStringLiteral("night/in1.jpg"));
    QImage alternate = main;
    FeatureCache cache;
    const RegistrationResult result = registerAlternate(main, cache, alternate);
    QCOMPARE(result.status, RegistrationStatus::Registered);
    const double error =
        largestCornerError(result.corners, mappedRectangle(cv::Matx33d::eye(), main.size()));
    const double difference = meanAbsoluteDifference(
        toMat(alternate), toMat(main), innerFootprint(result.corners, main.size(), 2));
    qInfo("identical photo: corners within %.4f px, mean absolute difference %.4f", error,
          difference);
    QVERIFY(error < 0.1);
    QVERIFY(difference < 0.5);
    QCOMPARE(alternate.pixel(100, 100) >> 24, 255u);
}

void TestRegistration::translucentAlternate()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const QImage main = reducedPhoto(readPhoto(QStringLiteral("median/IMG-3398.JPG")), 0.385)
                            .convertToFormat(QImage::Format_ARGB32);
    const cv::Mat colour =
        photographed(toMat(main), similarity(1.0, 2.0, 40, -25, main.size()), main.size());
    QImage alternate = toImage(colour).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < alternate.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(alternate.scanLine(y));
        for (int x = 0; x < alternate.width(); ++x)
            line[x] = (line[x] & 0x00FFFFFFu) | (uint((x + y) % 256) << 24);
    }

    FeatureCache cache;
    const RegistrationResult result = registerAlternate(main, cache, alternate);
    QCOMPARE(result.status, RegistrationStatus::Registered);
    QCOMPARE(alternate.format(), QImage::Format_ARGB32);

    // Opaque wherever the warp read only the photo, whatever the photo's own alpha, transparent
    // black everywhere else, in colours warped from the photo's colours alone.
    int translucent = 0;
    int opaque = 0;
    for (int y = 0; y < alternate.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(alternate.constScanLine(y));
        translucent += int(std::count_if(line, line + alternate.width(), [](QRgb pixel) {
            return qAlpha(pixel) != 255 && pixel != 0;
        }));
        opaque += int(std::count_if(line, line + alternate.width(),
                                    [](QRgb pixel) { return qAlpha(pixel) == 255; }));
    }
    QCOMPARE(translucent, 0);
    QVERIFY(opaque > alternate.width() * alternate.height() * 9 / 10);
    QVERIFY(matchesWholeWarp(alternate, colour, result.homography));
}

void TestRegistration::footprintEdgeIsNeverCopied_data()
{
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<int>("format");
    QTest::newRow("half a pixel right and down") << 0.5 << 0.5 << int(QImage::Format_RGB32);
    QTest::newRow("half a pixel left") << -0.5 << 0.0 << int(QImage::Format_RGB32);
    QTest::newRow("a quarter right, three quarters up")
        << 0.25 << -0.75 << int(QImage::Format_RGB32);
    QTest::newRow("translucent photo, half a pixel right and down")
        << 0.5 << 0.5 << int(QImage::Format_ARGB32);
}

void TestRegistration::footprintEdgeIsNeverCopied()
{
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(int, format);

    // One colour in the alternate, so that any pixel mixed with the outside shows as darker.
    const QSize size(400, 300);
    const QRgb colour = qRgb(220, 200, 180);
    QImage alternate(size, QImage::Format(format));
    alternate.fill(format == QImage::Format_ARGB32 ? qRgba(220, 200, 180, 90) : colour);
    const QImage main = texture(size.width(), size.height(), 5);
    const cv::Matx33d shift(1, 0, dx, 0, 1, dy, 0, 0, 1);
    const SyntheticMatches s = syntheticMatches(shift, 60, 60, false, 390.f);
    const RegistrationResult result = registerMatches(s.mainKeypoints, 1.0, s.alternateKeypoints,
                                                      1.0, s.matches, size, alternate);
    QCOMPARE(result.status, RegistrationStatus::Registered);

    // A pixel of the main image samples the alternate at (x - dx, y - dy); with any of the
    // bicubic taps (one before, two after) outside the photo it is no part of the footprint.
    const auto inside = [](double at, int length) {
        return std::floor(at) >= 1 && std::floor(at) + 2 <= length - 1;
    };
    QImage image = main;
    QImage mask(size, QImage::Format_ARGB32);
    mask.fill(Qt::red);
    QPolygon area;
    for (const QPointF& corner : result.corners)
        area << QPoint(donorAreaCoordinate(corner.x()), donorAreaCoordinate(corner.y()));
    copyDonorPixels(image, alternate, mask, image.rect(), area);

    int partial = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool footprint = inside(x - dx, size.width()) && inside(y - dy, size.height());
            partial += footprint ? 0 : 1;
            // Read raw: pixel() reports an RGB32 pixel with alpha 255 whatever its alpha byte.
            const QRgb warped = reinterpret_cast<const QRgb*>(alternate.constScanLine(y))[x];
            QVERIFY2(
                warped == (footprint ? colour : 0u),
                qPrintable(QStringLiteral("warped (%1, %2): %3").arg(x).arg(y).arg(warped, 8, 16)));
            const QRgb copied = image.pixel(x, y);
            QVERIFY2(
                copied == (footprint ? colour : main.pixel(x, y)),
                qPrintable(QStringLiteral("copied (%1, %2): %3").arg(x).arg(y).arg(copied, 8, 16)));
        }
    // Every row sees one such edge.
    QVERIFY(partial >= size.height());
}

void TestRegistration::keepsFineDetail_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<double>("least");
    // Noise as fine as the pixels reaches the frequencies a half-pixel shift cannot keep with a
    // few taps; a photo has little there.
    QTest::newRow("fine noise") << QString() << 0.75;
    QTest::newRow("street photo") << QStringLiteral("series/street/IMG_0213.jpg") << 0.9;
}

namespace {

// The energy of what a Gaussian of sigma 1.5 takes away, per colour value, where select is set.
double fineEnergy(const QImage& image, const cv::Mat& select)
{
    cv::Mat colour, smooth, fine;
    toMat(image).convertTo(colour, CV_32FC3);
    cv::GaussianBlur(colour, smooth, cv::Size(), 1.5);
    cv::subtract(colour, smooth, fine);
    const cv::Scalar energy = cv::mean(fine.mul(fine), select);
    return (energy[0] + energy[1] + energy[2]) / 3.0;
}

} // namespace

// Two shots of one scene half a pixel apart, each the area average of a scene at twice the
// resolution: the alternate warped onto the main photo keeps the main photo's fine detail, where
// bilinear taps would lose much of it.
void TestRegistration::keepsFineDetail()
{
    QFETCH(QString, photo);
    QFETCH(double, least);
    const QSize size(600, 450);
    const QSize twice = size * 2 + QSize(2, 2);
    cv::Mat high;
    if (photo.isEmpty()) {
        high.create(twice.height(), twice.width(), CV_8UC3);
        cv::RNG rng(7);
        rng.fill(high, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(high, high, cv::Size(), 1.0);
    } else {
        if (!QFileInfo::exists(testDataFile(photo)))
            QSKIP(qPrintable(
                QStringLiteral("%1 is not in the shared data folder").arg(testDataFile(photo))));
        const cv::Mat whole = toMat(readPhoto(photo));
        high = whole(cv::Rect(700, 900, twice.width(), twice.height())).clone();
    }
    const auto shot = [&](int offset) {
        cv::Mat half;
        cv::resize(high(cv::Rect(offset, offset, size.width() * 2, size.height() * 2)), half,
                   cv::Size(size.width(), size.height()), 0, 0, cv::INTER_AREA);
        return toImage(half);
    };
    const QImage main = shot(0);
    QImage alternate = shot(1);
    const QImage photoAlternate = alternate;
    const cv::Matx33d shift(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
    const SyntheticMatches s = syntheticMatches(shift, 60, 60, false, 590.f);
    const RegistrationResult result = registerMatches(s.mainKeypoints, 1.0, s.alternateKeypoints,
                                                      1.0, s.matches, size, alternate);
    QCOMPARE(result.status, RegistrationStatus::Registered);

    cv::Mat bilinear;
    cv::warpPerspective(toMat(photoAlternate), bilinear, cv::Mat(result.homography),
                        cv::Size(size.width(), size.height()), cv::INTER_LINEAR);
    cv::Mat inside = cv::Mat::zeros(size.height(), size.width(), CV_8UC1);
    inside(cv::Rect(8, 8, size.width() - 16, size.height() - 16)).setTo(255);
    const double clean = fineEnergy(main, inside);
    const double warped = fineEnergy(alternate, inside) / clean;
    const double linear = fineEnergy(toImage(bilinear), inside) / clean;
    cv::Mat difference;
    cv::absdiff(toMat(alternate), toMat(main), difference);
    const cv::Scalar mean = cv::mean(difference, inside);
    const double error = (mean[0] + mean[1] + mean[2]) / 3.0;
    qInfo("fine-detail energy against the main photo's: %.2f warped, %.2f with bilinear taps; "
          "mean abs error %.2f levels",
          warped, linear, error);
    QVERIFY2(warped >= least && warped < 1.1, qPrintable(QString::number(warped)));
    QVERIFY(warped > linear + 0.2);
}

void TestRegistration::knownWarpOfPhoto_data()
{
    QTest::addColumn<double>("reduction");
    QTest::addColumn<cv::Matx33d>("alternateToMain");
    QTest::addColumn<QSize>("alternateSize");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("offset");

    // At 0.385 the photo has under 600,000 pixels and its features are found at its own size; at
    // full size they come from a copy reduced to 0.34 without smoothing, where one pixel of feature
    // position is three pixels of the photo. Either way the corners come within a pixel, also where
    // they lie beyond the main photo (scale 1.1): once the grid has been followed at full
    // resolution, the largest error seen over twenty random states of the matcher was 0.06 pixels.
    for (const double reduction : {0.385, 1.0}) {
        const QSize size = QSize(2592, 1936) * reduction;
        const QSize part = QSize(1200, 1600) * reduction;
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s, %dx%d", name, size.width(), size.height()) << reduction;
        };
        row("turned 2 degrees, shifted")
            << similarity(1.0, 2.0, 40, -25, size) << size << 1.0 << 0.0;
        row("scale 0.9, darker") << similarity(0.9, -1.0, -20, 10, size) << size << 0.75 << 0.0;
        row("scale 1.1, brighter") << similarity(1.1, -3.0, 15, 30, size) << size << 1.0 << 30.0;
        row("mild perspective") << cv::Matx33d(1.02, 0.03, -20 * reduction, -0.01, 1.0,
                                               15 * reduction, 2.5e-5 / reduction,
                                               -1.5e-5 / reduction, 1)
                                << size << 1.1 << -10.0;
        // A portrait part of the landscape photo lands far right of its own rectangle.
        row("portrait part, smaller")
            << cv::Matx33d(1, 0, 1300 * reduction, 0, 1, 180 * reduction, 0, 0, 1)
                * similarity(1.0, 1.5, 0, 0, part)
            << part << 0.9 << 10.0;
    }
}

void TestRegistration::knownWarpOfPhoto()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    QFETCH(double, reduction);
    QFETCH(cv::Matx33d, alternateToMain);
    QFETCH(QSize, alternateSize);
    QFETCH(double, gain);
    QFETCH(double, offset);

    if (m_photo.isNull())
        m_photo = readPhoto(QStringLiteral("median/IMG-3398.JPG"));
    if (m_reduction != reduction) {
        m_reduction = reduction;
        m_reduced = reducedPhoto(m_photo, reduction);
        m_reducedCache.clear();
    }
    const cv::Mat main = toMat(m_reduced);
    cv::Mat photo = photographed(main, alternateToMain, alternateSize);
    photo.convertTo(photo, -1, gain, offset);
    QImage alternate = toImage(photo);

    const RegistrationResult result = registerAlternate(m_reduced, m_reducedCache, alternate);
    QCOMPARE(result.status, RegistrationStatus::Registered);
    QCOMPARE(alternate.size(), m_reduced.size());

    const std::array<QPointF, 4> truth = mappedRectangle(alternateToMain, alternateSize);
    const double error = largestCornerError(result.corners, truth);
    cv::Mat expected;
    main.convertTo(expected, -1, gain, offset);
    const cv::Mat inside = innerFootprint(truth, m_reduced.size(), 8);
    const double difference = meanAbsoluteDifference(toMat(alternate), expected, inside);
    qInfo("%d of %d matches pass, corners within %.3f px, mean absolute difference %.2f",
          result.passing, result.matches, error, difference);
    QVERIFY(error < 1.0);
    // Also shows that nothing of the footprint is lost, whatever the photo's own size.
    QVERIFY(difference < 4.0);

    // The warp, done band by band, gives exactly the pixels of one warp of the whole photo.
    QVERIFY(matchesWholeWarp(alternate, photo, result.homography));
}

void TestRegistration::threePhotosAgree_data()
{
    QTest::addColumn<double>("reduction");
    QTest::addColumn<double>("bound");
    // The scene has depth, so no homography carries one photo exactly onto another; the largest
    // errors over twenty random states of the matcher were 0.22 and 1.20 pixels.
    QTest::newRow("matched at their own size") << 0.385 << 2.0;
    QTest::newRow("full size") << 1.0 << 2.0;
}

void TestRegistration::threePhotosAgree()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    QUORVANE_REQUIRE_DATA("median/IMG-3399.JPG");
    QUORVANE_REQUIRE_DATA("median/IMG-3400.JPG");
    QFETCH(double, reduction);
    QFETCH(double, bound);
    const QImage p3398 = reducedPhoto(readPhoto(QStringLiteral("median/IMG-3398.JPG")), reduction);
    const QImage p3399 = reducedPhoto(readPhoto(QStringLiteral("median/IMG-3399.JPG")), reduction);
    const QImage p3400 = reducedPhoto(readPhoto(QStringLiteral("median/IMG-3400.JPG")), reduction);

    FeatureCache cache3398, cache3399;
    QImage alternate = p3400;
    const RegistrationResult direct = registerAlternate(p3398, cache3398, alternate);
    alternate = p3400;
    const RegistrationResult first = registerAlternate(p3399, cache3399, alternate);
    alternate = p3399;
    const RegistrationResult second = registerAlternate(p3398, cache3398, alternate);
    QCOMPARE(direct.status, RegistrationStatus::Registered);
    QCOMPARE(first.status, RegistrationStatus::Registered);
    QCOMPARE(second.status, RegistrationStatus::Registered);

    const cv::Matx33d composed = second.homography * first.homography;
    const double error = largestCornerError(mappedRectangle(direct.homography, p3400.size()),
                                            mappedRectangle(composed, p3400.size()));
    qInfo("%dx%d, 3400 to 3398 directly and through 3399: corners within %.3f px", p3400.width(),
          p3400.height(), error);
    if (bound > 0)
        QVERIFY(error <= bound);
}

void TestRegistration::pairsWithTrueHomography_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<double>("bound"); // 0: reported only
    // Over twenty random states of the matcher the largest errors were 3.2 (adam), 1.5 (city) and
    // 5.9 pixels (WhiteBoard). The true homographies are not exact either: where the photos
    // overlap, the estimate lines them up better than the true homography does, and the corners
    // of the main image lie outside the part that the adam and WhiteBoard pairs share.
    QTest::newRow("adam") << "adam"
                          << "png" << 4.0;
    QTest::newRow("city") << "city"
                          << "png" << 2.0;
    QTest::newRow("WhiteBoard") << "WhiteBoard"
                                << "jpg" << 7.0;
}

void TestRegistration::pairsWithTrueHomography()
{
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    QFETCH(double, bound);
    const QString a = QStringLiteral("homography/%1A.%2").arg(name, suffix);
    const QString b = QStringLiteral("homography/%1B.%2").arg(name, suffix);
    const QString model = QStringLiteral("homography/%1_model.txt").arg(name);
    if (!QFileInfo::exists(testDataFile(a)) || !QFileInfo::exists(testDataFile(b))
        || !QFileInfo::exists(testDataFile(model)))
        QSKIP(qPrintable(
            QStringLiteral("test photos %1 not found; the shared data folder is optional").arg(a)));

    const QImage main = readPhoto(a);
    QImage alternate = readPhoto(b);
    const QImage photo = alternate;
    const QSize alternateSize = alternate.size();
    const cv::Matx33d truth = readModel(model);
    FeatureCache cache;
    const RegistrationResult result = registerAlternate(main, cache, alternate);

    // The error at the main image's corners: where the true homography puts the scene point seen
    // there against where the estimate does, in main-image pixels.
    const std::array<QPointF, 4> mainCorners = mappedRectangle(cv::Matx33d::eye(), main.size());
    QStringList errors;
    double largest = 0;
    for (const QPointF& corner : mainCorners) {
        const QPointF scenePoint = mapped(truth.inv(), corner);
        const double error = distance(mapped(result.homography, scenePoint), corner);
        largest = std::max(largest, error);
        errors << QString::number(error, 'f', 2);
    }
    qInfo("%s: %s (%s), %d features main, %d alternate, %d of %d matches pass; errors at the main "
          "image's corners: %s px",
          qPrintable(name),
          result.status == RegistrationStatus::Registered ? "registered" : "unregistered",
          qPrintable(result.reason), result.mainFeatures, result.alternateFeatures, result.passing,
          result.matches, qPrintable(errors.join(QStringLiteral(", "))));

    if (result.status == RegistrationStatus::Registered) {
        QCOMPARE(alternate.size(), main.size());
        // The whole footprint inside the main image is there, a turned photo included.
        const cv::Mat inside =
            innerFootprint(mappedRectangle(truth, alternateSize), main.size(), 12);
        QVERIFY(blackPixels(toMat(alternate), inside) < cv::countNonZero(inside) / 1000 + 1);

        // Inside the footprint the photos differ no more than under the true homography.
        const cv::Mat mainPixels = toMat(main);
        cv::Mat byTruth;
        cv::warpPerspective(toMat(photo), byTruth, cv::Mat(truth), mainPixels.size());
        const double difference = meanAbsoluteDifference(toMat(alternate), mainPixels, inside);
        const double truthDifference = meanAbsoluteDifference(byTruth, mainPixels, inside);
        qInfo("mean absolute difference %.3f, under the true homography %.3f", difference,
              truthDifference);
        QVERIFY(difference <= truthDifference * 1.01);
    }
    if (bound > 0) {
        QCOMPARE(result.status, RegistrationStatus::Registered);
        QVERIFY2(largest <= bound, qPrintable(errors.join(QStringLiteral(", "))));
    }
}

void TestRegistration::unrelatedPhotosStayUnregistered_data()
{
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("alternate");
    QTest::newRow("porch and whiteboard") << "median/IMG-3398.JPG"
                                          << "homography/WhiteBoardA.jpg";
    QTest::newRow("painting and city") << "homography/adamA.png"
                                       << "homography/cityA.png";
    QTest::newRow("street and porch") << "night/in1.jpg"
                                      << "median/IMG-3399.JPG";
}

// Photos of different scenes find a homography among chance matches; it must not be taken for
// an alignment.
void TestRegistration::unrelatedPhotosStayUnregistered()
{
    QFETCH(QString, main);
    QFETCH(QString, alternate);
    if (!QFileInfo::exists(testDataFile(main)) || !QFileInfo::exists(testDataFile(alternate)))
        QSKIP("test photos not found; the shared data folder is optional");
    QImage photo = readPhoto(alternate);
    const QImage original = photo;
    FeatureCache cache;
    const RegistrationResult result = registerAlternate(readPhoto(main), cache, photo);
    QCOMPARE(result.status, RegistrationStatus::Unregistered);
    QVERIFY(!result.reason.isEmpty());
    QCOMPARE(photo, original);
}

QTEST_GUILESS_MAIN(TestRegistration)
#include "test_registration.moc"
