/*
 * Builds two views of one photo, puts a foreign object into the main one and checks that pixels
 * from the other view can fill the spot. initTestCase makes the images once; removesPastedObject
 * then runs per data row, registering the alternate again and working on copies, so the rows do
 * not affect each other. The clean image serves solely as the reference that errors are measured
 * against, and reaches none of the functions under test.
 */
#include "core/cvimage.h"
#include "core/registration/registration.h"
#include "core/registration/tonematch.h"
#include "core/removal/donorpixels.h"
#include "core/removal/seamblend.h"
#include "testdata.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <cmath>

// An object removed as the tools remove it, on a case cut from a real photo: a clean main photo
// and an alternate seen through a mild homography with other tones (per-channel gain, gamma, light
// that changes across the frame, noise, JPEG), an object pasted into the main photo, then the
// alternate registered and its pixels copied under a mask, tone-matched and blended or exact.
class TestRemoval : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void removesPastedObject_data();
    void removesPastedObject();

private:
    QImage m_clean, m_main, m_alternate;
};

namespace {

// The photo is scaled to 1600 x 1200 before the cut, so a 1400 x 1040 frame at (100, 80) leaves
// 100 pixels at the left and right and 80 above and below. The alternate's warp can reach into
// that margin for real pixels before it has to repeat the border.
const QSize frameSize(1400, 1040);
const QPoint frameOrigin(100, 80);
const QRect objectRect(760, 430, 220, 260);
const int maskMargin = 12;
// Must stay below maskMargin: the band is the outer 6 pixels of the mask, all of them beyond the
// object, whose edge starts 12 pixels in.
const int bandWidth = 6;

// The alternate: the photo through a homography close to the frame's own crop, with other tones,
// stored as a camera stores it.
QImage alternateOf(QImage photo)
{
    const double angle = 0.8 * CV_PI / 180.0, scale = 1.01;
    // The offsets +12 and -9 shift the alternate against the main photo: the main frame's origin
    // (100, 80) lands on (12, -9) before the turn, so registration has a real displacement to
    // find.
    const cv::Matx33d crop(1, 0, -frameOrigin.x() + 12, 0, 1, -frameOrigin.y() - 9, 0, 0, 1);
    const cv::Point2d centre(frameSize.width() / 2.0, frameSize.height() / 2.0);
    const cv::Mat rotation = cv::getRotationMatrix2D(centre, angle * 180.0 / CV_PI, scale);
    cv::Matx33d turn = cv::Matx33d::eye();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            turn(r, c) = rotation.at<double>(r, c);
    const cv::Matx33d perspective(1, 0, 0, 0, 1, 0, 1e-5, -6e-6, 1);
    QImage warped(frameSize, QImage::Format_RGB32);
    cv::Mat target = cvWritableView(warped);
    // The product acts from right to left: crop, turn, perspective. target must already have the
    // size and type of the output, or OpenCV would allocate a new buffer and warped would stay
    // unfilled.
    cv::warpPerspective(cvView(photo), target, cv::Mat(perspective * turn * crop), target.size(),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    QRandomGenerator random(5);
    const double gain[3] = {0.85, 1.0, 1.12}; // blue, green, red
    for (int y = 0; y < warped.height(); ++y) {
        uchar* line = warped.scanLine(y);
        for (int x = 0; x < warped.width(); ++x) {
            const double light = 1.0 + 0.15 * (double(x) / warped.width() - 0.5)
                - 0.08 * (double(y) / warped.height() - 0.5);
            for (int c = 0; c < 3; ++c) {
                // A green level of 128 gives 255 * (128 / 255)^1.1, about 119.5; with blue's gain
                // the same level gives about 101.6 and with red's 133.8, before light and noise.
                const double level =
                    255.0 * std::pow(line[4 * x + c] / 255.0, 1.1) * gain[c] * light
                    + random.generateDouble() * 6.0 - 3.0;
                // Red's gain can push a bright level past 255 (255 * 1.12 is 285.6), which would
                // wrap round in a uchar without the clamp.
                line[4 * x + c] = uchar(std::clamp(int(std::lround(level)), 0, 255));
            }
            line[4 * x + 3] = 255;
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    warped.save(&buffer, "JPG", 90);
    return QImage::fromData(bytes, "JPG").convertToFormat(QImage::Format_RGB32);
}

double meanError(const QImage& a, const QImage& b, const QImage& select)
{
    double total = 0;
    qint64 count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        const uchar* s = select.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            if (s[x]) {
                for (int c = 0; c < 3; ++c)
                    total += std::abs(int(p[4 * x + c]) - int(q[4 * x + c]));
                count += 3;
            }
    }
    return count ? total / double(count) : 0.0;
}

} // namespace

void TestRemoval::initTestCase()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    QImageReader reader(testDataFile(QStringLiteral("median/IMG-3398.JPG")));
    reader.setAutoTransform(true);
    const QImage photo = reader.read()
                             .convertToFormat(QImage::Format_RGB32)
                             .scaled(1600, 1200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_clean = photo.copy(QRect(frameOrigin, frameSize));
    m_alternate = alternateOf(photo);
    // The object: a piece of the statue, pasted with a hard edge where the scene shows the lawn
    // and the deck.
    m_main = m_clean.copy();
    // The source spot lies at (250, 150) of the photo and the paste at (860, 510), so the two do
    // not overlap. At 32 bits a pixel a row has no padding: bytesPerLine() is 4 * 220 = 880,
    // exactly the object's width.
    const QImage object = photo.copy(QRect(QPoint(250, 150), objectRect.size()));
    for (int y = 0; y < objectRect.height(); ++y)
        std::memcpy(m_main.scanLine(objectRect.top() + y) + 4 * objectRect.left(),
                    object.constScanLine(y), size_t(object.bytesPerLine()));
}

void TestRemoval::removesPastedObject_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("tone-matched and blended") << false;
    QTest::newRow("exact pixels") << true;
}

void TestRemoval::removesPastedObject()
{
    QFETCH(bool, exact);
    FeatureCache cache;
    QImage warped = m_alternate;
    const RegistrationResult registration = registerAlternate(m_main, cache, warped);
    QVERIFY(registration.status == RegistrationStatus::Registered);
    const QImage donor = exact ? warped : toneMatched(m_main, warped);
    const QPolygon area =
        donorArea(QVector<QPointF>(registration.corners.begin(), registration.corners.end()));

    const QRect marked = objectRect.adjusted(-maskMargin, -maskMargin, maskMargin, maskMargin);
    QImage mask(m_main.size(), QImage::Format_ARGB32);
    mask.fill(0);
    for (int y = marked.top(); y <= marked.bottom(); ++y)
        std::fill_n(reinterpret_cast<QRgb*>(mask.scanLine(y)) + marked.left(), marked.width(),
                    0xFFFF0000u);
    QImage result = m_main.copy();
    // The copy comes before the blend, and replacedPixels gets the same mask, rectangle and
    // footprint as the copy, so both calls describe the same pixels.
    copyDonorPixels(result, donor, mask, marked, area);
    if (!exact)
        blendReplacement(result, donor, replacedPixels(donor, mask, marked, area),
                         marked.topLeft());

    QImage inside(m_main.size(), QImage::Format_Grayscale8), band = inside, outside = inside;
    for (int y = 0; y < m_main.height(); ++y)
        for (int x = 0; x < m_main.width(); ++x) {
            const bool in = marked.contains(x, y);
            const bool edge =
                in && !marked.adjusted(bandWidth, bandWidth, -bandWidth, -bandWidth).contains(x, y);
            inside.scanLine(y)[x] = in ? 255 : 0;
            band.scanLine(y)[x] = edge ? 255 : 0;
            outside.scanLine(y)[x] = in ? 0 : 255;
        }
    const double insideError = meanError(result, m_clean, inside);
    const double bandError = meanError(result, m_clean, band);
    qInfo("%s: mean error per channel against the clean photo under the mask %.2f, in its "
          "border band %.2f",
          QTest::currentDataTag(), insideError, bandError);
    // Nothing outside the mask changes.
    QCOMPARE(meanError(result, m_main, outside), 0.0);
    // The exact row has to miss by a clear margin: it shows that the tones do differ, without
    // which the bounds of the matched row would prove little.
    if (exact) {
        QVERIFY(insideError > 10.0);
    } else {
        QVERIFY(insideError < 4.0);
        QVERIFY(bandError < 4.0);
    }
}

QTEST_GUILESS_MAIN(TestRemoval)
#include "test_removal.moc"
