// quorvane-remove run as a user runs it, on a scene written here: a main photo stored sideways with
// camera Exif and two objects standing in it, and two alternates of the clean scene, each shifted
// a few pixels another way.

#include "cvimages.h"
#include "programrun.h"
#include "testfiles.h"
#include "testimages.h"

#include "core/imagefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTransform>
#include <QtTest>

namespace {

// The size of the upright photo and of the masks drawn for it. The main file itself stores the
// picture turned, as 300 x 400.
constexpr int Width = 400, Height = 300;
// How far the scene reaches past the main photo's frame, on every side.
constexpr int Margin = 20;
// Where the objects stand in the upright main photo: one inside every alternate's footprint, one in
// the corner that the first alternate, shifted towards it, does not reach.
const QRect Inside(150, 110, 70, 50);
const QRect Corner(0, 0, 50, 40);
// How far a mask reaches around an object.
constexpr int MaskGrowth = 3;

// The program's path comes from the build as a string literal. Most callers leave the memory
// argument at 0; answersWhenMemoryRunsOut passes its limit, converted from MiB to KiB.
testsupport::ProgramRun runRemove(const QStringList& arguments, qint64 addressSpaceKiB = 0)
{
    return testsupport::runProgram(QStringLiteral(QUORVANE_REMOVE_PROGRAM), arguments,
                                   addressSpaceKiB);
}

// A scene of a photo's size, whose pixels rather than the libraries fill the memory a run takes.
constexpr int LargeWidth = 2400, LargeHeight = 1800;

// The scene seen from where the main photo was taken, moved by (dx, dy).
QImage sceneView(const QImage& scene, int dx, int dy)
{
    // Shifts must stay within Margin in both directions. Beyond it the cut would leave the scene,
    // and QImage::copy() fills such pixels with blank ones that no longer match anything.
    return scene.copy(Margin + dx, Margin + dy, Width, Height);
}

// Something that stands where the scene does not: stripes of saturated colours.
void paintObject(QImage& image, const QRect& rect)
{
    // Stripes are 8 pixels wide and clipped to the rectangle: for a width of 70 the ninth starts
    // at 64 and keeps 6 pixels. As x grows by 8, x / 8 grows by 1, so the colours alternate
    // wherever the object starts.
    QPainter painter(&image);
    for (int x = rect.left(); x <= rect.right(); x += 8)
        painter.fillRect(QRect(x, rect.top(), 8, rect.height()) & rect,
                         (x / 8) % 2 ? QColor(250, 0, 220) : QColor(0, 240, 40));
}

// The growth takes in the colour that the JPEG codec smears past the object's edges. Around Inside
// the mark is 76 x 56, or 4256 pixels. Around Corner the painter clips what falls outside the
// image, which leaves 53 x 43, or 2279.
QImage maskOf(const QRect& object)
{
    QImage mask(Width, Height, QImage::Format_Grayscale8);
    mask.fill(0);
    // The painter is a temporary that ends with this statement, so it has let go of the image
    // before the mask is returned.
    QPainter(&mask).fillRect(object.adjusted(-MaskGrowth, -MaskGrowth, MaskGrowth, MaskGrowth),
                             Qt::white);
    return mask;
}

// The same marks as white on a transparent white: what is fully transparent is not marked.
QImage seeThroughMaskOf(const QRect& object)
{
    QImage mask(Width, Height, QImage::Format_ARGB32);
    // Marked and unmarked pixels have the same brightness here and differ in alpha alone. A reader
    // that ignored alpha would take the whole image as marked.
    mask.fill(QColor(255, 255, 255, 0));
    QPainter painter(&mask);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(object.adjusted(-MaskGrowth, -MaskGrowth, MaskGrowth, MaskGrowth), Qt::white);
    return mask;
}

// Whether a mask's pixel asks for replacing: not black, not fully transparent.
bool marks(QRgb pixel)
{
    // The test's own reading of a mask, which the program's reported counts are compared with. A
    // transparent white pixel gives false, an opaque (1, 1, 1) gives true.
    return qAlpha(pixel) != 0 && qGray(pixel) != 0;
}

QString exifValue(const Exiv2::ExifData& exif, const char* key)
{
    // A missing tag yields a null string, so a comparison with the expected value fails plainly.
    const auto pos = exif.findKey(Exiv2::ExifKey(key));
    return pos == exif.end() ? QString() : QString::fromStdString(pos->toString());
}

// Mean over the colour channels of the pixels of a and b where mask is non-zero.
double meanDifferenceWhere(const QImage& a, const QImage& b, const QImage& mask)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            if (marks(mask.pixel(x, y))) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                    + std::abs(qBlue(p) - qBlue(q));
                ++count;
            }
    // The sum covers three channels per pixel: one pixel that is off by 30, 0 and 60 gives 90 / 3
    // = 30. A mask without marks gives 0, which would meet any upper bound, so callers need a mask
    // that marks something.
    return count ? sum / (3.0 * count) : 0.0;
}

// The comparison is exact and includes alpha, so callers bring both images to RGB32 first. Each
// unmarked pixel that differs adds 1.
int differingPixelsOutside(const QImage& a, const QImage& b, const QImage& mask)
{
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            count += !marks(mask.pixel(x, y)) && a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// Every entry of a folder: a link with where it leads, a file with its contents' hash, anything
// else by its name alone (a pipe is never opened).
QStringList snapshot(const QString& folder)
{
    // Two snapshots compare equal only if names, link targets and file contents are the same. The
    // listing comes sorted by name, so its order does not depend on the file system, and the
    // System filter brings in pipes and links that lead nowhere.
    QStringList entries;
    for (const QFileInfo& info :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        QString entry = info.fileName();
        // Links are tested first because isFile() follows them: a link to a photo would otherwise
        // be recorded by the photo's contents, and a changed target could go unnoticed.
        if (info.isSymLink())
            entry += QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isFile())
            entry += QLatin1Char(' ')
                + QCryptographicHash::hash(testsupport::fileContents(info.filePath()),
                                           QCryptographicHash::Md5)
                      .toHex();
        entries << entry;
    }
    return entries;
}

QJsonObject jsonLine(const QByteArray& out)
{
    // Standard output must be exactly one line. Anything else gives an empty object, whose values
    // then fail the caller's checks.
    if (out.count('\n') != 1 || !out.endsWith('\n'))
        return {};
    return QJsonDocument::fromJson(out).object();
}

} // namespace

// Input files are written once, by initTestCase, into a temporary folder shared by the tests,
// which must leave them unchanged. Outputs go into the same folder under names of their own. The
// data slots run after initTestCase, so the paths they build lead to files that exist.
class TestRemoveCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replacesWhatTheMaskMarks_data();
    void replacesWhatTheMaskMarks();
    void fillsFromTheSurroundings_data();
    void fillsFromTheSurroundings();
    void fillsOnlyTheObjectsNoAlternateShows();
    void writesTheRegions_data();
    void writesTheRegions();
    void failsWithoutWriting_data();
    void failsWithoutWriting();
    void answersWhenMemoryRunsOut_data();
    void answersWhenMemoryRunsOut();

private:
    QString file(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
    QImage m_clean; // the upright scene without the objects
    // Pixels outside a mask are compared with this decoded picture, not with the painted one,
    // because the JPEG codec has already altered the latter.
    QImage m_main; // the main photo as the tool reads it: upright, through the JPEG codec
};

void TestRemoveCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QImage scene = testsupport::textureScene(Width + 2 * Margin, Height + 2 * Margin, 7);
    m_clean = sceneView(scene, 0, 0);
    // The two images share pixels until the first object is painted; from then on they are
    // separate, and m_clean stays without objects.
    QImage upright = m_clean;
    paintObject(upright, Inside);
    paintObject(upright, Corner);

    // Stored as a camera held sideways stores it: turned back a quarter, Orientation 6.
    Exiv2::ExifData exif;
    // This tag is looked up again in the result, to show that the photo's Exif is carried over
    // into the output.
    exif["Exif.Image.Make"] = "Kestrova";
    // The cast selects Exiv2's unsigned short value, the type that Exif uses for this tag.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    QVERIFY(
        writeImageFile(file("main.jpg"), upright.transformed(QTransform().rotate(-90)), 95, exif));
    Exiv2::ExifData read;
    m_main = readImageFile(file("main.jpg"), read).convertToFormat(QImage::Format_RGB32);
    // A reader that ignored the orientation would return 300 x 400 here.
    QCOMPARE(m_main.size(), QSize(Width, Height));
    // Upright again; the codec's colour subsampling blurs the objects' stripes a little.
    QVERIFY(testsupport::meanAbsoluteDifference(m_main, upright) < 6);

    // Pixel (x, y) of the main photo lies at (x - 6, y - 4) in this alternate, so columns 0 to 5
    // and rows 0 to 3 of the main photo are not in it. The other alternate misses the opposite
    // edges instead and shows the whole corner. PNG keeps the scene's pixels exact.
    QVERIFY(sceneView(scene, 6, 4).save(file("alternate-a.png")));
    QVERIFY(sceneView(scene, -6, -4).save(file("alternate-b.png")));
    // An even grey has no detail to match, so this picture cannot be aligned with the main photo.
    QImage flat(Width, Height, QImage::Format_RGB32);
    flat.fill(QColor(128, 128, 128));
    QVERIFY(flat.save(file("flat.png")));
    QVERIFY(maskOf(Inside).save(file("mask-inside.png")));
    QVERIFY(maskOf(Corner).save(file("mask-corner.png")));
    // Marks all 120000 pixels, which leaves no surroundings to fill from.
    QImage everything(Width, Height, QImage::Format_Grayscale8);
    everything.fill(255);
    QVERIFY(everything.save(file("mask-everything.png")));
    // Has the size of the stored pixels, 300 x 400, and so does not fit the upright photo.
    QVERIFY(maskOf(Inside).transformed(QTransform().rotate(-90)).save(file("mask-stored.png")));

    QVERIFY(seeThroughMaskOf(Inside).save(file("mask-see-through.png")));
    // White at alpha 0 throughout: bright, yet it marks nothing.
    QImage clear(Width, Height, QImage::Format_ARGB32);
    clear.fill(QColor(255, 255, 255, 0));
    QVERIFY(clear.save(file("mask-clear.png")));
    QImage empty(Width, Height, QImage::Format_Grayscale8);
    empty.fill(0);
    QVERIFY(empty.save(file("mask-empty.png")));

    QVERIFY(testsupport::writeFile(file("notes.jpg"), "not a photo\n"));
    // The damaged variants are made from the bytes of a valid file, so the damage is the only
    // thing wrong with them.
    const QByteArray main = testsupport::fileContents(file("main.jpg"));
    QVERIFY(testsupport::writeFile(file("cut.jpg"), main.left(main.size() / 2)));
    // Zeros from the middle on, the end marker kept: libjpeg decodes the zeros and warns.
    QVERIFY(testsupport::writeFile(file("zeroed.jpg"), testsupport::zeroedFrom(main, 0.5, 2)));
    // libpng reports a cut PNG on standard error itself, past Qt.
    const QByteArray png = testsupport::fileContents(file("alternate-a.png"));
    QVERIFY(testsupport::writeFile(file("cut.png"), png.left(png.size() / 2)));
    // 12 KB whose header claims 10000 x 10000 pixels of 24 bits.
    QVERIFY(testsupport::writeFile(file("bomb.bmp"),
                                   testsupport::bmpClaiming(10000, 10000, 12 * 1024)));

    // Later rows use pipe.png, pipe-link.png, loop.png and folder.png. The image ending matters:
    // the refusal must come from what the entry is, not from its name.
    QVERIFY(testsupport::makeSpecialFiles(m_dir.path(), QStringLiteral("png")));
    QVERIFY(QFile::link(file("main.jpg"), file("main-link.jpg")));

    // As 32-bit pixels, one frame of this size takes 2400 x 1800 x 4 = 17280000 bytes, so a few
    // working copies soon reach the limits set in answersWhenMemoryRunsOut_data.
    const QImage large =
        testsupport::textureScene(LargeWidth + 2 * Margin, LargeHeight + 2 * Margin, 11);
    QImage largeMain = large.copy(Margin, Margin, LargeWidth, LargeHeight);
    // The object lands at (1050, 810), still 70 x 50.
    paintObject(largeMain, Inside.translated(900, 700));
    QVERIFY(largeMain.save(file("large-main.jpg"), nullptr, 95));
    QVERIFY(large.copy(Margin + 6, Margin + 4, LargeWidth, LargeHeight)
                .save(file("large-a.jpg"), nullptr, 95));
    QVERIFY(large.copy(Margin - 6, Margin - 4, LargeWidth, LargeHeight)
                .save(file("large-b.jpg"), nullptr, 95));
    // Grey: reading it converts a photo-sized image, which the toolkit does on its thread pool.
    QImage largeMask(LargeWidth, LargeHeight, QImage::Format_Grayscale8);
    largeMask.fill(0);
    // The marked area starts at (1030, 790) and measures 110 x 90, which leaves 20 pixels around
    // the object on each side.
    QPainter(&largeMask).fillRect(Inside.translated(880, 680).adjusted(0, 0, 40, 40), Qt::white);
    QVERIFY(largeMask.save(file("large-mask.png")));
}

void TestRemoveCli::replacesWhatTheMaskMarks_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("alternates");
    QTest::addColumn<bool>("exact");
    // The highest mean difference per channel allowed between the result and the clean scene
    // inside the mask. Tone matching changes the copied pixels, so its row gets more room than the
    // exact ones.
    QTest::addColumn<double>("tolerance");

    const QStringList first{QStringLiteral("alternate-a.png")};
    QTest::newRow("exact pixels") << "mask-inside.png" << first << true << 1.0;
    QTest::newRow("tone-matched") << "mask-inside.png" << first << false << 3.0;
    // The first alternate does not reach the corner's outer strip; the second fills it.
    QTest::newRow("second alternate where the first has no pixels")
        << "mask-corner.png" << (first + QStringList{QStringLiteral("alternate-b.png")}) << true
        << 1.0;
    QTest::newRow("marks on a transparent mask") << "mask-see-through.png" << first << true << 1.0;
}

void TestRemoveCli::replacesWhatTheMaskMarks()
{
    QFETCH(QString, mask);
    QFETCH(QStringList, alternates);
    QFETCH(bool, exact);
    QFETCH(double, tolerance);

    // The row's name is part of the file name, so no row can pass on the output of another.
    const QString output =
        m_dir.filePath(QStringLiteral("removed-%1.png").arg(QTest::currentDataTag()));
    QStringList arguments{file("main.jpg"), QStringLiteral("--mask"), m_dir.filePath(mask),
                          QStringLiteral("--output"), output};
    for (const QString& alternate : alternates)
        arguments << QStringLiteral("--alternate") << m_dir.filePath(alternate);
    if (exact)
        arguments << QStringLiteral("--exact");
    const testsupport::ProgramRun run = runRemove(arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // A successful run says nothing on standard error, not even a warning from a library.
    QVERIFY(run.err.isEmpty());

    const QJsonObject report = jsonLine(run.out);
    QCOMPARE(report.value(QStringLiteral("mode")).toString(), QStringLiteral("mask"));
    QCOMPARE(report.value(QStringLiteral("output")).toString(), output);
    const QJsonArray reported = report.value(QStringLiteral("alternates")).toArray();
    QCOMPARE(reported.size(), alternates.size());
    for (const QJsonValue& alternate : reported) {
        QVERIFY(alternate.toObject().value(QStringLiteral("registered")).toBool());
        // An alternate counts as registered on the strength of matched points, so the number must
        // be above zero.
        QVERIFY(alternate.toObject().value(QStringLiteral("matches")).toInt() > 0);
    }
    // The marks are counted from the mask file itself, which makes the expected numbers
    // independent of the program: 4256 for mask-inside.png.
    const QImage maskImage(m_dir.filePath(mask));
    int marked = 0;
    for (int y = 0; y < maskImage.height(); ++y)
        for (int x = 0; x < maskImage.width(); ++x)
            marked += marks(maskImage.pixel(x, y));
    QCOMPARE(report.value(QStringLiteral("maskPixels")).toInt(), marked);
    QCOMPARE(report.value(QStringLiteral("replaced")).toInt(), marked);
    // For the corner this holds only because the second alternate supplies the strip that the
    // first does not show.
    QCOMPARE(report.value(QStringLiteral("uncovered")).toInt(), 0);
    const QJsonObject ms = report.value(QStringLiteral("ms")).toObject();
    // The last two stages are required only without --exact. A stage that is missing from the
    // report is not a number and fails the check below.
    QStringList stages{QStringLiteral("read"), QStringLiteral("register"),
                       QStringLiteral("replace"), QStringLiteral("write")};
    if (!exact)
        stages << QStringLiteral("toneMatch") << QStringLiteral("blend");
    for (const QString& stage : stages)
        QVERIFY2(ms.value(stage).isDouble(), qPrintable(stage));

    Exiv2::ExifData exif;
    const QImage result = readImageFile(output, exif).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(result.size(), m_main.size());
    QCOMPARE(exifValue(exif, "Exif.Image.Make"), QStringLiteral("Kestrova"));
    // The result's pixels are already upright. Were the main photo's value 6 kept, a viewer would
    // turn the picture once more.
    QCOMPARE(exifValue(exif, "Exif.Image.Orientation"), QStringLiteral("1"));
    // Guards the test: the objects must differ strongly from the scene before the run, or a small
    // difference afterwards would prove nothing.
    QVERIFY(meanDifferenceWhere(m_main, m_clean, maskImage) > 60);
    const double left = meanDifferenceWhere(result, m_clean, maskImage);
    QVERIFY2(left < tolerance, qPrintable(QString::number(left)));
    // Not one unmarked pixel may change. This can be asked for only because the output is a PNG,
    // which loses nothing when written.
    QCOMPARE(differingPixelsOutside(result, m_main, maskImage), 0);
}

void TestRemoveCli::fillsFromTheSurroundings_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("alternates");

    QTest::newRow("no alternate: all the mask marks") << "mask-inside.png" << QStringList();
    // The first alternate does not reach the corner's outer strip: only that strip is filled.
    QTest::newRow("what the alternate does not show")
        << "mask-corner.png" << QStringList{QStringLiteral("alternate-a.png")};
}

void TestRemoveCli::fillsFromTheSurroundings()
{
    QFETCH(QString, mask);
    QFETCH(QStringList, alternates);

    const QString output =
        m_dir.filePath(QStringLiteral("filled-%1.png").arg(QTest::currentDataTag()));
    // With --exact, pixels copied from an alternate keep their values; --fill then deals with the
    // marked ones that no alternate shows.
    QStringList arguments{file("main.jpg"),
                          QStringLiteral("--mask"),
                          m_dir.filePath(mask),
                          QStringLiteral("--output"),
                          output,
                          QStringLiteral("--fill"),
                          QStringLiteral("--exact")};
    for (const QString& alternate : alternates)
        arguments << QStringLiteral("--alternate") << m_dir.filePath(alternate);
    const testsupport::ProgramRun run = runRemove(arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const QJsonObject report = jsonLine(run.out);
    QVERIFY(report.value(QStringLiteral("fill")).toBool());
    const int marked = report.value(QStringLiteral("maskPixels")).toInt();
    const int uncovered = report.value(QStringLiteral("uncovered")).toInt();
    // In the corner row the shifts alone leave 6 columns and 4 rows unseen, which is 6 x 43 + 47 x
    // 4 = 446 of the 2279 marked pixels. Without an alternate it is the full mask.
    QVERIFY(uncovered > 0);
    // Replaced and uncovered pixels split the mask without overlap, and the fill must take care of
    // each uncovered one.
    QCOMPARE(report.value(QStringLiteral("replaced")).toInt() + uncovered, marked);
    QCOMPARE(report.value(QStringLiteral("filled")).toInt(), uncovered);
    if (alternates.isEmpty())
        QCOMPARE(uncovered, marked);
    QVERIFY(report.value(QStringLiteral("ms")).toObject().value(QStringLiteral("fill")).isDouble());

    // The stripes are gone: what stands there now is far closer to the scene than the object was.
    const QImage maskImage(m_dir.filePath(mask));
    const QImage result = QImage(output).convertToFormat(QImage::Format_RGB32);
    const double before = meanDifferenceWhere(m_main, m_clean, maskImage);
    const double after = meanDifferenceWhere(result, m_clean, maskImage);
    // Filled pixels are made up from the surroundings and cannot equal the hidden scene, so the
    // bound is relative: at most half of the difference the object caused.
    QVERIFY2(after < before / 2, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    QCOMPARE(differingPixelsOutside(result, m_main, maskImage), 0);
}

// Both alternates show the scene behind both objects: what moved is replaced, and the fill finds
// little or nothing left to fill, and never anything away from the objects.
void TestRemoveCli::fillsOnlyTheObjectsNoAlternateShows()
{
    const QString output = file("all-filled.png");
    const testsupport::ProgramRun run = runRemove(
        {file("main.jpg"), QStringLiteral("--all"), QStringLiteral("--fill"),
         QStringLiteral("--output"), output, QStringLiteral("--alternate"), file("alternate-a.png"),
         QStringLiteral("--alternate"), file("alternate-b.png")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject report = jsonLine(run.out);
    QCOMPARE(report.value(QStringLiteral("mode")).toString(), QStringLiteral("all"));
    // A missing number would read as 0 and slip through the upper bound below, so its presence is
    // checked first.
    QVERIFY(report.value(QStringLiteral("filled")).isDouble());
    // The objects cover 3500 + 2000 = 5500 pixels, so fewer than 1375 may be left to the fill.
    const int objects = Inside.width() * Inside.height() + Corner.width() * Corner.height();
    QVERIFY2(report.value(QStringLiteral("filled")).toInt() < objects / 4, run.out.constData());

    // With --all the program finds the objects itself, so the changed area is not known to the
    // pixel. Changes are accepted up to 12 pixels from an object and nowhere else.
    QImage near(Width, Height, QImage::Format_Grayscale8);
    near.fill(0);
    QPainter painter(&near);
    painter.fillRect(Inside.adjusted(-12, -12, 12, 12), Qt::white);
    painter.fillRect(Corner.adjusted(-12, -12, 12, 12), Qt::white);
    // The painter is a named variable that would live on to the end of the function; ending it
    // here finishes the drawing before the image is read.
    painter.end();
    const QImage result = QImage(output).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(differingPixelsOutside(result, m_main, near), 0);
    // Only the inner object is measured here. The bound is wider than in the mask tests, because
    // the outline is the program's own and the pixels are tone-matched.
    QVERIFY(meanDifferenceWhere(result, m_clean, maskOf(Inside)) < 10);
}

void TestRemoveCli::writesTheRegions_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("exact pixels") << true;
    QTest::newRow("tone-matched") << false;
}

void TestRemoveCli::writesTheRegions()
{
    QFETCH(bool, exact);
    const QString output =
        m_dir.filePath(QStringLiteral("regions-%1.png").arg(QTest::currentDataTag()));
    QStringList arguments{file("main.jpg"), QStringLiteral("--alternate"), file("alternate-a.png"),
                          QStringLiteral("--regions"), output};
    if (exact)
        arguments << QStringLiteral("--exact");
    const testsupport::ProgramRun run = runRemove(arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const QImage regions(output);
    QCOMPARE(regions.size(), QSize(Width, Height));
    QCOMPARE(regions.format(), QImage::Format_Grayscale8);
    int area = 0, inObject = 0, strayed = 0;
    // Found regions may reach up to 4 pixels past an object; a pixel farther out counts as
    // strayed.
    const QRect nearInside = Inside.adjusted(-4, -4, 4, 4);
    const QRect nearCorner = Corner.adjusted(-4, -4, 4, 4);
    for (int y = 0; y < Height; ++y) {
        const uchar* row = regions.constScanLine(y);
        for (int x = 0; x < Width; ++x) {
            // The region image must hold pure black and white, so that it can serve as a mask
            // without a threshold.
            QVERIFY(row[x] == 0 || row[x] == 255);
            if (row[x] == 0)
                continue;
            ++area;
            inObject += Inside.contains(x, y);
            strayed += !nearInside.contains(x, y) && !nearCorner.contains(x, y);
        }
    }
    // More than 3150 of the inner object's 3500 pixels must be found. Nothing similar is asked of
    // the corner, which the single alternate does not show completely.
    QVERIFY2(inObject > Inside.width() * Inside.height() * 9 / 10,
             qPrintable(QString::number(inObject)));
    QCOMPARE(strayed, 0);

    const QJsonObject report = jsonLine(run.out);
    QCOMPARE(report.value(QStringLiteral("mode")).toString(), QStringLiteral("regions"));
    QVERIFY(report.value(QStringLiteral("regions")).toInt() >= 1);
    // The reported area must equal the white pixels counted in the file, so the report and the
    // image describe the same result.
    QCOMPARE(report.value(QStringLiteral("area")).toInt(), area);
    QVERIFY(
        report.value(QStringLiteral("ms")).toObject().value(QStringLiteral("regions")).isDouble());
}

void TestRemoveCli::failsWithoutWriting_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A piece of text that the error line must contain. Where it comes from fileProblemText(), the
    // row follows the shared wording by itself.
    QTest::addColumn<QString>("cause");

    const QString main = file("main.jpg");
    const QString alternate = file("alternate-a.png");
    const QString mask = file("mask-inside.png");
    const QString out = file("out.png");
    const QStringList withAlternate{QStringLiteral("--alternate"), alternate};
    // The output named here does not exist beforehand, so a run that wrote it in spite of failing
    // shows up as a new entry in the snapshot.
    const QStringList masked{QStringLiteral("--mask"), mask, QStringLiteral("--output"), out};
    const auto notFound = fileProblemText(FileProblem::NotFound);

    QTest::newRow("main missing") << (QStringList{file("absent.jpg")} + withAlternate + masked)
                                  << notFound;
    QTest::newRow("main not an image") << (QStringList{file("notes.jpg")} + withAlternate + masked)
                                       << fileProblemText(FileProblem::NotAnImage);
    QTest::newRow("main cut short") << (QStringList{file("cut.jpg")} + withAlternate + masked)
                                    << fileProblemText(FileProblem::Damaged);
    QTest::newRow("alternate missing")
        << (QStringList{main, QStringLiteral("--alternate"), file("absent.png")} + masked)
        << notFound;
    QTest::newRow("mask of the stored size")
        << (QStringList{main, QStringLiteral("--mask"), file("mask-stored.png"),
                        QStringLiteral("--output"), out}
            + withAlternate)
        << QStringLiteral("upright");
    QTest::newRow("alternate that does not register")
        << (QStringList{main, QStringLiteral("--alternate"), file("flat.png")} + masked)
        << QStringLiteral("does not register");
    QTest::newRow("mask without output")
        << (QStringList{main, QStringLiteral("--mask"), mask} + withAlternate)
        << QStringLiteral("--output");
    QTest::newRow("output folder missing")
        << (QStringList{main, QStringLiteral("--mask"), mask, QStringLiteral("--output"),
                        file("absent/out.png")}
            + withAlternate)
        << notFound;
    // Alternates may be left out only together with --fill, as the first row of
    // fillsFromTheSurroundings_data does.
    QTest::newRow("no alternate") << (QStringList{main} + masked) << QStringLiteral("--alternate");
    // Exactly one of --mask, --all and --regions must be given. This row gives none of them and
    // the next gives two.
    QTest::newRow("no way chosen")
        << (QStringList{main} + withAlternate) << QStringLiteral("exactly one");
    QTest::newRow("two ways chosen")
        << (QStringList{main, QStringLiteral("--regions"), out} + withAlternate + masked)
        << QStringLiteral("exactly one");
    QTest::newRow("regions not a PNG")
        << (QStringList{main, QStringLiteral("--regions"), file("out.jpg")} + withAlternate)
        << QStringLiteral("PNG");
    QTest::newRow("fill with regions")
        << (QStringList{main, QStringLiteral("--regions"), out, QStringLiteral("--fill")}
            + withAlternate)
        << QStringLiteral("--fill goes with --mask and --all");
    // The arguments are valid, so this failure comes from the filling step itself, after the
    // images have been read.
    QTest::newRow("fill of the whole photo")
        << QStringList{main,
                       QStringLiteral("--mask"),
                       file("mask-everything.png"),
                       QStringLiteral("--output"),
                       out,
                       QStringLiteral("--fill")}
        << QStringLiteral("cannot fill from the surroundings: Too little");
    QTest::newRow("all without output")
        << (QStringList{main, QStringLiteral("--all")} + withAlternate)
        << QStringLiteral("--all needs --output");

    // Input that is damaged, forged or not a file at all; the libraries' own complaints about it
    // stay off standard error.
    QTest::newRow("main zeroed from the middle")
        << (QStringList{file("zeroed.jpg")} + withAlternate + masked)
        << fileProblemText(FileProblem::Damaged);
    QTest::newRow("alternate cut short")
        << (QStringList{main, QStringLiteral("--alternate"), file("cut.png")} + masked)
        << fileProblemText(FileProblem::Damaged);
    // The header claims 10000 x 10000 x 3 = 300 million bytes, against 12 KB in the file. The
    // expected cause is the impossible size, not ordinary damage.
    QTest::newRow("main claiming a size its file cannot hold")
        << (QStringList{file("bomb.bmp")} + withAlternate + masked)
        << fileProblemText(FileProblem::UnbackedSize);
    // Opening a pipe for reading waits until someone writes to it, so the program has to refuse it
    // before opening, or the run would hang.
    QTest::newRow("main a pipe") << (QStringList{file("pipe.png")} + withAlternate + masked)
                                 << fileProblemText(FileProblem::NotAFile);
    QTest::newRow("main links in a circle")
        << (QStringList{file("loop.png")} + withAlternate + masked)
        << fileProblemText(FileProblem::LinkLoop);
    // An alternate stands in as the mask: a readable picture of the right size, so only its
    // colours can be the reason for refusal.
    QTest::newRow("mask in colour")
        << (QStringList{main, QStringLiteral("--mask"), alternate, QStringLiteral("--output"), out}
            + withAlternate)
        << QStringLiteral("is in colour");
    QTest::newRow("mask fully transparent")
        << (QStringList{main, QStringLiteral("--mask"), file("mask-clear.png"),
                        QStringLiteral("--output"), out}
            + withAlternate)
        << QStringLiteral("the mask marks no pixel");
    QTest::newRow("mask all black")
        << (QStringList{main, QStringLiteral("--mask"), file("mask-empty.png"),
                        QStringLiteral("--output"), out}
            + withAlternate)
        << QStringLiteral("the mask marks no pixel");

    // Outputs that would overwrite an input or are not files.
    const QString isInput = QStringLiteral("it is the input");
    const auto writingTo = [&](const QString& output) {
        return QStringList{main, QStringLiteral("--mask"), mask, QStringLiteral("--output"), output}
        + withAlternate;
    };
    QTest::newRow("output is main") << writingTo(main) << isInput;
    // For a folder /tmp/x this gives /tmp/x/./../x/main.jpg. The text differs from the input's
    // path but the file is the same, so comparing strings would not catch it.
    QTest::newRow("output is main by another path")
        << writingTo(m_dir.path() + QStringLiteral("/./../") + QDir(m_dir.path()).dirName()
                     + QStringLiteral("/main.jpg"))
        << isInput;
    // Writing through this link would replace the main photo's contents, so the target is what has
    // to be compared.
    QTest::newRow("output a link to main") << writingTo(file("main-link.jpg")) << isInput;
    QTest::newRow("output is the mask") << writingTo(mask) << isInput;
    QTest::newRow("output is an alternate with --all")
        << (QStringList{main, QStringLiteral("--all"), QStringLiteral("--output"), alternate}
            + withAlternate)
        << isInput;
    QTest::newRow("regions over an alternate")
        << (QStringList{main, QStringLiteral("--regions"), alternate} + withAlternate) << isInput;
    QTest::newRow("output a folder")
        << writingTo(file("folder.png")) << fileProblemText(FileProblem::Folder);
    // The link itself looks harmless; the refusal depends on what it leads to.
    QTest::newRow("output a link to a pipe")
        << writingTo(file("pipe-link.png")) << fileProblemText(FileProblem::NotAFile);
    QTest::newRow("output links in a circle")
        << writingTo(file("loop.png")) << fileProblemText(FileProblem::LinkLoop);
}

void TestRemoveCli::failsWithoutWriting()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, cause);
    // Taken before each run, since the folder also holds the outputs of earlier tests.
    const QStringList before = snapshot(m_dir.path());

    const testsupport::ProgramRun run = runRemove(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    // One line only: a complaint printed by an image library would add a second and fail here.
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.endsWith('\n'));
    QVERIFY(run.err.startsWith("quorvane-remove: "));
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(cause), run.err.constData());
    // Shows that the run left no output or temporary file behind and changed none of the inputs.
    QCOMPARE(snapshot(m_dir.path()), before);
}

void TestRemoveCli::answersWhenMemoryRunsOut_data()
{
    QTest::addColumn<int>("limitMiB");
    QTest::addColumn<QStringList>("mode");
    // From too little to read the main photo to too little to put the result together; the mask
    // and the fill add their own images, and conversions on the toolkit's threads.
    const QStringList all{QStringLiteral("--all")};
    // The file name is given without its folder; the test puts the full path in its place.
    const QStringList mask{QStringLiteral("--mask"), QStringLiteral("large-mask.png"),
                           QStringLiteral("--fill")};
    for (const int limit : {120, 140, 165, 190, 230, 290, 320})
        QTest::addRow("all, %d MiB", limit) << limit << all;
    for (const int limit : {140, 165, 175, 190, 230, 290, 320})
        QTest::addRow("mask and fill, %d MiB", limit) << limit << mask;
}

void TestRemoveCli::answersWhenMemoryRunsOut()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("The sanitizers reserve more address space than these limits leave.");
#endif
    QFETCH(int, limitMiB);
    QFETCH(QStringList, mode);
    // Only the mask mode has more than one element, and its second is the mask's file name.
    if (mode.size() > 1)
        mode[1] = file(qPrintable(mode[1]));
    const QString out = file("large-out.png");
    // Rows share this output, so a leftover file would make the last check fail for the wrong
    // reason.
    QFile::remove(out);
    QElapsedTimer timer;
    timer.start();
    const testsupport::ProgramRun run =
        runRemove(QStringList{file("large-main.jpg"), QStringLiteral("--alternate"),
                              file("large-a.jpg"), QStringLiteral("--alternate"),
                              file("large-b.jpg"), QStringLiteral("--output"), out}
                      + mode,
                  qint64(limitMiB) * 1024);
    // Logged for each row, so that the time taken and the message can be seen even when the row
    // passes.
    qInfo("%d MiB: status %d in %lld ms: %s", limitMiB, run.exitCode, timer.elapsed(),
          run.err.trimmed().constData());
    QVERIFY2(run.exitCode != -1, "the tool ended on a signal");
    // Each limit is meant to be too small, the largest included. If the program comes to need less
    // memory, the upper rows would succeed and fail this check, and their limits would have to
    // come down.
    QCOMPARE(run.exitCode, 2);
    // The whole text is compared, so running out of memory may not show up as a damaged file or
    // bring other messages with it.
    QCOMPARE(run.err, QByteArray("quorvane-remove: not enough memory\n"));
    QVERIFY(run.out.isEmpty());
    QVERIFY(!QFile::exists(out));
}

// No windows are used: images and painting on them work with the plain core application this macro
// creates, so the test needs no display.
QTEST_GUILESS_MAIN(TestRemoveCli)
#include "test_removecli.moc"
