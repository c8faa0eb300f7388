/*
 * Checks foregroundMap, which marks the pixels where two images differ enough, and
 * foregroundPolygons, which turns such differences into outlines. The map is compared with a
 * per-pixel rule on random images. The polygon tests paint rectangles into a copy of a plain main
 * image, pass both images on and compare the bounding boxes that come back. Between them they pin
 * the inclusive threshold, the removal of thin specks, the closing of narrow gaps, the smallest
 * size kept and a donor smaller than the main image.
 */
#include "core/removal/foregroundmap.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <opencv2/core.hpp>

// The foreground map and its polygons on small generated images.
class TestForegroundMap : public QObject
{
    Q_OBJECT

private slots:
    void mapMatchesPerPixelRule();
    void thresholdIsInclusive_data();
    void thresholdIsInclusive();
    void morphologyAndContours_data();
    void morphologyAndContours();
    void sizeLimit_data();
    void sizeLimit();
    void donorSmallerThanMain();
};

namespace {

// RGB32 has no alpha channel, so pixels of these images count as opaque, inside the footprint.
QImage filled(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Puts the corners one pixel outside the image, so that no pixel lies on an edge, where the fill
// rule takes some sides and leaves others. For 80 x 60 they run from (-1, -1) to (80, 60), as
// QPolygon adds the full width and height to the rectangle's origin.
QPolygon wholeArea(const QImage& image)
{
    return QPolygon(QRect(QPoint(-1, -1), image.size() + QSize(1, 1)));
}

} // namespace

void TestForegroundMap::mapMatchesPerPixelRule()
{
    QRandomGenerator random(3);
    QImage main(53, 41, QImage::Format_RGB32);
    // Narrower but taller than the main image, so the shared part is cut by the donor on the right
    // and by the main image at the bottom.
    QImage donor(47, 45, QImage::Format_ARGB32);
    for (int y = 0; y < main.height(); ++y)
        for (int x = 0; x < main.width(); ++x)
            main.setPixel(x, y, 0xff000000u | random.bounded(0x1000000u));
    for (int y = 0; y < donor.height(); ++y)
        for (int x = 0; x < donor.width(); ++x) {
            // Near the main pixel most of the time, so both sides of the threshold occur.
            const QRgb m = x < main.width() && y < main.height() ? main.pixel(x, y) : 0;
            // Offsets run from -20 to 20, so the squared distance lies between 0 and 1200, on both
            // sides of the threshold of 300 used below.
            const int dr = random.bounded(-20, 21);
            const int dg = random.bounded(-20, 21);
            const int db = random.bounded(-20, 21);
            // At least a quarter of the pixels get alpha 0. ARGB32 is not premultiplied, so the
            // colour stays exact under a low alpha, and the clamp keeps channels near 0 or 255
            // from wrapping.
            donor.setPixel(x, y,
                           qRgba(qBound(0, qRed(m) + dr, 255), qBound(0, qGreen(m) + dg, 255),
                                 qBound(0, qBlue(m) + db, 255),
                                 random.bounded(4) ? random.bounded(256) : 0));
        }
    // Its corners lie outside the main image or cut across it, so pixels of the shared part fall
    // on both sides of the area's edge.
    const QPolygon area({QPoint(-4, 3), QPoint(50, -2), QPoint(44, 49), QPoint(6, 30)});
    const int threshold = 300;

    const cv::Mat map = foregroundMap(main, donor, area, threshold);
    // Type and size come first because at<uchar> below reads the matrix without converting or
    // reporting a wrong type. The map has the main image's size, whatever the donor's.
    QCOMPARE(map.type(), CV_8UC1);
    QCOMPARE(map.rows, main.height());
    QCOMPARE(map.cols, main.width());
    for (int y = 0; y < main.height(); ++y)
        for (int x = 0; x < main.width(); ++x) {
            uchar expected = 0;
            // The bounds test must stay in front, as donor.pixel() is valid only inside the donor.
            // Pixels beyond it are expected to be 0.
            if (x < donor.width() && y < donor.height()
                && area.containsPoint(QPoint(x, y), Qt::OddEvenFill)) {
                const QRgb m = main.pixel(x, y);
                const QRgb d = donor.pixel(x, y);
                const int dr = qRed(m) - qRed(d);
                const int dg = qGreen(m) - qGreen(d);
                const int db = qBlue(m) - qBlue(d);
                // Alpha 0 is outside the footprint; any other alpha is not read.
                expected = qAlpha(d) != 0 && dr * dr + dg * dg + db * db >= threshold ? 255 : 0;
            }
            // OpenCV takes the row first, so y comes before x.
            QVERIFY2(map.at<uchar>(y, x) == expected,
                     qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
}

void TestForegroundMap::thresholdIsInclusive_data()
{
    QTest::addColumn<int>("control");
    // The offsets are subtracted from the main colour, so a negative one makes the donor brighter.
    // Squaring must make both directions count alike.
    QTest::addColumn<int>("dr");
    QTest::addColumn<int>("dg");
    QTest::addColumn<int>("db");
    QTest::addColumn<bool>("found");
    // The control's value times 10 is the threshold on the squared distance.
    QTest::newRow("1: d = 10") << 1 << 3 << 1 << 0 << true;
    // Just below the limit: 3 squared is 9, under 10. The other near misses are 43, 10, 7 with
    // 1849 + 100 + 49 = 1998 under 2000, and 7, 15, 5 with 49 + 225 + 25 = 299 under 300.
    QTest::newRow("1: d = 9") << 1 << 0 << -3 << 0 << false;
    QTest::newRow("1: d = 10, darker") << 1 << -1 << 0 << -3 << true;
    QTest::newRow("200: d = 2000") << 200 << 40 << 20 << 0 << true;
    QTest::newRow("200: d = 2000, darker") << 200 << 0 << -20 << -40 << true;
    QTest::newRow("200: d = 1998") << 200 << 43 << 10 << 7 << false;
    QTest::newRow("30: d = 300") << 30 << 10 << 10 << 10 << true;
    QTest::newRow("30: d = 299") << 30 << 7 << 15 << 5 << false;
    QTest::newRow("identical") << 1 << 0 << 0 << 0 << false;
}

void TestForegroundMap::thresholdIsInclusive()
{
    QFETCH(int, control);
    QFETCH(int, dr);
    QFETCH(int, dg);
    QFETCH(int, db);
    QFETCH(bool, found);

    const QImage main = filled(80, 60, qRgb(100, 120, 140));
    QImage donor = main.copy();
    // The painter is a temporary and ends with this statement, so the donor is no longer being
    // painted on when it is read.
    QPainter(&donor).fillRect(QRect(20, 15, 30, 20), QColor(100 - dr, 120 - dg, 140 - db));

    const QVector<QPolygon> polygons =
        foregroundPolygons(main, donor, wholeArea(main), 10 * control);
    // QPolygon::boundingRect counts its outermost points as covered, so vertices from x = 20 to 49
    // give the width of 30. The outline must therefore run through the region's own border pixels.
    QCOMPARE(polygons.size(), found ? 1 : 0);
    if (found)
        QCOMPARE(polygons.first().boundingRect(), QRect(20, 15, 30, 20));
}

void TestForegroundMap::morphologyAndContours_data()
{
    QTest::addColumn<QVector<QRect>>("changed");
    QTest::addColumn<QVector<QRect>>("unchanged");
    QTest::addColumn<QVector<QRect>>("expected");
    using Rects = QVector<QRect>;
    // The image used with these rows is 90 x 80, where the size limit is 0 in both directions, so
    // it is the morphology that has to remove the speck.
    QTest::newRow("one-pixel speck") << Rects{QRect(30, 30, 1, 1)} << Rects{} << Rects{};
    // Sixty pixels long and still dropped: thickness decides, not area.
    QTest::newRow("one-pixel line") << Rects{QRect(10, 30, 60, 1)} << Rects{} << Rects{};
    QTest::newRow("speck beside a blob") << Rects{QRect(10, 10, 20, 20), QRect(50, 50, 1, 1)}
                                         << Rects{} << Rects{QRect(10, 10, 20, 20)};
    // The blobs cover x = 10 to 29 and 31 to 50. Closing the single column between them leaves one
    // region of 41 columns.
    QTest::newRow("blobs one pixel apart") << Rects{QRect(10, 10, 20, 20), QRect(31, 10, 20, 20)}
                                           << Rects{} << Rects{QRect(10, 10, 41, 20)};
    // Here columns 30 to 32 lie between the blobs, too wide a gap to close, so they must stay two
    // regions.
    QTest::newRow("blobs three pixels apart")
        << Rects{QRect(10, 10, 20, 20), QRect(33, 10, 20, 20)} << Rects{}
        << Rects{QRect(10, 10, 20, 20), QRect(33, 10, 20, 20)};
    QTest::newRow("pinhole filled") << Rects{QRect(10, 10, 30, 30)} << Rects{QRect(20, 20, 1, 1)}
                                    << Rects{QRect(10, 10, 30, 30)};
    // Only the outer outline is wanted: the hole adds no polygon of its own, nor does the island
    // in the next row.
    QTest::newRow("region with a hole")
        << Rects{QRect(10, 10, 50, 50)} << Rects{QRect(20, 20, 30, 30)}
        << Rects{QRect(10, 10, 50, 50)};
    QTest::newRow("island in the hole")
        << Rects{QRect(10, 10, 50, 50), QRect(30, 30, 10, 10)} << Rects{QRect(20, 20, 30, 30)}
        << Rects{QRect(10, 10, 50, 50)};
}

void TestForegroundMap::morphologyAndContours()
{
    QFETCH(QVector<QRect>, changed);
    QFETCH(QVector<QRect>, unchanged);
    QFETCH(QVector<QRect>, expected);

    // Later rectangles paint over earlier ones: "unchanged" cuts holes into "changed" regions,
    // except that an island listed in "changed" after its hole is painted last.
    const QImage main = filled(90, 80, qRgb(50, 50, 50));
    QImage donor = main.copy();
    {
        // The block ends the painter before the donor is read. White differs from the grey of 50
        // by 3 * 205 * 205 = 126075, far above the threshold of 300.
        QPainter painter(&donor);
        if (!changed.isEmpty())
            painter.fillRect(changed.first(), Qt::white);
        // The main image's exact grey brings the distance back to 0, which is what makes these
        // rectangles count as unchanged.
        for (const QRect& r : unchanged)
            painter.fillRect(r, QColor(50, 50, 50));
        for (int i = 1; i < changed.size(); ++i)
            painter.fillRect(changed.at(i), Qt::white);
    }

    const QVector<QPolygon> polygons = foregroundPolygons(main, donor, wholeArea(main), 300);
    QVector<QRect> boxes;
    for (const QPolygon& polygon : polygons)
        boxes.append(polygon.boundingRect());
    // Sorting keeps the test independent of the order in which the polygons come back. Each row
    // must list its expected boxes by rising x.
    std::sort(boxes.begin(), boxes.end(),
              [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
    QCOMPARE(boxes, expected);
}

void TestForegroundMap::sizeLimit_data()
{
    QTest::addColumn<QSize>("blob");
    QTest::addColumn<bool>("kept");
    // The image is 1000 x 800, so the limit is 10 x 8.
    QTest::newRow("exactly the limit") << QSize(10, 8) << true;
    // Falling short in one dimension is enough to be dropped, as this row and the next show for
    // width and height.
    QTest::newRow("one narrower") << QSize(9, 8) << false;
    QTest::newRow("one lower") << QSize(10, 7) << false;
    QTest::newRow("larger") << QSize(40, 30) << true;
}

void TestForegroundMap::sizeLimit()
{
    QFETCH(QSize, blob);
    QFETCH(bool, kept);
    const QImage main = filled(1000, 800, qRgb(0, 0, 0));
    QImage donor = main.copy();
    // Starts well inside the image, so its border plays no part; a 10 x 8 blob covers x = 500 to
    // 509 and y = 400 to 407.
    QPainter(&donor).fillRect(QRect(QPoint(500, 400), blob), Qt::white);
    const QVector<QPolygon> polygons = foregroundPolygons(main, donor, wholeArea(main), 300);
    QCOMPARE(polygons.size(), kept ? 1 : 0);
    if (kept)
        QCOMPARE(polygons.first().boundingRect(), QRect(QPoint(500, 400), blob));

    // Below 100 pixels the limit is 0 in that dimension, so a small image keeps a small blob.
    const QImage small = filled(99, 99, qRgb(0, 0, 0));
    QImage smallDonor = small.copy();
    QPainter(&smallDonor).fillRect(QRect(40, 40, 3, 3), Qt::white);
    QCOMPARE(foregroundPolygons(small, smallDonor, wholeArea(small), 300).size(), 1);
}

void TestForegroundMap::donorSmallerThanMain()
{
    const QImage main = filled(60, 40, qRgb(0, 0, 0));
    const QImage donor = filled(35, 25, qRgb(255, 255, 255));
    // The donor area reaches beyond the donor image; only the donor's own pixels count.
    const QPolygon area = wholeArea(main);
    const cv::Mat map = foregroundMap(main, donor, area, 10);
    // The two counts belong together: 875 marked pixels in all and 875 within the donor's
    // rectangle mean that none lies outside it.
    QCOMPARE(cv::countNonZero(map), 35 * 25);
    QCOMPARE(cv::countNonZero(map(cv::Rect(0, 0, 35, 25))), 35 * 25);

    const QVector<QPolygon> polygons = foregroundPolygons(main, donor, area, 10);
    QCOMPARE(polygons.size(), 1);
    // The region touches the top and left borders of the image, and the clean-up must not wear it
    // away there.
    QCOMPARE(polygons.first().boundingRect(), QRect(0, 0, 35, 25));

    // An empty area contains no pixel, so nothing is found although the two images differ
    // completely.
    QCOMPARE(foregroundPolygons(main, donor, QPolygon(), 10).size(), 0);
}

QTEST_GUILESS_MAIN(TestForegroundMap)
#include "test_foregroundmap.moc"
