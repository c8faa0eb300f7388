#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;

// The preferences: the application language, whether the marker size adapts to each newly loaded
// image, and whether replaced pixels are matched in tone and blended at their edges. It only edits
// the values; the main window keeps and stores them.
class SettingsDlg : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDlg(QWidget* parent);

    // The system's language as an entry's code: "ru" for ru_RU.
    static QString systemLanguage();
    // Makes current the entry whose code is exactly code; when there is none the selection stays.
    bool selectLanguage(const QString& code);
    QString languageCode() const;

    // Entry text: the language's name in that language; item data (user role): its code, such as
    // "en" or "ru".
    QComboBox* languageBox;
    QCheckBox* autoAdjustBox;
    // Tone-matched donors and blended edges; off, the tools copy the alternates' exact pixels.
    QCheckBox* matchTonesBox;
    // Says that a new language waits for the next start.
    QLabel* restartNote;
};
