/*
 * Puts a text label above a button row that starts empty; whichever button is pressed, the one
 * clicked() slot closes the dialog. showMessage() runs the whole cycle on a stack object.
 */
#include "widgets/dialogs/messagedlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MessageDlg::MessageDlg(QWidget* parent)
    : QDialog(parent)
{
    messageLabel = new QLabel(this);
    buttonBox = new QDialogButtonBox(this);
    connect(buttonBox, &QDialogButtonBox::clicked, this, &MessageDlg::clicked);

    auto* layout = new QVBoxLayout;
    layout->addWidget(messageLabel);
    layout->addSpacing(10);
    layout->addWidget(buttonBox);
    setLayout(layout);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

QPushButton* MessageDlg::addButton(const QString& text, QDialogButtonBox::ButtonRole role)
{
    return buttonBox->addButton(text, role);
}

void MessageDlg::showMessage(QWidget* parent, const QString& text)
{
    MessageDlg dialog(parent);
    dialog.messageLabel->setText(text);
    dialog.addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    dialog.exec();
}

void MessageDlg::clicked(QAbstractButton* button)
{
    // The role's number becomes the dialog's result: RejectRole gives 1, AcceptRole 0. Compare it
    // with ButtonRole values, not with QDialog::Accepted, which is 1.
    done(buttonBox->buttonRole(button));
}
