/*
 * Builds the preferences dialog: a language list and a check box above OK and Cancel. The
 * constructor fills the list from the embedded catalogues, storing a language code behind each
 * visible name, and then preselects the system's language. selectLanguage and languageCode work on
 * those codes, never on the names shown. Nothing is saved here; the caller reads the widgets once
 * the dialog is accepted.
 */
#include "dialogs/settingsdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

SettingsDlg::SettingsDlg(QWidget* parent)
    : QDialog(parent)
{
    languageBox = new QComboBox(this);
    autoAdjustBox = new QCheckBox(this);

    auto* formLayout = new QFormLayout;
    formLayout->addRow(tr("Application Language"), languageBox);
    formLayout->addRow(tr("Auto Adjust Marker Size"), autoAdjustBox);

    // The built-in texts are English; every other language is a catalogue compiled into the
    // resources, so the list is whatever catalogues the program carries.
    languageBox->addItem(QLocale::languageToString(QLocale::English), QStringLiteral("en"));
    const QStringList catalogues = QDir(QStringLiteral(":/translations"))
                                       .entryList({QStringLiteral("quorvane*.qm")}, QDir::Files,
                                                  QDir::Name | QDir::IgnoreCase);
    for (const QString& fileName : catalogues) {
        QString code = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
        // Keeps what follows the first underscore: "quorvane_de.qm" gives "de", and
        // "quorvane_pt_BR.qm" gives "pt_BR".
        code = code.mid(code.indexOf(QLatin1Char('_')) + 1);
        languageBox->addItem(QLocale::languageToString(QLocale(code).language()), code);
    }

    const QString systemName = QLocale::system().name();
    // Cuts the territory off, so "de_DE" looks for "de". If there is no such entry, the list stays
    // on English, its first item.
    selectLanguage(systemName.left(systemName.lastIndexOf(QLatin1Char('_'))));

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
    // Ties the dialog to its layout's size hint, so the user can't resize it and longer
    // translations still fit.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// An unknown code returns false and leaves the current choice alone.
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
