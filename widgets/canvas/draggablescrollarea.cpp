#include "widgets/canvas/draggablescrollarea.h"

#include "core/qtcompat.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

namespace {
QPoint roundedScreenPos(const QMouseEvent* event)
{
    const QPointF pos = qtcompat::globalPosition(event);
    return QPoint(qRound(pos.x()), qRound(pos.y()));
}
} // namespace

DraggableScrollArea::DraggableScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setAttribute(Qt::WA_MouseTracking);
}

bool DraggableScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // The frame shows where the keyboard is; the style sheet draws it from this property.
    if (watched == widget()
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        setProperty("canvasFocus", event->type() == QEvent::FocusIn);
        style()->unpolish(this);
        style()->polish(this);
    }
    // In pan mode the canvas, and so its tool, never sees the mouse.
    if (m_spaceHeld) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            mousePressEvent(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonRelease:
            mouseReleaseEvent(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseMove:
            mouseMoveEvent(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::FocusOut:
            focusOutEvent(static_cast<QFocusEvent*>(event));
            return true;
        default:
            break;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

bool DraggableScrollArea::isPanning(const QMouseEvent* event) const
{
    return (event->buttons() & Qt::MiddleButton)
        || (m_spaceHeld && (event->buttons() & Qt::LeftButton));
}

QCursor DraggableScrollArea::widgetCursor() const
{
    return widget() ? widget()->cursor() : QCursor();
}

void DraggableScrollArea::setWidgetCursor(const QCursor& cursor)
{
    if (widget())
        widget()->setCursor(cursor);
}

void DraggableScrollArea::mousePressEvent(QMouseEvent* event)
{
    if (isPanning(event)) {
        m_dragging = true;
        // With Space held the hand is already showing and the tool's cursor already saved.
        if (!m_spaceHeld) {
            m_savedCursor = widgetCursor();
            setWidgetCursor(Qt::OpenHandCursor);
        }
        m_lastPos = roundedScreenPos(event);
    } else {
        m_dragging = false;
    }
    QScrollArea::mousePressEvent(event);
}

void DraggableScrollArea::mouseMoveEvent(QMouseEvent* event)
{
    if (isPanning(event)) {
        const QPoint pos = roundedScreenPos(event);
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + m_lastPos.x() - pos.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + m_lastPos.y() - pos.y());
        m_lastPos = pos;
    }
    QScrollArea::mouseMoveEvent(event);
}

void DraggableScrollArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging) {
        if (!m_spaceHeld)
            setWidgetCursor(m_savedCursor);
        m_dragging = false;
    }
    QScrollArea::mouseReleaseEvent(event);
}

void DraggableScrollArea::keyPressEvent(QKeyEvent* event)
{
    // Auto-repeat finds spaceHeld set and leaves the saved cursor alone.
    if (event->key() == Qt::Key_Space && !m_spaceHeld) {
        m_savedCursor = widgetCursor();
        setWidgetCursor(Qt::OpenHandCursor);
        m_spaceHeld = true;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void DraggableScrollArea::keyReleaseEvent(QKeyEvent* event)
{
    // Auto-repeat sends a release before each repeated press; pan mode lasts until the real one.
    // A release without pan mode (Space went down elsewhere) has no cursor to give back.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && m_spaceHeld) {
        setWidgetCursor(m_savedCursor);
        m_spaceHeld = false;
    }
    QScrollArea::keyReleaseEvent(event);
}

void DraggableScrollArea::focusOutEvent(QFocusEvent* event)
{
    // The saved cursor is only current while in pan mode; otherwise the canvas keeps its own.
    if (m_spaceHeld) {
        setWidgetCursor(m_savedCursor);
        m_spaceHeld = false;
    }
    QScrollArea::focusOutEvent(event);
}
