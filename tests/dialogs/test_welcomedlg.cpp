/*
 * Checks dialogs of a Qt program with real windows: how page addresses follow from a stored site
 * address, how the welcome dialog opens the subscription page, what the about box links to, and
 * that four dialogs keep a fixed size. The fixture registers itself as the URL handler, so opened
 * pages land in a list instead of a browser. That list and the settings store are shared state,
 * emptied before each data row. A test that needs a stored address writes it before running the
 * code that depends on it.
 */
#include "core/website.h"
#include "modalanswers.h"
#include "widgets/dialogs/aboutdlg.h"
#include "widgets/dialogs/qualitydlg.h"
#include "widgets/dialogs/settingsdlg.h"
#include "widgets/dialogs/welcomedlg.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QUrlQuery>
#include <QtTest>

#include <functional>
#include <memory>

using DialogFactory = std::function<QDialog*()>;
// Lets the factory travel through a QVariant, which QTest needs for a data column and for QFETCH.
Q_DECLARE_METATYPE(DialogFactory)

namespace {

// Searches the dialog's descendants at any depth and returns the first exact match, or null. A
// mnemonic counts as part of the text: "&Subscribe" would not match "Subscribe".
QPushButton* buttonWithText(QWidget* dialog, const QString& text)
{
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestWelcomeDlg : public QObject
{
    Q_OBJECT

public slots:
    // Stands in for the browser: every page the program opens arrives here.
    void openPage(const QUrl& url) { openedPages << url; }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void websitePage_data();
    void websitePage();
    void subscribeUrl_data();
    void subscribeUrl();
    void subscribe_data();
    void subscribe();
    void aboutBox();
    void fixedSize_data();
    void fixedSize();

private:
    // Filled by openPage() in the order of the calls; init() empties it, so a row sees just its
    // own pages.
    QList<QUrl> openedPages;
};

void TestWelcomeDlg::initTestCase()
{
    // Both names select the store that a default-constructed QSettings uses, so they must be set
    // before init() clears it.
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    // The slot is found by its name at run time, so openPage must remain a slot taking one QUrl;
    // renaming it would still compile.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openPage");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openPage");
}

void TestWelcomeDlg::init()
{
    // QTest calls this before each data row, so an address stored by one row cannot change the
    // result of the next.
    QSettings().clear();
    openedPages.clear();
}

void TestWelcomeDlg::cleanupTestCase()
{
    // The handlers point at this object, so they are withdrawn before it is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void TestWelcomeDlg::websitePage_data()
{
    // A QVariant column can tell "nothing stored" from "an empty string stored": the first is an
    // invalid QVariant, the second a valid one.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default, support") << QVariant() << "support.html"
                                      << "https://quorvane.example/support.html";
    QTest::newRow("default, tutorials") << QVariant() << "tutorials.html#quorvane"
                                        << "https://quorvane.example/tutorials.html#quorvane";
    QTest::newRow("stored empty") << QVariant(QString()) << "support.html"
                                  << "https://quorvane.example/support.html";
    QTest::newRow("stored folder with slash")
        << QVariant("https://mirror.example/quorvane/") << "tutorials.html#quorvane"
        << "https://mirror.example/quorvane/tutorials.html#quorvane";
    QTest::newRow("stored folder without slash")
        << QVariant("http://localhost:8080/site") << "support.html"
        << "http://localhost:8080/site/support.html";
    // QUrl lower-cases the scheme and the host while parsing, so the expected address is in lower
    // case.
    QTest::newRow("stored upper-case scheme")
        << QVariant("HTTPS://Mirror.example/q/") << "support.html"
        << "https://mirror.example/q/support.html";
    // Only web addresses reach the browser; anything else gives way to the built-in site.
    QTest::newRow("stored javascript address")
        << QVariant("javascript:alert(document.cookie)//") << "support.html"
        << "https://quorvane.example/support.html";
    QTest::newRow("stored file address") << QVariant("file:///etc/") << "tutorials.html#quorvane"
                                         << "https://quorvane.example/tutorials.html#quorvane";
    QTest::newRow("stored ftp address")
        << QVariant("ftp://files.example/quorvane/") << "support.html"
        << "https://quorvane.example/support.html";
    // Without a scheme the text parses as a relative path, with "mirror.example" as its first
    // folder and no host.
    QTest::newRow("stored without scheme") << QVariant("mirror.example/quorvane/") << "support.html"
                                           << "https://quorvane.example/support.html";
    QTest::newRow("stored without host") << QVariant("https:///quorvane/") << "support.html"
                                         << "https://quorvane.example/support.html";
}

void TestWelcomeDlg::websitePage()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, page);
    QFETCH(QString, expected);

    // For an invalid variant the key is not written at all, which is the state of a first start.
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("Settings/WebSite"), stored);

    // The leading :: is required: inside the class, the test slot of the same name hides the free
    // function.
    QCOMPARE(::websitePage(page), QUrl(expected));
}

void TestWelcomeDlg::subscribeUrl_data()
{
    QTest::addColumn<QString>("email");

    QTest::newRow("ampersand and equals") << "a&b=c@x.y";
    QTest::newRow("hash") << "a#b@x.y";
    QTest::newRow("question mark") << "who?@x.y";
    QTest::newRow("plus") << "a+b@x.y";
    // Already looks like an escape: if the percent sign were not encoded as "%25", the server
    // would decode "%41" to "A".
    QTest::newRow("percent") << "%41@x.y";
    QTest::newRow("spaces only") << "   ";
    QTest::newRow("Cyrillic") << QStringLiteral("почта@x.y");
}

// Whatever is typed ends up as the one "email" value of the subscription page's query.
void TestWelcomeDlg::subscribeUrl()
{
    QFETCH(QString, email);

    WelcomeDlg dialog(nullptr);
    const QUrl url = dialog.subscribeUrl(email);

    QVERIFY(url.isValid());
    // With the query removed, what remains must be the page under the configured site, so the
    // typed text has not leaked into the path.
    QCOMPARE(url.adjusted(QUrl::RemoveQuery), ::websitePage(QStringLiteral("subscribe.php")));
    QVERIFY(!url.hasFragment());
    // The address as the browser receives it: one parameter, and no "+" a server would read as a
    // space.
    const QString encodedQuery = url.query(QUrl::FullyEncoded);
    QCOMPARE(encodedQuery.count(QLatin1Char('&')), 0);
    QVERIFY(!encodedQuery.contains(QLatin1Char('+')));
    const QUrl received(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    using Item = QPair<QString, QString>;
    QCOMPARE(QUrlQuery(received).queryItems(QUrl::FullyDecoded),
             QList<Item>{Item(QStringLiteral("email"), email)});
}

void TestWelcomeDlg::subscribe_data()
{
    QTest::addColumn<QString>("typed");
    // An empty message means that no box is expected and the page has to open; spaces alone count
    // as typed text.
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing typed") << ""
                                   << "Empty email";
    QTest::newRow("spaces only") << "   "
                                 << "";
    QTest::newRow("address") << "a&b=c@x.y"
                             << "";
}

void TestWelcomeDlg::subscribe()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);

    WelcomeDlg dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.emailEdit, typed);
    // Makes sure the field took the keys unchanged, since the expected page is later computed from
    // the typed text.
    QCOMPARE(dialog.emailEdit->text(), typed);

    // Answers the message box if one comes up while the click is handled; the checks come after,
    // so that the box is always closed.
    QString shownMessage;
    QString shownTitle;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    int shownButtons = 0;
    // Has to be in place before the click, because a modal box would keep mouseClick() from
    // returning. The lambda writes to the locals above by reference, so they are declared first
    // and outlive the script.
    testsupport::ModalScript answer({testsupport::answerWith<QMessageBox>([&](QMessageBox* box) {
        shownMessage = box->text();
        shownTitle = box->windowTitle();
        shownIcon = box->icon();
        shownButtons = box->buttons().size();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->close();
    })});
    QPushButton* subscribeButton = buttonWithText(&dialog, QStringLiteral("Subscribe"));
    QVERIFY(subscribeButton);
    QTest::mouseClick(subscribeButton, Qt::LeftButton);
    answer.clear();

    // Catches both errors: a box that failed to appear leaves the text empty, and an unexpected
    // one fills it.
    QCOMPARE(shownMessage, message);
    if (message.isEmpty()) {
        // Comparing whole lists also proves that the page was opened exactly once.
        QCOMPARE(openedPages, QList<QUrl>{dialog.subscribeUrl(typed)});
    } else {
        QVERIFY(shownTitle.isEmpty());
        QCOMPARE(shownIcon, QMessageBox::Information);
        QCOMPARE(shownButtons, 1);
        QVERIFY(openedPages.isEmpty());
    }
    // The dialog stays open after either outcome.
    QVERIFY(dialog.isVisible());
}

void TestWelcomeDlg::aboutBox()
{
    // Stored before the dialog is constructed, so that the link can be built from it.
    QSettings().setValue(QStringLiteral("Settings/WebSite"),
                         QStringLiteral("https://mirror.example/q/"));
    AboutDlg dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Anchored at both ends, so extra text in the label fails the match. The first group is the
    // link target and the second the visible text, which must be equal.
    const QRegularExpressionMatch link =
        QRegularExpression(
            QStringLiteral("^Support: <a href='([^']*)' style='color: #307AD3;'>([^<]*)</a>$"))
            .match(dialog.supportLabel->text());
    QVERIFY2(link.hasMatch(), qPrintable(dialog.supportLabel->text()));
    QCOMPARE(link.captured(1), QStringLiteral("https://mirror.example/q/support.html"));
    QCOMPARE(link.captured(2), link.captured(1));
    // With this property QLabel opens a clicked link itself through QDesktopServices; otherwise it
    // would just emit linkActivated().
    QVERIFY(dialog.supportLabel->openExternalLinks());
    QVERIFY(dialog.titleLabel->text().contains(QStringLiteral("<b>Quorvane 1.2</b>")));
    QVERIFY(dialog.windowTitle().isEmpty());

    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
}

void TestWelcomeDlg::fixedSize_data()
{
    // Rows hold factories, not dialogs, so each widget is created inside its own test run and
    // owned there by a unique_ptr.
    QTest::addColumn<DialogFactory>("create");

    QTest::newRow("preferences") << DialogFactory([] { return new SettingsDlg(nullptr); });
    QTest::newRow("welcome") << DialogFactory([] { return new WelcomeDlg(nullptr); });
    QTest::newRow("about") << DialogFactory([] { return new AboutDlg(nullptr); });
    QTest::newRow("quality") << DialogFactory([] { return new QualityDlg(nullptr); });
}

// The dialogs cannot be resized and have no context-help button.
void TestWelcomeDlg::fixedSize()
{
    QFETCH(DialogFactory, create);

    const std::unique_ptr<QDialog> dialog(create());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    // With this constraint the layout pins the minimum and maximum size to its size hint, which
    // the two comparisons below confirm on the shown window.
    QCOMPARE(dialog->layout()->sizeConstraint(), QLayout::SetFixedSize);
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QCOMPARE(dialog->size(), dialog->minimumSize());
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
}

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(TestWelcomeDlg)
#include "test_welcomedlg.moc"
