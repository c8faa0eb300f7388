#pragma once

#include <QDialog>
#include <QUrl>

class QCheckBox;
class QLineEdit;

// Invites the user to the maker's newsletter and holds the "Show this on startup" choice.
class WelcomeDlg : public QDialog
{
    Q_OBJECT

public:
    explicit WelcomeDlg(QWidget* parent);

    // The subscription page for email, which is carried as one query value whatever it contains.
    QUrl subscribeUrl(const QString& email) const;

    QLineEdit* emailEdit;
    QCheckBox* showOnStartupBox;

public slots:
    void subscribe();
};
