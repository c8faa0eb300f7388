/*
 * Runs the registration command-line tool as a separate process and checks its exit code, standard
 * output and standard error. Each test fills its own temporary folder with generated pictures
 * through writePair, starts the tool with runTool and reads the captured streams. Failing runs
 * must leave standard output empty and write one line to standard error. A successful run must
 * print one JSON document, whose geometry is compared with the turn that writePair applied. No
 * state is shared between tests, so they can run in any order.
 */
#include "programrun.h"
#include "testdata.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgproc.hpp>

namespace {

// QStringLiteral needs the macro to expand to a string literal, so the program's path is fixed
// when the test is built.
testsupport::ProgramRun runTool(const QStringList& arguments)
{
    return testsupport::runProgram(QStringLiteral(QUORVANE_REGISTER_PROGRAM), arguments);
}

// Blurred colour noise and the same picture turned a little, as files.
void writePair(const QString& mainFile, const QString& alternateFile)
{
    cv::Mat noise(121, 161, CV_8UC3);
    // The fixed seed gives the same picture on every run, so feature and match counts do not vary
    // with the noise.
    cv::RNG rng{11};
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat main, alternate;
    cv::resize(noise, main, cv::Size(640, 480), 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(main, main, cv::Size(), 2.0);
    // warpAffine takes the matrix as source to destination, so it carries main onto the alternate;
    // registration has to find its inverse. Reflecting at the border keeps the turned corners
    // textured instead of black.
    cv::warpAffine(main, alternate, cv::getRotationMatrix2D(cv::Point2f(320, 240), 3.0, 1.0),
                   main.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    for (const auto& [mat, file] :
         {std::pair{main, mainFile}, std::pair{alternate, alternateFile}}) {
        cv::Mat bgra;
        cv::cvtColor(mat, bgra, cv::COLOR_BGR2BGRA);
        // QImage only wraps the matrix's pixels, so bgra must live until save returns. Four bytes
        // in the order B, G, R, A are how Format_RGB32 lies in memory on a little-endian machine.
        QImage(bgra.data, bgra.cols, bgra.rows, int(bgra.step), QImage::Format_RGB32).save(file);
    }
}

} // namespace

// Qt Test calls each function ending in _data first, then runs the function of the same name once
// for each row it added.
class TestRegisterCli : public QObject
{
    Q_OBJECT

private slots:
    void unreadableInput_data();
    void unreadableInput();
    void failsWithOneLine_data();
    void failsWithOneLine();
    void reportsTheRun();
};

void TestRegisterCli::unreadableInput_data()
{
    QTest::addColumn<bool>("mainMissing");
    QTest::newRow("main missing") << true;
    QTest::newRow("alternate missing") << false;
}

void TestRegisterCli::unreadableInput()
{
    QFETCH(bool, mainMissing);
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("present.png"));
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
    writePair(present, dir.filePath(QStringLiteral("other.png")));
    // The missing file takes either the first or the second place, so both inputs' error paths are
    // covered.
    const testsupport::ProgramRun run =
        runTool(mainMissing ? QStringList{missing, present} : QStringList{present, missing});
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.endsWith('\n'));
    // Standard error holds raw bytes in the local encoding, so the path is converted to the same
    // before the search.
    QVERIFY(run.err.contains(missing.toLocal8Bit()));
}

void TestRegisterCli::failsWithOneLine_data()
{
    QTest::addColumn<QStringList>("arguments"); // file names in the test's folder, then options
    // In these rows an input that cannot be read gives 2, and an output that is refused gives 1.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("cause");

    const QStringList pair{QStringLiteral("main.png"), QStringLiteral("other.png")};
    QTest::newRow("main a pipe") << QStringList{QStringLiteral("pipe.png"), pair[1]} << 2
                                 << QStringLiteral("It is a device, pipe or socket, not a file.");
    // libpng says so on standard error itself; the tool's line is the only one.
    QTest::newRow("alternate cut short") << QStringList{pair[0], QStringLiteral("cut.png")} << 2
                                         << QStringLiteral("The image is damaged or cut short.");
    QTest::newRow("warped written over main")
        << (pair + QStringList{QStringLiteral("--warped"), pair[0]}) << 1
        << QStringLiteral("it is the input");
    // link.png differs in name from the input it points to, so comparing the paths as text would
    // not find the clash.
    QTest::newRow("tone-matched written through a link to the alternate")
        << (pair + QStringList{QStringLiteral("--tone-matched"), QStringLiteral("link.png")}) << 1
        << QStringLiteral("it is the input");
    QTest::newRow("warped written over a folder")
        << (pair + QStringList{QStringLiteral("--warped"), QStringLiteral("folder.png")}) << 1
        << QStringLiteral("It is a folder, not a file.");
}

// Every failure is one line on standard error, and the files are left as they were.
void TestRegisterCli::failsWithOneLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, cause);

    QTemporaryDir dir;
    writePair(dir.filePath(QStringLiteral("main.png")), dir.filePath(QStringLiteral("other.png")));
    // Half the bytes of a valid PNG keep its signature and header, so the file is recognised as an
    // image and fails only while its pixels are decoded.
    const QByteArray whole = testsupport::fileContents(dir.filePath(QStringLiteral("other.png")));
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("cut.png")),
                                   whole.left(whole.size() / 2)));
    // The rows with pipe.png and folder.png rely on this call for those entries; nothing else in
    // the test creates them.
    QVERIFY(testsupport::makeSpecialFiles(dir.path(), QStringLiteral("png")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("other.png")),
                        dir.filePath(QStringLiteral("link.png"))));
    // One line per entry: name, link target and modification time. QDir::System is needed for the
    // pipe to be listed. Entries that are not regular files get 0 for the time, while a link to a
    // file reports its target's time.
    const auto state = [&dir] {
        QStringList entries;
        for (const QFileInfo& info :
             QDir(dir.path()).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            entries << QStringLiteral("%1 %2 %3")
                           .arg(info.fileName(), info.symLinkTarget())
                           .arg(info.isFile() ? info.lastModified().toMSecsSinceEpoch() : 0);
        return entries;
    };
    const QStringList before = state();

    QStringList inFolder;
    // Options pass through unchanged and everything else becomes a path in the folder: "--warped",
    // "main.png" turns into "--warped", "<folder>/main.png". File names in the table therefore
    // must not start with two dashes.
    for (const QString& argument : arguments)
        inFolder << (argument.startsWith(QLatin1String("--")) ? argument : dir.filePath(argument));
    const testsupport::ProgramRun run = runTool(inFolder);
    QCOMPARE(run.exitCode, status);
    QVERIFY(run.out.isEmpty());
    // A message printed by a library besides the tool's own would make this count 2.
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.startsWith("quorvane-register: "));
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(cause), run.err.constData());
    // An added, removed or renamed entry shows up here, and so does a rewritten file, through its
    // new modification time.
    QCOMPARE(state(), before);
}

void TestRegisterCli::reportsTheRun()
{
    QTemporaryDir dir;
    const QString main = dir.filePath(QStringLiteral("main.png"));
    const QString alternate = dir.filePath(QStringLiteral("alternate.png"));
    const QString warped = dir.filePath(QStringLiteral("warped.png"));
    writePair(main, alternate);

    const testsupport::ProgramRun run =
        runTool({main, alternate, QStringLiteral("--warped"), warped});
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject object = document.object();
    QCOMPARE(object.value(QStringLiteral("registered")).toBool(), true);
    QCOMPARE(object.value(QStringLiteral("reason")).toString(), QString());
    QCOMPARE(object.value(QStringLiteral("homography")).toArray().size(), 9);
    const QJsonArray corners = object.value(QStringLiteral("corners")).toArray();
    QCOMPARE(corners.size(), 4);
    for (const QJsonValue& corner : corners)
        QCOMPARE(corner.toArray().size(), 2);
    const QJsonObject features = object.value(QStringLiteral("features")).toObject();
    // toInt gives 0 for a missing or non-numeric value, so asking for more than 0 also proves that
    // the count was reported.
    QVERIFY(features.value(QStringLiteral("main")).toInt() > 0);
    QVERIFY(features.value(QStringLiteral("alternate")).toInt() > 0);
    QVERIFY(object.value(QStringLiteral("matches")).toInt() > 0);
    // Fifteen is the fewest passing matches that register; with 14 the decisionAfterMatching test
    // expects an unregistered result.
    QVERIFY(object.value(QStringLiteral("passing")).toInt() >= 15);
    const QJsonObject ms = object.value(QStringLiteral("ms")).toObject();
    for (const char* stage : {"alternateFeatures", "mainFeatures", "match", "homography", "warp"})
        QVERIFY2(ms.value(QLatin1String(stage)).isDouble(), stage);
    // A turned flat picture: one homography fits it, so the refinement leaves it.
    const QJsonObject local = object.value(QStringLiteral("local")).toObject();
    // toBool returns false for a missing key too, so the type is checked before the value.
    QVERIFY(local.value(QStringLiteral("applied")).isBool());
    QVERIFY(!local.value(QStringLiteral("applied")).toBool());
    for (const char* figure : {"medianShift", "shift90", "largestShift", "fallbackShare", "ms"})
        QVERIFY2(local.value(QLatin1String(figure)).isDouble(), figure);
    QVERIFY(local.value(QStringLiteral("largestShift")).toDouble() < 0.3);

    // The alternate's top-left corner lands where turning back by 3 degrees sends it.
    cv::Mat back;
    // The last column of the inverse is where the point (0, 0) lands: about (13.0, -16.4), above
    // the main image. The corner may thus lie outside the picture, and it must come within one
    // pixel of this point.
    cv::invertAffineTransform(cv::getRotationMatrix2D(cv::Point2f(320, 240), 3.0, 1.0), back);
    const QJsonArray topLeft = corners.at(0).toArray();
    QVERIFY(std::hypot(topLeft.at(0).toDouble() - back.at<double>(0, 2),
                       topLeft.at(1).toDouble() - back.at<double>(1, 2))
            < 1.0);
    QCOMPARE(QImage(warped).size(), QSize(640, 480));
}

// Runs without a display, as QImage needs no GUI application. The moc include after it is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestRegisterCli)
#include "test_registercli.moc"
