#pragma once

#include <QScreen>
#include <QSize>
#include <QStyle>
#include <QWidget>

// The largest size a window's own area may take on the screen it is on, leaving the frame the
// window manager draws around it on the screen too; an empty size before it has a screen. Until
// the window manager has framed the window (on X11 that comes after the first show), a title bar's
// height stands in for the frame.
inline QSize roomOnScreen(const QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return {};
    QSize frame = window->frameGeometry().size() - window->geometry().size();
    if (frame.isEmpty())
        frame = QSize(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window));
    return screen->availableGeometry().size() - frame;
}
