/*
 * Runs MessageDlg modally and checks the number exec() returns for each way of ending it. A data
 * row carries a function that acts on the open dialog; answerLater() hands it to a ModalScript,
 * which runs it inside the dialog's own event loop. That must happen before exec(), because
 * nothing after that call runs until the dialog has ended. The last test goes through the static
 * showMessage() instead, where the dialog can be reached only as the active modal widget.
 */
#include "modalanswers.h"
#include "widgets/dialogs/messagedlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <functional>

// Test data columns store their values in a QVariant, which needs the function type declared as a
// metatype.
Q_DECLARE_METATYPE(std::function<void(MessageDlg*)>)

using Answer = std::function<void(MessageDlg*)>;

namespace {

Answer clickButton(const QString& text)
{
    return [text](MessageDlg* dialog) {
        for (QAbstractButton* button : dialog->buttonBox->buttons()) {
            if (button->text() == text) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        // QFAIL records the failure and leaves only this lambda. The dialog is still open then, so
        // answerLater() has to end it.
        QFAIL(qPrintable(QStringLiteral("no button %1").arg(text)));
    };
}

Answer pressEscape()
{
    return [](MessageDlg* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
}

Answer closeWindow()
{
    return [](MessageDlg* dialog) { dialog->close(); };
}

// The result a dialog gets when the answer failed to end it, so that exec() returns anyway.
const int unanswered = -100;

// Answers the modal dialog once its event loop runs; the answers go with the dialog.
void answerLater(MessageDlg* dialog, const Answer& answer)
{
    auto* script = new testsupport::ModalScript({[dialog, answer](QWidget* modal) {
        if (modal != dialog)
            return false;
        answer(dialog);
        // An answer that worked has already hidden the dialog, and its own result stands. A dialog
        // forced shut here returns -100, which no row expects, so the comparison fails instead of
        // the test hanging.
        if (dialog->isVisible())
            dialog->done(unanswered);
        return true;
    }});
    script->setParent(dialog);
}

} // namespace

class TestMessageDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saveQuestion_data();
    void saveQuestion();
    void singleOk_data();
    void singleOk();
    void showMessage();
};

void TestMessageDlg::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
}

void TestMessageDlg::saveQuestion_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("result");

    // The button results are the QDialogButtonBox role values: YesRole is 5, NoRole 6 and
    // RejectRole 1. Escape and closing the window give QDialog::Rejected, 0, so Cancel and Escape
    // have different results.
    QTest::newRow("Yes") << clickButton(QStringLiteral("Yes")) << 5;
    QTest::newRow("No") << clickButton(QStringLiteral("No")) << 6;
    QTest::newRow("Cancel") << clickButton(QStringLiteral("Cancel")) << 1;
    QTest::newRow("Escape") << pressEscape() << 0;
    QTest::newRow("window closed") << closeWindow() << 0;
}

void TestMessageDlg::saveQuestion()
{
    QFETCH(Answer, answer);
    QFETCH(int, result);

    MessageDlg dialog(nullptr);
    dialog.messageLabel->setText(
        QStringLiteral("The image has been modified.\nDo you want to save your changes?"));
    dialog.addButton(QStringLiteral("Yes"), QDialogButtonBox::YesRole);
    dialog.addButton(QStringLiteral("No"), QDialogButtonBox::NoRole);
    dialog.addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    answerLater(&dialog, answer);

    QCOMPARE(dialog.exec(), result);
}

void TestMessageDlg::singleOk_data()
{
    QTest::addColumn<Answer>("answer");

    QTest::newRow("OK") << clickButton(QStringLiteral("OK"));
    // The key goes to the dialog, not to the button, so this row relies on the dialog passing
    // Return on to its default button.
    QTest::newRow("Enter") << Answer(
        [](MessageDlg* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    QTest::newRow("Escape") << pressEscape();
    QTest::newRow("window closed") << closeWindow();
}

// The error message: whatever ends it, the result is the accept role's 0.
void TestMessageDlg::singleOk()
{
    QFETCH(Answer, answer);

    MessageDlg dialog(nullptr);
    dialog.messageLabel->setText(QStringLiteral("Cannot read file a.jpg."));
    QPushButton* ok = dialog.addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QCOMPARE(dialog.buttonBox->buttonRole(ok), QDialogButtonBox::AcceptRole);
    answerLater(&dialog, answer);

    // AcceptRole and QDialog::Rejected are both 0, so the result cannot tell a click on OK from a
    // dismissal.
    QCOMPARE(dialog.exec(), 0);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
}

void TestMessageDlg::showMessage()
{
    QWidget parent;
    QString shownText;
    QStringList buttonTexts;
    // A failing QVERIFY or QCOMPARE returns without a value, which a lambda returning bool cannot
    // do. The inner lambda takes that return, and the outer one still reports the dialog as
    // handled.
    testsupport::ModalScript script({[&](QWidget* modal) {
        [&] {
            auto* dialog = qobject_cast<MessageDlg*>(modal);
            // Runs on every way out of the inner lambda, so a failed check cannot leave
            // showMessage() blocked. It closes modal, because dialog is null when the cast fails.
            const auto closeAnyway = qScopeGuard([modal] {
                if (modal->isVisible())
                    modal->close();
            });
            QVERIFY(dialog);
            QCOMPARE(dialog->parentWidget(), &parent);
            shownText = dialog->messageLabel->text();
            for (QAbstractButton* button : dialog->buttonBox->buttons())
                buttonTexts << button->text();
            QTest::mouseClick(dialog->buttonBox->buttons().value(0), Qt::LeftButton);
        }();
        return true;
    }});

    MessageDlg::showMessage(&parent, QStringLiteral("Cannot write file b.png."));

    QCOMPARE(shownText, QStringLiteral("Cannot write file b.png."));
    QCOMPARE(buttonTexts, QStringList{QStringLiteral("OK")});
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestMessageDlg)
#include "test_messagedlg.moc"
