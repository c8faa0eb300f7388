// quorvane-remove MAIN --alternate ALT... (--mask MASK | --regions REGIONS | --all) [--output OUT]
// [--exact] [--fill]: registers each alternate to MAIN as the editor does, then replaces what MASK
// marks with the alternates' pixels, or whatever moved (--all, as Remove Moving Objects does), or
// writes the regions the automatic tool would outline. --fill fills what no alternate shows from
// MAIN's own surroundings; with --mask it needs no alternate. Prints what was done as one JSON
// line.

#include "cli/clisupport.h"
#include "core/outofmemory.h"
#include "core/registration/alignalternate.h"
#include "core/removal/consensusremoval.h"
#include "core/removal/donorpixels.h"
#include "core/removal/foregroundmap.h"
#include "core/removal/seamblend.h"
#include "core/removal/surroundfill.h"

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

enum class Mode { Mask, Regions, All };

// What the command line asks for.
struct Request
{
    Mode mode = Mode::Mask;
    QString mainFile;
    QStringList alternateFiles;
    QString maskFile; // with --mask
    QString outputFile; // OUT, or REGIONS with --regions
    bool exact = false;
    bool fill = false;
};

struct Donor
{
    QString fileName;
    QImage image; // warped into the main photo's frame, with its tones unless exact
    QPolygon area; // the donor area the editor gives the tools
    RegistrationResult result;
};

// The photos, read and checked before anything is computed.
struct Inputs
{
    PreparedPhoto main;
    Exiv2::ExifData exif; // MAIN's, as the editor keeps it for saving
    QImage marked; // with --mask: the pixels to replace, as markedPixels gives them
    qint64 markedCount = 0;
    std::vector<Donor> donors;
};

// The run's figures: the milliseconds of each stage as it ends, and what the JSON line reports.
struct Run
{
    QElapsedTimer timer;
    QJsonObject ms;
    QJsonObject report;

    void lap(const QString& stage) { ms.insert(stage, lapMs(timer)); }
};

// Prints message as the tool's one line; every failure of this tool exits with status 2.
bool refused(const QString& message)
{
    fail(message, UsageOrInputError);
    return false;
}

// The marked pixels of a mask read as a photo, in the form the pixel routines take: 0xFFFFFFFF
// where a pixel that is not fully transparent has a non-zero grey value, 0 elsewhere. count
// receives how many are marked. grey turns false when a visible pixel's channels differ: every
// pixel of a colour photo would count as marked.
QImage markedPixels(const QImage& mask, qint64& count, bool& grey)
{
    QImage marked = OutOfMemory::checked(QImage(mask.size(), QImage::Format_ARGB32));
    count = 0;
    grey = true;
    for (int y = 0; y < mask.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(marked.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const QRgb pixel = in[x];
            const bool visible = qAlpha(pixel) != 0;
            grey = grey
                && (!visible || (qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel)));
            const bool on = visible && qRed(pixel) != 0;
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

// Reads the command line into request, or says what is wrong with it.
bool parseRequest(Request& request)
{
    QCommandLineParser parser;
    describeTool(parser,
                 QStringLiteral("Registers each ALT to MAIN, then replaces the pixels MASK marks "
                                "with theirs (--mask) or writes the regions the automatic tool "
                                "would outline (--regions); --fill fills what none shows from "
                                "MAIN's own surroundings. Prints what was done as one JSON "
                                "line."));
    parser.addOptions(
        {{QStringLiteral("alternate"),
          QStringLiteral("An alternate photo of the same scene; repeat for more, first preferred."),
          QStringLiteral("ALT")},
         {QStringLiteral("mask"),
          QStringLiteral("Replace the non-zero pixels of MASK, a grey image of MAIN's upright "
                         "size; fully transparent pixels mark nothing."),
          QStringLiteral("MASK")},
         {QStringLiteral("regions"),
          QStringLiteral("Write the regions that differ from the first alternate as a grey PNG."),
          QStringLiteral("REGIONS")},
         {QStringLiteral("all"),
          QStringLiteral("Remove whatever moves, from the alternates that show the scene there.")},
         {QStringLiteral("output"),
          QStringLiteral("Where --mask and --all write the result, with MAIN's Exif."),
          QStringLiteral("OUT")},
         {QStringLiteral("exact"),
          QStringLiteral("Use the alternates' own pixels: no tone matching, no blending.")},
         {QStringLiteral("fill"),
          QStringLiteral("Fill what no alternate shows from MAIN's own surroundings; with --mask, "
                         "no alternate is needed.")}});
    if (!parseArguments(parser))
        return false;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return refused(QStringLiteral("expected one MAIN photo; see --help"));
    request.mainFile = positional.first();
    request.alternateFiles = parser.values(QStringLiteral("alternate"));
    request.fill = parser.isSet(QStringLiteral("fill"));
    const bool mask = parser.isSet(QStringLiteral("mask"));
    if (request.alternateFiles.isEmpty() && !(request.fill && mask))
        return refused(
            QStringLiteral("expected at least one --alternate, or --mask with --fill; see --help"));
    const bool all = parser.isSet(QStringLiteral("all"));
    const bool regions = parser.isSet(QStringLiteral("regions"));
    if (int(mask) + int(regions) + int(all) != 1)
        return refused(
            QStringLiteral("expected exactly one of --mask, --regions and --all; see --help"));
    request.mode = mask ? Mode::Mask : all ? Mode::All : Mode::Regions;
    request.maskFile = parser.value(QStringLiteral("mask"));
    request.exact = parser.isSet(QStringLiteral("exact"));
    request.outputFile =
        parser.value(regions ? QStringLiteral("regions") : QStringLiteral("output"));
    if (!regions && request.outputFile.isEmpty())
        return refused(QStringLiteral("%1 needs --output OUT")
                           .arg(mask ? QStringLiteral("--mask") : QStringLiteral("--all")));
    if (regions && parser.isSet(QStringLiteral("output")))
        return refused(
            QStringLiteral("--output goes with --mask and --all; --regions names its own file"));
    const QString suffix = QFileInfo(request.outputFile).suffix();
    if (regions && suffix.compare(QLatin1String("png"), Qt::CaseInsensitive))
        return refused(QStringLiteral("%1: the regions are written as PNG; name a .png file")
                           .arg(request.outputFile));
    if (regions && request.fill)
        return refused(QStringLiteral("--fill goes with --mask and --all"));
    return true;
}

// Refuses OUT (or REGIONS) before any work when it cannot take the result, or is an input.
bool checkOutput(const Request& request)
{
    QStringList inputs = QStringList{request.mainFile} + request.alternateFiles;
    if (request.mode == Mode::Mask)
        inputs << request.maskFile;
    const QString problem = outputProblem(request.outputFile, inputs);
    return problem.isEmpty() || refused(problem);
}

// Reads MASK: a grey image of MAIN's upright size that marks at least one pixel.
bool readMask(const Request& request, Inputs& inputs)
{
    QString error;
    const QImage mask = readPhoto(request.maskFile, error).image;
    if (mask.isNull())
        return refused(error);
    const QImage& main = inputs.main.image;
    if (mask.size() != main.size())
        return refused(QStringLiteral("%1 is %2x%3 pixels, but %4 is %5x%6 upright")
                           .arg(request.maskFile)
                           .arg(mask.width())
                           .arg(mask.height())
                           .arg(request.mainFile)
                           .arg(main.width())
                           .arg(main.height()));
    bool grey = true;
    inputs.marked = markedPixels(mask, inputs.markedCount, grey);
    if (!grey)
        return refused(QStringLiteral("%1 is in colour; a mask is grey, 0 where MAIN is kept")
                           .arg(request.maskFile));
    if (inputs.markedCount == 0)
        return refused(QStringLiteral("%1: the mask marks no pixel").arg(request.maskFile));
    return true;
}

// Reads and checks every photo before anything is computed or written.
bool readInputs(const Request& request, Inputs& inputs, Run& run)
{
    QString error;
    inputs.main = readPhoto(request.mainFile, error, QImage::Format_Invalid, &inputs.exif);
    if (inputs.main.image.isNull())
        return refused(error);
    if (request.mode == Mode::Mask && !readMask(request, inputs))
        return false;
    for (const QString& fileName : request.alternateFiles) {
        Donor donor{fileName, readPhoto(fileName, error, inputs.main.image.format()).image, {}, {}};
        if (donor.image.isNull())
            return refused(error);
        inputs.donors.push_back(std::move(donor));
    }
    run.lap(QStringLiteral("read"));
    return true;
}

// Registers each alternate to MAIN and gives it the donor area the editor gives the tools; then,
// as the editor's worker does, the local refinement follows what the homography cannot and,
// unless exact, the tones are matched to MAIN's. The regions are found against the first
// alternate alone.
bool alignAlternates(const Request& request, Inputs& inputs, Run& run)
{
    FeatureCache cache;
    // The regions are found against the first alternate alone.
    const size_t used = request.mode == Mode::Regions ? 1 : inputs.donors.size();
    double msTotal = 0, msRefine = 0, msTones = 0;
    for (size_t i = 0; i < inputs.donors.size(); ++i) {
        Donor& donor = inputs.donors[i];
        AlternateImage alternate;
        alternate.image = donor.image;
        const AlignOptions options{i < used, i < used && !request.exact};
        const AlignmentReport report = alignAlternate(inputs.main.image, cache, alternate, options);
        msTotal += lapMs(run.timer);
        donor.result = report.registration;
        if (!alternate.aligned)
            return refused(QStringLiteral("%1 does not register to %2: %3")
                               .arg(donor.fileName, request.mainFile, donor.result.reason));
        donor.image = *alternate.donor(options.matchTones);
        donor.area = donorArea(alternate.corners);
        msRefine += report.local.milliseconds();
        msTones += report.msToneMatch;
    }
    run.ms.insert(QStringLiteral("register"), msTotal - msRefine - msTones);
    run.ms.insert(QStringLiteral("localAlignment"), msRefine);
    if (!request.exact)
        run.ms.insert(QStringLiteral("toneMatch"), msTones);
    return true;
}

// Fills the non-zero pixels of mask in result from MAIN's own surroundings and reports how many;
// false after saying why when the fill is refused.
bool fillFromMain(QImage& result, const QImage& mask, Run& run)
{
    const SurroundFill fill = fillFromSurroundings(result, mask);
    if (!fill.filled)
        return refused(QStringLiteral("cannot fill from the surroundings: %1").arg(fill.reason));
    run.lap(QStringLiteral("fill"));
    run.report.insert(QStringLiteral("filled"), fill.filledPixels);
    return true;
}

// MAIN with what the mask marks replaced: each marked pixel comes from the first alternate whose
// footprint covers it; each alternate's patch is blended before the next fills what it left.
QImage replaceMarked(const Request& request, Inputs& inputs, Run& run)
{
    QImage result = inputs.main.image;
    QImage& marked = inputs.marked;
    qint64 replacedCount = 0;
    double msReplace = 0, msBlend = 0;
    for (const Donor& donor : inputs.donors) {
        const QImage replaced = replacedPixels(donor.image, marked, marked.rect(), donor.area);
        copyDonorPixels(result, donor.image, marked, marked.rect(), donor.area);
        const qint64 count = unmark(marked, replaced);
        replacedCount += count;
        msReplace += lapMs(run.timer);
        if (!request.exact && count > 0) {
            blendReplacement(result, donor.image, replaced, QPoint(0, 0));
            msBlend += lapMs(run.timer);
        }
    }
    run.ms.insert(QStringLiteral("replace"), msReplace);
    if (!request.exact)
        run.ms.insert(QStringLiteral("blend"), msBlend);
    run.report.insert(QStringLiteral("maskPixels"), inputs.markedCount);
    run.report.insert(QStringLiteral("replaced"), replacedCount);
    const qint64 uncovered = inputs.markedCount - replacedCount;
    run.report.insert(QStringLiteral("uncovered"), uncovered);
    if (request.fill && uncovered > 0
        && !fillFromMain(
            result, OutOfMemory::checked(marked.convertToFormat(QImage::Format_Grayscale8)), run))
        return {};
    return result;
}

// MAIN without what moved, found from all the alternates at once as Remove Moving Objects does;
// null when it could not be found.
QImage removeMoving(const Request& request, const Inputs& inputs, Run& run)
{
    std::vector<ConsensusDonor> consensus;
    for (const Donor& donor : inputs.donors)
        consensus.push_back({&donor.image, donor.area});
    const ConsensusRemoval removal = findMovingObjects(inputs.main.image, consensus);
    run.lap(QStringLiteral("find"));
    if (removal.labels.isNull()) {
        refused(QStringLiteral("what moved could not be found"));
        return {};
    }
    QImage result = inputs.main.image;
    applyMovingObjectRemoval(result, consensus, removal.labels, !request.exact);
    run.lap(QStringLiteral("replace"));
    run.report.insert(QStringLiteral("regions"), removal.regions);
    run.report.insert(QStringLiteral("replaced"), removal.replacedPixels);
    run.report.insert(QStringLiteral("unshown"), removal.unshownPixels);
    run.report.insert(QStringLiteral("leftWhole"), removal.leftWhole);
    run.report.insert(QStringLiteral("leftWholePixels"), removal.leftWholePixels);
    if (request.fill && !fillFromMain(result, removal.unshown, run))
        return {};
    return result;
}

// The regions the automatic tool outlines against the first alternate, as a grey image.
QImage outlineRegions(const Inputs& inputs, Run& run)
{
    const Donor& donor = inputs.donors.front();
    const QVector<QPolygon> polygons =
        foregroundPolygons(inputs.main.image, donor.image, donor.area, DefaultDifferenceThreshold);
    qint64 area = 0;
    QImage regions = filledPolygons(inputs.main.image.size(), polygons, &area);
    run.lap(QStringLiteral("regions"));
    run.report.insert(QStringLiteral("regions"), polygons.size());
    run.report.insert(QStringLiteral("area"), area);
    return regions;
}

// What the mode asks for; null after saying why when it could not be made.
QImage act(const Request& request, Inputs& inputs, Run& run)
{
    switch (request.mode) {
    case Mode::Mask:
        return replaceMarked(request, inputs, run);
    case Mode::All:
        return removeMoving(request, inputs, run);
    case Mode::Regions:
        break;
    }
    return outlineRegions(inputs, run);
}

// Writes the result; the photo as the editor saves it (a palette photo as one again, with the
// Exif read from MAIN), the regions as they are.
bool writeResult(const Request& request, const Inputs& inputs, QImage result, Run& run)
{
    Exiv2::ExifData exif;
    int quality = -1;
    if (request.mode != Mode::Regions) {
        if (inputs.main.fromPalette)
            result = OutOfMemory::checked(
                result.convertToFormat(QImage::Format_Indexed8, Qt::AutoColor));
        exif = inputs.exif;
        quality = DefaultSaveQuality;
    }
    FileProblem problem = FileProblem::None;
    if (!writeImageFile(request.outputFile, result, quality, exif, &problem))
        return refused(cannotWrite(request.outputFile, problem));
    run.lap(QStringLiteral("write"));
    return true;
}

QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::Mask:
        return QStringLiteral("mask");
    case Mode::All:
        return QStringLiteral("all");
    case Mode::Regions:
        break;
    }
    return QStringLiteral("regions");
}

// The JSON line of a finished run.
QJsonObject reportOf(const Request& request, const Inputs& inputs, const Run& run)
{
    QJsonObject report = run.report;
    report.insert(QStringLiteral("mode"), modeName(request.mode));
    report.insert(QStringLiteral("main"), request.mainFile);
    report.insert(QStringLiteral("exact"), request.exact);
    report.insert(QStringLiteral("fill"), request.fill);
    report.insert(QStringLiteral("alternateCount"), int(inputs.donors.size()));
    report.insert(QStringLiteral("alternates"), alternatesJson(inputs.donors));
    report.insert(QStringLiteral("output"), request.outputFile);
    report.insert(QStringLiteral("ms"), run.ms);
    return report;
}

} // namespace

static int run()
{
    Request request;
    if (!parseRequest(request) || !checkOutput(request))
        return UsageOrInputError;
    Run run;
    run.timer.start();
    Inputs inputs;
    if (!readInputs(request, inputs, run) || !alignAlternates(request, inputs, run))
        return UsageOrInputError;
    const QImage result = act(request, inputs, run);
    if (result.isNull() || !writeResult(request, inputs, result, run))
        return UsageOrInputError;
    printJson(reportOf(request, inputs, run), QJsonDocument::Compact);
    return 0;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-remove"));
    return runWithinMemory(run);
}
