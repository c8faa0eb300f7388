#pragma once

// Helpers shared by the tests that build the real main window and drive it as a user would.

#include "app/mainwindow/mainwindow.h"
#include "app/startup.h"
#include "modalanswers.h"
#include "testimages.h"
#include "widgets/canvas/draggablescrollarea.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/dialogs/messagedlg.h"
#include "widgets/dialogs/sliderspinbox.h"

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
    void undo() override { }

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

// A photo-like scene with texture and, unless clean, two solid objects: one for the marker, one
// for auto mode.
inline QImage photoScene(const QSize& size, bool clean)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb((x * 7 + y * 3) & 255, (x * y) & 255, (x * 13) ^ (y * 5));
    }
    if (!clean && size.width() >= 40 && size.height() >= 30) {
        const int w = size.width();
        const int h = size.height();
        for (int y = h / 4; y < h / 2; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = w / 8; x < w / 3; ++x)
                row[x] = qRgb(250, 10, 10);
            for (int x = w / 2; x < w * 3 / 4; ++x)
                row[x] = qRgb(10, 240, 20);
        }
    }
    return image;
}

// Where on the canvas widget the centre of image pixel p is.
inline QPoint onCanvas(ScribbleArea* area, const QPoint& p)
{
    const float zoom = area->zoomFactor();
    return area->mapFromImage(p) + QPoint(int(zoom / 2), int(zoom / 2));
}

// One marker stroke through the image points, pressed, moved and released as a user does.
inline void stroke(ScribbleArea* area, const QVector<QPoint>& points)
{
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, onCanvas(area, points.first()));
    for (int i = 1; i < points.size(); ++i) {
        const QPoint at = onCanvas(area, points[i]);
        QMouseEvent move(QEvent::MouseMove, at, area->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(area, &move);
    }
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, onCanvas(area, points.last()));
}

// Adds the photo at path as an alternate through the file dialog and waits for its registration.
inline void addAlternate(MainWindow* window, const QString& path)
{
    testsupport::ModalScript script({testsupport::chooseFile(path)});
    command(window, QStringLiteral("addImageAct"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRegistering(), 120000);
}

} // namespace mwtest
