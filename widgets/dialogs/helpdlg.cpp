#include "widgets/dialogs/helpdlg.h"

#include "widgets/dialogs/screenroom.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

HelpDlg::HelpDlg(QWidget* parent)
    : QDialog(parent)
{
    browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("helpBrowser"));
    // Pages of the guide open inside it; a web address, should one appear, goes to the browser.
    browser->setOpenExternalLinks(true);
    // The application's dark theme gives every widget light text; the page needs a dark ground.
    browser->setStyleSheet(
        QStringLiteral("QTextBrowser { background: #2B2B2B; border: 1px solid #4E4E4E; }"));

    auto* layout = new QVBoxLayout;
    layout->addWidget(browser);
    setLayout(layout);

    setWindowTitle(tr("Help"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(false);
    resize(720, 640);
}

// At a large scale factor the screen offers fewer logical pixels than the guide's size asks for.
void HelpDlg::showEvent(QShowEvent* event)
{
    const QSize room = roomOnScreen(this);
    if (!room.isEmpty())
        resize(size().boundedTo(room));
    QDialog::showEvent(event);
}

QUrl HelpDlg::guideUrl()
{
    // The catalogue says which guide goes with it, so the help always speaks the menus' language.
    const QString language =
        tr("en", "folder of the help pages written in this catalogue's language");
    const QString page = QStringLiteral("/help/%1/index.html").arg(language);
    if (QFile::exists(QStringLiteral(":") + page))
        return QUrl(QStringLiteral("qrc:") + page);
    return QUrl(QStringLiteral("qrc:/help/en/index.html"));
}

void HelpDlg::showSection(const QString& section)
{
    QUrl url = guideUrl();
    if (!section.isEmpty())
        url.setFragment(section);
    if (browser->source() == url)
        browser->scrollToAnchor(section);
    else
        browser->setSource(url);
    show();
    raise();
    activateWindow();
}
