/*
 * Shows a newsletter form above a start-up check box and an OK button. Subscribing builds a URL
 * from the typed text and opens it outside the program, while the dialog stays open. The check box
 * is not stored here: its state is there to be read from the public member.
 */
#include "widgets/dialogs/welcomedlg.h"

#include "core/website.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

WelcomeDlg::WelcomeDlg(QWidget* parent)
    : QDialog(parent)
{
    emailEdit = new QLineEdit(this);
    showOnStartupBox = new QCheckBox(tr("Show this on startup"), this);
    // Enter closes the dialog through OK; the form is sent only by its own button.
    auto* subscribeButton = new QPushButton(tr("Subscribe"), this);
    // Push buttons in a QDialog are auto-default unless told otherwise: with the focus on this
    // one, Enter would press it instead of OK.
    subscribeButton->setAutoDefault(false);
    subscribeButton->setDefault(false);
    connect(subscribeButton, &QPushButton::clicked, this, &WelcomeDlg::subscribe);

    auto* newsletterLabel = new QLabel(
        tr("Join our newsletter to stay tuned about news, discounts and freebies."), this);
    // Without wrapping, the sentence would stay on one line and set the width of the whole dialog.
    newsletterLabel->setWordWrap(true);
    auto* emailLabel = new QLabel(tr("Your Email:"), this);

    auto* emailLayout = new QHBoxLayout;
    emailLayout->addWidget(emailLabel);
    emailLayout->addWidget(emailEdit);
    emailLayout->addWidget(subscribeButton);
    auto* newsletterLayout = new QVBoxLayout;
    newsletterLayout->addWidget(newsletterLabel);
    newsletterLayout->addLayout(emailLayout);
    auto* groupBox = new QGroupBox(this);
    groupBox->setLayout(newsletterLayout);
    auto* groupLayout = new QVBoxLayout;
    groupLayout->addWidget(groupBox);

    auto* okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottomLayout = new QHBoxLayout;
    bottomLayout->addWidget(showOnStartupBox);
    bottomLayout->addStretch();
    bottomLayout->addWidget(okButton);

    auto* layout = new QVBoxLayout;
    layout->addLayout(groupLayout);
    layout->addLayout(bottomLayout);
    setLayout(layout);

    setWindowTitle(tr("Welcome"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QUrl WelcomeDlg::subscribeUrl(const QString& email) const
{
    // Encoded beforehand, so that "&", "=", "#" and "+" stay part of the address instead of
    // starting a parameter, a fragment or standing for a space.
    QUrlQuery query;
    // The encoded text is pure ASCII, so Latin-1 loses nothing: "a+b" goes in as "a%2Bb", and a
    // typed "%" as "%25".
    query.addQueryItem(QStringLiteral("email"),
                       QString::fromLatin1(QUrl::toPercentEncoding(email)));
    QUrl url = websitePage(QStringLiteral("subscribe.php"));
    url.setQuery(query);
    return url;
}

void WelcomeDlg::subscribe()
{
    const QString email = emailEdit->text();
    // An empty field stops here with a notice, before any page opens; the form stays up for
    // another try.
    if (email.length() < 1) {
        QMessageBox::information(this, QString(), tr("Empty email"));
        return;
    }
    QDesktopServices::openUrl(subscribeUrl(email));
}
