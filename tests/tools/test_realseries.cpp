#include "core/cvimage.h"
#include "core/registration/alignalternate.h"
#include "core/removal/consensusremoval.h"
#include "core/removal/donorpixels.h"
#include "core/removal/seamblend.h"
#include "seriesobjects.h"
#include "testdata.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Removing everything that moves from real handheld series, each photo reduced to about a
// megapixel and every alternate aligned as the editor aligns it. Hand-drawn masks (255 = a person
// or anything else that is not in the same place in every photo, drawn generously), carried into
// their own photo's frame, say where each photo's objects are; an alternate's mask goes into main's
// frame by the same homography and local field as its pixels. A marker stroke over main's objects,
// blended as the marker blends it, must leave no seam where the other photo is lit differently.
// With QUORVANE_REALSERIES_OUT set, each result is written there as a PNG.
class TestRealSeries : public QObject
{
    Q_OBJECT

private slots:
    void removesWhatMoves_data();
    void removesWhatMoves();
    void strokesLeaveNoSeam_data();
    void strokesLeaveNoSeam();
};

namespace {

// The photos' scale in the test: about a megapixel.
const double PhotoScale = 0.4;
// Beyond main's objects by this many pixels, nothing may change by more than ChangeLevels.
const int ObjectReach = 25;
const int ChangeLevels = 40;

struct Photo
{
    QImage image;
    cv::Mat objects; // CV_8UC1, 255 on the photo's objects
};

QImage readScaled(const QString& relative, Qt::TransformationMode mode)
{
    QImageReader reader(testDataFile(relative));
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    return image.scaled(image.size() * PhotoScale, Qt::IgnoreAspectRatio, mode);
}

Photo readPhoto(const QString& folder, const QString& name, const QString& suffix)
{
    Photo photo;
    photo.image = readScaled(folder + QLatin1Char('/') + name + suffix, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_RGB32);
    const QImage mask =
        readScaled(folder + QStringLiteral("/objects/") + name + QStringLiteral(".png"),
                   Qt::FastTransformation)
            .convertToFormat(QImage::Format_Grayscale8);
    photo.objects = cvView(mask) > 127;
    const QString frame = testsupport::maskFrameOf(folder);
    if (!frame.isEmpty() && frame != name + suffix) {
        const QImage framePhoto =
            readScaled(folder + QLatin1Char('/') + frame, Qt::SmoothTransformation);
        photo.objects = testsupport::maskInPhotoFrame(photo.objects, photo.image, framePhoto);
    }
    return photo;
}

// An alternate in main's frame: its aligned, tone-matched pixels, where they are valid, and its
// objects carried along by the same warp.
struct Aligned
{
    QImage image;
    QPolygon area;
    cv::Mat valid;
    cv::Mat objects;
};

cv::Mat warpedObjects(const cv::Mat& objects, const AlignmentReport& report, const QSize& size)
{
    QImage carried(objects.cols, objects.rows, QImage::Format_ARGB32);
    cv::Mat pixels = cvWritableView(carried);
    cv::cvtColor(objects, pixels, cv::COLOR_GRAY2BGRA);
    QImage warped(size, QImage::Format_ARGB32);
    cv::Mat target = cvWritableView(warped);
    cv::warpPerspective(pixels, target, cv::Mat(report.registration.homography), target.size(),
                        cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    if (report.local.isApplied())
        report.local.apply(warped);
    cv::Mat channel;
    cv::extractChannel(cvView(warped), channel, 0);
    return channel > 127;
}

Aligned align(const Photo& main, const Photo& other, FeatureCache& cache)
{
    AlternateImage alternate;
    alternate.image = other.image;
    const AlignmentReport report = alignAlternate(main.image, cache, alternate);
    Aligned aligned;
    aligned.image = *alternate.donor(true);
    aligned.area = donorArea(alternate.corners);
    cv::Mat alpha;
    cv::extractChannel(cvView(aligned.image), alpha, 3);
    aligned.valid = alpha == 255;
    aligned.objects = alternate.aligned ? warpedObjects(other.objects, report, main.image.size())
                                        : cv::Mat(alpha.size(), CV_8UC1, cv::Scalar(255));
    return aligned;
}

// The largest difference over the three colour channels, per pixel.
cv::Mat largestDifference(const QImage& a, const QImage& b)
{
    cv::Mat difference, channels[4];
    cv::absdiff(cvView(a), cvView(b), difference);
    cv::split(difference, channels);
    return cv::max(cv::max(channels[0], channels[1]), channels[2]);
}

cv::Mat smoothed(const QImage& image)
{
    cv::Mat result;
    cv::blur(cvView(image), result, cv::Size(3, 3));
    return result;
}

// Changed pixels of result that are closer to an alternate's object than to every alternate
// that shows the scene there, where that object stands clearly apart from the scene.
int pastedPixels(const QImage& result, const cv::Mat& changed, const std::vector<Aligned>& others)
{
    const cv::Mat r = smoothed(result);
    std::vector<cv::Mat> frames;
    for (const Aligned& other : others)
        frames.push_back(smoothed(other.image));
    const auto distance = [](const cv::Vec4b& a, const cv::Vec4b& b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    int pasted = 0;
    for (int y = 0; y < r.rows; ++y)
        for (int x = 0; x < r.cols; ++x) {
            if (!changed.at<uchar>(y, x))
                continue;
            const cv::Vec4b here = r.at<cv::Vec4b>(y, x);
            int toObject = INT_MAX, toScene = INT_MAX;
            for (size_t k = 0; k < others.size(); ++k) {
                if (!others[k].valid.at<uchar>(y, x))
                    continue;
                const int d = distance(here, frames[k].at<cv::Vec4b>(y, x));
                (others[k].objects.at<uchar>(y, x) ? toObject : toScene) =
                    std::min(others[k].objects.at<uchar>(y, x) ? toObject : toScene, d);
            }
            pasted += toObject != INT_MAX && toScene != INT_MAX && toScene > 3 * ChangeLevels
                && toObject < toScene / 2;
        }
    return pasted;
}

// The mean gradient magnitude of image's grey levels on the outline of a changed area (its pixels
// next to unchanged ones) over that on the bands two to five pixels inside and outside it, where
// ignored is 0: about 1 where the edit leaves no seam, more where the outline shows as a line.
double seamRatio(const QImage& image, const cv::Mat& changed, const cv::Mat& ignored = cv::Mat())
{
    cv::Mat grey, dx, dy, magnitude;
    cv::cvtColor(cvView(image), grey, cv::COLOR_BGRA2GRAY);
    cv::Sobel(grey, dx, CV_32F, 1, 0);
    cv::Sobel(grey, dy, CV_32F, 0, 1);
    cv::magnitude(dx, dy, magnitude);
    // changed grown (reach > 0) or shrunk (reach < 0) by |reach| pixels.
    const auto moved = [&](int reach) {
        cv::Mat result;
        cv::morphologyEx(
            changed, result, reach > 0 ? cv::MORPH_DILATE : cv::MORPH_ERODE,
            cv::getStructuringElement(cv::MORPH_ELLIPSE,
                                      cv::Size(2 * std::abs(reach) + 1, 2 * std::abs(reach) + 1)));
        return result;
    };
    const cv::Mat counted = ignored.empty() ? cv::Mat(changed.size(), CV_8UC1, 255) : ~ignored;
    const cv::Mat outline = moved(1) & ~moved(-1) & counted;
    const cv::Mat beside = ((moved(5) & ~moved(2)) | (moved(-2) & ~moved(-5))) & counted;
    return cv::mean(magnitude, outline)[0] / std::max(1e-6, cv::mean(magnitude, beside)[0]);
}

void writeResult(const QImage& result, const QImage& labels)
{
    const QString folder = qEnvironmentVariable("QUORVANE_REALSERIES_OUT");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString tag =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    result.save(folder + QLatin1Char('/') + tag + QStringLiteral(".png"));
    if (!labels.isNull()) {
        QImage shown = labels.copy();
        cvWritableView(shown) *= 40;
        shown.save(folder + QLatin1Char('/') + tag + QStringLiteral("-labels.png"));
    }
}

} // namespace

void TestRealSeries::removesWhatMoves_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("names");
    // What the removal achieves on each series: the least share of main's objects replaced
    // (where another photo shows the scene), the most pixels changed far from them and the most
    // pixels pasted from other photos' objects.
    QTest::addColumn<double>("leastReplaced");
    QTest::addColumn<int>("mostFar");
    QTest::addColumn<int>("mostPasted");
    const QStringList street = {QStringLiteral("IMG_0213"), QStringLiteral("IMG_0214"),
                                QStringLiteral("IMG_0215"), QStringLiteral("IMG_0216"),
                                QStringLiteral("IMG_0217")};
    const QString streetFolder = QStringLiteral("series/street");
    const QString jpg = QStringLiteral(".jpg");
    QTest::newRow("street 0213 with 0215 0217")
        << streetFolder << jpg << QStringList{street[0], street[2], street[4]} << 0.58 << 2500
        << 150;
    const double leastReplaced[] = {0.54, 0.80, 0.40};
    const int mostFar[] = {600, 900, 500};
    const int mostPasted[] = {50, 250, 80};
    for (int main : {0, 2, 4}) {
        QStringList names = street;
        names.move(main, 0);
        QTest::newRow(qPrintable(QStringLiteral("street %1 with four").arg(street[main])))
            << streetFolder << jpg << names << leastReplaced[main / 2] << mostFar[main / 2]
            << mostPasted[main / 2];
    }
    QStringList walkway;
    for (int n = 261; n <= 268; ++n)
        walkway << QStringLiteral("IMG_0%1").arg(n);
    walkway.move(3, 0);
    QTest::newRow("walkway 0264 with seven")
        << QStringLiteral("series/walkway") << jpg << walkway << 0.88 << 600 << 60;
    QTest::newRow("porch 3398 with two")
        << QStringLiteral("median") << QStringLiteral(".JPG")
        << QStringList{QStringLiteral("IMG-3398"), QStringLiteral("IMG-3399"),
                       QStringLiteral("IMG-3400")}
        << 0.72 << 3500 << 100;
}

void TestRealSeries::removesWhatMoves()
{
    QFETCH(QString, folder);
    QFETCH(QString, suffix);
    QFETCH(QStringList, names);
    QFETCH(double, leastReplaced);
    QFETCH(int, mostFar);
    QFETCH(int, mostPasted);
    QUORVANE_REQUIRE_DATA("series/street/objects/IMG_0213.png");
    const Photo main = readPhoto(folder, names[0], suffix);
    QVERIFY(!main.image.isNull());
    FeatureCache cache;
    std::vector<Aligned> others;
    std::vector<ConsensusDonor> donors;
    for (int k = 1; k < names.size(); ++k)
        others.push_back(align(main, readPhoto(folder, names[k], suffix), cache));
    for (const Aligned& other : others)
        donors.push_back({&other.image, other.area});

    const ConsensusRemoval removal = findMovingObjects(main.image, donors);
    QVERIFY(!removal.labels.isNull());
    QImage result = main.image.copy();
    applyMovingObjectRemoval(result, donors, removal.labels, true);
    writeResult(result, removal.labels);

    // (a) main's object pixels that some other photo shows clear, and how many of them changed.
    cv::Mat shownClear = cv::Mat::zeros(main.objects.size(), CV_8UC1);
    for (const Aligned& other : others)
        shownClear |= other.valid & ~other.objects;
    shownClear &= main.objects;
    const cv::Mat changed = largestDifference(result, main.image) > 0;
    const double replacedShare =
        double(cv::countNonZero(changed & shownClear)) / std::max(1, cv::countNonZero(shownClear));
    // (b) pixels far from main's objects that changed by more than ChangeLevels.
    cv::Mat near;
    cv::dilate(main.objects, near,
               cv::getStructuringElement(cv::MORPH_ELLIPSE,
                                         cv::Size(2 * ObjectReach + 1, 2 * ObjectReach + 1)));
    const int farChanged =
        cv::countNonZero((largestDifference(result, main.image) > ChangeLevels) & ~near);
    // (c) changed pixels that show another photo's object rather than the scene.
    const int pasted = pastedPixels(result, changed, others);
    const cv::Mat replaced = cvView(removal.labels) != 0;
    qInfo("%s: %.1f %% of %d object pixels shown clear elsewhere replaced; %d pixels beyond %d px "
          "changed by more than %d levels; %d pixels pasted from other photos' objects; %lld "
          "replaced, %lld unshown, %d regions, seam %.2f (main there %.2f), %.0f ms",
          QTest::currentDataTag(), 100.0 * replacedShare, cv::countNonZero(shownClear), farChanged,
          ObjectReach, ChangeLevels, pasted, removal.replacedPixels, removal.unshownPixels,
          removal.regions, seamRatio(result, replaced), seamRatio(main.image, replaced),
          removal.milliseconds);
    QVERIFY2(replacedShare >= leastReplaced, qPrintable(QString::number(replacedShare)));
    QVERIFY2(farChanged <= mostFar, qPrintable(QString::number(farChanged)));
    QVERIFY2(pasted <= mostPasted, qPrintable(QString::number(pasted)));
}

void TestRealSeries::strokesLeaveNoSeam_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("mainName");
    QTest::addColumn<QString>("donorName");
    QTest::newRow("porch 3398 from 3399")
        << QStringLiteral("median") << QStringLiteral(".JPG") << QStringLiteral("IMG-3398")
        << QStringLiteral("IMG-3399");
    // 0214 and 0215 hold people where main's stand, which cut the strokes through them.
    for (const char* donor : {"IMG_0216", "IMG_0217"})
        QTest::newRow(qPrintable(QStringLiteral("street 0213 from %1").arg(QLatin1String(donor))))
            << QStringLiteral("series/street") << QStringLiteral(".jpg")
            << QStringLiteral("IMG_0213") << QString::fromLatin1(donor);
    for (const char* donor : {"IMG_0261", "IMG_0262", "IMG_0265"})
        QTest::newRow(qPrintable(QStringLiteral("walkway 0264 from %1").arg(QLatin1String(donor))))
            << QStringLiteral("series/walkway") << QStringLiteral(".jpg")
            << QStringLiteral("IMG_0264") << QString::fromLatin1(donor);
}

// A marker stroke over every object of main, a little wider than the object, where the donor
// shows the scene: the copy is blended into the photo as the marker blends it, and its outline
// must not show as a line.
void TestRealSeries::strokesLeaveNoSeam()
{
    QFETCH(QString, folder);
    QFETCH(QString, suffix);
    QFETCH(QString, mainName);
    QFETCH(QString, donorName);
    QUORVANE_REQUIRE_DATA("series/street/objects/IMG_0213.png");
    const Photo main = readPhoto(folder, mainName, suffix);
    FeatureCache cache;
    const Aligned donor = align(main, readPhoto(folder, donorName, suffix), cache);
    cv::Mat stroke, nearDonorObjects;
    const cv::Mat reach = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(13, 13));
    cv::dilate(main.objects, stroke, reach);
    cv::dilate(donor.objects, nearDonorObjects, reach);
    stroke &= ~donor.objects;
    QImage mask(main.image.size(), QImage::Format_ARGB32);
    const cv::Mat channels[4] = {stroke, stroke, stroke, stroke};
    cv::merge(channels, 4, cvWritableView(mask));

    QImage result = main.image.copy();
    const QRect all = result.rect();
    copyDonorPixels(result, donor.image, mask, all, donor.area);
    const QImage replaced = replacedPixels(donor.image, mask, all, donor.area);
    const QImage copied = result.copy();
    blendReplacement(result, donor.image, replaced, all.topLeft());
    writeResult(result, QImage());

    const cv::Mat changed = cvView(replaced) != 0;
    // Next to the donor's own objects the outline meets an edge that is really there.
    const double seam = seamRatio(result, changed, nearDonorObjects);
    const double unblended = seamRatio(copied, changed, nearDonorObjects);
    const double before = seamRatio(main.image, changed, nearDonorObjects);
    qInfo("%s: seam %.2f blended, %.2f copied, %.2f in main at the same outline (%d pixels)",
          QTest::currentDataTag(), seam, unblended, before, cv::countNonZero(changed));
    QVERIFY2(seam < unblended, qPrintable(QString::number(seam)));
    QVERIFY2(seam < 1.45 * std::max(1.0, before), qPrintable(QString::number(seam)));
}

QTEST_GUILESS_MAIN(TestRealSeries)
#include "test_realseries.moc"
