#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QSpinBox;

// A caption, a horizontal slider and a spin box that always show the same value. Users set the
// caption, the range (on both slider and spin box) and the tracking on the public members.
class SliderSpinBox : public QWidget
{
    Q_OBJECT

public:
    explicit SliderSpinBox(QWidget* parent = nullptr);

    QSlider* slider;
    QSpinBox* spinBox;
    QLabel* label;

signals:
    // Follows the slider: with tracking off it is reported only when the slider is released.
    void valueChanged(int value);
};
