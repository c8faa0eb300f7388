#pragma once

#include "core/removal/surroundfill.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class BackgroundTask;
class EditDocument;
class ImageChangeCommand;
class QUndoCommand;
class QWidget;

// Fills marked areas of the document's image from their surroundings beside the GUI thread, one
// fill at a time. A fill that takes long shows a progress dialog with Cancel; what became of it
// reaches the caller on the GUI thread, and what the caller says of it is reported for the status
// bar.
class SurroundFiller : public QObject
{
    Q_OBJECT

public:
    // A finished fill: the core's account (its rectangle in the crop's coordinates), the area
    // asked for and the crop as the fill left it (null unless filled), both with their top-left
    // pixel at `at` in the photo.
    struct Outcome
    {
        SurroundFill fill;
        QImage mask;
        QImage filled;
        QPoint at;

        // Writes the filled pixels into image where the mask is marked and gives the rectangle
        // written. The image may have been edited meanwhile; no other pixel of it changes.
        QRect applyTo(QImage& image) const;
    };
    // Gets the outcome and gives what to report of it (empty for nothing).
    using Done = std::function<QString(const Outcome& outcome)>;

    SurroundFiller(EditDocument* document, QWidget* dialogParent);

    // Fills the marked pixels of mask (Format_Grayscale8, its top-left pixel at `at` in the
    // document's image) in a copy of the part of the image the fill reads; done follows on the GUI
    // thread. Gives false, and starts nothing, while another fill runs.
    bool start(const QImage& mask, const QPoint& at, Done done);
    // Ends an edit whose undo step the caller made: change recorded the image before the edit,
    // which touched rect. unshown (its top-left pixel at unshownAt) marks the pixels of the edit
    // that no photo showed, null for none; they are filled first, into the same step, and the
    // report says how many. Refused or cancelled, the step keeps the edit as it was. Either way
    // the step is pushed.
    void finishEdit(QUndoCommand* step, ImageChangeCommand* change, const QRect& rect,
                    const QImage& unshown, const QPoint& unshownAt);
    bool isRunning() const;
    // Cancels a running fill and waits for it; its done has run when this returns.
    void stop();

    // The core's reason for a refusal, in the user's language.
    static QString reasonText(const QString& reason);

signals:
    void runningChanged(bool running);
    void reported(const QString& message);

private:
    void showProgress();
    void taskFinished();

    EditDocument* m_document;
    QWidget* m_dialogParent;
    BackgroundTask* m_task;
    std::shared_ptr<Outcome> m_pending;
    Done m_done;
};
