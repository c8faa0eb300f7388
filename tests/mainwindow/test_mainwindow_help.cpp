// The guide inside the program: Help (F1) and the help bar's link open it, in the catalogue's
// language, without a browser or a network.

#include "mainwindowtest.h"

#include "widgets/dialogs/helpdlg.h"

#include <QDesktopServices>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTranslator>

using namespace mwtest;
using namespace testsupport;

// Checks that the guide opens from F1 and from the help bar's link, in a modeless HelpDlg at the
// expected page and section, and that nothing goes out to the system browser. initTestCase routes
// five URL schemes to openPage, which fills browserPages; opensGuide demands that this list stays
// empty. The catalogue goes into the shared translator before the window is made, and cleanup
// takes it out again, so one row's language does not reach the next. The second test needs no main
// window: it loads each guide into a HelpDlg of its own and walks the document for anchors, links
// and pictures.
class TestMainWindowHelp : public QObject
{
    Q_OBJECT

public slots:
    // Stands in for the system browser.
    void openPage(const QUrl& url) { browserPages << url; }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensGuide_data();
    void opensGuide();
    void guideSectionsAndPictures_data();
    void guideSectionsAndPictures();

private:
    // A photo with one aligned alternate, so that the help bar shows its link.
    void openWithAlternate(MainWindow* window);

    // Emptied by init, so a page found here was asked for by the current row.
    QList<QUrl> browserPages;
    // A member rather than a local of the test: the application keeps only a pointer to an
    // installed translator, and cleanup has to reach it even when a check ends the test early.
    QTranslator translator;
    QTemporaryDir dir;
};

void TestMainWindowHelp::initTestCase()
{
    initApplication();
    // QDesktopServices finds the handler by scheme and calls the slot by its name, so renaming
    // openPage means changing this string too. With help and qrc in the list, a guide link handed
    // on to the desktop is recorded as well.
    for (const char* scheme : {"http", "https", "file", "help", "qrc"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openPage");
}

void TestMainWindowHelp::init()
{
    browserPages.clear();
}

void TestMainWindowHelp::cleanup()
{
    // The windows go before the translator, because removing an installed translator sends a
    // language change to the widgets that still exist.
    destroyWindows();
    QCoreApplication::removeTranslator(&translator);
    resetSettings();
}

void TestMainWindowHelp::openWithAlternate(MainWindow* window)
{
    const QString main = writeImage(dir, QStringLiteral("help-main.png"), QSize(64, 48));
    const QString alternate = writeImage(dir, QStringLiteral("help-alternate.png"), QSize(64, 48));
    window->loadFile(main);
    // Set up before the command is triggered, since the file dialog is modal and holds up the test
    // until it is answered.
    ModalScript script({chooseFile(alternate)});
    command(window, QStringLiteral("addImageAct"))->trigger();
    // The alternate may still be registering when trigger returns, so events are run until it is
    // done, for 60 seconds at most. Only then is it picked.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRegistering(), 60000);
    pickLastAlternate(window);
    QVERIFY(canvas(window)->donor());
}

void TestMainWindowHelp::opensGuide_data()
{
    QTest::addColumn<QString>("locale");
    // Either F1 or the name of a mode, from which opensGuide builds the command: fill becomes
    // fillModeAct. For manual it triggers nothing and expects that mode to be on already.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("page");
    // The fragment expected in the guide's address; empty for F1, which asks for no section.
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("title");

    const QString english = QStringLiteral("Quorvane Guide");
    const QString russian = QStringLiteral("Руководство Quorvane");
    QTest::newRow("English, F1") << "en"
                                 << "F1"
                                 << "/help/en/index.html"
                                 << "" << english;
    QTest::newRow("English, help bar, manual") << "en"
                                               << "manual"
                                               << "/help/en/index.html"
                                               << "manual" << english;
    QTest::newRow("English, help bar, auto") << "en"
                                             << "auto"
                                             << "/help/en/index.html"
                                             << "auto" << english;
    QTest::newRow("English, help bar, fill") << "en"
                                             << "fill"
                                             << "/help/en/index.html"
                                             << "fill" << english;
    QTest::newRow("Russian, F1") << "ru"
                                 << "F1"
                                 << "/help/ru/index.html"
                                 << "" << russian;
    QTest::newRow("Russian, help bar, manual") << "ru"
                                               << "manual"
                                               << "/help/ru/index.html"
                                               << "manual" << russian;
    QTest::newRow("Russian, help bar, auto") << "ru"
                                             << "auto"
                                             << "/help/ru/index.html"
                                             << "auto" << russian;
    QTest::newRow("Russian, help bar, fill") << "ru"
                                             << "fill"
                                             << "/help/ru/index.html"
                                             << "fill" << russian;
    // No guide is written in German: the English one stands in.
    QTest::newRow("German, F1") << "de"
                                << "F1"
                                << "/help/en/index.html"
                                << "" << english;
}

void TestMainWindowHelp::opensGuide()
{
    QFETCH(QString, locale);
    QFETCH(QString, how);
    QFETCH(QString, page);
    QFETCH(QString, section);
    QFETCH(QString, title);

    // The catalogue installed as start-up installs it.
    resetSettings(quietSettings({{QStringLiteral("Settings/Locale"), locale}}));
    // Must be true for Russian alone. German yields false just as English does, which goes with
    // the English page and title its row expects.
    QCOMPARE(installCatalogue(*qApp, translator), locale == QLatin1String("ru"));

    QPointer<MainWindow> window = shownWindow();
    if (how == QLatin1String("F1")) {
        QTest::keyClick(window, Qt::Key_F1);
    } else {
        openWithAlternate(window);
        if (how != QLatin1String("manual"))
            command(window, how + QStringLiteral("ModeAct"))->trigger();
        // The link reached from the keyboard, as a user without a mouse reaches it.
        QLabel* label = helpLabel(window);
        QVERIFY(label->text().contains(QStringLiteral("help:") + section));
        label->setFocus();
        // Tab moves to the link inside the focused label, and Return then follows it.
        QTest::keyClick(label, Qt::Key_Tab);
        QTest::keyClick(label, Qt::Key_Return);
    }

    auto* help = window->findChild<HelpDlg*>();
    QVERIFY(help);
    QTRY_VERIFY(help->isVisible());
    QVERIFY(!help->isModal());
    const QUrl source = help->browser->source();
    // The qrc scheme shows that the page comes from the program's own resources.
    QCOMPARE(source.scheme(), QStringLiteral("qrc"));
    QCOMPARE(source.path(), page);
    QCOMPARE(source.fragment(), section);
    QCOMPARE(help->browser->documentTitle(), title);
    QVERIFY(browserPages.isEmpty());

    // Asked again, the same window comes back rather than a second one.
    QTest::keyClick(window, Qt::Key_F1);
    // Hidden dialogs are children of the window too, so a second one would be counted even if it
    // were not on screen.
    QCOMPARE(window->findChildren<HelpDlg*>().size(), 1);
    QVERIFY(help->isVisible());
    QVERIFY(browserPages.isEmpty());
}

void TestMainWindowHelp::guideSectionsAndPictures_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("English") << "qrc:/help/en/index.html";
    QTest::newRow("Russian") << "qrc:/help/ru/index.html";
}

// Each guide has every section the help bar and the contents link to, and each picture it shows
// is in the resources and draws.
void TestMainWindowHelp::guideSectionsAndPictures()
{
    QFETCH(QString, page);

    HelpDlg help(nullptr);
    help.browser->setSource(QUrl(page));
    QTextDocument* document = help.browser->document();
    QStringList anchors;
    QStringList links;
    QStringList pictures;
    // Anchors, links and pictures are read from the character format of each text fragment. The
    // three tests are independent, as one format can carry both an anchor name and a link.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            anchors << format.anchorNames();
            // A format is an anchor even when it only names a place, so the second condition keeps
            // empty links out.
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                links << format.anchorHref();
            if (format.isImageFormat())
                pictures << format.toImageFormat().name();
        }
    const QStringList sections = {QStringLiteral("open"),   QStringLiteral("alternates"),
                                  QStringLiteral("manual"), QStringLiteral("auto"),
                                  QStringLiteral("fill"),   QStringLiteral("save"),
                                  QStringLiteral("keys")};
    for (const QString& section : sections) {
        QVERIFY2(anchors.contains(section), qPrintable(section));
        QVERIFY2(links.contains(QStringLiteral("#") + section), qPrintable(section));
    }
    // The count is fixed because the loop below would pass without a word over a picture that is
    // gone from the page.
    QCOMPARE(pictures.size(), 3);
    for (const QString& picture : pictures) {
        // Resolved against the page, a relative name becomes a full qrc address; a colon before
        // its path gives the form in which QImage opens a resource, such as :/help/en/ and the
        // picture's name.
        const QUrl url = QUrl(page).resolved(QUrl(picture));
        const QImage image(QStringLiteral(":") + url.path());
        QVERIFY2(!image.isNull(), qPrintable(url.toString()));
        QVERIFY(image.width() >= 200);
    }
}

QTEST_MAIN(TestMainWindowHelp)
#include "test_mainwindow_help.moc"
