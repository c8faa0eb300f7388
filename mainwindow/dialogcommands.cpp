#include "mainwindow/mainwindow.h"

#include "dialogs/aboutdlg.h"
#include "dialogs/settingsdlg.h"
#include "dialogs/website.h"
#include "dialogs/welcomedlg.h"

#include <QCheckBox>
#include <QDesktopServices>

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
    QDesktopServices::openUrl(websitePage(QStringLiteral("tutorials.html#quorvane")));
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
