#pragma once

#include <QCursor>
#include <QPoint>
#include <QScrollArea>

// The scroll area around the canvas. Besides the scroll bars it pans by dragging with the middle
// button, or with the left button while Space is held; the canvas's tool sees nothing of a
// Space-drag. Install it as an event filter on the canvas.
class DraggableScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit DraggableScrollArea(QWidget* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool isPanning(const QMouseEvent* event) const;
    void setWidgetCursor(const QCursor& cursor);
    QCursor widgetCursor() const;

    QPoint m_lastPos;
    bool m_dragging = false;
    bool m_spaceHeld = false;
    QCursor m_savedCursor;
};
