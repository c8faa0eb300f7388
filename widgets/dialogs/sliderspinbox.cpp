#include "widgets/dialogs/sliderspinbox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

SliderSpinBox::SliderSpinBox(QWidget* parent)
    : QWidget(parent)
{
    label = new QLabel(this);
    label->setWordWrap(true);
    slider = new QSlider(Qt::Horizontal, this);
    spinBox = new QSpinBox(this);
    spinBox->setRange(slider->minimum(), slider->maximum());

    // The slider is the one source of the value; the spin box only mirrors and edits it. Setting
    // the spin box back to the value it already has emits nothing, which ends the round trip.
    connect(slider, &QSlider::valueChanged, this, &SliderSpinBox::valueChanged);
    connect(slider, &QSlider::valueChanged, spinBox, &QSpinBox::setValue);
    connect(spinBox, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);

    auto* controlsLayout = new QHBoxLayout;
    controlsLayout->addWidget(slider);
    controlsLayout->addWidget(spinBox);
    auto* mainLayout = new QHBoxLayout;
    mainLayout->addWidget(label);
    mainLayout->addLayout(controlsLayout);
    setLayout(mainLayout);

    // Tool bars are tight in height: keep only the style's side margins.
    QMargins margins = mainLayout->contentsMargins();
    margins.setTop(0);
    margins.setBottom(0);
    mainLayout->setContentsMargins(margins);
}
