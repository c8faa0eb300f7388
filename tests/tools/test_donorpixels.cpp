/*
 * Checks polygonRowSpans, copyDonorPixels, donorAreaCoordinate and donorArea against slow, plain
 * reference rules. Row spans are compared with QPolygon::containsPoint one pixel at a time, on
 * hand-picked polygons and on random ones, through a shared helper that returns the first
 * difference as text. The donor copy runs on random images and is compared with a result built
 * pixel by pixel from the mask, the donor's alpha and the region. The generators have fixed seeds,
 * so a failure comes back with the same data on the next run.
 */
#include "core/removal/donorpixels.h"

#include <QRandomGenerator>
#include <QtTest>

#include <limits>

// The row spans must agree with QPolygon::containsPoint for every pixel, and the donor copy must
// touch exactly the pixels the per-pixel rule names.
class TestDonorPixels : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data to fill a table, then runs the slot of the same name
    // once per row. The two names must stay in step.
    void spansMatchContainsPoint_data();
    void spansMatchContainsPoint();
    void spansMatchOnRandomPolygons();
    void copyMatchesPerPixelRule_data();
    void copyMatchesPerPixelRule();
    void donorAreaCoordinates_data();
    void donorAreaCoordinates();

private:
    // Not a slot, so Qt Test does not run it as a test. It hands the difference back because
    // QVERIFY leaves only the function it stands in; the caller does the check and can add the
    // polygon's number.
    static QString compareSpans(const QPolygon& polygon, int xMin, int xMax, int yMin, int yMax);
};

Q_DECLARE_METATYPE(QPolygon)

// Checks every pixel of the window [xMin, xMax] x [yMin, yMax]; returns an empty string or the
// first difference found.
QString TestDonorPixels::compareSpans(const QPolygon& polygon, int xMin, int xMax, int yMin,
                                      int yMax)
{
    for (int y = yMin; y <= yMax; ++y) {
        // Spans are half-open: pixels 6 to 9 are [6, 10). That is why an end may reach xMax + 1
        // but not pass it.
        const auto spans = polygonRowSpans(polygon, y, xMin, xMax);
        // The lowest int lets the first span pass the order check. Later spans may start where the
        // previous one ended but not before it, so they must ascend without overlapping.
        int previousEnd = INT_MIN;
        for (const auto& span : spans) {
            if (span.first >= span.second || span.first < xMin || span.second > xMax + 1
                || span.first < previousEnd)
                return QStringLiteral("bad span [%1, %2) in row %3")
                    .arg(span.first)
                    .arg(span.second)
                    .arg(y);
            previousEnd = span.second;
        }
        // The index only moves forward while x rises, which relies on the order checked above.
        // Once spans ending at or before x are skipped, x is inside exactly when the span at the
        // index has begun.
        size_t next = 0;
        for (int x = xMin; x <= xMax; ++x) {
            while (next < spans.size() && spans[next].second <= x)
                ++next;
            const bool inSpan = next < spans.size() && spans[next].first <= x;
            if (inSpan != polygon.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                return QStringLiteral("pixel (%1, %2): spans say %3").arg(x).arg(y).arg(inSpan);
        }
    }
    return {};
}

void TestDonorPixels::spansMatchContainsPoint_data()
{
    QTest::addColumn<QPolygon>("polygon");
    // Takes x and y in turn, two values a step, so the list must hold an even number of them.
    auto poly = [](std::initializer_list<int> xy) {
        QPolygon p;
        for (auto it = xy.begin(); it != xy.end(); it += 2)
            p << QPoint(*it, *(it + 1));
        return p;
    };
    QTest::newRow("empty") << QPolygon();
    QTest::newRow("single point") << poly({5, 5});
    // Two points enclose no area, and neither do the collinear and zero-width rows below; the
    // spans must still give containsPoint's answer.
    QTest::newRow("two points") << poly({2, 3, 20, 17});
    QTest::newRow("axis rectangle") << poly({3, 4, 20, 4, 20, 15, 3, 15});
    QTest::newRow("rectangle closed explicitly") << poly({3, 4, 20, 4, 20, 15, 3, 15, 3, 4});
    QTest::newRow("triangle") << poly({2, 2, 25, 9, 7, 24});
    QTest::newRow("shallow slopes") << poly({0, 0, 29, 3, 1, 7});
    QTest::newRow("steep slopes") << poly({10, 0, 13, 29, 7, 28});
    QTest::newRow("negative slopes") << poly({25, 1, 3, 12, 22, 27});
    QTest::newRow("concave") << poly({2, 2, 25, 2, 12, 12, 25, 24, 2, 24});
    QTest::newRow("horizontal edges at vertex rows")
        << poly({5, 5, 10, 5, 15, 10, 20, 10, 20, 20, 5, 20});
    // A diamond whose left and right corners lie in row 10, where one edge ends and the next
    // begins. Counting both edges there, or neither, would flip inside and outside for the rest of
    // the row.
    QTest::newRow("vertex touching from above and below") << poly({2, 10, 12, 2, 22, 10, 12, 18});
    // A bow-tie: in row 5 the edges cross at x = 2, 5, 22 and 25, so the row has two inside runs
    // with a gap between them.
    QTest::newRow("self-intersecting quad") << poly({2, 2, 25, 25, 25, 2, 2, 25});
    QTest::newRow("self-intersecting skewed") << poly({0, 5, 28, 20, 3, 27, 20, 1});
    QTest::newRow("collinear points") << poly({2, 2, 10, 10, 18, 18});
    QTest::newRow("repeated points") << poly({4, 4, 4, 4, 20, 6, 20, 6, 9, 22});
    QTest::newRow("zero-width vertical") << poly({8, 2, 8, 20, 8, 10});
    QTest::newRow("reaching outside") << poly({-15, -8, 45, 3, 38, 50, -4, 33});
    // The whole test window lies inside this polygon, so the spans must be cut at both window
    // edges: each row covers [-5, 36).
    QTest::newRow("far outside") << poly({-1000, -900, 3000, -700, 2500, 4000, -800, 3500});
    QTest::newRow("registered footprint") << poly({-3, 1, 31, -2, 33, 30, 1, 29});
}

void TestDonorPixels::spansMatchContainsPoint()
{
    QFETCH(QPolygon, polygon);
    // The window goes below zero and past the smaller polygons, so negative coordinates and empty
    // surroundings are checked too.
    const QString difference = compareSpans(polygon, -5, 35, -5, 35);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // A narrow window clips the spans without changing the answer.
    const QString clipped = compareSpans(polygon, 6, 9, -2, 30);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
}

void TestDonorPixels::spansMatchOnRandomPolygons()
{
    QRandomGenerator random(7);
    for (int i = 0; i < 3000; ++i) {
        QPolygon polygon;
        // bounded() leaves out its upper end, so this gives 3 to 7 points, and a range of 12 below
        // gives coordinates from -4 to 11.
        const int points = 3 + random.bounded(5);
        // Small coordinates give many points on edges, corners and shared rows; large ones give
        // long edges whose crossings fall just beside whole columns.
        const int range = i % 3 == 0 ? 12 : i % 3 == 1 ? 40 : 6000;
        for (int k = 0; k < points; ++k)
            polygon << QPoint(random.bounded(-4, range), random.bounded(-4, range));
        // For the small ranges the window holds the whole polygon with a margin: range 12 checks
        // -6 to 14. For 6000 it is capped at 62, as checking every pixel of such a polygon 1000
        // times would take far too long.
        const int window = std::min(range, 60);
        const QString difference = compareSpans(polygon, -6, window + 2, -6, window + 2);
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QStringLiteral("polygon %1: ").arg(i) + difference));
    }
}

void TestDonorPixels::copyMatchesPerPixelRule_data()
{
    QTest::addColumn<QSize>("donorSize");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QPolygon>("region");
    QTest::addColumn<bool>("outsideFootprint");
    // Two corners lie outside the 40 x 30 image and the slanted sides cut through it, so the
    // region both reaches past the image and leaves some of its pixels out.
    const QPolygon quad({QPoint(-3, 2), QPoint(45, -1), QPoint(38, 33), QPoint(4, 28)});
    QTest::newRow("same size") << QSize(40, 30) << QRect(0, 0, 40, 30) << quad << false;
    QTest::newRow("donor smaller") << QSize(25, 17) << QRect(0, 0, 40, 30) << quad << false;
    QTest::newRow("donor larger") << QSize(60, 50) << QRect(0, 0, 40, 30) << quad << false;
    QTest::newRow("rect inside") << QSize(40, 30) << QRect(5, 6, 13, 9) << quad << false;
    // Starts at -8 and ends at 61 in both directions, so it must be clipped on all four sides.
    QTest::newRow("rect reaching out") << QSize(40, 30) << QRect(-8, -8, 70, 70) << quad << false;
    QTest::newRow("bow-tie region")
        << QSize(40, 30) << QRect(0, 0, 40, 30)
        << QPolygon({QPoint(0, 0), QPoint(39, 29), QPoint(39, 0), QPoint(0, 29)}) << false;
    QTest::newRow("empty region") << QSize(40, 30) << QRect(0, 0, 40, 30) << QPolygon() << false;
    QTest::newRow("donor pixels outside the footprint")
        << QSize(40, 30) << QRect(0, 0, 40, 30) << quad << true;
    QTest::newRow("donor pixels outside the footprint, donor smaller")
        << QSize(25, 17) << QRect(-8, -8, 70, 70) << quad << true;
}

void TestDonorPixels::copyMatchesPerPixelRule()
{
    QFETCH(QSize, donorSize);
    QFETCH(QRect, rect);
    QFETCH(QPolygon, region);
    QFETCH(bool, outsideFootprint);

    QRandomGenerator random(11);
    QImage image(40, 30, QImage::Format_RGB32);
    QImage donor(donorSize, QImage::Format_RGB32);
    QImage mask(image.size(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, 0xff000000u | random.bounded(0x1000000u));
            // Marked runs of lengths from 1 to 12, any non-zero value counting as marked.
            const int run = 1 + y % 12;
            // One run in three is marked. In row 3 the runs are 4 long: x = 0 to 3 is marked, 4 to
            // 11 is not, 12 to 15 is again. Adding 1 to the random value keeps a marked pixel from
            // being 0.
            mask.setPixel(x, y, (x / run + y) % 3 ? 0u : 1u + random.bounded(0xfffffffeu));
        }
    for (int y = 0; y < donor.height(); ++y)
        for (int x = 0; x < donor.width(); ++x) {
            // Written raw: setPixel() makes an RGB32 pixel opaque.
            auto& pixel = reinterpret_cast<QRgb*>(donor.scanLine(y))[x];
            pixel = 0xff000000u | random.bounded(0x1000000u);
            // Runs of lengths from 1 to 9 with alpha 0, whatever their colour, against the mask's
            // runs; a few have alpha 1, which is inside.
            const int run = 1 + (y * 7) % 9;
            // In row 2 the runs are 6 long and x = 18 to 23 is picked: 18 and 23 get alpha 1, the
            // four between them alpha 0.
            if (outsideFootprint && (x / run + y) % 4 == 1)
                pixel = (x + y) % 5 ? random.bounded(0x1000000u) : 0x01000000u;
        }

    // Copied before the call, because copyDonorPixels changes image in place. The loops clip rect
    // to the donor, and the condition checks the image bounds before it reads the mask. Alpha
    // comes from the raw line, as pixel() reports an RGB32 pixel as opaque.
    QImage expected = image.copy();
    for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), donor.height() - 1); ++y)
        for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), donor.width() - 1); ++x)
            if (x < image.width() && y < image.height() && mask.pixel(x, y) != 0
                && qAlpha(reinterpret_cast<const QRgb*>(donor.constScanLine(y))[x]) != 0
                && region.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                expected.setPixel(x, y, donor.pixel(x, y));

    copyDonorPixels(image, donor, mask, rect, region);
    // QImage's comparison ignores the top byte of RGB32 pixels, so only colours count here: a
    // copied donor pixel of 0x01000000 must arrive as black.
    QCOMPARE(image, expected);
}

void TestDonorPixels::donorAreaCoordinates_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("coordinate");
    // Fractions are cut towards zero: rounding would give 13 here, and rounding down would give
    // -41 for the next row.
    QTest::newRow("inside") << 12.7 << 12;
    QTest::newRow("left of the image") << -40.2 << -40;
    // Finite values are held within plus and minus 10000000, since converting a double beyond
    // int's range is undefined.
    QTest::newRow("far beyond") << 1.0e20 << 10000000;
    QTest::newRow("far before") << -1.0e20 << -10000000;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
}

void TestDonorPixels::donorAreaCoordinates()
{
    QFETCH(double, value);
    QFETCH(int, coordinate);
    QCOMPARE(donorAreaCoordinate(value), coordinate);
    // The donor area takes each mapped corner, in order, the same way.
    const QPolygon area = donorArea({QPointF(value, 3.5), QPointF(-2.5, value)});
    QCOMPARE(area, QPolygon(QVector<QPoint>{QPoint(coordinate, 3), QPoint(-2, coordinate)}));
}

// QImage and QPolygon work without a GUI application. The .moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDonorPixels)
#include "test_donorpixels.moc"
