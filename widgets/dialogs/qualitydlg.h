#pragma once

#include <QDialog>

class SliderSpinBox;

// Asks for the JPEG quality when saving; keeps its value between uses.
class QualityDlg : public QDialog
{
    Q_OBJECT

public:
    explicit QualityDlg(QWidget* parent);

    // The slider's value, always within 10..100.
    int quality() const;
    // Sets the slider; values outside 10..100 are clamped by its range.
    void setQuality(int quality);

    SliderSpinBox* qualityBox;
};
