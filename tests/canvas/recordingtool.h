/*
 * Turns the calls a canvas makes on its tool into words in one list, which a test clears, fills by
 * driving the canvas, and then counts.
 */
#pragma once

#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/abstracttool.h"

#include <QPainter>
#include <QStringList>

// A tool that records what the canvas asks of it. Its cursor is the cross; its overlay is one
// red image pixel at overlayPixel.
class RecordingTool : public AbstractTool
{
public:
    explicit RecordingTool(ScribbleArea* canvas)
        : AbstractTool(canvas)
    {
    }

    void mousePressEvent(QMouseEvent*) override { calls << QStringLiteral("press"); }
    void mouseMoveEvent(QMouseEvent*) override { calls << QStringLiteral("move"); }
    void mouseReleaseEvent(QMouseEvent*) override { calls << QStringLiteral("release"); }
    void paint(QPainter* painter) override
    {
        calls << QStringLiteral("paint");
        painter->fillRect(QRect(overlayPixel, QSize(1, 1)), Qt::red);
    }
    void keyPressEvent(QKeyEvent*) override { calls << QStringLiteral("key"); }
    void activate() override { calls << QStringLiteral("activate"); }
    void imagesChanged() override { calls << QStringLiteral("imagesChanged"); }
    void updateCursor() override
    {
        calls << QStringLiteral("updateCursor");
        m_scribbleArea->setCursor(Qt::CrossCursor);
    }

    int count(const QString& call) const { return calls.count(call); }
    // A sum of 0 means that neither a press, a move nor a release came through, which is how the
    // tests show that a drag was kept from the tool.
    int mouseCalls() const { return count("press") + count("move") + count("release"); }

    // Grows from construction on, so a test empties it first when only later calls should count.
    QStringList calls;
    QPoint overlayPixel{10, 5};
};
