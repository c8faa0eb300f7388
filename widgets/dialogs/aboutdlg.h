#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The about box: product, version, rights and the support page. Its texts are not translated.
class AboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDlg(QWidget* parent);

    QLabel* titleLabel;
    QLabel* supportLabel;
    QLabel* iconLabel;
    QPushButton* okButton;
};
