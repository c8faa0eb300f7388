#include "core/removal/seamblend.h"

#include "cvimages.h"
#include "testdata.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

// A patch copied from a donor whose tones differ must come out close to the clean scene, meet its
// surroundings without a step, ignore border pixels that belong to an object the patch did not
// cover, and never touch a pixel outside the patch.
class TestSeamBlend : public QObject
{
    Q_OBJECT

private slots:
    void blendsIntoSurroundings_data();
    void blendsIntoSurroundings();
    void followsADifferentlyLitSurface();
    void writesNothing_data();
    void writesNothing();
    void blendsRealPhoto_data();
    void blendsRealPhoto();
};

namespace {

// How the donor's tones differ from the scene: per-channel gain and offset (blue, green, red), a
// brightness ramp from left to right, and a gamma.
struct Tone
{
    double gain[3];
    double offset[3];
    double ramp;
    double gamma;
};

const Tone Mild{{0.93, 1.06, 0.96}, {24, -20, 14}, 20, 1.0};
const Tone Strong{{0.88, 1.1, 0.92}, {-20, 12, 25}, 30, 1.15};

uchar level(double value)
{
    return uchar(std::clamp(std::lround(value), 0L, 255L));
}

// The donor: the scene in other tones; alpha 0 (and a wrong colour, as a warp's black edge would
// not be) outside footprint.
QImage tonedDonor(const QImage& scene, const Tone& tone, const QRect& footprint)
{
    QImage donor = scene.convertToFormat(QImage::Format_ARGB32);
    const double ramp = tone.ramp / std::max(1, donor.width() - 1);
    for (int y = 0; y < donor.height(); ++y) {
        uchar* p = donor.scanLine(y);
        for (int x = 0; x < donor.width(); ++x, p += 4) {
            if (!footprint.contains(x, y)) {
                p[0] = level(p[0] - 60.0);
                p[1] = level(p[1] - 60.0);
                p[2] = level(p[2] - 60.0);
                p[3] = 0;
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const double toned = 255.0 * std::pow(p[c] / 255.0, tone.gamma);
                p[c] = level(tone.gain[c] * toned + tone.offset[c] + ramp * x - tone.ramp / 2);
            }
        }
    }
    return donor;
}

// The scene: blurred noise in the middle range of levels, so that the donor's tones do not clip.
QImage textured(int width, int height, unsigned seed)
{
    QImage scene = testsupport::textureScene(width, height, seed);
    for (int y = 0; y < height; ++y) {
        uchar* p = scene.scanLine(y);
        for (int x = 0; x < 4 * width; ++x)
            p[x] = x % 4 == 3 ? 255 : uchar(40 + p[x] * 7 / 10);
    }
    return scene;
}

// A white shape on black, of the image's size, as Format_Grayscale8 (0 or 255).
template <typename Paint> QImage shapeMask(const QSize& size, Paint paint)
{
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    paint(painter);
    painter.end();
    return canvas.convertToFormat(QImage::Format_Grayscale8);
}

QImage disc(const QSize& size, const QPoint& centre, int radius)
{
    return shapeMask(size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(centre, radius, radius);
    });
}

QImage stroke(const QSize& size, int width)
{
    return shapeMask(size, [&](QPainter& p) {
        QPainterPath path(QPointF(30, 40));
        path.cubicTo(QPointF(150, 10), QPointF(120, 230), QPointF(290, 190));
        p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    });
}

// The replaced pixels as blendReplacement takes them: the mask cut to its bounding box grown by
// three pixels (reaching out of the image when the shape touches its edge), where the donor
// covers the pixel. Returns the cut's top-left in topLeft.
QImage replacedCut(const QImage& mask, const QImage& donor, QPoint& topLeft)
{
    QRect box;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            if (mask.constScanLine(y)[x] && qAlpha(donor.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    box.adjust(-3, -3, 3, 3);
    topLeft = box.topLeft();
    QImage cut(box.size(), QImage::Format_Grayscale8);
    cut.fill(0);
    for (int y = 0; y < cut.height(); ++y)
        for (int x = 0; x < cut.width(); ++x) {
            const QPoint p = topLeft + QPoint(x, y);
            if (mask.rect().contains(p) && mask.constScanLine(p.y())[p.x()]
                && qAlpha(donor.pixel(p)))
                cut.scanLine(y)[x] = 255;
        }
    return cut;
}

// The copy a tool makes before blending: donor pixels into image where replaced is set.
void pasteDonor(QImage& image, const QImage& donor, const QImage& replaced, const QPoint& topLeft)
{
    for (int y = 0; y < replaced.height(); ++y)
        for (int x = 0; x < replaced.width(); ++x)
            if (replaced.constScanLine(y)[x]) {
                const QPoint p = topLeft + QPoint(x, y);
                image.setPixel(p, donor.pixel(p) | 0xff000000u);
            }
}

// The replaced pixels in image coordinates, 1 or 0, and each one's distance to the nearest pixel
// that is not replaced.
struct PatchGeometry
{
    cv::Mat inside;
    cv::Mat depth;
};

PatchGeometry geometry(const QSize& size, const QImage& replaced, const QPoint& topLeft)
{
    PatchGeometry g;
    g.inside = cv::Mat::zeros(size.height(), size.width(), CV_8UC1);
    for (int y = 0; y < replaced.height(); ++y)
        for (int x = 0; x < replaced.width(); ++x) {
            const QPoint p = topLeft + QPoint(x, y);
            if (replaced.constScanLine(y)[x] && QRect(QPoint(), size).contains(p))
                g.inside.at<uchar>(p.y(), p.x()) = 1;
        }
    cv::Mat padded;
    // Pixels beyond the image's edge count as not replaced, as for the blend.
    cv::copyMakeBorder(g.inside, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
    cv::distanceTransform(padded, g.depth, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    g.depth = g.depth(cv::Rect(1, 1, size.width(), size.height())).clone();
    return g;
}

// Mean absolute difference over the colour channels of the replaced pixels at a depth within
// [nearest, farthest] and inside within; 0 when there are none.
double patchError(const QImage& a, const QImage& b, const PatchGeometry& g, float nearest,
                  float farthest, const QRect& within = QRect(-100000, -100000, 200000, 200000))
{
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const float d = g.depth.at<float>(y, x);
            if (!g.inside.at<uchar>(y, x) || d < nearest || d > farthest || !within.contains(x, y))
                continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                + std::abs(qBlue(p) - qBlue(q));
            count += 3;
        }
    return count ? sum / double(count) : 0.0;
}

// The largest change of the correction (blended minus raw copy) between neighbouring replaced
// pixels at least minDepth inside the patch: a pyramid's blocks would show as steps here.
int largestCorrectionStep(const QImage& blended, const QImage& raw, const PatchGeometry& g,
                          float minDepth)
{
    const auto correction = [&](int x, int y, int shift) {
        return int((blended.pixel(x, y) >> shift) & 255) - int((raw.pixel(x, y) >> shift) & 255);
    };
    int largest = 0;
    for (int y = 0; y + 1 < blended.height(); ++y)
        for (int x = 0; x + 1 < blended.width(); ++x) {
            if (g.depth.at<float>(y, x) < minDepth || g.depth.at<float>(y, x + 1) < minDepth
                || g.depth.at<float>(y + 1, x) < minDepth)
                continue;
            for (int shift = 0; shift <= 16; shift += 8) {
                const int c = correction(x, y, shift);
                largest = std::max({largest, std::abs(correction(x + 1, y, shift) - c),
                                    std::abs(correction(x, y + 1, shift) - c)});
            }
        }
    return largest;
}

// Every pixel that is not replaced is byte for byte what it was.
bool outsideUnchanged(const QImage& before, const QImage& after, const PatchGeometry& g)
{
    for (int y = 0; y < before.height(); ++y) {
        const auto* b = reinterpret_cast<const quint32*>(before.constScanLine(y));
        const auto* a = reinterpret_cast<const quint32*>(after.constScanLine(y));
        for (int x = 0; x < before.width(); ++x)
            if (!g.inside.at<uchar>(y, x) && a[x] != b[x])
                return false;
    }
    return true;
}

QRect boundingRect(const PatchGeometry& g)
{
    const cv::Rect r = cv::boundingRect(g.inside);
    return r.empty() ? QRect() : QRect(r.x, r.y, r.width, r.height);
}

// Copies the donor into image through mask, blends, and checks the patch against the clean scene:
// close to it inside and along the border, smooth, and nothing written outside. g gets the patch.
void checkBlend(const QImage& clean, QImage& image, const QImage& donor, const QImage& mask,
                double maxError, PatchGeometry& g)
{
    QPoint topLeft;
    const QImage replaced = replacedCut(mask, donor, topLeft);
    pasteDonor(image, donor, replaced, topLeft);
    const QImage raw = image.copy();
    g = geometry(image.size(), replaced, topLeft);

    const QRect written = blendReplacement(image, donor, replaced, topLeft);

    QCOMPARE(written, boundingRect(g));
    QVERIFY2(outsideUnchanged(raw, image, g), "a pixel outside the patch changed");
    const double rawError = patchError(raw, clean, g, 0, 1e9);
    const double blendedError = patchError(image, clean, g, 0, 1e9);
    const double band = patchError(image, clean, g, 0, 2.5);
    const double rawBand = patchError(raw, clean, g, 0, 2.5);
    qInfo("mean error in the patch: raw copy %.2f, blended %.2f; along the border: raw %.2f, "
          "blended %.2f",
          rawError, blendedError, rawBand, band);
    QVERIFY2(rawError > 2 * maxError, "the donor's tones should differ visibly");
    QVERIFY2(
        blendedError <= maxError,
        qPrintable(QStringLiteral("blended %1 against raw %2").arg(blendedError).arg(rawError)));
    QVERIFY2(band <= maxError,
             qPrintable(QStringLiteral("border band %1 against raw %2").arg(band).arg(rawBand)));
    const int step = largestCorrectionStep(image, raw, g, 4);
    QVERIFY2(step <= 3, qPrintable(QStringLiteral("correction steps by %1 levels").arg(step)));
}

const QSize SceneSize(320, 240);
const QRect Everywhere(-1, -1, 1000, 1000);

} // namespace

Q_DECLARE_METATYPE(Tone)

void TestSeamBlend::blendsIntoSurroundings_data()
{
    QTest::addColumn<QImage>("mask");
    QTest::addColumn<Tone>("tone");
    QTest::addColumn<QRect>("footprint");
    // A bright object in the image across the patch's border, which the patch only half covers.
    QTest::addColumn<QRect>("object");
    QTest::addColumn<double>("maxError");

    QTest::newRow("disc") << disc(SceneSize, {160, 120}, 50) << Mild << Everywhere << QRect()
                          << 3.0;
    QTest::newRow("large disc, strong tones")
        << disc(SceneSize, {160, 120}, 105) << Strong << Everywhere << QRect() << 4.0;
    QTest::newRow("30-pixel stroke")
        << stroke(SceneSize, 30) << Strong << Everywhere << QRect() << 4.0;
    QTest::newRow("3-pixel stroke") << stroke(SceneSize, 3) << Mild << Everywhere << QRect() << 3.0;
    QTest::newRow("single row") << shapeMask(
        SceneSize, [](QPainter& p) { p.fillRect(QRect(40, 100, 200, 1), Qt::white); })
                                << Mild << Everywhere << QRect() << 3.0;
    QTest::newRow("object across the border")
        << disc(SceneSize, {160, 120}, 50) << Mild << Everywhere << QRect(190, 60, 50, 50) << 3.0;
    QTest::newRow("object across a stroke")
        << stroke(SceneSize, 30) << Mild << Everywhere << QRect(105, 85, 40, 30) << 3.0;
    // Only the two arcs left and right lie inside the footprint: the long straight edges border
    // pixels whose donor is outside it, which would steer the whole patch if they were used.
    QTest::newRow("footprint's edge along most of the border")
        << disc(SceneSize, {160, 120}, 60) << Mild << QRect(0, 100, 320, 40) << QRect() << 3.0;
    QTest::newRow("touching the image's corner")
        << disc(SceneSize, {5, 230}, 70) << Strong << Everywhere << QRect() << 4.0;
    QTest::newRow("whole width") << shapeMask(
        SceneSize, [](QPainter& p) { p.fillRect(QRect(0, 90, 320, 60), Qt::white); })
                                 << Mild << Everywhere << QRect() << 3.0;
}

void TestSeamBlend::blendsIntoSurroundings()
{
    QFETCH(QImage, mask);
    QFETCH(Tone, tone);
    QFETCH(QRect, footprint);
    QFETCH(QRect, object);
    QFETCH(double, maxError);

    const QImage clean = textured(SceneSize.width(), SceneSize.height(), 5);
    const QImage donor = tonedDonor(clean, tone, footprint);
    QImage image = clean;
    if (!object.isEmpty()) {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(250, 240, 90));
        painter.drawEllipse(object);
    }
    PatchGeometry g;
    checkBlend(clean, image, donor, mask, maxError, g);
    if (QTest::currentTestFailed() || object.isEmpty())
        return;
    const double nearObject =
        patchError(image, clean, g, 0, 1e9, object.adjusted(-10, -10, 10, 10));
    QVERIFY2(nearObject <= maxError,
             qPrintable(QStringLiteral("next to the object %1").arg(nearObject)));
}

// A pillar in the sun in one photo and in shade in the other: the donor is lighter over the left
// part of the scene, which the patch crosses. The patch meets the photo along its whole border, the
// pillar's part too, where a correction steered by the rest of the border alone left a step.
void TestSeamBlend::followsADifferentlyLitSurface()
{
    const QImage clean = textured(SceneSize.width(), SceneSize.height(), 5);
    QImage donor = tonedDonor(clean, Mild, Everywhere);
    for (int y = 0; y < donor.height(); ++y) {
        uchar* p = donor.scanLine(y);
        for (int x = 0; x < 140; ++x)
            for (int c = 0; c < 3; ++c)
                p[4 * x + c] = level(p[4 * x + c] + 30.0);
    }
    QImage image = clean;
    QPoint topLeft;
    const QImage replaced = replacedCut(disc(SceneSize, {160, 120}, 60), donor, topLeft);
    pasteDonor(image, donor, replaced, topLeft);
    const QImage raw = image.copy();
    const PatchGeometry g = geometry(image.size(), replaced, topLeft);

    blendReplacement(image, donor, replaced, topLeft);

    QVERIFY(outsideUnchanged(raw, image, g));
    const double band = patchError(image, clean, g, 0, 2.5);
    const double inside = patchError(image, clean, g, 0, 1e9);
    qInfo("mean error along the border: raw %.2f, blended %.2f; in the patch: raw %.2f, blended "
          "%.2f",
          patchError(raw, clean, g, 0, 2.5), band, patchError(raw, clean, g, 0, 1e9), inside);
    QVERIFY2(band <= 4.0, qPrintable(QStringLiteral("border band %1").arg(band)));
    QVERIFY2(band <= inside, qPrintable(QStringLiteral("%1 against %2").arg(band).arg(inside)));
}

void TestSeamBlend::writesNothing_data()
{
    QTest::addColumn<QImage>("replaced");
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<QRect>("footprint");

    QImage empty(40, 30, QImage::Format_Grayscale8);
    empty.fill(0);
    QImage full(SceneSize, QImage::Format_Grayscale8);
    full.fill(255);
    QImage square(20, 20, QImage::Format_Grayscale8);
    square.fill(255);
    QTest::newRow("nothing replaced") << empty << QPoint(10, 10) << Everywhere;
    QTest::newRow("null mask") << QImage() << QPoint(0, 0) << Everywhere;
    QTest::newRow("outside the image") << square << QPoint(-40, 300) << Everywhere;
    QTest::newRow("whole image: no border") << full << QPoint(0, 0) << Everywhere;
    QTest::newRow("border all outside the footprint")
        << square << QPoint(100, 100) << QRect(100, 100, 20, 20);
}

void TestSeamBlend::writesNothing()
{
    QFETCH(QImage, replaced);
    QFETCH(QPoint, topLeft);
    QFETCH(QRect, footprint);

    const QImage clean = textured(SceneSize.width(), SceneSize.height(), 9);
    const QImage donor = tonedDonor(clean, Strong, footprint);
    QImage image = clean.copy();
    QCOMPARE(blendReplacement(image, donor, replaced, topLeft), QRect());
    QCOMPARE(image, clean);
}

void TestSeamBlend::blendsRealPhoto_data()
{
    QTest::addColumn<bool>("isStroke");
    QTest::newRow("disc") << false;
    QTest::newRow("30-pixel stroke") << true;
}

// Two views cut from one photo: the scene, and another region of it pasted in as a moving object.
// The donor is the scene in other tones (per-channel gain, gamma, a brightness ramp); the copy
// over the object is blended and compared with the scene.
void TestSeamBlend::blendsRealPhoto()
{
    QFETCH(bool, isStroke);
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const QImage photo(testDataFile(QStringLiteral("median/IMG-3398.JPG")));
    QVERIFY(!photo.isNull());
    const QImage full = photo.convertToFormat(QImage::Format_RGB32);
    const QRect view(full.width() / 3, full.height() / 3, SceneSize.width(), SceneSize.height());
    const QImage clean = full.copy(view);
    const QImage other = full.copy(view.translated(SceneSize.width() + 40, 0));

    const QImage mask = isStroke ? stroke(SceneSize, 30) : disc(SceneSize, {160, 120}, 60);
    QImage image = clean.copy();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (mask.constScanLine(y)[x])
                image.setPixel(x, y, other.pixel(x, y));
    PatchGeometry g;
    checkBlend(clean, image, tonedDonor(clean, Strong, Everywhere), mask, 4.0, g);
}

QTEST_GUILESS_MAIN(TestSeamBlend)
#include "test_seamblend.moc"
