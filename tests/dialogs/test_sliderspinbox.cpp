// Mouse input goes through the window system layer, as a user's would, so drags reach the
// slider with its mouse grab and button state.
#define QTEST_QPA_MOUSE_HANDLING

#include "modalanswers.h"
#include "widgets/dialogs/qualitydlg.h"
#include "widgets/dialogs/sliderspinbox.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

namespace {

// Asks the slider's style where the handle lies for the current position, so a drag can start on
// it whatever the style's metrics. The option is filled by hand because QSlider's own
// initStyleOption() is protected. The point is in the slider's coordinates.
QPoint sliderHandleCenter(const QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.subControls = QStyle::SC_None;
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// Replaces the spin box's text by typing, one key at a time.
void typeIntoSpinBox(QSpinBox* spinBox, const QString& text)
{
    spinBox->setFocus();
    // With the whole text selected, the first key replaces it; otherwise the digits would join the
    // old value, such as 30.
    spinBox->selectAll();
    QTest::keyClicks(spinBox, text);
}

} // namespace

// Drives the paired slider and spin box by code, mouse and keyboard, first alone and then inside
// QualityDlg. The tests of the bare control start it at 30 and create the signal spy only
// afterwards, so the setup's own signal is not counted.
class TestSliderSpinBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void programmaticValue_data();
    void programmaticValue();
    void dragSlider_data();
    void dragSlider();
    void typedValue_data();
    void typedValue();
    void setQuality_data();
    void setQuality();
    void typedQualityMovesSliderToEnd();
    void qualityDialogResult_data();
    void qualityDialogResult();
};

void TestSliderSpinBox::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
}

void TestSliderSpinBox::programmaticValue_data()
{
    QTest::addColumn<bool>("onSlider");
    QTest::addColumn<int>("newValue");
    QTest::addColumn<int>("emissions");

    // The control already stands at 30 when counting begins, so setting 75 is one change and
    // setting 30 is none, from either widget.
    QTest::newRow("slider, new value") << true << 75 << 1;
    QTest::newRow("slider, current value") << true << 30 << 0;
    QTest::newRow("spin box, new value") << false << 75 << 1;
    QTest::newRow("spin box, current value") << false << 30 << 0;
}

// Set up as the threshold control: a repeated value must not start a recomputation.
void TestSliderSpinBox::programmaticValue()
{
    QFETCH(bool, onSlider);
    QFETCH(int, newValue);
    QFETCH(int, emissions);

    SliderSpinBox control;
    // Both widgets get the same range, so a value that one accepts is not clamped by the other.
    control.spinBox->setRange(1, 200);
    control.slider->setRange(1, 200);
    control.slider->setTracking(false);
    control.slider->setValue(30);
    QSignalSpy spy(&control, &SliderSpinBox::valueChanged);

    if (onSlider)
        control.slider->setValue(newValue);
    else
        control.spinBox->setValue(newValue);

    // One change moves both widgets but may be reported only once. An echo from the second widget
    // would make the count 2.
    QCOMPARE(spy.count(), emissions);
    if (emissions > 0)
        QCOMPARE(spy.last().at(0).toInt(), newValue);
    QCOMPARE(control.slider->value(), newValue);
    QCOMPARE(control.spinBox->value(), newValue);
}

void TestSliderSpinBox::dragSlider_data()
{
    QTest::addColumn<bool>("tracking");

    // Without tracking, a drag moves only the slider's position, and its value follows on release.
    // With tracking, the value follows each move.
    QTest::newRow("tracking off (threshold)") << false;
    QTest::newRow("tracking on (marker size)") << true;
}

void TestSliderSpinBox::dragSlider()
{
    QFETCH(bool, tracking);

    SliderSpinBox control;
    control.spinBox->setRange(1, 200);
    control.slider->setRange(1, 200);
    control.slider->setTracking(tracking);
    control.slider->setValue(30);
    // The width has to leave room for five moves of 20 pixels, each reaching a new slider
    // position; the count of 5 signals below depends on that.
    control.resize(500, control.sizeHint().height());
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    QSignalSpy spy(&control, &SliderSpinBox::valueChanged);

    QSlider* slider = control.slider;
    // The mouse events are sent to the control's window, so the handle's centre is mapped from the
    // slider's coordinates to the control's.
    const QPoint start = slider->mapTo(&control, sliderHandleCenter(slider));
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, start);
    // Fails if the press missed the handle, in which case the moves below would not drag anything.
    QVERIFY(slider->isSliderDown());
    QPoint position = start;
    for (int step = 0; step < 5; ++step) {
        position += QPoint(20, 0);
        QTest::mouseMove(&control, position);
        QVERIFY(slider->sliderPosition() > 30);
        // With tracking, the latest signal and the spin box keep up with the handle at every step.
        // Without it, the handle moves while the spin box stays at 30 and nothing is reported.
        if (tracking) {
            QCOMPARE(spy.last().at(0).toInt(), slider->sliderPosition());
            QCOMPARE(control.spinBox->value(), slider->sliderPosition());
        } else {
            QCOMPARE(spy.count(), 0);
            QCOMPARE(control.spinBox->value(), 30);
        }
    }
    // Read before the release, so the checks that follow show that letting go keeps the position
    // reached by the drag.
    const int draggedTo = slider->sliderPosition();
    QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, position);

    QVERIFY(!slider->isSliderDown());
    QCOMPARE(slider->value(), draggedTo);
    QCOMPARE(control.spinBox->value(), draggedTo);
    // With tracking, the five moves have already reported everything and the release adds no
    // signal. Without it, the release commits the value and sends the only one.
    if (tracking)
        QCOMPARE(spy.count(), 5);
    else
        QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.last().at(0).toInt(), draggedTo);
}

void TestSliderSpinBox::typedValue_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("expected");

    // The keys pass through 1 and 15 on the way to 150. Each is within the range, so the final
    // check looks at the last signal and not at the count.
    QTest::newRow("threshold 150") << 1 << 200 << "150" << 150;
    QTest::newRow("marker size 500") << 1 << 500 << "500" << 500;
    // The key that would leave the range is refused; the last valid value stays.
    QTest::newRow("threshold 999 refused at the third digit") << 1 << 200 << "999" << 99;
}

// The spin box reports each accepted key at once, even with the slider not tracking.
void TestSliderSpinBox::typedValue()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(QString, typed);
    QFETCH(int, expected);

    SliderSpinBox control;
    control.spinBox->setRange(minimum, maximum);
    control.slider->setRange(minimum, maximum);
    control.slider->setTracking(false);
    control.slider->setValue(30);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    QSignalSpy spy(&control, &SliderSpinBox::valueChanged);

    typeIntoSpinBox(control.spinBox, typed);

    // Checked first because last() needs a list that is not empty.
    QVERIFY(!spy.isEmpty());
    QCOMPARE(spy.last().at(0).toInt(), expected);
    QCOMPARE(control.slider->value(), expected);
    QCOMPARE(control.spinBox->value(), expected);
}

void TestSliderSpinBox::setQuality_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");

    // Stored values are clamped to 10 through 100: 5 becomes 10 and 150 becomes 100, while both
    // limits pass unchanged.
    QTest::newRow("below the range") << 5 << 10;
    QTest::newRow("lowest") << 10 << 10;
    QTest::newRow("default") << 85 << 85;
    QTest::newRow("highest") << 100 << 100;
    QTest::newRow("above the range") << 150 << 100;
}

void TestSliderSpinBox::setQuality()
{
    QFETCH(int, stored);
    QFETCH(int, shown);

    QualityDlg dialog(nullptr);
    dialog.setQuality(stored);

    // The dialog's result and both widgets must agree, so a clamp applied to only one of them
    // fails here.
    QCOMPARE(dialog.quality(), shown);
    QCOMPARE(dialog.qualityBox->slider->value(), shown);
    QCOMPARE(dialog.qualityBox->spinBox->value(), shown);
}

void TestSliderSpinBox::typedQualityMovesSliderToEnd()
{
    QualityDlg dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The first key gives 1, below the lowest quality of 10, so it can stand only as unfinished
    // text. The next keys make 10 and then 100, both valid.
    typeIntoSpinBox(dialog.qualityBox->spinBox, QStringLiteral("100"));

    QCOMPARE(dialog.qualityBox->slider->value(), dialog.qualityBox->slider->maximum());
    QCOMPARE(dialog.quality(), 100);
}

void TestSliderSpinBox::qualityDialogResult_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");

    QTest::newRow("OK") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
}

// A stored quality of 5 is shown as 10, and that is what the dialog gives back.
void TestSliderSpinBox::qualityDialogResult()
{
    QFETCH(int, button);
    QFETCH(int, result);

    QualityDlg dialog(nullptr);
    dialog.setQuality(5);
    // Set up before exec(), which blocks until the script has clicked a button. The click waits
    // for the window to be exposed, since it is delivered through the window system layer.
    testsupport::ModalScript script({[&dialog, button](QWidget* modal) {
        if (modal != &dialog)
            return false;
        if (QTest::qWaitForWindowExposed(&dialog)) {
            auto* buttonBox = dialog.findChild<QDialogButtonBox*>();
            QTest::mouseClick(buttonBox->button(QDialogButtonBox::StandardButton(button)),
                              Qt::LeftButton);
        }
        // Ends the dialog even when the click went astray; the result check then fails.
        if (dialog.isVisible())
            dialog.done(-100);
        return true;
    }});

    QCOMPARE(dialog.exec(), result);
    // Holds for Cancel as well as OK: rejecting does not restore the 5, so a caller must use the
    // result of exec() to learn whether the quality was confirmed.
    QCOMPARE(dialog.quality(), 10);
}

QTEST_MAIN(TestSliderSpinBox)
#include "test_sliderspinbox.moc"
