#pragma once

#include <QDialog>
#include <QDialogButtonBox>

class QAbstractButton;
class QLabel;
class QPushButton;

// The program's message box: exec() returns the role of the pressed button
// (QDialogButtonBox::ButtonRole); closing it without a button gives 0.
class MessageDlg : public QDialog
{
    Q_OBJECT

public:
    explicit MessageDlg(QWidget* parent);

    QPushButton* addButton(const QString& text, QDialogButtonBox::ButtonRole role);

    // Shows a failure the user must see, with a single "OK" button, and waits for it to be closed.
    static void showMessage(QWidget* parent, const QString& text);

    QLabel* messageLabel;
    QDialogButtonBox* buttonBox;

public slots:
    void clicked(QAbstractButton* button);
};
