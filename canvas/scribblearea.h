#pragma once

#include "canvas/imageviewer.h"

#include <QImage>
#include <QPolygon>

#include <future>
#include <memory>

class AbstractTool;
class QTemporaryFile;
class QUndoStack;

// The editing canvas: the working main image, the donor and its valid area, the mask that tools
// mark, the current tool, the undo stack, and the unedited image kept in a temporary file (in
// memory when no temporary file can take it).
class ScribbleArea : public ImageViewer
{
    Q_OBJECT

public:
    explicit ScribbleArea(QWidget* parent = nullptr);
    ~ScribbleArea() override;

    void setImage(QImage* image) override;
    // donor is not owned; donorArea is its footprint in image coordinates.
    void setDonor(QImage* donor, const QPolygon& donorArea);

    void setTool(AbstractTool* tool);
    AbstractTool* currentTool() const;

    // The viewer's zoom followed by the tool's cursor refresh.
    void setZoomFactor(float zoomFactor);

    void setViewOriginal(bool on);
    bool isViewingOriginal() const;
    void showToolCursor(bool show);

    QImage* mask() const;
    QImage* donor() const;
    const QPolygon& donorArea() const;
    QUndoStack* undoStack() const;
    // The raw rows of the image as it was last set, or none when no temporary file could be made.
    QTemporaryFile* originalFile() const;

signals:
    // Follows the undo stack: true when it leaves its clean state, false when it returns to it.
    void setWindowModified(bool modified);
    void ensureVisible(QPoint pos, QPoint globalPos);
    void toolChanged(AbstractTool* tool);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void storeOriginal();
    // Waits until the unedited image is on disk; the write runs beside the GUI thread.
    void finishStoringOriginal() const;
    std::unique_ptr<QImage> readOriginal();

    std::unique_ptr<QTemporaryFile> m_originalFile;
    // True when the write succeeded; finishing it drops the copy in memory then.
    mutable std::future<bool> m_originalWrite;
    // The image as it was set, while the file does not hold it yet or could not take it.
    mutable QImage m_originalInMemory;
    std::unique_ptr<QImage> m_setAsideImage;
    AbstractTool* m_currentTool = nullptr;
    bool m_viewingOriginal = false;
    QUndoStack* m_undoStack = nullptr;
    std::unique_ptr<QImage> m_mask;
    QImage* m_donor = nullptr;
    QPolygon m_donorArea;
};
