#pragma once

// The one way tests answer modal dialogs: answers wait in a queue, and each modal dialog that
// comes up goes to the first waiting answer that takes its type. Answers run from a timer inside
// the dialog's own event loop, as a user's clicks would, while the code under test waits in exec().

#include "widgets/dialogs/messagedlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include <functional>

namespace testsupport {

// Offered the active modal widget; returns false to leave it to a later answer.
using Answer = std::function<bool(QWidget* modal)>;

// Answers in order of arrival; a dialog left open by an answer is offered to those still waiting.
// Scoped to a test, or shared (pendingAnswers) when a helper queues answers before the action.
class ModalScript : public QObject
{
public:
    explicit ModalScript(QList<Answer> answers = {})
    {
        connect(&timer, &QTimer::timeout, this, &ModalScript::poll);
        for (Answer& answer : answers)
            add(std::move(answer));
    }

    ~ModalScript() override { timer.stop(); }

    void add(Answer answer)
    {
        waiting.append({++lastId, std::move(answer), false});
        if (!timer.isActive())
            timer.start(5);
    }

    void clear()
    {
        waiting.clear();
        timer.stop();
    }

    bool done() const { return waiting.isEmpty(); }
    int pending() const { return waiting.size(); }

private:
    struct Waiting
    {
        quint64 id;
        Answer answer;
        bool running; // an answer may run a dialog of its own, answered from the nested loop
    };

    int indexOf(quint64 id) const
    {
        for (int i = 0; i < waiting.size(); ++i) {
            if (waiting.at(i).id == id)
                return i;
        }
        return -1;
    }

    bool offer(QWidget* modal)
    {
        for (int i = 0; i < waiting.size(); ++i) {
            if (waiting.at(i).running)
                continue;
            const quint64 id = waiting.at(i).id;
            const Answer answer = waiting.at(i).answer;
            waiting[i].running = true;
            // Qt never fires a timer again while its slot runs: a dialog that the answer opens
            // in turn (an overwrite question) is polled from a timer of its own.
            QTimer nested;
            connect(&nested, &QTimer::timeout, this, &ModalScript::poll);
            nested.start(5);
            const bool taken = answer(modal);
            nested.stop();
            const int now = indexOf(id);
            if (now < 0)
                return taken;
            if (taken) {
                waiting.removeAt(now);
                return true;
            }
            waiting[now].running = false;
            i = now;
        }
        return false;
    }

    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (waiting.isEmpty() || !modal || !modal->isVisible())
            return;
        if (offer(modal)) {
            unanswered = nullptr;
            if (waiting.isEmpty())
                timer.stop();
            return;
        }
        if (modal != unanswered) {
            unanswered = modal;
            unansweredFor.start();
        } else if (unansweredFor.elapsed() > 10000 && !qobject_cast<QProgressDialog*>(modal)) {
            // A dialog nobody expected would block the test for good; a progress dialog ends
            // with its work.
            qWarning("unexpected modal dialog %s", modal->metaObject()->className());
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            clear();
        }
    }

    QList<Waiting> waiting;
    quint64 lastId = 0;
    QTimer timer;
    QPointer<QWidget> unanswered;
    QElapsedTimer unansweredFor;
};

// Shared by the tests whose helpers queue an answer and then start the action.
inline ModalScript& pendingAnswers()
{
    static ModalScript script;
    return script;
}

inline void expectModal(Answer answer)
{
    pendingAnswers().add(std::move(answer));
}

// For cleanup: answers no dialog asked for must not answer the next test's dialogs.
inline void dropPendingAnswers()
{
    pendingAnswers().clear();
}

// Answers the next modal dialog of type T.
template <typename T> Answer answerWith(std::function<void(T*)> answer)
{
    return [answer](QWidget* modal) {
        auto* dialog = qobject_cast<T*>(modal);
        if (!dialog)
            return false;
        answer(dialog);
        return true;
    };
}

// Records a message's text and clicks the button with buttonText (its mnemonic's "&" left out).
inline Answer answerMessage(QString* text, const QString& buttonText = QStringLiteral("OK"))
{
    return answerWith<MessageDlg>([text, buttonText](MessageDlg* dialog) {
        if (text)
            *text = dialog->messageLabel->text();
        const QList<QAbstractButton*> buttons = dialog->buttonBox->buttons();
        for (QAbstractButton* button : buttons) {
            if (QString(button->text()).remove(QLatin1Char('&')) == buttonText) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        qWarning("no button %s", qPrintable(buttonText));
        dialog->reject();
    });
}

// Records a message's text and clicks the button with the given role.
inline Answer answerMessage(QString* text, QDialogButtonBox::ButtonRole role)
{
    return answerWith<MessageDlg>([text, role](MessageDlg* dialog) {
        if (text)
            *text = dialog->messageLabel->text();
        const QList<QAbstractButton*> buttons = dialog->buttonBox->buttons();
        for (QAbstractButton* button : buttons) {
            if (dialog->buttonBox->buttonRole(button) == role) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        dialog->reject();
    });
}

// Dismisses a message without any button, as Escape does.
inline Answer escapeMessage(QString* text)
{
    return answerWith<MessageDlg>([text](MessageDlg* dialog) {
        if (text)
            *text = dialog->messageLabel->text();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
}

// How chooseFile treats the file dialog besides typing the name.
struct FileChoice
{
    QString* caption = nullptr; // receives the dialog's title
    QString nameFilter; // selected before typing, when given
    QString* preselectedFilter = nullptr; // receives the filter the dialog had selected
};

// Types path into the file dialog's name field and presses Return.
inline Answer chooseFile(const QString& path, const FileChoice& choice = {})
{
    return answerWith<QFileDialog>([path, choice](QFileDialog* dialog) {
        if (choice.caption)
            *choice.caption = dialog->windowTitle();
        if (choice.preselectedFilter)
            *choice.preselectedFilter = dialog->selectedNameFilter();
        if (!choice.nameFilter.isEmpty())
            dialog->selectNameFilter(choice.nameFilter);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            dialog->reject();
            return;
        }
        edit->setFocus();
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

inline Answer chooseFile(const QString& path, QString* caption)
{
    FileChoice choice;
    choice.caption = caption;
    return chooseFile(path, choice);
}

inline Answer cancelFileDialog(QString* caption = nullptr)
{
    return answerWith<QFileDialog>([caption](QFileDialog* dialog) {
        if (caption)
            *caption = dialog->windowTitle();
        dialog->reject();
    });
}

} // namespace testsupport
