// quorvane-remove MAIN --alternate ALT... (--mask MASK | --regions REGIONS | --all) [--output OUT]
// [--exact]: registers each alternate to MAIN as the editor does, then replaces what MASK marks
// with the alternates' pixels, or whatever moved (--all, as Remove Moving Objects does), or writes
// the regions the automatic tool would outline. Prints what was done as one JSON line.

#include "cli/clisupport.h"
#include "core/registration/localalignment.h"
#include "core/registration/tonematch.h"
#include "core/removal/consensusremoval.h"
#include "core/removal/donorpixels.h"
#include "core/removal/foregroundmap.h"
#include "core/removal/seamblend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Unlike quorvane-register's, a failed write is a status 2 too: every failure of this tool is.
constexpr int OutputError = UsageOrInputError;

struct Donor
{
    QString fileName;
    QImage image; // warped into the main photo's frame, with its tones unless exact
    QPolygon area; // the donor area the editor gives the tools
    RegistrationResult result;
};

// The marked pixels of a mask read as a photo, in the form the pixel routines take: 0xFFFFFFFF
// where any colour channel is non-zero, 0 elsewhere. count receives how many are marked.
QImage markedPixels(const QImage& mask, qint64& count)
{
    QImage marked(mask.size(), QImage::Format_ARGB32);
    count = 0;
    for (int y = 0; y < mask.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(marked.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const bool on = (in[x] & 0x00FFFFFFu) != 0;
            out[x] = on ? 0xFFFFFFFFu : 0u;
            count += on;
        }
    }
    return marked;
}

// Unmarks in marked what replaced (Format_Grayscale8 of marked's size) says was replaced, and
// counts those pixels.
qint64 unmark(QImage& marked, const QImage& replaced)
{
    qint64 count = 0;
    for (int y = 0; y < replaced.height(); ++y) {
        const uchar* done = replaced.constScanLine(y);
        auto* row = reinterpret_cast<quint32*>(marked.scanLine(y));
        for (int x = 0; x < replaced.width(); ++x) {
            if (done[x] != 0) {
                row[x] = 0;
                ++count;
            }
        }
    }
    return count;
}

// The polygons filled with 255 by the odd-even rule, each on its own, on 0. area receives how many
// pixels are 255.
QImage filledRegions(const QSize& size, const QVector<QPolygon>& polygons, qint64& area)
{
    QImage regions(size, QImage::Format_Grayscale8);
    regions.fill(0);
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    for (const QPolygon& polygon : polygons) {
        const QRect rows = polygon.boundingRect() & regions.rect();
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
            polygonRowSpans(polygon, y, 0, size.width() - 1, spans, crossings);
            uchar* row = regions.scanLine(y);
            for (const auto& span : spans)
                std::memset(row + span.first, 255, size_t(span.second - span.first));
        }
    }
    area = 0;
    for (int y = 0; y < size.height(); ++y) {
        const uchar* row = regions.constScanLine(y);
        area += std::count(row, row + size.width(), uchar(255));
    }
    return regions;
}

QJsonArray alternatesJson(const std::vector<Donor>& donors)
{
    QJsonArray alternates;
    for (const Donor& donor : donors)
        alternates.append(QJsonObject{
            {QStringLiteral("file"), donor.fileName},
            {QStringLiteral("registered"), donor.result.status == RegistrationStatus::Registered},
            {QStringLiteral("matches"), donor.result.matches},
            {QStringLiteral("passing"), donor.result.passing},
            {QStringLiteral("ms"), registrationTimings(donor.result)}});
    return alternates;
}

} // namespace

static int run()
{

    QCommandLineParser parser;
    describeTool(parser,
                 QStringLiteral("Registers each ALT to MAIN, then replaces the pixels MASK marks "
                                "with theirs (--mask) or writes the regions the automatic tool "
                                "would outline (--regions). Prints what was done as one JSON "
                                "line."));
    const QCommandLineOption alternateOption(
        QStringLiteral("alternate"),
        QStringLiteral("An alternate photo of the same scene; repeat for more, first preferred."),
        QStringLiteral("ALT"));
    const QCommandLineOption maskOption(
        QStringLiteral("mask"),
        QStringLiteral("Replace the non-zero pixels of MASK, a grey image of MAIN's upright size."),
        QStringLiteral("MASK"));
    const QCommandLineOption regionsOption(
        QStringLiteral("regions"),
        QStringLiteral("Write the regions that differ from the first alternate as a grey PNG."),
        QStringLiteral("REGIONS"));
    const QCommandLineOption allOption(
        QStringLiteral("all"),
        QStringLiteral("Remove whatever moves, from the alternates that show the scene there."));
    const QCommandLineOption outputOption(
        QStringLiteral("output"),
        QStringLiteral("Where --mask and --all write the result, with MAIN's Exif."),
        QStringLiteral("OUT"));
    const QCommandLineOption exactOption(
        QStringLiteral("exact"),
        QStringLiteral("Use the alternates' own pixels: no tone matching, no blending."));
    parser.addOptions(
        {alternateOption, maskOption, regionsOption, allOption, outputOption, exactOption});
    if (!parseArguments(parser))
        return UsageOrInputError;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return fail(QStringLiteral("expected one MAIN photo; see --help"), UsageOrInputError);
    const QStringList alternateFiles = parser.values(alternateOption);
    if (alternateFiles.isEmpty())
        return fail(QStringLiteral("expected at least one --alternate; see --help"),
                    UsageOrInputError);
    const int modes = int(parser.isSet(maskOption)) + int(parser.isSet(regionsOption))
        + int(parser.isSet(allOption));
    if (modes != 1)
        return fail(
            QStringLiteral("expected exactly one of --mask, --regions and --all; see --help"),
            UsageOrInputError);
    const bool maskMode = parser.isSet(maskOption);
    const bool allMode = parser.isSet(allOption);
    const bool regionsMode = !maskMode && !allMode;
    const QString outputFile =
        regionsMode ? parser.value(regionsOption) : parser.value(outputOption);
    if (!regionsMode && outputFile.isEmpty())
        return fail(QStringLiteral("%1 needs --output OUT")
                        .arg(maskMode ? QStringLiteral("--mask") : QStringLiteral("--all")),
                    UsageOrInputError);
    if (regionsMode && parser.isSet(outputOption))
        return fail(
            QStringLiteral("--output goes with --mask and --all; --regions names its own file"),
            UsageOrInputError);
    if (regionsMode
        && QFileInfo(outputFile).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive))
        return fail(
            QStringLiteral("%1: the regions are written as PNG; name a .png file").arg(outputFile),
            UsageOrInputError);
    const bool exact = parser.isSet(exactOption);
    const QString mainFile = positional.first();

    // Everything is read and checked before anything is computed or written.
    QElapsedTimer timer;
    timer.start();
    QString error;
    Exiv2::ExifData exif;
    const PreparedPhoto mainPhoto = readPhoto(mainFile, error, QImage::Format_Invalid, &exif);
    if (mainPhoto.image.isNull())
        return fail(error, UsageOrInputError);
    QImage marked;
    qint64 markedCount = 0;
    if (maskMode) {
        const QString maskFile = parser.value(maskOption);
        const QImage mask = readPhoto(maskFile, error).image;
        if (mask.isNull())
            return fail(error, UsageOrInputError);
        if (mask.size() != mainPhoto.image.size())
            return fail(QStringLiteral("%1 is %2x%3 pixels, but %4 is %5x%6 upright")
                            .arg(maskFile)
                            .arg(mask.width())
                            .arg(mask.height())
                            .arg(mainFile)
                            .arg(mainPhoto.image.width())
                            .arg(mainPhoto.image.height()),
                        UsageOrInputError);
        marked = markedPixels(mask, markedCount);
    }
    std::vector<Donor> donors;
    for (const QString& fileName : alternateFiles) {
        Donor donor{fileName, readPhoto(fileName, error, mainPhoto.image.format()).image, {}, {}};
        if (donor.image.isNull())
            return fail(error, UsageOrInputError);
        donors.push_back(std::move(donor));
    }
    QJsonObject ms{{QStringLiteral("read"), lapMs(timer)}};

    FeatureCache cache;
    for (Donor& donor : donors) {
        donor.result = registerAlternate(mainPhoto.image, cache, donor.image);
        if (donor.result.status != RegistrationStatus::Registered)
            return fail(QStringLiteral("%1 does not register to %2: %3")
                            .arg(donor.fileName, mainFile, donor.result.reason),
                        UsageOrInputError);
        donor.area =
            donorArea(QVector<QPointF>(donor.result.corners.begin(), donor.result.corners.end()));
    }
    ms.insert(QStringLiteral("register"), lapMs(timer));
    // The regions are found against the first alternate alone. As the editor's worker does, the
    // local refinement follows what the homography cannot.
    const size_t used = regionsMode ? 1 : donors.size();
    for (size_t i = 0; i < used; ++i)
        refineAlignment(mainPhoto.image, donors[i].image);
    ms.insert(QStringLiteral("localAlignment"), lapMs(timer));
    if (!exact) {
        for (size_t i = 0; i < used; ++i)
            donors[i].image = toneMatched(mainPhoto.image, donors[i].image);
        ms.insert(QStringLiteral("toneMatch"), lapMs(timer));
    }

    QJsonObject report{{QStringLiteral("mode"),
                        maskMode ? QStringLiteral("mask")
                                 : (allMode ? QStringLiteral("all") : QStringLiteral("regions"))},
                       {QStringLiteral("main"), mainFile},
                       {QStringLiteral("exact"), exact},
                       {QStringLiteral("alternateCount"), int(donors.size())},
                       {QStringLiteral("alternates"), alternatesJson(donors)},
                       {QStringLiteral("output"), outputFile}};
    QImage written;
    Exiv2::ExifData writtenExif;
    int quality = -1;
    if (maskMode) {
        // Each marked pixel comes from the first alternate whose footprint covers it; each
        // alternate's patch is blended before the next fills what it left.
        QImage result = mainPhoto.image;
        qint64 replacedCount = 0;
        double msReplace = 0, msBlend = 0;
        for (const Donor& donor : donors) {
            const QImage replaced = replacedPixels(donor.image, marked, marked.rect(), donor.area);
            copyDonorPixels(result, donor.image, marked, marked.rect(), donor.area);
            const qint64 count = unmark(marked, replaced);
            replacedCount += count;
            msReplace += lapMs(timer);
            if (!exact && count > 0) {
                blendReplacement(result, donor.image, replaced, QPoint(0, 0));
                msBlend += lapMs(timer);
            }
        }
        ms.insert(QStringLiteral("replace"), msReplace);
        if (!exact)
            ms.insert(QStringLiteral("blend"), msBlend);
        report.insert(QStringLiteral("maskPixels"), markedCount);
        report.insert(QStringLiteral("replaced"), replacedCount);
        report.insert(QStringLiteral("uncovered"), markedCount - replacedCount);
        written = result;
    } else if (allMode) {
        // What moved, found from all the alternates at once, as Remove Moving Objects does.
        std::vector<ConsensusDonor> consensus;
        for (const Donor& donor : donors)
            consensus.push_back({&donor.image, donor.area});
        const ConsensusRemoval removal = findMovingObjects(mainPhoto.image, consensus);
        ms.insert(QStringLiteral("find"), lapMs(timer));
        if (removal.labels.isNull())
            return fail(QStringLiteral("what moved could not be found"), OutputError);
        QImage result = mainPhoto.image;
        applyMovingObjectRemoval(result, consensus, removal.labels, !exact);
        ms.insert(QStringLiteral("replace"), lapMs(timer));
        report.insert(QStringLiteral("regions"), removal.regions);
        report.insert(QStringLiteral("replaced"), removal.replacedPixels);
        written = result;
    } else {
        const Donor& donor = donors.front();
        const QVector<QPolygon> polygons = foregroundPolygons(
            mainPhoto.image, donor.image, donor.area, DefaultDifferenceThreshold);
        qint64 area = 0;
        written = filledRegions(mainPhoto.image.size(), polygons, area);
        ms.insert(QStringLiteral("regions"), lapMs(timer));
        report.insert(QStringLiteral("regions"), polygons.size());
        report.insert(QStringLiteral("area"), area);
    }

    if (!regionsMode) {
        // Saved as the editor saves: a palette photo as one again, with the Exif read from MAIN.
        if (mainPhoto.fromPalette)
            written = written.convertToFormat(QImage::Format_Indexed8, Qt::AutoColor);
        writtenExif = exif;
        quality = DefaultSaveQuality;
    }
    FileProblem problem = FileProblem::None;
    if (!writeImageFile(outputFile, written, quality, writtenExif, &problem))
        return fail(cannotWrite(outputFile, problem), OutputError);
    ms.insert(QStringLiteral("write"), lapMs(timer));
    report.insert(QStringLiteral("ms"), ms);
    printJson(report, QJsonDocument::Compact);
    return 0;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-remove"));
    return runWithinMemory(run);
}
