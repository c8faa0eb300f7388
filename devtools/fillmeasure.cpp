// Measures the fill from the surroundings on the real series: cuts the shape of each person of one
// photo into another photo of the same series where that one shows the scene, fills it, and
// compares the result with the true pixels and with OpenCV's diffusion fill (Telea).
// Usage: quorvane_fill_measure <data folder> [output folder [name prefix]]
// With an output folder, each hole's truth and fill are written there side by side as a PNG; with a
// name prefix (say IMG_0215-IMG_0214), only the holes whose names start with it are measured.
//
// Per hole and in the mean: the error (root mean squared colour difference to the truth), the
// detail (gradient energy inside the fill over that of a ring around it; a blur gives about 0.3)
// and the share of the hole where a 9 x 9 neighbourhood is off by more than 40 levels on average,
// which is what a thing copied in from beside the hole looks like; and how many holes have that
// share three points or more above the diffusion fill's.

#include "core/cvimage.h"
#include "core/removal/surroundfill.h"
#include "seriesobjects.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cstdio>
#include <vector>

namespace {

struct Measure
{
    double error = 0;
    double teleaError = 0;
    double detail = 0;
    double offShare = 0;
    double teleaOffShare = 0;
    double seconds = 0;
};

double rmsError(const cv::Mat& image, const cv::Mat& truth, const cv::Mat& hole)
{
    return cv::norm(image, truth, cv::NORM_L2, hole)
        / std::sqrt(double(image.channels()) * cv::countNonZero(hole));
}

double gradientEnergy(const cv::Mat& grey, const cv::Mat& where)
{
    cv::Mat gx, gy;
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    return cv::mean(gx.mul(gx) + gy.mul(gy), where)[0];
}

double detailRatio(const cv::Mat& bgr, const cv::Mat& hole)
{
    cv::Mat grey, inside, ring;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::erode(hole, inside, cv::Mat(), cv::Point(-1, -1), 2);
    cv::dilate(hole, ring, cv::Mat(), cv::Point(-1, -1), 12);
    ring &= ~hole;
    return gradientEnergy(grey, inside) / gradientEnergy(grey, ring);
}

// The share of the hole whose 9 x 9 neighbourhood is off the truth by more than 40 grey levels.
double offShare(const cv::Mat& bgr, const cv::Mat& truth, const cv::Mat& hole)
{
    cv::Mat a, b, difference;
    cv::cvtColor(bgr, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(truth, b, cv::COLOR_BGR2GRAY);
    cv::absdiff(a, b, difference);
    cv::blur(difference, difference, cv::Size(9, 9));
    return double(cv::countNonZero((difference > 40) & hole)) / cv::countNonZero(hole);
}

// The pixels of image inside region, as BGR.
cv::Mat bgrOf(const QImage& image, const cv::Rect& region)
{
    cv::Mat bgr;
    cv::cvtColor(cvView(image)(region), bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

Measure measureHole(const QImage& photo, const cv::Mat& hole, const cv::Rect& box,
                    const QString& writeAs)
{
    QImage mask(photo.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    hole.copyTo(cvWritableView(mask));
    QImage filled = photo.copy();
    const SurroundFill fill = fillFromSurroundings(filled, mask);
    const cv::Rect around = (box + cv::Size(120, 120) - cv::Point(60, 60))
        & cv::Rect(0, 0, photo.width(), photo.height());
    const cv::Mat truth = bgrOf(photo, around), result = bgrOf(filled, around);
    const cv::Mat inside = hole(around);
    cv::Mat telea;
    cv::inpaint(truth, inside, telea, 5, cv::INPAINT_TELEA);
    Measure m;
    m.error = rmsError(result, truth, inside);
    m.teleaError = rmsError(telea, truth, inside);
    m.detail = detailRatio(result, inside);
    m.offShare = offShare(result, truth, inside);
    m.teleaOffShare = offShare(telea, truth, inside);
    m.seconds = fill.milliseconds / 1000;
    if (!writeAs.isEmpty()) {
        cv::Mat side;
        cv::hconcat(truth, result, side);
        cv::Mat rgb;
        cv::cvtColor(side, rgb, cv::COLOR_BGR2RGB);
        QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).save(writeAs);
    }
    return m;
}

// The people of objects (a photo's object mask) as holes of at least minimum pixels, each grown
// by four pixels, that keep 25 pixels off the host's own objects and off the photo's border.
std::vector<std::pair<cv::Mat, cv::Rect>> holesFrom(const cv::Mat& objects,
                                                    const cv::Mat& hostObjects)
{
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(objects > 0, labels, stats, centroids, 8);
    cv::Mat guarded;
    cv::dilate(hostObjects > 0, guarded,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(51, 51)));
    std::vector<std::pair<cv::Mat, cv::Rect>> holes;
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area < 3000 || area > 150000)
            continue;
        cv::Mat hole;
        cv::dilate(labels == i, hole, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9)));
        const cv::Rect box = cv::boundingRect(hole);
        const cv::Rect inner(30, 30, objects.cols - 60, objects.rows - 60);
        if ((box & inner) != box || cv::countNonZero(hole & guarded) > 0)
            continue;
        holes.emplace_back(hole, box);
    }
    return holes;
}

QImage readPhoto(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

cv::Mat readMask(const QString& path)
{
    const QImage mask = QImage(path).convertToFormat(QImage::Format_Grayscale8);
    return cvView(mask).clone();
}

void add(Measure& sum, const Measure& m)
{
    sum.error += m.error;
    sum.teleaError += m.teleaError;
    sum.detail += m.detail;
    sum.offShare += m.offShare;
    sum.teleaOffShare += m.teleaOffShare;
    sum.seconds += m.seconds;
}

void print(const char* what, const Measure& m, double n)
{
    std::printf("%-44s error %5.1f (Telea %5.1f)  detail %4.2f  off %5.1f %% (Telea %5.1f %%)  "
                "%5.2f s\n",
                what, m.error / n, m.teleaError / n, m.detail / n, 100 * m.offShare / n,
                100 * m.teleaOffShare / n, m.seconds / n);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: quorvane_fill_measure <data folder> [output folder [name prefix]]\n");
        return 2;
    }
    const QString out = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    Measure total;
    int holes = 0;
    // Holes where more of the fill than of the diffusion fill is far off the truth, by three points
    // or more: where the fill pasted something.
    int worseOff = 0;
    for (const char* series : {"series/street", "series/walkway"}) {
        const QDir dir(QDir(QString::fromLocal8Bit(argv[1])).filePath(QLatin1String(series)));
        const QStringList photos =
            dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
        const QString frame = testsupport::maskFrameOf(dir.path());
        const QImage framePhoto = frame.isEmpty() ? QImage() : readPhoto(dir.filePath(frame));
        std::vector<QImage> images;
        std::vector<cv::Mat> masks;
        for (const QString& photo : photos) {
            images.push_back(readPhoto(dir.filePath(photo)));
            masks.push_back(readMask(dir.filePath("objects/" + photo.chopped(4) + ".png")));
            if (!frame.isEmpty() && photo != frame)
                masks.back() =
                    testsupport::maskInPhotoFrame(masks.back(), images.back(), framePhoto);
        }
        for (int h = 0; h < photos.size(); ++h) {
            const QString& host = photos[h];
            const QImage& photo = images[size_t(h)];
            const QString hostName = host.chopped(4);
            for (int o = 0; o < photos.size(); ++o) {
                if (o == h)
                    continue;
                const QString& other = photos[o];
                int k = 0;
                for (const auto& [hole, box] : holesFrom(masks[size_t(o)], masks[size_t(h)])) {
                    const QString name =
                        QStringLiteral("%1-%2-%3").arg(hostName, other.chopped(4)).arg(k++);
                    if (argc > 3 && !name.startsWith(QString::fromLocal8Bit(argv[3])))
                        continue;
                    const Measure m = measureHole(
                        photo, hole, box, out.isEmpty() ? QString() : out + "/" + name + ".png");
                    const QString located = QStringLiteral("%1 at %2,%3 %4x%5")
                                                .arg(name)
                                                .arg(box.x)
                                                .arg(box.y)
                                                .arg(box.width)
                                                .arg(box.height);
                    print(qPrintable(located), m, 1);
                    add(total, m);
                    ++holes;
                    worseOff += m.offShare > m.teleaOffShare + 0.03;
                }
            }
        }
    }
    std::printf("%d holes, %d with more far off than Telea\n", holes, worseOff);
    print("mean", total, std::max(1, holes));
    return 0;
}
