// The fill from the surroundings on scenes written here (an edge, bricks, noise) and, when the
// shared data folder is present, on real photos with holes cut where the true pixels are known.

#include "cvimages.h"
#include "testdata.h"

#include "core/removal/surroundfill.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <opencv2/photo.hpp>

#include <cmath>

namespace {

constexpr int Dark = 60, Bright = 190;

// A grey picture with a little deterministic grain, so that patches have something to match.
QImage grainy(int width, int height, const std::function<int(int x, int y)>& level)
{
    QRandomGenerator random(11);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int v = qBound(0, level(x, y) + int(random.bounded(13)) - 6, 255);
            row[x] = qRgb(v, v, v);
        }
    }
    return image;
}

QImage rectMask(const QSize& size, const QRect& hole)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter(&mask).fillRect(hole, Qt::white);
    return mask;
}

QImage ellipseMask(const QSize& size, const QRect& hole)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(hole);
    return mask;
}

// A hole in a real photo: an ellipse filling hole, or the person of the object mask
// shapeOf that lies inside hole, grown by four pixels.
QImage realHole(const QSize& size, const QRect& hole, const QString& shapeOf)
{
    if (shapeOf.isEmpty())
        return ellipseMask(size, hole);
    const QImage objects = QImage(testDataFile(shapeOf)).convertToFormat(QImage::Format_Grayscale8);
    const cv::Rect inner(hole.x() + 4, hole.y() + 4, hole.width() - 8, hole.height() - 8);
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    cv::Mat marked = cvWritableView(mask);
    marked(inner).setTo(255, cvView(objects)(inner) > 0);
    cv::dilate(marked, marked, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9)));
    return mask;
}

// The pixels that mask does not mark and that differ between a and b.
int changedOutside(const QImage& a, const QImage& b, const QImage& mask)
{
    int count = 0;
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* marked = mask.constScanLine(y);
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < mask.width(); ++x)
            count += !marked[x] && p[x] != q[x];
    }
    return count;
}

// Mean absolute grey difference of image at p and at p + shift over the marked pixels.
double shiftedDifference(const QImage& image, const QImage& mask, const QPoint& shift)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            const QPoint q = QPoint(x, y) + shift;
            if (!mask.constScanLine(y)[x] || !image.rect().contains(q))
                continue;
            sum += std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(q)));
            ++count;
        }
    return count ? sum / count : 0;
}

// The mean squared Sobel gradient of image's grey levels where where is non-zero.
double gradientEnergy(const cv::Mat& grey, const cv::Mat& where)
{
    cv::Mat gx, gy;
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    const cv::Mat energy = gx.mul(gx) + gy.mul(gy);
    return cv::mean(energy, where)[0];
}

// The gradient energy inside the hole (two pixels in from its edge) over that of a ring 12 pixels
// wide around it: about 1 when the fill has the surroundings' detail, about 0.3 for a blur.
double energyRatio(const QImage& image, const QImage& mask)
{
    cv::Mat grey;
    cv::cvtColor(cvView(image), grey, cv::COLOR_BGRA2GRAY);
    const cv::Mat hole = cvView(mask) > 0;
    cv::Mat inside, ring;
    cv::erode(hole, inside, cv::Mat(), cv::Point(-1, -1), 2);
    cv::dilate(hole, ring, cv::Mat(), cv::Point(-1, -1), 12);
    ring &= ~hole;
    return gradientEnergy(grey, inside) / gradientEnergy(grey, ring);
}

// The root mean squared colour error of image against truth over the marked pixels.
double rmsError(const cv::Mat& image, const cv::Mat& truth, const QImage& mask)
{
    const cv::Mat hole = cvView(mask) > 0;
    return cv::norm(image, truth, cv::NORM_L2, hole)
        / std::sqrt(double(image.channels()) * cv::countNonZero(hole));
}

} // namespace

class TestSurroundFill : public QObject
{
    Q_OBJECT

private slots:
    void continuesAStraightEdge_data();
    void continuesAStraightEdge();
    void keepsTheBricksPeriod();
    void fillsAtThePhotosBorder_data();
    void fillsAtThePhotosBorder();
    void answersForAHoleCoveringMostOfThePhoto_data();
    void answersForAHoleCoveringMostOfThePhoto();
    void cancelledLeavesThePhoto_data();
    void cancelledLeavesThePhoto();
    void measuresOnRealPhotos_data();
    void measuresOnRealPhotos();
};

void TestSurroundFill::continuesAStraightEdge_data()
{
    QTest::addColumn<double>("slope");
    QTest::newRow("level") << 0.0;
    QTest::newRow("rising gently") << -0.3;
    QTest::newRow("falling at 45 degrees") << 1.0;
}

// A dark half above a line, a bright half below; the hole sits on the line. In every column of
// the hole the edge must be where the line runs, no step and no bend.
void TestSurroundFill::continuesAStraightEdge()
{
    QFETCH(double, slope);
    const int size = 240;
    const double cx = size / 2.0, cy = size / 2.0;
    const auto lineAt = [&](double x) { return cy + slope * (x - cx); };
    QImage image = grainy(size, size, [&](int x, int y) { return y < lineAt(x) ? Dark : Bright; });
    const QImage original = image;
    const QRect hole(100, 100, 40, 40);
    const QImage mask = rectMask(image.size(), hole);

    const SurroundFill fill = fillFromSurroundings(image, mask);
    QVERIFY2(fill.filled, qPrintable(fill.reason));
    QCOMPARE(fill.filledPixels, qint64(40 * 40));
    QCOMPARE(changedOutside(image, original, mask), 0);
    double worst = 0;
    for (int x = hole.left(); x <= hole.right(); ++x) {
        int dark = 0;
        for (int y = 0; y < size; ++y)
            dark += qGray(image.pixel(x, y)) < (Dark + Bright) / 2;
        worst = std::max(worst, std::abs(dark - lineAt(x + 0.5)));
    }
    QVERIFY2(worst <= 2.5, qPrintable(QStringLiteral("the edge strays %1 pixels").arg(worst)));
}

// Bricks 24 x 10 with mortar 2 wide, each course shifted by half a brick: a fill that copies
// whole bricks keeps the period of 26 pixels along a course and of 24 across two.
void TestSurroundFill::keepsTheBricksPeriod()
{
    const auto brick = [](int x, int y) {
        const int course = y / 12;
        const int along = (x + (course % 2) * 13) % 26;
        return (y % 12 < 2 || along < 2)
            ? 200
            : 110 + (course * 37 + (x + (course % 2) * 13) / 26 * 53) % 40;
    };
    QImage image = grainy(260, 240, brick);
    const QImage original = image;
    const QImage mask = ellipseMask(image.size(), QRect(95, 85, 70, 60));

    const SurroundFill fill = fillFromSurroundings(image, mask);
    QVERIFY2(fill.filled, qPrintable(fill.reason));
    QCOMPARE(changedOutside(image, original, mask), 0);
    // Mortar against mortar and brick against brick: one period on, the grey level repeats up
    // to the bricks' own shades; half a period on it does not.
    const double period = shiftedDifference(image, mask, QPoint(0, 24));
    const double half = shiftedDifference(image, mask, QPoint(13, 6));
    qInfo("bricks: %.1f grey levels one period on, %.1f half a period on", period, half);
    QVERIFY2(period < half / 2, qPrintable(QStringLiteral("%1 vs %2").arg(period).arg(half)));
}

void TestSurroundFill::fillsAtThePhotosBorder_data()
{
    QTest::addColumn<QRect>("hole");
    QTest::newRow("left edge") << QRect(0, 80, 30, 40);
    QTest::newRow("top-left corner") << QRect(0, 0, 40, 35);
    QTest::newRow("bottom edge") << QRect(90, 170, 50, 30);
}

void TestSurroundFill::fillsAtThePhotosBorder()
{
    QFETCH(QRect, hole);
    QImage image = grainy(200, 200, [](int x, int y) { return 90 + (x / 10 + y / 10) % 2 * 60; });
    const QImage original = image;
    const QImage mask = rectMask(image.size(), hole);
    const SurroundFill fill = fillFromSurroundings(image, mask);
    QVERIFY2(fill.filled, qPrintable(fill.reason));
    QCOMPARE(fill.changed, hole);
    QCOMPARE(changedOutside(image, original, mask), 0);
    // The checks go on into the hole: each pixel is one of the two shades, not their mean.
    int between = 0;
    for (int y = hole.top(); y <= hole.bottom(); ++y)
        for (int x = hole.left(); x <= hole.right(); ++x)
            between += std::abs(qGray(image.pixel(x, y)) - 120) < 15;
    QVERIFY2(between < hole.width() * hole.height() / 10, qPrintable(QString::number(between)));
}

void TestSurroundFill::answersForAHoleCoveringMostOfThePhoto_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<bool>("fills");
    QTest::newRow("the whole photo") << 0 << false;
    QTest::newRow("all but a frame narrower than a patch") << 3 << false;
    QTest::newRow("all but a frame of 12 pixels") << 12 << true;
}

void TestSurroundFill::answersForAHoleCoveringMostOfThePhoto()
{
    QFETCH(int, frame);
    QFETCH(bool, fills);
    QImage image = grainy(80, 60, [](int x, int) { return 80 + x; });
    const QImage original = image;
    const QImage mask = rectMask(image.size(), image.rect().adjusted(frame, frame, -frame, -frame));
    const SurroundFill fill = fillFromSurroundings(image, mask);
    QCOMPARE(fill.filled, fills);
    QCOMPARE(changedOutside(image, original, mask), 0);
    if (!fills) {
        QVERIFY(fill.reason.contains(QStringLiteral("Too little")));
        QCOMPARE(image, original);
    }
}

void TestSurroundFill::cancelledLeavesThePhoto_data()
{
    QTest::addColumn<QRect>("hole");
    QTest::newRow("a hole filled at one scale") << QRect(120, 120, 50, 50);
    QTest::newRow("a hole filled coarse to fine") << QRect(60, 60, 180, 180);
}

void TestSurroundFill::cancelledLeavesThePhoto()
{
    QFETCH(QRect, hole);
    QImage image = grainy(300, 300, [](int x, int y) { return (x * y) % 200; });
    const QImage original = image;
    const std::atomic_bool cancelled{true};
    int reports = 0;
    const SurroundFill fill = fillFromSurroundings(
        image, rectMask(image.size(), hole), [&](int) { ++reports; }, &cancelled);
    QVERIFY(!fill.filled);
    QVERIFY(fill.reason.isEmpty());
    QCOMPARE(image, original);
}

void TestSurroundFill::measuresOnRealPhotos_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<QRect>("hole");
    // Empty for an elliptic hole filling the rectangle; else the photo whose person, inside the
    // rectangle, gives the hole its shape.
    QTest::addColumn<QString>("shapeOf");
    // Areas nothing moved in: the lawn, the hedge, the paving of the plaza, a building's wall.
    QTest::newRow("porch: lawn") << "median/IMG-3398.JPG" << QRect(1500, 1300, 150, 150)
                                 << QString();
    QTest::newRow("porch: hedge") << "median/IMG-3398.JPG" << QRect(1200, 300, 90, 90) << QString();
    QTest::newRow("street: paving")
        << "series/street/IMG_0213.jpg" << QRect(300, 2200, 160, 140) << QString();
    QTest::newRow("street: brick wall")
        << "series/street/IMG_0213.jpg" << QRect(1450, 300, 100, 140) << QString();
    // Where another photo of the series shows a person: a window and branches on brick, and a
    // patterned roof beside a stone wall. A fill that settles on the smoothest surface nearby
    // leaves a soft blob here.
    QTest::newRow("street: a walker's shape on brick")
        << "series/street/IMG_0216.jpg" << QRect(304, 541, 163, 102)
        << "series/street/objects/IMG_0217.png";
    QTest::newRow("street: a walker's shape on a roof")
        << "series/street/IMG_0215.jpg" << QRect(564, 75, 139, 88)
        << "series/street/objects/IMG_0216.png";
    // Striped paving with another walker a stride beside the hole, who must not be carried into it.
    QTest::newRow("street: a walker's shape beside another walker")
        << "series/street/IMG_0215.jpg" << QRect(177, 1855, 314, 631)
        << "series/street/objects/IMG_0214.png";
}

// The hole's true pixels are known, so the fill can be scored against them and against the
// diffusion fill OpenCV has, and its detail against the surroundings'.
void TestSurroundFill::measuresOnRealPhotos()
{
    QFETCH(QString, photo);
    QFETCH(QRect, hole);
    QFETCH(QString, shapeOf);
    if (!QFileInfo::exists(testDataFile(photo)))
        QSKIP(qPrintable(QStringLiteral("test photo %1 not found; the shared data folder is "
                                        "optional")
                             .arg(testDataFile(photo))));
    QImageReader reader(testDataFile(photo));
    reader.setAutoTransform(true);
    const QImage truth = reader.read().convertToFormat(QImage::Format_RGB32);
    QVERIFY(truth.rect().contains(hole));
    const QImage mask = realHole(truth.size(), hole, shapeOf);

    QImage filled = truth;
    const SurroundFill fill = fillFromSurroundings(filled, mask);
    QVERIFY2(fill.filled, qPrintable(fill.reason));
    QCOMPARE(changedOutside(filled, truth, mask), 0);

    const cv::Mat truthBgr = testsupport::toMat(truth);
    cv::Mat diffused;
    cv::inpaint(truthBgr, cvView(mask), diffused, 5, cv::INPAINT_TELEA);
    const double ratio = energyRatio(filled, mask);
    const double telea = energyRatio(testsupport::toImage(diffused), mask);
    const double error = rmsError(testsupport::toMat(filled), truthBgr, mask);
    const double teleaError = rmsError(diffused, truthBgr, mask);
    qInfo("%s: detail %.2f of the surroundings' (Telea %.2f), error %.1f (Telea %.1f), %.0f ms",
          QTest::currentDataTag(), ratio, telea, error, teleaError, fill.milliseconds);
    QVERIFY2(ratio > 0.6 && ratio < 1.6, qPrintable(QString::number(ratio)));
    QVERIFY2(error < 2 * teleaError, qPrintable(QString::number(error)));
}

QTEST_GUILESS_MAIN(TestSurroundFill)
#include "test_surroundfill.moc"
