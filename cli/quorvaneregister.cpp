// quorvane-register MAIN ALTERNATE [--warped FILE] [--tone-matched FILE]: registers ALTERNATE to
// MAIN as the editor does, refines the warp locally where near ground moved against the far scene,
// and prints what happened as one JSON object.

#include "cli/clisupport.h"
#include "core/registration/alignalternate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Turns one command line into one alignment run: run() parses and checks the arguments, reads both
// photos, aligns them through alignAlternate, writes the files asked for, and prints the JSON that
// the two toJson functions build. Each failure leaves run() early with one line on stderr, so the
// JSON appears only after the requested writes have succeeded. Status 1 means an output file was
// refused or could not be written; wrong arguments, unusable photos and exhausted memory give 2.
constexpr int OutputError = 1;

// How far the local refinement moved the warped alternate (full-resolution pixels), the share of
// its footprint left to the homography alone, and its milliseconds.
QJsonObject toJson(const LocalAlignment& local)
{
    return QJsonObject{{QStringLiteral("applied"), local.isApplied()},
                       {QStringLiteral("medianShift"), local.medianShift()},
                       {QStringLiteral("shift90"), local.shift90()},
                       {QStringLiteral("largestShift"), local.largestShift()},
                       {QStringLiteral("fallbackShare"), local.fallbackShare()},
                       {QStringLiteral("ms"), local.milliseconds()}};
}

// msWrite is negative when no warped file was written.
QJsonObject toJson(const RegistrationResult& result, const LocalAlignment& local, double msRead,
                   double msWrite)
{
    QJsonArray homography;
    // The matrix goes out as one flat array of nine numbers, in the order val holds them.
    for (int i = 0; i < 9; ++i)
        homography.append(result.homography.val[i]);
    QJsonArray corners;
    for (const QPointF& corner : result.corners)
        corners.append(QJsonArray{corner.x(), corner.y()});
    QJsonObject ms = registrationTimings(result);
    ms.insert(QStringLiteral("read"), msRead);
    // A msWrite of -1 leaves "write" out altogether, so a reader can tell "not written" from a
    // very quick write; 12.5 gives "write": 12.5.
    if (msWrite >= 0)
        ms.insert(QStringLiteral("write"), msWrite);
    return QJsonObject{
        {QStringLiteral("registered"), result.status == RegistrationStatus::Registered},
        {QStringLiteral("reason"), result.reason},
        {QStringLiteral("homography"), homography},
        {QStringLiteral("corners"), corners},
        {QStringLiteral("features"),
         QJsonObject{{QStringLiteral("main"), result.mainFeatures},
                     {QStringLiteral("alternate"), result.alternateFeatures}}},
        {QStringLiteral("matches"), result.matches},
        {QStringLiteral("passing"), result.passing},
        {QStringLiteral("local"), toJson(local)},
        {QStringLiteral("ms"), ms}};
}

} // namespace

// Returns the exit status. Photos that do not register are a result here, not a failure: the JSON
// then carries "registered": false with the reason, and the status is still 0.
static int run()
{
    QCommandLineParser parser;
    describeTool(parser,
                 QStringLiteral("Registers ALTERNATE to MAIN and prints the homography, "
                                "the mapped corners and the figures of the run as one "
                                "JSON object."));
    parser.addPositionalArgument(QStringLiteral("ALTERNATE"),
                                 QStringLiteral("The alternate photo."));
    const QCommandLineOption warpedOption(
        QStringLiteral("warped"),
        QStringLiteral(
            "Write the alternate as the editor would use it (warped and locally refined when "
            "registered) to FILE."),
        QStringLiteral("FILE"));
    parser.addOption(warpedOption);
    const QCommandLineOption toneOption(
        QStringLiteral("tone-matched"),
        QStringLiteral(
            "Write the warped and refined alternate with the main photo's tones to FILE."),
        QStringLiteral("FILE"));
    parser.addOption(toneOption);
    // The reason is already on stderr when this is false, so nothing more is printed; --help does
    // not return from here.
    if (!parseArguments(parser))
        return UsageOrInputError;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2)
        return fail(QStringLiteral("expected MAIN and ALTERNATE; see --help"), UsageOrInputError);

    // The files to write are checked before anything is read.
    for (const QCommandLineOption& option : {warpedOption, toneOption}) {
        if (!parser.isSet(option))
            continue;
        // Passing both photos as inputs keeps a result from overwriting MAIN or ALTERNATE, even
        // through a link.
        const QString problem = outputProblem(parser.value(option), files);
        if (!problem.isEmpty())
            return fail(problem, OutputError);
    }

    QElapsedTimer timer;
    timer.start();
    QString error;
    const QImage mainImage = readPhoto(files[0], error).image;
    if (mainImage.isNull())
        return fail(error, UsageOrInputError);
    // MAIN has to be read first, because the alternate is converted to its format.
    QImage alternate = readPhoto(files[1], error, mainImage.format()).image;
    if (alternate.isNull())
        return fail(error, UsageOrInputError);
    // Covers both photos: 250,000,000 ns become 250 ms.
    const double msRead = timer.nsecsElapsed() / 1e6;

    // The editor's road; the tones are fitted only when asked for.
    FeatureCache cache;
    AlternateImage aligned;
    aligned.image = std::move(alternate);
    // Local refinement is always on; the second flag asks for tone matching.
    const AlignOptions options{true, parser.isSet(toneOption)};
    const AlignmentReport report = alignAlternate(mainImage, cache, aligned, options);
    const RegistrationResult& result = report.registration;

    FileProblem problem = FileProblem::None;
    // Stays negative unless --warped is written, and times that file alone.
    double msWrite = -1;
    if (parser.isSet(warpedOption)) {
        const QString fileName = parser.value(warpedOption);
        timer.restart();
        if (!writeImageFile(fileName, aligned.image, -1, Exiv2::ExifData(), &problem))
            return fail(cannotWrite(fileName, problem), OutputError);
        msWrite = timer.nsecsElapsed() / 1e6;
    }
    if (parser.isSet(toneOption)) {
        const QString fileName = parser.value(toneOption);
        // donor(true) picks the tone-matched image, which the same option requested in options
        // above.
        if (!writeImageFile(fileName, *aligned.donor(true), -1, Exiv2::ExifData(), &problem))
            return fail(cannotWrite(fileName, problem), OutputError);
    }

    printJson(toJson(result, report.local, msRead, msWrite), QJsonDocument::Indented);
    return 0;
}

int main(int argc, char* argv[])
{
    // The application object must exist before run(), which parses the arguments it holds; the
    // name set next starts each line that fail() prints.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-register"));
    return runWithinMemory(run);
}
