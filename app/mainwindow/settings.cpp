#include "app/mainwindow/mainwindow.h"

#include "app/startup.h"
#include "core/imagefile.h"
#include "core/settingskeys.h"

#include "widgets/dialogs/qualitydlg.h"
#include "widgets/dialogs/sliderspinbox.h"
#include "widgets/dialogs/welcomedlg.h"

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QSettings>
#include <QSlider>

// Every operation opens its own settings object: nothing holds the store between them.

void MainWindow::readSettings()
{
    QSettings settings;
    m_quality = settings.value(SettingsKey::DefaultQuality, DefaultSaveQuality).toInt();
    // The slider clamps a stored size to its range and passes it on to the marker tool.
    m_markerSizeBox->slider->setValue(settings.value(SettingsKey::MarkerSize, 20).toInt());
    m_autoAdjustMarkerSize = settings.value(SettingsKey::AutoAdjustMarkerSize, true).toBool();
    setMatchTones(settings.value(SettingsKey::MatchTones, true).toBool());
    m_locale = chosenLanguage();
    m_welcomeDlg->showOnStartupBox->setChecked(
        settings.value(SettingsKey::ShowWelcomeScreen, true).toBool());
    // The command starts checked, so a stored false hides the help bar and writes the settings.
    m_showHelpBarAct->setChecked(settings.value(SettingsKey::ShowHelpBar, true).toBool());
    m_qualityDlg->setQuality(m_quality);
}

void MainWindow::writeSettings()
{
    QSettings settings;
    settings.setValue(SettingsKey::DefaultQuality, m_quality);
    settings.setValue(SettingsKey::MarkerSize, m_markerSizeBox->slider->value());
    settings.setValue(SettingsKey::AutoAdjustMarkerSize, m_autoAdjustMarkerSize);
    settings.setValue(SettingsKey::MatchTones, m_matchTones);
    // Empty until a language is picked: the interface then follows the system's at each start.
    settings.setValue(SettingsKey::Locale, m_locale);
    settings.setValue(SettingsKey::ShowWelcomeScreen, m_welcomeDlg->showOnStartupBox->isChecked());
    settings.setValue(SettingsKey::ShowHelpBar, m_helpDock->isVisible());
    // Settings are also written while the window is being built; only a shown window has a place.
    if (isVisible())
        settings.setValue(SettingsKey::WindowGeometry, saveGeometry());
}
