// quorvane-register MAIN ALTERNATE [--warped FILE] [--tone-matched FILE]: registers ALTERNATE to
// MAIN as the editor does and prints what happened as one JSON object.

#include "core/imagefile.h"
#include "registration/registration.h"
#include "registration/tonematch.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int UsageOrInputError = 2;
constexpr int OutputError = 1;

int fail(const QString& message, int status)
{
    QTextStream(stderr) << "quorvane-register: " << message << '\n';
    return status;
}

// The editor's reading: Exif orientation applied; a main photo made a working image, palette
// photos included, and an alternate given the main photo's format.
QImage readPhoto(const QString& fileName, FileProblem& problem,
                 QImage::Format mainFormat = QImage::Format_Invalid)
{
    Exiv2::ExifData exif;
    ReadReport report;
    const QImage decoded = readImageFile(fileName, exif, DefaultMaxMegapixels, &report);
    problem = report.problem;
    return preparePhoto(decoded, mainFormat).image;
}

QJsonObject toJson(const RegistrationResult& result, double msRead, double msWrite)
{
    QJsonArray homography;
    for (int i = 0; i < 9; ++i)
        homography.append(result.homography.val[i]);
    QJsonArray corners;
    for (const QPointF& corner : result.corners)
        corners.append(QJsonArray{corner.x(), corner.y()});
    QJsonObject ms{{QStringLiteral("read"), msRead},
                   {QStringLiteral("alternateFeatures"), result.msAlternateFeatures},
                   {QStringLiteral("mainFeatures"), result.msMainFeatures},
                   {QStringLiteral("match"), result.msMatch},
                   {QStringLiteral("homography"), result.msHomography},
                   {QStringLiteral("warp"), result.msWarp}};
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
        {QStringLiteral("ms"), ms}};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-register"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Registers ALTERNATE to MAIN and prints the homography, the mapped corners and the figures "
        "of the run as one JSON object."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("MAIN"), QStringLiteral("The main photo."));
    parser.addPositionalArgument(QStringLiteral("ALTERNATE"),
                                 QStringLiteral("The alternate photo."));
    const QCommandLineOption warpedOption(
        QStringLiteral("warped"),
        QStringLiteral(
            "Write the alternate as the editor would use it (warped when registered) to FILE."),
        QStringLiteral("FILE"));
    parser.addOption(warpedOption);
    const QCommandLineOption toneOption(
        QStringLiteral("tone-matched"),
        QStringLiteral("Write the warped alternate with the main photo's tones to FILE."),
        QStringLiteral("FILE"));
    parser.addOption(toneOption);
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText(), UsageOrInputError);
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2)
        return fail(QStringLiteral("expected MAIN and ALTERNATE; see --help"), UsageOrInputError);

    QElapsedTimer timer;
    timer.start();
    FileProblem problem = FileProblem::None;
    const QImage mainImage = readPhoto(files[0], problem);
    if (mainImage.isNull())
        return fail(QStringLiteral("cannot read %1: %2").arg(files[0], fileProblemText(problem)),
                    UsageOrInputError);
    QImage alternate = readPhoto(files[1], problem, mainImage.format());
    if (alternate.isNull()) {
        // Read, but a palette photo, which an alternate may not be.
        const QString why = problem == FileProblem::None
            ? QStringLiteral("palette photos cannot be alternates.")
            : fileProblemText(problem);
        return fail(QStringLiteral("cannot read %1: %2").arg(files[1], why), UsageOrInputError);
    }
    const double msRead = timer.nsecsElapsed() / 1e6;

    FeatureCache cache;
    const RegistrationResult result = registerAlternate(mainImage, cache, alternate);

    double msWrite = -1;
    if (parser.isSet(warpedOption)) {
        const QString fileName = parser.value(warpedOption);
        timer.restart();
        if (!writeImageFile(fileName, alternate, -1, Exiv2::ExifData(), &problem))
            return fail(
                QStringLiteral("cannot write %1: %2").arg(fileName, fileProblemText(problem)),
                OutputError);
        msWrite = timer.nsecsElapsed() / 1e6;
    }
    if (parser.isSet(toneOption)) {
        const QString fileName = parser.value(toneOption);
        if (!writeImageFile(fileName, toneMatched(mainImage, alternate), -1, Exiv2::ExifData(),
                            &problem))
            return fail(
                QStringLiteral("cannot write %1: %2").arg(fileName, fileProblemText(problem)),
                OutputError);
    }

    const QByteArray json =
        QJsonDocument(toJson(result, msRead, msWrite)).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}
