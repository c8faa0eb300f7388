#pragma once

#include "core/removal/consensusdonor.h"

#include <QImage>
#include <QObject>
#include <QPolygon>
#include <QRect>

#include <future>
#include <memory>
#include <vector>

class QTemporaryFile;
class QUndoCommand;
class QUndoStack;

// What an edit works on, apart from any view: the working main image, the mask that tools mark,
// the donor and its valid area, every registered donor, the undo stack, and the unedited image kept
// in a temporary file (in memory when no temporary file can take it). Views listen to its signals
// to repaint.
class EditDocument : public QObject
{
    Q_OBJECT

public:
    explicit EditDocument(QObject* parent = nullptr);
    ~EditDocument() override;

    // Takes ownership of image (may be null) and deletes the previous one; starts a fresh history
    // and, for an image, a fresh unedited copy and a mask of its size.
    void setImage(QImage* image);
    QImage* image() const;
    // donor is not owned; donorArea is its footprint in image coordinates.
    void setDonor(const QImage* donor, const QPolygon& donorArea);
    // Every aligned alternate, for tools that take each pixel from the donor that shows the scene
    // there; the images are not owned. The list is handed over again before any image in it goes.
    void setDonors(const std::vector<ConsensusDonor>& donors);
    const std::vector<ConsensusDonor>& donors() const { return m_donors; }

    // Whether the tools blend a replaced patch's edges into its surroundings; off, they copy the
    // donor's exact pixels. The window turns it on as its preferences say.
    void setBlendEdges(bool blend) { m_blendEdges = blend; }
    bool blendEdges() const { return m_blendEdges; }

    QImage* mask() const;
    const QImage* donor() const;
    const QPolygon& donorArea() const;
    QUndoStack* undoStack() const;
    // True while the history stands away from its clean state.
    bool isModified() const;

    // Clips rect to the working image, which must be set.
    void clipToImage(QRect& rect) const;
    // Announces that the pixels of imageRect have changed.
    void touch(const QRect& imageRect);

    // The raw rows of the image as it was last set, or none when no temporary file could be made.
    QTemporaryFile* originalFile() const;
    // A copy of the image as it was last set; none when it cannot be read back.
    std::unique_ptr<QImage> readOriginal() const;
    // Waits until the unedited image is on disk; the write runs beside the GUI thread.
    void finishStoringOriginal() const;

    // Refuses the undo or redo of step (a command on the stack or a child of one) that cannot be
    // done, for why (the cause in the system's words): the pixels stay as they are, the history
    // returns to where it stood once the stack has finished moving, and stepRefused says so.
    void refuseStep(const QUndoCommand* step, bool undoing, const QString& why);
    // True from a refusal until the history stands where it was again; no step restores pixels
    // meanwhile, so the photo stays the one that history position shows.
    bool refusingSteps() const { return m_refusing; }

signals:
    // Pixels of the working image changed inside imageRect.
    void changed(const QRect& imageRect);
    // setImage has put another image (or none) in place.
    void imageReplaced();
    // The donor or the list of donors changed.
    void donorChanged();
    // Follows the undo stack: true when it leaves its clean state, false when it returns to it.
    void modifiedChanged(bool modified);
    // An undo or redo was refused; message says which and why, for the user.
    void stepRefused(const QString& message);

private:
    void storeOriginal();
    // The stack position of the top-level command that is or holds step; -1 when none does.
    int stackPosition(const QUndoCommand* step) const;

    std::unique_ptr<QImage> m_image;
    std::unique_ptr<QImage> m_mask;
    const QImage* m_donor = nullptr;
    QPolygon m_donorArea;
    std::vector<ConsensusDonor> m_donors;
    bool m_blendEdges = false;
    bool m_refusing = false;
    QUndoStack* m_undoStack = nullptr;
    std::unique_ptr<QTemporaryFile> m_originalFile;
    // True when the write succeeded; finishing it drops the copy in memory then.
    mutable std::future<bool> m_originalWrite;
    // The image as it was set, while the file does not hold it yet or could not take it.
    mutable QImage m_originalInMemory;
};
