#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>

// Owns the answers still waiting, so that a test can drop those its dialogs never asked for.
inline QObject& pendingAnswers()
{
    static QObject owner;
    return owner;
}

inline void dropPendingAnswers()
{
    qDeleteAll(pendingAnswers().findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly));
}

// Answers the next modal dialog of type T from a timer, as a user would, while the code under
// test waits in the dialog's own event loop.
template <typename T>
void whenModal(std::function<void(T*)> answer, int timeoutMs = 60000)
{
    auto* timer = new QTimer(&pendingAnswers());
    auto* elapsed = new QElapsedTimer;
    elapsed->start();
    QObject::connect(timer, &QObject::destroyed, [elapsed]() { delete elapsed; });
    QObject::connect(timer, &QTimer::timeout, [timer, elapsed, answer, timeoutMs]() {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        } else if (elapsed->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// Types fileName into the next file dialog and presses Return; selects nameFilter first when
// given, and reports the filter the dialog had preselected.
inline void answerFileDialog(const QString& fileName, const QString& nameFilter = QString(),
                             QString* preselectedFilter = nullptr)
{
    whenModal<QFileDialog>([=](QFileDialog* dialog) {
        if (preselectedFilter)
            *preselectedFilter = dialog->selectedNameFilter();
        if (!nameFilter.isEmpty())
            dialog->selectNameFilter(nameFilter);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        edit->setText(fileName);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

inline void cancelFileDialog()
{
    whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
}
