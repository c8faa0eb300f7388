/*
 * Builds a small fixed-size dialog entirely in its constructor: an icon beside rich-text labels,
 * with a closing button below. The widgets are children of the dialog, which deletes them with
 * itself.
 */
#include "widgets/dialogs/aboutdlg.h"

#include "core/website.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent)
{
    titleLabel = new QLabel(QStringLiteral("<b>Quorvane " QUORVANE_VERSION "</b><br>"
                                           "\u00A9 2026 Kestrova<br>")
                                + tr("All rights reserved.").toHtmlEscaped(),
                            this);

    // The site address is a setting, so it is escaped before it goes into the rich text.
    const QString supportPage =
        websitePage(QStringLiteral("support.html")).toString().toHtmlEscaped();
    // Both addresses go in through one arg call, so a percent sequence inside the first is not
    // mistaken for a place marker. The translated word is escaped because the label reads its text
    // as HTML.
    supportLabel = new QLabel(
        tr("Support:").toHtmlEscaped()
            + QStringLiteral(" <a href='%1' style='color: #307AD3;'>%2</a>")
                  .arg(websitePageAttribute(QStringLiteral("support.html")), supportPage),
        this);
    supportLabel->setOpenExternalLinks(true);

    iconLabel = new QLabel(this);
    iconLabel->setPixmap(QPixmap(QStringLiteral(":/img/app-icon.png")));

    okButton = new QPushButton(QStringLiteral("OK"), this);
    connect(okButton, &QPushButton::clicked, this, &QWidget::close);

    auto* textLayout = new QVBoxLayout;
    textLayout->addWidget(titleLabel);
    textLayout->addWidget(supportLabel);
    textLayout->addSpacing(50);
    auto* iconLayout = new QVBoxLayout;
    iconLayout->addWidget(iconLabel);
    auto* topLayout = new QHBoxLayout;
    topLayout->addLayout(iconLayout);
    topLayout->addLayout(textLayout);
    auto* buttonLayout = new QHBoxLayout;
    // The stretch takes up the spare width and pushes the button to the end of the row.
    buttonLayout->addStretch();
    buttonLayout->addWidget(okButton);

    auto* layout = new QVBoxLayout;
    layout->addLayout(topLayout);
    layout->addLayout(buttonLayout);
    setLayout(layout);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The layout holds the dialog at its size hint, so it fits longer translations and the user
    // cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
