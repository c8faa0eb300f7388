// The compiled-in bundle: every picture loads at its size, the grey twins are the same drawings,
// the style sheet parses and styles what it names, and the Russian catalogue covers every text.

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSvgRenderer>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>

namespace {

// One text as the catalogue knows it. Context and source together form the key, so the same word
// under two contexts is two entries: "Cancel" appears under MainWindow, QualityDlg and SettingsDlg
// and needs a translation in each.
struct SourceText
{
    const char* context;
    // Must match the program's text to the byte, with its ampersand, tags, line breaks and
    // trailing space, or the lookup finds nothing.
    const char* source;
};

// Every text the program shows through tr() (or, for the causes of a file's failure, translate()),
// by context; each needs a Russian translation.
const SourceText sourceTexts[] = {
    {"FileProblem", "The file or its folder does not exist."},
    {"FileProblem", "Permission denied."},
    {"FileProblem", "The disk is full."},
    {"FileProblem", "The disk is read-only."},
    {"FileProblem", "It is not an image the program can read."},
    {"FileProblem", "The image is damaged or cut short."},
    {"FileProblem", "The image is too large."},
    {"FileProblem", "The program cannot write files of this type."},
    {"FileProblem", "An input or output error occurred."},
    {"FileProblem", "The image claims a size its file cannot hold."},
    {"FileProblem", "It is a device, pipe or socket, not a file."},
    {"FileProblem", "It is a folder, not a file."},
    {"FileProblem", "Its symbolic links lead round in a circle."},
    {"HelpDlg", "Help"},
    {"MainWindow", "&About"},
    {"MainWindow", "Add Image"},
    {"MainWindow", "Add alternate Image"},
    {"MainWindow", "Add alternate image of the same scene"},
    {"MainWindow", "Add alternate images of the <b>same scene</b>."},
    {"MainWindow", "Auto"},
    {"MainWindow", "Auto mode"},
    {"MainWindow", "Cancel"},
    {"MainWindow", "Cannot read file %1."},
    {"MainWindow", "Cannot read image from clipboard."},
    {"MainWindow", "Cannot write file %1."},
    {"MainWindow", "Changes the general program settings"},
    {"MainWindow", "&Clear List"},
    {"MainWindow", "&Close"},
    {"MainWindow", "Close this image"},
    {"MainWindow", "Copy image to clipboard"},
    {"MainWindow", "&Copy to Clipboard"},
    {"MainWindow", "&Edit"},
    {"MainWindow", "E&xit"},
    {"MainWindow", "Exit the application"},
    {"MainWindow", "&File"},
    {"MainWindow", "File loaded"},
    {"MainWindow", "File saved"},
    {"MainWindow", "Help"},
    {"MainWindow",
     "If the difference between a pixel's is larger than the threshold, the algorithm considers it "
     "as a foreground.<br>A larger threshold results in fewer foreground pixels. "},
    {"MainWindow", "Images must have the same pixel format."},
    {"MainWindow", "Inpainting..."},
    {"MainWindow", "Load the image from clipboard"},
    {"MainWindow", "Manual"},
    {"MainWindow", "Manual mode"},
    {"MainWindow", "Marker\nSize"},
    {"MainWindow",
     "Moving the cursor allows you to see what is under this area.<br> If you have more than two "
     "images, selecting an image from the list allows you to change the donor area. "},
    {"MainWindow", "Quorvane"},
    {"MainWindow", "No"},
    {"MainWindow", "Normal View"},
    {"MainWindow", "Open Image"},
    {"MainWindow", "Open an existing file"},
    {"MainWindow", "Open image."},
    {"MainWindow", "&Open..."},
    {"MainWindow", "&Paste from Clipboard"},
    {"MainWindow", "Pr&eferences"},
    {"MainWindow", "Read the tutorial"},
    {"MainWindow", "Ready"},
    {"MainWindow", "&Recent Files"},
    {"MainWindow", "&Redo"},
    {"MainWindow", "Redo the previously undone action"},
    {"MainWindow", "Remove Image"},
    {"MainWindow", "Remove selected image"},
    {"MainWindow", "&Save"},
    {"MainWindow", "Save As"},
    {"MainWindow", "Save &As..."},
    {"MainWindow", "Save the image"},
    {"MainWindow", "Save the image under a new name"},
    {"MainWindow", "Show HelpBar"},
    {"MainWindow", "Show the application's About box"},
    {"MainWindow", "Show the application's Help"},
    {"MainWindow", "Show the application's Welcome "},
    {"MainWindow", "The image has been modified.\nDo you want to save your changes?"},
    {"MainWindow", "Threshold"},
    {"MainWindow", "&Undo"},
    {"MainWindow", "Undo the last action"},
    {"MainWindow", "&View"},
    {"MainWindow", "View Original"},
    {"MainWindow", "&Welcome"},
    {"MainWindow", "Yes"},
    {"MainWindow", "Zoom In"},
    {"MainWindow", "Zoom Out"},
    {"MainWindow", "Zoom to Fit"},
    {"MainWindow", "&Help"},
    {"MainWindow", "&Normal View"},
    {"MainWindow", "Show Help&Bar"},
    {"MainWindow", "Zoom &In"},
    {"MainWindow", "Zoom &Out"},
    {"MainWindow", "Zoom to &Fit"},
    {"QualityDlg", "Cancel"},
    {"QualityDlg", "Quality"},
    {"SettingsDlg", "A new language applies at the next start."},
    {"SettingsDlg", "Application Language"},
    {"SettingsDlg", "Auto Adjust Marker Size"},
    {"SettingsDlg", "Cancel"},
    {"SettingsDlg", "Preferences"},
    {"WelcomeDlg", "Empty email"},
    {"WelcomeDlg", "Join our newsletter to stay tuned about news, discounts and freebies."},
    {"WelcomeDlg", "Show this on startup"},
    {"WelcomeDlg", "Subscribe"},
    {"WelcomeDlg", "Welcome"},
    {"WelcomeDlg", "Your Email:"},
    {"main", "Removes moving objects from a photo by using other photos of the same scene."},
    {"main", "The photo to open."},
};

const char* const commandIcons[] = {
    "open",      "save", "undo",   "redo",   "zoom-in", "zoom-out",    "normal-view", "zoom-to-fit",
    "view-diff", "add",  "remove", "manual", "auto",    "information", "help"};

// The icons that also have a "-disabled" file. Each name here is in commandIcons too; a name added
// here needs a second drawing that differs from the first in its white alone, as disabledTwin
// demands.
const char* const twinnedIcons[] = {"save",        "undo",      "redo",
                                    "zoom-in",     "zoom-out",  "normal-view",
                                    "zoom-to-fit", "view-diff", "remove"};

// Each entry is the full head of one rule, compared as text: a group keeps its commas and single
// spaces, so reordering or rewrapping a group in the style sheet fails the row even though it
// styles the same.
const char* const selectors[] = {
    "QWidget",
    "QMainWindow",
    "QDialog",
    "SliderSpinBox",
    "ImageViewer",
    "QStatusBar",
    "QStatusBar::item",
    "QGroupBox",
    "QGroupBox::title",
    "QMenu",
    "QMenu::icon",
    "QMenu::item",
    "QMenu::item:selected:!disabled",
    "QMenu::item:pressed",
    "QMenu::item:disabled, QToolButton:disabled",
    "QMenu::separator",
    "QMenuBar",
    "QMenuBar::item",
    "QMenuBar::item:selected",
    "QLabel",
    "QToolBar",
    "QToolBar QLabel",
    "QToolBar::left",
    "QToolBar::separator",
    "QToolButton",
    "QToolButton::hover",
    "QToolButton::pressed",
    "QToolButton::menu-button",
    "QToolTip",
    "QListWidget",
    "QScrollArea",
    "QAbstractScrollArea::corner",
    "QScrollBar, QProgressBar",
    "QScrollBar",
    "QScrollBar::horizontal",
    "QScrollBar::vertical",
    "QScrollBar::handle",
    "QScrollBar::handle:hover",
    "QScrollBar::add-line, QScrollBar::sub-line",
    "QScrollBar::add-page, QScrollBar::sub-page",
    "QProgressBar",
    "QProgressBar::chunk",
    "QSlider",
    "QSlider::handle",
    "QSlider::handle:hover",
    "QSlider::groove:horizontal",
    "QSlider::add-page:horizontal",
    "QSlider::sub-page:horizontal",
    "QSpinBox::up-button, QSpinBox::down-button, QComboBox::drop-down",
    "QSpinBox::up-button:hover, QSpinBox::down-button:hover, QComboBox::drop-down:hover",
    "QSpinBox::up-button:pressed, QSpinBox::down-button:pressed, QComboBox::down-arrow:on",
    "QSpinBox::down-arrow",
    "QSpinBox::up-arrow",
    "QComboBox::down-arrow",
    "QLineEdit, QComboBox, QListView, QCheckBox::indicator, QSpinBox",
    "QLineEdit:focus",
    "QCheckBox::indicator, QMenu::indicator",
    "QCheckBox::indicator:hover, QMenu::indicator:hover",
    "QCheckBox::indicator:checked, QMenu::indicator:checked",
    "QListView",
    "QListView::item",
    "QListView::item:selected, QListView::item:selected:active, QListView::item:selected:!active",
    "QListView::item:hover",
    "QPushButton",
    "QDialog QPushButton",
    "QPushButton:hover",
    "QPushButton:pressed",
    "QToolButton:checked, QPushButton:checked",
    "#maskBtn, #donorBtn, #addImageBtn, #removeImageBtn",
    "#maskBtn, #addImageBtn",
    "#donorBtn, #removeImageBtn",
    "QMainWindow::separator",
    "QTabWidget::pane",
    "QTabWidget::tab-bar",
    "QTabBar::tab",
    "QTabBar::tab:middle",
    "QTabBar::tab:first",
    "QTabBar::tab:last",
    "QTabBar::tab:selected, QTabBar::tab:hover",
    "QTabBar::tab::selected",
    "QDockWidget",
    "#helpDockWidget QLabel",
    "QComboBox::item:selected",
    "QComboBox::indicator"};

// A file that cannot be opened reads the same as an empty one, which is why disabledTwin and
// styleSheetFile check for emptiness before they compare anything.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage renderSvg(const QString& path, int size)
{
    // Painted the way the icon engine paints, so that pictures compare exactly.
    QSvgRenderer renderer(path);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill, whatever the drawing leaves uncovered
    // would be noise.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    // QImage comparison also compares the format, so this has to stay the one that
    // disabledIconShowsTwin converts its icon to.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QString styleSheet()
{
    return QString::fromLatin1(readAll(QStringLiteral(":/style.css")));
}

// Filled by collectWarnings. It lives outside the class because a Qt message handler is a plain
// function and cannot carry state; styleSheetParsesAndStyles clears it before use.
QStringList parseWarnings;
// While this is installed the previous handler is not called, so a message that does not pass the
// filter is dropped. The match ignores case, so "styleSheet" and "stylesheet" are both caught.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Only the style sheet's complaints matter here, not the platform plug-in's.
    if ((type == QtWarningMsg || type == QtCriticalMsg)
        && message.contains(QLatin1String("style"), Qt::CaseInsensitive))
        parseWarnings << message;
}

} // namespace

// Qt Test pairs a slot with the _data slot of the same name and runs it once per row. The rows of
// commandIcon, disabledTwin, styleSheetSelector and translation come from the tables above, so a
// new entry there is a new case without further code. Pictures, style sheet and catalogue are read
// from the compiled-in bundle, the desktop entry and the hicolor icons from the resources
// directory on disk.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    // Registers the bundle by its resource name. When a bundle is linked from a static library the
    // linker may drop its initializer, and then no ":/" path would exist; Qt Test runs this slot
    // before the others.
    void initTestCase() { Q_INIT_RESOURCE(quorvane); }

    void commandIcon_data();
    void commandIcon();
    void disabledTwin_data();
    void disabledTwin();
    void disabledIconShowsTwin_data();
    void disabledIconShowsTwin();
    void picture_data();
    void picture();
    void textureIsDarkGrain();
    void menuBarStrip();
    void styleSheetFile();
    void styleSheetSelector_data();
    void styleSheetSelector();
    void styleSheetParsesAndStyles();
    void styleSheetPicturesExist();
    void translation_data();
    void translation();
    void catalogueExamples_data();
    void catalogueExamples();
    void catalogueByLocale_data();
    void catalogueByLocale();
    void desktopEntry();
    void hicolorIcon_data();
    void hicolorIcon();
};

void TestResources::commandIcon_data()
{
    // Gives 25 rows: 15 command icons, 9 grey twins and the check box indicator.
    QTest::addColumn<QString>("path");
    for (const char* name : commandIcons)
        QTest::newRow(name) << QStringLiteral(":/img/%1.svg").arg(QLatin1String(name));
    for (const char* name : twinnedIcons)
        QTest::newRow(qPrintable(QStringLiteral("%1-disabled").arg(QLatin1String(name))))
            << QStringLiteral(":/img/%1-disabled.svg").arg(QLatin1String(name));
    QTest::newRow("checkbox-indicator") << QStringLiteral(":/img/checkbox-indicator.svg");
}

void TestResources::commandIcon()
{
    QFETCH(QString, path);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    // The same file is loaded by three routes, as each can fail alone: the SVG renderer, the icon
    // engine, and the image plug-in behind QPixmap. A QIcon can be non-null for a file it cannot
    // draw, hence the pixmap at 32 pixels.
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.defaultSize(), QSize(64, 64));
    QVERIFY(!QIcon(path).isNull());
    QVERIFY(!QIcon(path).pixmap(32).isNull());
    QCOMPARE(QPixmap(path).size(), QSize(64, 64));
}

void TestResources::disabledTwin_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : twinnedIcons)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestResources::disabledTwin()
{
    QFETCH(QString, name);
    const QByteArray normal = readAll(QStringLiteral(":/img/%1.svg").arg(name));
    const QByteArray disabled = readAll(QStringLiteral(":/img/%1-disabled.svg").arg(name));
    // Comes first so that a missing file is reported as such and not as a colour that was not
    // found.
    QVERIFY(!normal.isEmpty());
    QVERIFY(normal != disabled);
    QVERIFY(normal.contains("#FFFFFF"));
    QVERIFY(!disabled.contains("#FFFFFF"));
    // Replacing white in a copy of the normal drawing must give the grey one byte for byte, so a
    // shape edited in one file has to be edited in the other. The search is case-sensitive: the
    // colours must be written in capitals.
    QCOMPARE(disabled, QByteArray(normal).replace("#FFFFFF", "#969696"));

    // Rendered, the twins cover the same pixels, one white and one grey.
    const QImage white = renderSvg(QStringLiteral(":/img/%1.svg").arg(name), 64);
    const QImage grey = renderSvg(QStringLiteral(":/img/%1-disabled.svg").arg(name), 64);
    int opaque = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QRgb w = white.pixel(x, y);
            const QRgb g = grey.pixel(x, y);
            QCOMPARE(qAlpha(g), qAlpha(w));
            // Colour is compared on opaque pixels alone, because premultiplied storage rounds the
            // faint ones: grey 150 at alpha 10 is stored as 6 and comes back as 6 * 255 / 10 =
            // 153. At alpha 255 nothing is lost that way.
            if (qAlpha(w) == 255) {
                ++opaque;
                QCOMPARE(w, qRgb(0xFF, 0xFF, 0xFF));
                // Overlapping strokes and fills may round a grey level off by one.
                QVERIFY2(qAbs(qRed(g) - 0x96) <= 1 && qGray(g) == qRed(g) && qRed(g) == qBlue(g),
                         qPrintable(QString::number(g, 16)));
            }
        }
    }
    // Keeps an empty or nearly empty drawing from passing: with no opaque pixel the colour checks
    // above would not run at all.
    QVERIFY(opaque > 64);
}

void TestResources::disabledIconShowsTwin_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 24, 32, 48, 64, 128})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestResources::disabledIconShowsTwin()
{
    // The grey drawing replaces the toolkit's automatic greying at every size a tool bar or menu
    // asks for. It is added as a file: an SVG icon hands out an added pixmap only at the pixmap's
    // own size and greys the white drawing itself everywhere else.
    QFETCH(int, size);
    QIcon icon(QStringLiteral(":/img/undo.svg"));
    // The twin is filed under Disabled and Off; the pixmap() call below names no state and so asks
    // for Off, the default, which finds it.
    icon.addFile(QStringLiteral(":/img/undo-disabled.svg"), QSize(), QIcon::Disabled, QIcon::Off);
    const QImage shown =
        icon.pixmap(size, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), QSize(size, size));
    QCOMPARE(shown, renderSvg(QStringLiteral(":/img/undo-disabled.svg"), size));
}

void TestResources::picture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("arrow-up") << QStringLiteral(":/img/arrow-up.svg") << QSize(100, 100);
    QTest::newRow("arrow-down") << QStringLiteral(":/img/arrow-down.svg") << QSize(100, 100);
    QTest::newRow("preferences") << QStringLiteral(":/img/preferences.png") << QSize(32, 32);
    QTest::newRow("app-icon") << QStringLiteral(":/img/app-icon.png") << QSize(128, 128);
    QTest::newRow("texture") << QStringLiteral(":/img/texture.jpg") << QSize(400, 400);
    QTest::newRow("menubar-item") << QStringLiteral(":/img/menubar-item.png") << QSize(300, 10);
    QTest::newRow("menubar-item as the style sheet writes it")
        << QStringLiteral(":img/menubar-item.png") << QSize(300, 10);
}

void TestResources::picture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const QPixmap pixmap(path);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), size);
    QVERIFY(!QIcon(path).isNull());
    if (path.endsWith(QLatin1String(".svg")))
        QVERIFY(QSvgRenderer(path).isValid());
}

void TestResources::textureIsDarkGrain()
{
    const QImage texture(QStringLiteral(":/img/texture.jpg"));
    QVERIFY(!texture.isNull());
    qint64 sum = 0;
    int lowest = 255, highest = 0;
    for (int y = 0; y < texture.height(); ++y) {
        for (int x = 0; x < texture.width(); ++x) {
            const int v = qGray(texture.pixel(x, y));
            sum += v;
            lowest = qMin(lowest, v);
            highest = qMax(highest, v);
        }
    }
    const double mean = double(sum) / (texture.width() * texture.height());
    // 0x2B is 43, so the mean must lie between 40 and 46. It is the same grey that menuBarStrip
    // expects in the upper part of the strip.
    QVERIFY2(qAbs(mean - 0x2B) < 3, qPrintable(QString::number(mean)));
    QVERIFY(highest > lowest); // grained, not flat
    QVERIFY(highest - lowest < 32); // but fine
}

void TestResources::menuBarStrip()
{
    const QImage strip(QStringLiteral(":/img/menubar-item.png"));
    QCOMPARE(strip.pixel(0, 0), qRgb(0x2B, 0x2B, 0x2B));
    // The strip is 10 rows high. Samples in row 8 and in row 9 place the change of shade between
    // them, so the darker line is the last row alone; the samples at x 0 and 299 check that it
    // reaches both ends.
    QCOMPARE(strip.pixel(150, 8), qRgb(0x2B, 0x2B, 0x2B));
    QCOMPARE(strip.pixel(0, 9), qRgb(0x22, 0x22, 0x22));
    QCOMPARE(strip.pixel(299, 9), qRgb(0x22, 0x22, 0x22));
}

void TestResources::styleSheetFile()
{
    const QByteArray css = readAll(QStringLiteral(":/style.css"));
    QVERIFY(!css.isEmpty());
    // char may be signed, and then a byte such as 0xD0 would be -48 and pass the test; the cast
    // makes it 208.
    for (char c : css)
        QVERIFY2(uchar(c) < 0x80, "the style sheet is plain ASCII");
    QVERIFY(css.endsWith("\r\n"));
    // Equal counts mean that each line feed follows a carriage return and each carriage return
    // precedes a line feed. For example, "a\r\nb\n" has two line feeds but one pair, and fails
    // here.
    QCOMPARE(css.count('\n'), css.count("\r\n"));
    QCOMPARE(css.count('\r'), css.count("\r\n"));
    QVERIFY(css.contains("url(:/img/texture.jpg)"));
    QVERIFY(css.contains("url(:img/menubar-item.png)"));
}

void TestResources::styleSheetSelector_data()
{
    QTest::addColumn<QString>("selector");
    for (const char* selector : selectors)
        QTest::newRow(selector) << QString::fromLatin1(selector);
}

void TestResources::styleSheetSelector()
{
    QFETCH(QString, selector);
    // A rule starts on its own line with the selector, followed by its block.
    const QRegularExpression rule(
        QStringLiteral("(^|\\n)%1\\s*\\{").arg(QRegularExpression::escape(selector)));
    // The selector is escaped, so signs such as "#" or "!" stand for themselves. The anchor at a
    // line start keeps "QLabel" from matching inside "QToolBar QLabel {", and the brace keeps
    // "QMenu" from matching "QMenu::item {". White space between selector and brace may include a
    // line break.
    QVERIFY2(rule.match(styleSheet()).hasMatch(), qPrintable(selector));
}

void TestResources::styleSheetParsesAndStyles()
{
    // The list outlives the test, so leftovers of an earlier run have to go first. The handler
    // goes in before the style sheet is set and stays until the window has been painted, because
    // Qt parses an application's sheet when widgets are first styled, not necessarily in
    // setStyleSheet().
    parseWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    qApp->setStyleSheet(styleSheet());

    QMainWindow window;
    // The labels below are the same class in three places, so that three rules can be told apart:
    // the general QLabel one, "QToolBar QLabel" and "#helpDockWidget QLabel".
    auto* toolBar = window.addToolBar(QStringLiteral("Marker"));
    auto* caption = new QLabel(QStringLiteral("Marker\nSize"));
    toolBar->addWidget(caption);
    auto* helpDock = new QDockWidget(&window);
    helpDock->setObjectName(QStringLiteral("helpDockWidget"));
    auto* note = new QLabel(QStringLiteral("Open image."));
    helpDock->setWidget(note);
    window.addDockWidget(Qt::TopDockWidgetArea, helpDock);
    auto* plain = new QLabel(QStringLiteral("Ready"), &window);
    window.setCentralWidget(plain);
    auto* undoBtn = new QToolButton;
    undoBtn->setObjectName(QStringLiteral("undoBtn"));
    toolBar->addWidget(undoBtn);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.grab();

    qInstallMessageHandler(previous);
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    QVERIFY2(parseWarnings.isEmpty(), qPrintable(parseWarnings.join(QLatin1Char('\n'))));

    QCOMPARE(caption->alignment(), Qt::AlignCenter);
    QVERIFY(caption->wordWrap());
    QVERIFY(caption->font().bold());
    QCOMPARE(note->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(plain->palette().color(QPalette::WindowText), QColor(0xD3, 0xD3, 0xD3));
}

void TestResources::styleSheetPicturesExist()
{
    const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
    int count = 0;
    // count rises after each body, once per url(), so a picture used by two rules counts twice.
    for (auto it = url.globalMatch(styleSheet()); it.hasNext(); ++count) {
        const QString path = it.next().captured(1);
        QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
    }
    // Without a lower bound, a missing style sheet or a pattern that matches nothing would pass
    // without a single check.
    QVERIFY(count >= 6);
}

void TestResources::translation_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    // The context is part of the row name, as some sources occur under several contexts, and a
    // line break is shown as \n to keep the name on one line.
    for (const SourceText& text : sourceTexts)
        QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(
            QLatin1String(text.context),
            QString::fromUtf8(text.source).replace(QLatin1Char('\n'), QLatin1String("\\n")))))
            << QString::fromLatin1(text.context) << QString::fromUtf8(text.source);
}

void TestResources::translation()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/translations/quorvane_ru.qm")));
    // The translator is asked directly, without being installed. It returns an empty string for a
    // text it does not have, where QCoreApplication::translate() would fall back to the source and
    // hide the gap.
    const QString russian = translator.translate(context.toLatin1(), source.toUtf8());
    QVERIFY2(!russian.isEmpty(), "no translation");

    // Whatever the program fills in, marks up or breaks must survive the translation.
    const auto count = [](const QString& text, const QString& what) { return text.count(what); };
    // Counts must agree, including zero: a source with one %1 and no line break needs the same in
    // Russian. A dropped %1 would leave arg() nowhere to put the file name.
    for (const QString& kept :
         {QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("\n"), QStringLiteral("<b>"),
          QStringLiteral("</b>"), QStringLiteral("<br>")})
        QCOMPARE(count(russian, kept), count(source, kept));
    // Some sources end in a space, such as "Show the application's Welcome ", and the translation
    // has to end the same way.
    QCOMPARE(russian.endsWith(QLatin1Char(' ')), source.endsWith(QLatin1Char(' ')));
    // The program's name stays as it is. Any other translation needs at least one Cyrillic letter,
    // which catches a catalogue entry that merely repeats the English text.
    if (source != QLatin1String("Quorvane"))
        QVERIFY2(russian.contains(QRegularExpression(QStringLiteral("[\\x{0400}-\\x{04FF}]"))),
                 qPrintable(russian));
}

void TestResources::catalogueExamples_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("russian");
    QTest::newRow("threshold") << QStringLiteral("Threshold") << QStringLiteral("Порог");
    QTest::newRow("marker size") << QStringLiteral("Marker\nSize")
                                 << QStringLiteral("Размер\nмаркера");
    QTest::newRow("cannot read") << QStringLiteral("Cannot read file %1.")
                                 << QStringLiteral("Невозможно прочитать файл %1.");
    QTest::newRow("add alternates")
        << QStringLiteral("Add alternate images of the <b>same scene</b>.")
        << QStringLiteral("Добавьте альтернативное изображение <b>этой же сцены</b>.");
}

void TestResources::catalogueExamples()
{
    QFETCH(QString, source);
    QFETCH(QString, russian);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/translations/quorvane_ru.qm")));
    QCOMPARE(translator.translate("MainWindow", source.toUtf8()), russian);
}

void TestResources::catalogueByLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("threshold");
    QTest::newRow("ru_RU") << QStringLiteral("ru_RU") << QStringLiteral("Порог");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Threshold");
}

void TestResources::catalogueByLocale()
{
    // Catalogues are found by language code: "quorvane_" + code + ".qm" in ":/translations".
    QFETCH(QString, locale);
    QFETCH(QString, threshold);
    QTranslator translator;
    // With ru_RU the loader tries the full locale and then shorter names, and so reaches
    // quorvane_ru.qm. For en it is expected to find nothing and return false.
    const bool loaded = translator.load(QLocale(locale), QStringLiteral("quorvane"),
                                        QStringLiteral("_"), QStringLiteral(":/translations"));
    QCOMPARE(loaded, locale.startsWith(QLatin1String("ru")));
    if (loaded)
        QCoreApplication::installTranslator(&translator);
    // Asked through the application, as tr() does: with no translator installed for en, the source
    // text itself comes back.
    QCOMPARE(QCoreApplication::translate("MainWindow", "Threshold"), threshold);
    // Has to happen while translator still exists; for en, where it was not installed, the call
    // changes nothing.
    QCoreApplication::removeTranslator(&translator);
}

void TestResources::desktopEntry()
{
    const QString text =
        QString::fromUtf8(readAll(QStringLiteral(QUORVANE_RESOURCES_DIR "/quorvane.desktop")));
    QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
    QMap<QString, QString> entry;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int equals = line.indexOf(QLatin1Char('='));
        // Splits at the first equals sign, so a value may contain more of them. A line without
        // one, such as the "[Desktop Entry]" header, gives -1 and is skipped; of two equal keys
        // the later wins.
        if (equals > 0)
            entry.insert(line.left(equals), line.mid(equals + 1));
    }
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Quorvane"));
    QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("quorvane %f"));
    QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("quorvane"));
    QCOMPARE(entry.value(QStringLiteral("Categories")),
             QStringLiteral("Graphics;2DGraphics;RasterGraphics;"));
    // "Open with" offers the program for these.
    const QStringList types = entry.value(QStringLiteral("MimeType")).split(QLatin1Char(';'));
    for (const char* type : {"image/jpeg", "image/png", "image/bmp", "image/tiff"})
        QVERIFY2(types.contains(QLatin1String(type)), type);
}

void TestResources::hicolorIcon_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestResources::hicolorIcon()
{
    QFETCH(int, size);
    // arg() replaces both marks, so size 48 reads from icons/hicolor/48x48. A file that cannot be
    // read gives a null image, whose size of 0 x 0 fails the next check.
    const QImage icon(
        QStringLiteral(QUORVANE_RESOURCES_DIR "/icons/hicolor/%1x%1/apps/quorvane.png").arg(size));
    QCOMPARE(icon.size(), QSize(size, size));
    QVERIFY(icon.hasAlphaChannel());
    QVERIFY(QSvgRenderer(
                QStringLiteral(QUORVANE_RESOURCES_DIR "/icons/hicolor/scalable/apps/quorvane.svg"))
                .isValid());
}

// QPixmap, QIcon and the widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestResources)
#include "test_resources.moc"
