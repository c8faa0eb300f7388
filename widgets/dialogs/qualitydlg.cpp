/*
 * Wraps a linked slider and spin box in an OK/Cancel dialog; quality() and setQuality() go through
 * the slider, and the spin box follows it.
 */
#include "widgets/dialogs/qualitydlg.h"

#include "widgets/dialogs/sliderspinbox.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

QualityDlg::QualityDlg(QWidget* parent)
    : QDialog(parent)
{
    qualityBox = new SliderSpinBox(this);
    // Both ranges must agree: were the spin box left at its 0..99, a slider moved to 100 would be
    // clipped to 99 there and pulled back to 99 itself.
    qualityBox->spinBox->setRange(10, 100);
    qualityBox->slider->setRange(10, 100);
    qualityBox->slider->setValue(80);
    qualityBox->label->setText(tr("Quality"));

    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));

    auto* buttonLayout = new QHBoxLayout;
    buttonLayout->addWidget(buttonBox);
    auto* layout = new QVBoxLayout;
    layout->addWidget(qualityBox);
    layout->addLayout(buttonLayout);
    setLayout(layout);

    setWindowTitle(tr("Quality"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The dialog stays at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int QualityDlg::quality() const
{
    return qualityBox->slider->value();
}

void QualityDlg::setQuality(int quality)
{
    qualityBox->slider->setValue(quality);
}
