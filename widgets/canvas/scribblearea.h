#pragma once

#include "widgets/canvas/imageviewer.h"

#include <QImage>
#include <QPolygon>

#include <memory>

class AbstractTool;
class EditDocument;
class QTemporaryFile;
class QUndoStack;

// The editing canvas: shows its document's working image, forwards input to the current tool and
// draws the tool's overlay above the image. The document holds what an edit works on; the
// canvas's accessors forward to it.
class ScribbleArea : public ImageViewer
{
    Q_OBJECT

public:
    explicit ScribbleArea(QWidget* parent = nullptr);
    ~ScribbleArea() override;

    EditDocument* document() const;

    // Hands image (may be null) over to the document.
    void setImage(QImage* image) override;
    // donor is not owned; donorArea is its footprint in image coordinates.
    void setDonor(const QImage* donor, const QPolygon& donorArea);

    void setTool(AbstractTool* tool);
    AbstractTool* currentTool() const;

    // The viewer's zoom followed by the tool's cursor refresh.
    void setZoomFactor(float zoomFactor);

    void setViewOriginal(bool on);
    bool isViewingOriginal() const;
    void showToolCursor(bool show);

    QImage* mask() const;
    const QImage* donor() const;
    const QPolygon& donorArea() const;
    QUndoStack* undoStack() const;
    // The raw rows of the image as it was last set, or none when no temporary file could be made.
    QTemporaryFile* originalFile() const;

signals:
    // Follows the document's modified state.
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
    void imageReplaced();
    void imagesChanged();

    std::unique_ptr<EditDocument> m_document;
    // The unedited image while it is on display instead of the working image.
    std::unique_ptr<QImage> m_original;
    AbstractTool* m_currentTool = nullptr;
    bool m_viewingOriginal = false;
};
