#include "mainwindow/mainwindow.h"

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
    settings.beginGroup(QStringLiteral("Settings"));
    quality = settings.value(QStringLiteral("DefaultQuality"), 85).toInt();
    // The slider clamps a stored size to its range and passes it on to the marker tool.
    markerSizeBox->slider->setValue(settings.value(QStringLiteral("MarkerSize"), 20).toInt());
    autoAdjustMarkerSize = settings.value(QStringLiteral("AutoAdjustMarkerSize"), true).toBool();
    locale = settings.value(QStringLiteral("Locale"), QLocale::system().name()).toString();
    welcomeDlg->showOnStartupBox->setChecked(settings.value(QStringLiteral("ShowWelcomeScreen"), true).toBool());
    // The command starts checked, so a stored false hides the help bar and writes the settings.
    showHelpBarAct->setChecked(settings.value(QStringLiteral("ShowHelpBar"), true).toBool());
    settings.endGroup();
    qualityDlg->setQuality(quality);
}

void MainWindow::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Settings"));
    settings.setValue(QStringLiteral("DefaultQuality"), quality);
    settings.setValue(QStringLiteral("MarkerSize"), markerSizeBox->slider->value());
    settings.setValue(QStringLiteral("AutoAdjustMarkerSize"), autoAdjustMarkerSize);
    settings.setValue(QStringLiteral("Locale"), locale);
    settings.setValue(QStringLiteral("ShowWelcomeScreen"), welcomeDlg->showOnStartupBox->isChecked());
    settings.setValue(QStringLiteral("ShowHelpBar"), helpDock->isVisible());
    settings.endGroup();
}
