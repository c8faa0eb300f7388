#include "widgets/dialogs/settingsdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

SettingsDlg::SettingsDlg(QWidget* parent)
    : QDialog(parent)
{
    languageBox = new QComboBox(this);
    autoAdjustBox = new QCheckBox(this);
    matchTonesBox = new QCheckBox(this);
    matchTonesBox->setToolTip(
        tr("Off, the tools copy the other photos' exact pixels, with their own exposure."));

    // The catalogue is installed once, at start-up; changing it now would leave half the
    // interface in the old language.
    restartNote = new QLabel(tr("A new language applies at the next start."), this);
    restartNote->setObjectName(QStringLiteral("restartNote"));

    auto* formLayout = new QFormLayout;
    formLayout->addRow(tr("Application Language"), languageBox);
    formLayout->addRow(restartNote);
    formLayout->addRow(tr("Auto Adjust Marker Size"), autoAdjustBox);
    formLayout->addRow(tr("Match tones and blend edges"), matchTonesBox);

    // The built-in texts are English; every other language is a catalogue compiled into the
    // resources, so the list is whatever catalogues the program carries. Each language is named
    // in its own tongue, so that a reader of it finds it whatever the interface speaks now.
    languageBox->addItem(QStringLiteral("English"), QStringLiteral("en"));
    const QStringList catalogues = QDir(QStringLiteral(":/translations"))
                                       .entryList({QStringLiteral("quorvane*.qm")}, QDir::Files,
                                                  QDir::Name | QDir::IgnoreCase);
    for (const QString& fileName : catalogues) {
        QString code = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
        code = code.mid(code.indexOf(QLatin1Char('_')) + 1);
        const QLocale language(code);
        // Names in the locale data are written as inside a sentence ("русский"): a list entry
        // starts with a capital.
        QString name = language.nativeLanguageName();
        name.replace(0, 1, language.toUpper(name.left(1)));
        languageBox->addItem(name, code);
    }
    // The closed box and its open list are as wide as the longest name.
    languageBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    selectLanguage(systemLanguage());

    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));

    auto* layout = new QVBoxLayout;
    layout->addLayout(formLayout);
    layout->addWidget(buttonBox);
    setLayout(layout);

    setWindowTitle(tr("Preferences"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString SettingsDlg::systemLanguage()
{
    const QString systemName = QLocale::system().name();
    return systemName.left(systemName.lastIndexOf(QLatin1Char('_')));
}

bool SettingsDlg::selectLanguage(const QString& code)
{
    const int index = languageBox->findData(code);
    if (index < 0)
        return false;
    languageBox->setCurrentIndex(index);
    return true;
}

QString SettingsDlg::languageCode() const
{
    return languageBox->currentData().toString();
}
