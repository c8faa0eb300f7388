#pragma once

// What the command-line tools share: reading photos as the editor does, failing with one line on
// stderr, and the figures of a registration as JSON.

#include "core/imagefile.h"
#include "core/registration/registration.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// The exit status of a wrong command line or of input that cannot be used.
constexpr int UsageOrInputError = 2;

class QCommandLineParser;

// Gives parser the tool's description, --help and the MAIN photo as first argument; the tool's own
// arguments follow.
void describeTool(QCommandLineParser& parser, const QString& description);

// Parses the application's arguments. False, after saying why on stderr, when they do not parse;
// --help prints the help and exits.
bool parseArguments(QCommandLineParser& parser);

// Runs the tool and returns its status. Memory that runs out on the way ends it instead with
// "not enough memory" and UsageOrInputError; the tools write their output last, so nothing is
// left written.
int runWithinMemory(const std::function<int()>& tool);

// Prints "<application name>: message" as one line on stderr and returns status.
int fail(const QString& message, int status);

// The editor's reading: Exif orientation applied; a main photo (mainFormat left invalid) made a
// working image, palette photos included, and an alternate given the main photo's format. A null
// image when the photo cannot be used, and then error says why, naming the file. exif, when given,
// receives the photo's Exif data as the editor keeps it for saving. Whatever the decoders'
// libraries print about a damaged file is kept off standard error, which keeps the tool's one line.
PreparedPhoto readPhoto(const QString& fileName, QString& error,
                        QImage::Format mainFormat = QImage::Format_Invalid,
                        Exiv2::ExifData* exif = nullptr);

// "cannot write FILE: cause", for a write that failed with problem.
QString cannotWrite(const QString& fileName, FileProblem problem);

// Why fileName cannot take a tool's result, told before any work is done: what writeTargetProblem
// finds, or that it is one of inputs under any name (another path, a symbolic or a hard link).
// Empty when it can.
QString outputProblem(const QString& fileName, const QStringList& inputs);

// The milliseconds timer has run, as a JSON number; the timer restarts for the next stage.
double lapMs(QElapsedTimer& timer);

// The milliseconds of each registration stage, by the stage's name.
QJsonObject registrationTimings(const RegistrationResult& result);

// Writes object to stdout in format, a compact object on one line ending the line.
void printJson(const QJsonObject& object, QJsonDocument::JsonFormat format);
