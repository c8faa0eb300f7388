// The small facts the pixel routines share: OpenCV views of an image's own pixels, the integer
// reduction to a pixel budget, and the median and robust sigma.

#include "core/cvimage.h"
#include "core/reductionfactor.h"
#include "core/robuststatistics.h"

#include <QtTest>

#include <vector>

class TestSharedFacts : public QObject
{
    Q_OBJECT

private slots:
    void viewSharesPixels_data();
    void viewSharesPixels();
    void writableViewLeavesCopiesAlone();
    void reductionFactor_data();
    void reductionFactor();
    void median_data();
    void median();
    void madToSigma();
};

void TestSharedFacts::viewSharesPixels_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("type");
    // An odd width pads each grey row, so the view must take the image's own row length.
    QTest::newRow("grey, padded rows") << int(QImage::Format_Grayscale8) << CV_8UC1;
    QTest::newRow("RGB32") << int(QImage::Format_RGB32) << CV_8UC4;
    QTest::newRow("ARGB32") << int(QImage::Format_ARGB32) << CV_8UC4;
}

void TestSharedFacts::viewSharesPixels()
{
    QFETCH(int, format);
    QFETCH(int, type);
    QImage image(7, 5, QImage::Format(format));
    image.fill(0);
    const QImage& constImage = image;
    const cv::Mat view = cvView(constImage);
    QCOMPARE(view.type(), type);
    QCOMPARE(view.cols, 7);
    QCOMPARE(view.rows, 5);
    QCOMPARE(view.step[0], size_t(image.bytesPerLine()));
    QCOMPARE(static_cast<const void*>(view.data), static_cast<const void*>(image.constBits()));
    // Written through a writable view, the pixel is the image's own.
    cvWritableView(image).ptr<uchar>(4)[view.elemSize() * 6] = 200;
    QCOMPARE(int(image.constScanLine(4)[image.depth() / 8 * 6]), 200);
}

void TestSharedFacts::writableViewLeavesCopiesAlone()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::black);
    const QImage copy = image;
    cvWritableView(image).setTo(cv::Scalar::all(255));
    QCOMPARE(copy.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(3, 3), qRgb(255, 255, 255));
}

void TestSharedFacts::reductionFactor_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("pixels");
    QTest::addColumn<int>("factor");
    QTest::newRow("small image") << 100 << 100 << 500000.0 << 1;
    QTest::newRow("exactly the budget") << 1000 << 500 << 500000.0 << 1;
    QTest::newRow("just over it") << 1001 << 500 << 500000.0 << 2;
    QTest::newRow("a tablet photo") << 2592 << 1936 << 500000.0 << 4;
    QTest::newRow("12 megapixels, small budget") << 4000 << 3000 << 80000.0 << 13;
}

void TestSharedFacts::reductionFactor()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, pixels);
    QFETCH(int, factor);
    QCOMPARE(::reductionFactor(width, height, pixels), factor);
    QVERIFY(double(width / factor) * (height / factor) <= pixels);
}

void TestSharedFacts::median_data()
{
    QTest::addColumn<std::vector<float>>("values");
    QTest::addColumn<float>("median");
    QTest::newRow("one") << std::vector<float>{3.0f} << 3.0f;
    QTest::newRow("odd count, unordered") << std::vector<float>{9.0f, -1.0f, 4.0f} << 4.0f;
    QTest::newRow("even count takes the upper")
        << std::vector<float>{4.0f, 1.0f, 3.0f, 2.0f} << 3.0f;
    QTest::newRow("an outlier does not move it")
        << std::vector<float>{1.0f, 2.0f, 1000.0f, 2.0f, 1.0f} << 2.0f;
}

void TestSharedFacts::median()
{
    QFETCH(std::vector<float>, values);
    QFETCH(float, median);
    QCOMPARE(::median(values), median);
}

void TestSharedFacts::madToSigma()
{
    // The median absolute deviation of a normal distribution is 0.6745 of its sigma.
    QVERIFY(std::abs(MadToSigma * 0.67449 - 1.0) < 1e-4);
}

QTEST_GUILESS_MAIN(TestSharedFacts)
#include "test_sharedfacts.moc"
