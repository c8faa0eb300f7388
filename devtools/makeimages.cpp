// Remakes the bitmaps and the grey twins of the command icons from the drawings in resources/.
// Usage: quorvane_make_images <resources folder>
// The output is committed, so the program's build never needs this tool.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// Rewrites the pictures that can be derived: grey copies of white SVG icons, a noise texture, a
// menu bar strip, and PNG renderings of two drawings, the application icon also in several sizes.
// main runs the steps in turn, and each helper returns true or reports through fail, which prints
// the reason and returns false. A failed step doesn't stop the later ones, but it makes the exit
// code 1; a wrong argument count gives 2.
const QStringList twinned = {"save",        "undo",        "redo",      "zoom-in", "zoom-out",
                             "normal-view", "zoom-to-fit", "view-diff", "remove"};
const int hicolorSizes[] = {16, 32, 48, 64, 128, 256};

bool fail(const QString& what)
{
    std::fprintf(stderr, "quorvane_make_images: %s\n", qPrintable(what));
    return false;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // A short write counts as a failure too, so a full disk doesn't pass for success.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return fail("cannot write " + path);
    return true;
}

// The disabled picture must be the very same drawing, only grey, so it is derived, never drawn.
bool makeDisabledTwin(const QDir& img, const QString& name)
{
    QFile file(img.filePath(name + ".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot read " + file.fileName());
    QByteArray svg = file.readAll();
    // The search is case-sensitive and literal: a drawing that uses "#ffffff" or "white" is
    // refused, because the replacement below would leave it unchanged.
    if (!svg.contains("#FFFFFF"))
        return fail(file.fileName() + " is not drawn in #FFFFFF");
    svg.replace("#FFFFFF", "#969696");
    return writeText(img.filePath(name + "-disabled.svg"), svg);
}

bool render(const QString& svgPath, int size, const QString& outPath)
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid())
        return fail("cannot render " + svgPath);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // The painter has to let go of the image before the image is converted and saved.
    painter.end();
    // Creates the size folders of the icon theme on the first run; an existing folder is left as
    // it is.
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    if (!image.convertToFormat(QImage::Format_ARGB32).save(outPath, "PNG", 9))
        return fail("cannot write " + outPath);
    return true;
}

// Independent noise per pixel tiles without seams; a fixed seed keeps the file stable between runs.
bool makeTexture(const QString& path)
{
    QRandomGenerator random(0x2B2B2B);
    QImage image(400, 400, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The sum of two uniform draws clusters the grain around the base grey.
            const int v = 0x2B + random.bounded(-3, 4) + random.bounded(-3, 4);
            // Each draw gives -3 to 3, as the upper bound is exclusive, so v stays between 37 and
            // 49 and needs no clamping. Draws of 2 and -1 give 43 + 2 - 1 = 44.
            line[x] = qRgb(v, v, v);
        }
    }
    if (!image.save(path, "JPEG", 92))
        return fail("cannot write " + path);
    return true;
}

bool makeMenuBarItem(const QString& path)
{
    QImage image(300, 10, QImage::Format_RGB32);
    image.fill(QColor("#2B2B2B"));
    for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, image.height() - 1, QColor("#222222").rgb());
    if (!image.save(path, "PNG", 9))
        return fail("cannot write " + path);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvane_make_images <resources folder>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QDir img(root.filePath("img"));
    const QDir art(root.filePath("art"));

    bool ok = true;
    // The call stands before "&& ok", so it runs even after an earlier failure and one run reports
    // every problem.
    for (const QString& name : twinned)
        ok = makeDisabledTwin(img, name) && ok;
    ok = makeTexture(img.filePath("texture.jpg")) && ok;
    ok = makeMenuBarItem(img.filePath("menubar-item.png")) && ok;
    ok = render(art.filePath("preferences.svg"), 32, img.filePath("preferences.png")) && ok;
    ok = render(art.filePath("app-icon.svg"), 128, img.filePath("app-icon.png")) && ok;

    const QDir hicolor(root.filePath("icons/hicolor"));
    for (int size : hicolorSizes) {
        // Both %1 take the same number: 48 gives "48x48/apps".
        const QString dir = QString("%1x%1/apps").arg(size);
        ok = render(art.filePath("app-icon.svg"), size, hicolor.filePath(dir + "/quorvane.png"))
            && ok;
    }
    hicolor.mkpath("scalable/apps");
    const QString scalable = hicolor.filePath("scalable/apps/quorvane.svg");
    // QFile::copy refuses to overwrite, so the file of the previous run has to go first.
    QFile::remove(scalable);
    if (!QFile::copy(art.filePath("app-icon.svg"), scalable))
        ok = fail("cannot write " + scalable);
    return ok ? 0 : 1;
}
