#include "mainwindow/mainwindow.h"

#include "dialogs/aboutdlg.h"
#include "dialogs/helpdlg.h"
#include "dialogs/settingsdlg.h"
#include "dialogs/welcomedlg.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QUrl>

void MainWindow::about()
{
    aboutDlg->setModal(true);
    aboutDlg->show();
}

void MainWindow::welcome()
{
    welcomeDlg->setModal(true);
    welcomeDlg->show();
    writeSettings();
}

void MainWindow::help()
{
    helpDlg->showSection(QString());
}

void MainWindow::openHelpLink(const QString& link)
{
    // "help:section" names a section of the guide; anything else is a web address.
    const QUrl url(link);
    if (url.scheme() == QLatin1String("help"))
        helpDlg->showSection(url.path());
    else
        QDesktopServices::openUrl(url);
}

void MainWindow::settings()
{
    settingsDlg->selectLanguage(locale);
    settingsDlg->autoAdjustBox->setChecked(autoAdjustMarkerSize);
    if (settingsDlg->exec() != QDialog::Accepted)
        return;
    // Both take effect later: the language at the next start, the marker size at the next image.
    locale = settingsDlg->languageCode();
    autoAdjustMarkerSize = settingsDlg->autoAdjustBox->isChecked();
}
