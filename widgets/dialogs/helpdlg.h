#pragma once

#include <QDialog>
#include <QUrl>

class QTextBrowser;

// The illustrated guide compiled into the program, in the language of the installed catalogue, so
// that help works without a network. Non-modal: the user can read it while editing.
class HelpDlg : public QDialog
{
    Q_OBJECT

public:
    explicit HelpDlg(QWidget* parent);

    // Shows the guide scrolled to section (an anchor of the page, empty for its top) and brings
    // the window to the front.
    void showSection(const QString& section);

    // The guide's page in the current catalogue's language, English when none is compiled in for
    // it.
    static QUrl guideUrl();

    QTextBrowser* browser;

protected:
    void showEvent(QShowEvent* event) override;
};
