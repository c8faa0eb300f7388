#pragma once

// Helpers shared by the tests that build the real main window and drive it as a user would.

#include "app/startup.h"
#include "canvas/draggablescrollarea.h"
#include "canvas/scribblearea.h"
#include "dialogs/messagedlg.h"
#include "dialogs/sliderspinbox.h"
#include "mainwindow/mainwindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoCommand>
#include <QtTest>

#include <functional>

namespace mwtest {

// An edit as the tools make it: one undo step whose redo marks the window modified.
class MarkModified : public QUndoCommand
{
public:
    explicit MarkModified(ScribbleArea* area)
        : area(area)
    {
    }
    void redo() override { emit area->setWindowModified(true); }
    void undo() override {}

private:
    ScribbleArea* area;
};

// Identity and resources as start-up sets them; called from initTestCase.
inline void initApplication()
{
    registerResources();
    setApplicationIdentity(*QCoreApplication::instance());
}

// Empties the private store; values are given as "Group/Key".
inline void resetSettings(const QVariantMap& values = {})
{
    QSettings settings;
    settings.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

inline QVariant storedValue(const QString& key)
{
    return QSettings().value(key);
}

inline QStringList storedKeys(const QString& group)
{
    QSettings settings;
    settings.beginGroup(group);
    return settings.childKeys();
}

// Settings without the welcome dialog, for tests that do not look at it.
inline QVariantMap quietSettings(QVariantMap values = {})
{
    if (!values.contains(QStringLiteral("Settings/ShowWelcomeScreen")))
        values.insert(QStringLiteral("Settings/ShowWelcomeScreen"), false);
    return values;
}

// Every main window still alive goes; the windows delete themselves when closed.
inline void destroyWindows()
{
    // Dialogs are top-level widgets too, and go with their window.
    QList<QPointer<MainWindow>> windows;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            windows << window;
    }
    qDeleteAll(windows);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A new window, shown and active so that its shortcuts work.
inline MainWindow* shownWindow()
{
    auto* window = new MainWindow;
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("the main window was not exposed");
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        qWarning("the main window did not become active");
    QCoreApplication::processEvents();
    return window;
}

inline QAction* command(const QWidget* window, const QString& name)
{
    return window->findChild<QAction*>(name);
}

inline ScribbleArea* canvas(const QWidget* window)
{
    return window->findChild<ScribbleArea*>();
}

inline DraggableScrollArea* scrollArea(const QWidget* window)
{
    return window->findChild<DraggableScrollArea*>();
}

// The top toolbars by title; the two untitled left ones by a command they hold.
inline QToolBar* toolBar(const QWidget* window, const QString& titleOrCommand)
{
    const QList<QToolBar*> bars = window->findChildren<QToolBar*>();
    for (QToolBar* bar : bars) {
        if (bar->windowTitle() == titleOrCommand)
            return bar;
    }
    const QAction* action = command(window, titleOrCommand);
    for (QToolBar* bar : bars) {
        if (action && bar->actions().contains(const_cast<QAction*>(action)))
            return bar;
    }
    return nullptr;
}

inline SliderSpinBox* markerSizeBox(const QWidget* window)
{
    QToolBar* bar = toolBar(window, QStringLiteral("Marker"));
    return bar ? bar->findChild<SliderSpinBox*>() : nullptr;
}

inline SliderSpinBox* thresholdBox(const QWidget* window)
{
    QToolBar* bar = toolBar(window, QStringLiteral("Threshold"));
    return bar ? bar->findChild<SliderSpinBox*>() : nullptr;
}

inline QDockWidget* helpDock(const QWidget* window)
{
    return window->findChild<QDockWidget*>(QStringLiteral("helpDockWidget"));
}

inline QLabel* helpLabel(const QWidget* window)
{
    QDockWidget* dock = helpDock(window);
    return dock ? qobject_cast<QLabel*>(dock->widget()) : nullptr;
}

inline QDockWidget* imageDock(const QWidget* window)
{
    const QList<QDockWidget*> docks = window->findChildren<QDockWidget*>();
    for (QDockWidget* dock : docks) {
        if (qobject_cast<QListWidget*>(dock->widget()))
            return dock;
    }
    return nullptr;
}

inline QString picturesFolder()
{
    return QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
}

// A small picture written by Qt; colours vary so that formats keep their own depth.
inline QString writeImage(const QTemporaryDir& dir, const QString& name, const QSize& size,
                          QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 37) & 255, (y * 53) & 255, 120, 255));
    }
    if (format == QImage::Format_Indexed8)
        image = image.convertToFormat(format, Qt::ThresholdDither | Qt::AvoidDither);
    else
        image = image.convertToFormat(format);
    const QString path = dir.filePath(name);
    if (!image.save(path))
        qWarning("could not write %s", qPrintable(path));
    return path;
}

// Answers the modal dialogs that an operation opens, in order, from the event loop that the
// first of them runs. Each step is offered the active modal widget until it takes one; a
// dialog left open by a step is offered to the next. The welcome dialog is modal too, so steps
// check the type they expect.
class ModalScript : public QObject
{
public:
    using Step = std::function<bool(QWidget* modal)>;

    explicit ModalScript(QList<Step> steps)
        : steps(std::move(steps))
    {
        connect(&timer, &QTimer::timeout, this, &ModalScript::poll);
        timer.start(5);
    }

    ~ModalScript() override { timer.stop(); }

    bool done() const { return steps.isEmpty(); }
    int pending() const { return steps.size(); }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (steps.isEmpty() || !modal || !modal->isVisible())
            return;
        if (steps.first()(modal)) {
            steps.removeFirst();
            polls = 0;
        } else if (++polls > 2000) {
            // A dialog nobody expected would block the test for good.
            qWarning("unexpected modal dialog %s", modal->metaObject()->className());
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            steps.clear();
        }
    }

    QList<Step> steps;
    QTimer timer;
    int polls = 0;
};

// Records a message's text and clicks the button with buttonText.
inline ModalScript::Step answerMessage(QString* text, const QString& buttonText = QStringLiteral("OK"))
{
    return [text, buttonText](QWidget* modal) {
        auto* dialog = qobject_cast<MessageDlg*>(modal);
        if (!dialog)
            return false;
        if (text)
            *text = dialog->messageLabel->text();
        const QList<QAbstractButton*> buttons = dialog->buttonBox->buttons();
        for (QAbstractButton* button : buttons) {
            if (button->text() == buttonText) {
                QTest::mouseClick(button, Qt::LeftButton);
                return true;
            }
        }
        qWarning("no button %s", qPrintable(buttonText));
        dialog->reject();
        return true;
    };
}

// Dismisses a message without any button, as Escape does.
inline ModalScript::Step escapeMessage(QString* text)
{
    return [text](QWidget* modal) {
        auto* dialog = qobject_cast<MessageDlg*>(modal);
        if (!dialog)
            return false;
        if (text)
            *text = dialog->messageLabel->text();
        QTest::keyClick(dialog, Qt::Key_Escape);
        return true;
    };
}

// Types path into the file dialog's name field and presses Return.
inline ModalScript::Step chooseFile(const QString& path, QString* caption = nullptr)
{
    return [path, caption](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        if (caption)
            *caption = dialog->windowTitle();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            dialog->reject();
            return true;
        }
        edit->setFocus();
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
        return true;
    };
}

inline ModalScript::Step cancelFileDialog(QString* caption = nullptr)
{
    return [caption](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        if (caption)
            *caption = dialog->windowTitle();
        dialog->reject();
        return true;
    };
}

} // namespace mwtest
