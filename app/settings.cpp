#include "mainwindow/mainwindow.h"

#include "core/settingskeys.h"

#include "dialogs/qualitydlg.h"
#include "dialogs/sliderspinbox.h"
#include "dialogs/welcomedlg.h"

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QLocale>
#include <QSettings>
#include <QSlider>

// Every operation opens its own settings object: nothing holds the store between them.

void MainWindow::readSettings()
{
    QSettings settings;
    quality = settings.value(SettingsKey::DefaultQuality, 85).toInt();
    // The slider clamps a stored size to its range and passes it on to the marker tool.
    markerSizeBox->slider->setValue(settings.value(SettingsKey::MarkerSize, 20).toInt());
    autoAdjustMarkerSize = settings.value(SettingsKey::AutoAdjustMarkerSize, true).toBool();
    locale = settings.value(SettingsKey::Locale, QLocale::system().name()).toString();
    welcomeDlg->showOnStartupBox->setChecked(settings.value(SettingsKey::ShowWelcomeScreen, true).toBool());
    // The command starts checked, so a stored false hides the help bar and writes the settings.
    showHelpBarAct->setChecked(settings.value(SettingsKey::ShowHelpBar, true).toBool());
    qualityDlg->setQuality(quality);
}

void MainWindow::writeSettings()
{
    QSettings settings;
    settings.setValue(SettingsKey::DefaultQuality, quality);
    settings.setValue(SettingsKey::MarkerSize, markerSizeBox->slider->value());
    settings.setValue(SettingsKey::AutoAdjustMarkerSize, autoAdjustMarkerSize);
    settings.setValue(SettingsKey::Locale, locale);
    settings.setValue(SettingsKey::ShowWelcomeScreen, welcomeDlg->showOnStartupBox->isChecked());
    settings.setValue(SettingsKey::ShowHelpBar, helpDock->isVisible());
    // Settings are also written while the window is being built; only a shown window has a place.
    if (isVisible())
        settings.setValue(SettingsKey::WindowGeometry, saveGeometry());
}
