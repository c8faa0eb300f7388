#include "cli/clisupport.h"

#include "core/outofmemory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs read with standard error sent to /dev/null. libpng and libtiff write their complaints
// about a damaged file straight to it, past Qt's messages, which the reading catches itself.
template <typename Read> auto withoutStandardError(const Read& read)
{
    std::fflush(stderr);
    const int kept = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept >= 0 && null >= 0)
        ::dup2(null, STDERR_FILENO);
    if (null >= 0)
        ::close(null);
    // Given back however the read ends: memory that runs out in it still has its line to say.
    const auto restore = [kept] {
        if (kept >= 0) {
            std::fflush(stderr);
            ::dup2(kept, STDERR_FILENO);
            ::close(kept);
        }
    };
    try {
        auto result = read();
        restore();
        return result;
    } catch (...) {
        restore();
        throw;
    }
}

// True when a and b name one existing file, whatever the paths and links that lead to it.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first, second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

} // namespace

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
    // The tool says what went wrong in its own one line; the toolkit's warnings would add more.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg)
            QTextStream(stderr) << message << '\n';
    });
    OutOfMemory::keepConversionThreads();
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
    const QImage decoded = withoutStandardError(
        [&] { return readImageFile(fileName, read, DefaultMaxMegapixels, &report); });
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

QString outputProblem(const QString& fileName, const QStringList& inputs)
{
    for (const QString& input : inputs)
        if (sameFile(fileName, input))
            return QStringLiteral("cannot write %1: it is the input %2; name another file")
                .arg(fileName, input);
    const FileProblem problem = writeTargetProblem(fileName);
    return problem == FileProblem::None ? QString() : cannotWrite(fileName, problem);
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
