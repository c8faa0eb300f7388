#include "cli/clisupport.h"

#include "core/outofmemory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

void describeTool(QCommandLineParser& parser, const QString& description)
{
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("MAIN"), QStringLiteral("The main photo."));
}

bool parseArguments(QCommandLineParser& parser)
{
    if (!parser.parse(QCoreApplication::arguments())) {
        fail(parser.errorText(), UsageOrInputError);
        return false;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    return true;
}

int runWithinMemory(const std::function<int()>& tool)
{
    int status = 0;
    if (OutOfMemory::ranOut([&] { status = tool(); }))
        return fail(QStringLiteral("not enough memory"), UsageOrInputError);
    return status;
}

int fail(const QString& message, int status)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << message << '\n';
    return status;
}

PreparedPhoto readPhoto(const QString& fileName, QString& error, QImage::Format mainFormat,
                        Exiv2::ExifData* exif)
{
    Exiv2::ExifData read;
    ReadReport report;
    const QImage decoded = readImageFile(fileName, read, DefaultMaxMegapixels, &report);
    if (report.problem == FileProblem::NotEnoughMemory)
        throw OutOfMemory();
    PreparedPhoto prepared = preparePhoto(decoded, mainFormat);
    if (prepared.image.isNull()) {
        // Read, but a palette photo, which an alternate may not be.
        const QString why = report.problem == FileProblem::None
            ? QStringLiteral("palette photos cannot be alternates.")
            : fileProblemText(report.problem);
        error = QStringLiteral("cannot read %1: %2").arg(fileName, why);
    } else if (exif) {
        *exif = std::move(read);
    }
    return prepared;
}

QString cannotWrite(const QString& fileName, FileProblem problem)
{
    return QStringLiteral("cannot write %1: %2").arg(fileName, fileProblemText(problem));
}

double lapMs(QElapsedTimer& timer)
{
    const double ms = timer.nsecsElapsed() / 1e6;
    timer.restart();
    return ms;
}

QJsonObject registrationTimings(const RegistrationResult& result)
{
    return QJsonObject{{QStringLiteral("alternateFeatures"), result.msAlternateFeatures},
                       {QStringLiteral("mainFeatures"), result.msMainFeatures},
                       {QStringLiteral("match"), result.msMatch},
                       {QStringLiteral("homography"), result.msHomography},
                       {QStringLiteral("warp"), result.msWarp}};
}

void printJson(const QJsonObject& object, QJsonDocument::JsonFormat format)
{
    QByteArray json = QJsonDocument(object).toJson(format);
    if (!json.endsWith('\n'))
        json.append('\n');
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
}
