#include "app/mainwindow/mainwindow.h"

#include "widgets/dialogs/aboutdlg.h"
#include "widgets/dialogs/helpdlg.h"
#include "widgets/dialogs/settingsdlg.h"
#include "widgets/dialogs/welcomedlg.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QUrl>

void MainWindow::about()
{
    m_aboutDlg->setModal(true);
    m_aboutDlg->show();
}

void MainWindow::welcome()
{
    m_welcomeDlg->setModal(true);
    m_welcomeDlg->show();
    writeSettings();
}

void MainWindow::help()
{
    m_helpDlg->showSection(QString());
}

void MainWindow::openHelpLink(const QString& link)
{
    // "help:section" names a section of the guide; anything else is a web address.
    const QUrl url(link);
    if (url.scheme() == QLatin1String("help"))
        m_helpDlg->showSection(url.path());
    else
        QDesktopServices::openUrl(url);
}

void MainWindow::settings()
{
    m_settingsDlg->selectLanguage(m_locale.isEmpty() ? SettingsDlg::systemLanguage() : m_locale);
    const QString shownLanguage = m_settingsDlg->languageCode();
    m_settingsDlg->autoAdjustBox->setChecked(m_autoAdjustMarkerSize);
    m_settingsDlg->matchTonesBox->setChecked(m_matchTones);
    if (m_settingsDlg->exec() != QDialog::Accepted)
        return;
    // The language takes effect at the next start, the marker size at the next image, the tones
    // at once.
    // The system's language shown and left alone is no pick: it still follows the system.
    if (!m_locale.isEmpty() || m_settingsDlg->languageCode() != shownLanguage)
        m_locale = m_settingsDlg->languageCode();
    m_autoAdjustMarkerSize = m_settingsDlg->autoAdjustBox->isChecked();
    setMatchTones(m_settingsDlg->matchTonesBox->isChecked());
}
