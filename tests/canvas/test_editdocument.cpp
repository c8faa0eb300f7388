/*
 * Checks the document that holds the edited image along with its mask, donor, stored original and
 * undo history. Tests change pixels in place through image(), wrap the change in an
 * ImageChangeCommand and move along the undo stack, while signal spies count what the document
 * announces at each step. Replacing the image resets the history, whereas setting a donor leaves
 * it alone. Undo pixels are kept in UndoTile objects, whose files are written on a thread pool, so
 * a test that wants the file read must wait for that pool first.
 */
#include "core/undotile.h"
#include "testimages.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/tools/imagechangecommand.h"

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QUndoStack>
#include <QtTest>

#include <algorithm>

using testsupport::patternImage;

namespace {
// Does no clipping and treats a pixel as 32 bits, so the rectangle must lie inside a 32-bit image.
void fillRect(QImage& image, const QRect& rect, QRgb colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        // The non-const scanLine detaches shared pixels, so copies taken earlier, such as the
        // original a test compares with, keep their old content.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // QRect's right() is the last column inside, hence the + 1 for the end of the range: a
        // rectangle 10 wide at 50 fills columns 50 to 59.
        std::fill(row + rect.left(), row + rect.right() + 1, colour);
    }
}

// One step on the history, its pixels left as they are.
void pushStep(EditDocument& document)
{
    auto* command = new ImageChangeCommand(&document);
    // Fits inside the smallest image used with this helper, 20 x 10.
    command->setRect(QRect(0, 0, 4, 4));
    // The stack takes ownership of the command.
    document.undoStack()->push(command);
}
} // namespace

// The document alone, without any widget: the application here has no GUI at all.
class TestEditDocument : public QObject
{
    Q_OBJECT

private slots:
    void setImageStartsFresh();
    void maskFollowsImageSize();
    void closingImage();
    void donorKeepsHistory();
    void commandUndoRedo();
    void modifiedFollowsHistory();
    void originalSurvivesEdits();
    void largeTileReadsBackFromItsFile();
};

void TestEditDocument::setImageStartsFresh()
{
    EditDocument document;
    QSignalSpy replaced(&document, &EditDocument::imageReplaced);
    auto* image = new QImage(patternImage(QSize(40, 30)));
    document.setImage(image);
    // Compares pointers: the document keeps the very object it was given, not a copy.
    QCOMPARE(document.image(), image);
    QCOMPARE(replaced.count(), 1);
    QVERIFY(document.mask());
    QCOMPARE(document.mask()->size(), QSize(40, 30));
    QCOMPARE(document.mask()->format(), QImage::Format_ARGB32);
    QCOMPARE(document.mask()->pixel(0, 0), 0u);
    QVERIFY(document.originalFile());
    // The file is as long as the pixels in memory, so it has no room for a header and is not
    // compressed.
    QCOMPARE(document.originalFile()->size(), qint64(image->sizeInBytes()));

    pushStep(document);
    QCOMPARE(document.undoStack()->count(), 1);

    // The same size again, so it is the replacement itself that must empty the history, not a
    // change of dimensions.
    document.setImage(new QImage(patternImage(QSize(40, 30))));
    QCOMPARE(document.undoStack()->count(), 0);
    QCOMPARE(replaced.count(), 2);
}

void TestEditDocument::maskFollowsImageSize()
{
    EditDocument document;
    document.setImage(new QImage(patternImage(QSize(40, 30))));
    QImage* mask = document.mask();
    document.setImage(new QImage(patternImage(QSize(40, 30))));
    // With an unchanged size the mask object is kept; the next image is one column wider and needs
    // a new size.
    QCOMPARE(document.mask(), mask);
    document.setImage(new QImage(patternImage(QSize(41, 30))));
    QCOMPARE(document.mask()->size(), QSize(41, 30));
    // The last pixel lies in the added column 40, which must start out transparent too.
    QCOMPARE(document.mask()->pixel(40, 29), 0u);
}

void TestEditDocument::closingImage()
{
    EditDocument document;
    document.setImage(new QImage(patternImage(QSize(20, 10))));
    pushStep(document);
    QSignalSpy replaced(&document, &EditDocument::imageReplaced);

    document.setImage(nullptr);
    QCOMPARE(document.image(), nullptr);
    // The spy was set up after the first image, so this one signal belongs to the closing.
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(document.undoStack()->count(), 0);
    // The mask stays for the next image.
    QVERIFY(document.mask());
}

void TestEditDocument::donorKeepsHistory()
{
    EditDocument document;
    document.setImage(new QImage(patternImage(QSize(20, 10))));
    pushStep(document);
    QSignalSpy changed(&document, &EditDocument::donorChanged);

    // Lives on the stack and stays the test's own: the document only points to it, and the pointer
    // is cleared again before the donor goes out of scope.
    QImage donor = patternImage(QSize(20, 10));
    const QPolygon area({QPoint(0, 0), QPoint(19, 0), QPoint(19, 9)});
    document.setDonor(&donor, area);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(document.donor(), &donor);
    QCOMPARE(document.donorArea(), area);
    QCOMPARE(document.undoStack()->count(), 1);

    document.setDonor(nullptr, QPolygon());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(document.donor(), nullptr);
    QVERIFY(document.donorArea().isEmpty());
}

// An edit as a tool makes it: the command first, then the pixels, then the rectangle and the push.
void TestEditDocument::commandUndoRedo()
{
    EditDocument document;
    const QImage original = patternImage(QSize(60, 40));
    document.setImage(new QImage(original));
    QSignalSpy changed(&document, &EditDocument::changed);

    auto* command = new ImageChangeCommand(&document);
    fillRect(*document.image(), QRect(50, 30, 10, 10), qRgb(0, 0, 255));
    const QImage edited = *document.image();
    // Reaches past the 60 x 40 image on purpose, to column 74 and row 54. The command must cut it
    // to end at (59, 39), and it still covers the filled block.
    command->setRect(QRect(45, 25, 30, 30));
    QCOMPARE(command->rect(), QRect(QPoint(45, 25), QPoint(59, 39)));
    QVERIFY(changed.isEmpty());

    // The push only announces the rectangle; it reloads nothing.
    document.undoStack()->push(command);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().first().toRect(), command->rect());
    QCOMPARE(*document.image(), edited);

    // The writer pool has not been waited for yet, so the tile's file may still be unfinished
    // during this round.
    document.undoStack()->undo();
    QCOMPARE(*document.image(), original);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().first().toRect(), command->rect());

    document.undoStack()->redo();
    QCOMPARE(*document.image(), edited);
    QCOMPARE(changed.count(), 3);

    // Once more, after the tiles have reached their files.
    UndoTile::writerPool().waitForDone();
    document.undoStack()->undo();
    QCOMPARE(*document.image(), original);
    document.undoStack()->redo();
    QCOMPARE(*document.image(), edited);
}

void TestEditDocument::modifiedFollowsHistory()
{
    EditDocument document;
    document.setImage(new QImage(patternImage(QSize(20, 10))));
    QVERIFY(!document.isModified());
    QSignalSpy modified(&document, &EditDocument::modifiedChanged);

    pushStep(document);
    QVERIFY(document.isModified());
    QCOMPARE(modified.count(), 1);
    QCOMPARE(modified.last().first().toBool(), true);

    document.undoStack()->undo();
    QVERIFY(!document.isModified());
    QCOMPARE(modified.count(), 2);
    QCOMPARE(modified.last().first().toBool(), false);

    document.undoStack()->redo();
    // The redo was the third signal and this is the fourth. The clean mark now sits after the step
    // instead of before it.
    document.undoStack()->setClean();
    QVERIFY(!document.isModified());
    QCOMPARE(modified.count(), 4);
    QCOMPARE(modified.last().first().toBool(), false);

    // A new image starts clean.
    document.undoStack()->undo();
    QCOMPARE(modified.last().first().toBool(), true);
    document.setImage(new QImage(patternImage(QSize(20, 10))));
    QVERIFY(!document.isModified());
    QCOMPARE(modified.last().first().toBool(), false);
}

void TestEditDocument::originalSurvivesEdits()
{
    EditDocument document;
    const QImage original = patternImage(QSize(33, 21));
    document.setImage(new QImage(original));
    auto* command = new ImageChangeCommand(&document);
    fillRect(*document.image(), QRect(2, 2, 5, 5), qRgb(10, 250, 10));
    command->setRect(QRect(2, 2, 5, 5));
    document.undoStack()->push(command);

    const std::unique_ptr<QImage> read = document.readOriginal();
    QVERIFY(read);
    QCOMPARE(*read, original);
    // Makes sure the edit really altered the image; otherwise the comparison above would prove
    // nothing.
    QVERIFY(*document.image() != original);
}

// An edit across a whole large photo keeps a tile larger than any allocation limit of the
// toolkit's image decoders; undoing it, once the tile is in its file, must still read it.
void TestEditDocument::largeTileReadsBackFromItsFile()
{
    const QSize size(6000, 6000); // 144 MB as 32-bit pixels
    QImage image(size, QImage::Format_RGB32);
    // QImage is null when its memory cannot be allocated, and filling rows of it would then write
    // through a null pointer.
    QVERIFY(!image.isNull());
    image.fill(qRgb(40, 90, 160));
    fillRect(image, QRect(100, 200, 3000, 40), qRgb(250, 10, 10));
    fillRect(image, QRect(5900, 0, 100, 6000), qRgb(0, 0, 0));

    UndoTile tile;
    tile.store(image, image.rect());
    // Without this wait the tile might still answer from memory and the reading of the file would
    // go untested.
    UndoTile::writerPool().waitForDone();
    const QImage read = tile.image();
    QCOMPARE(read.size(), size);
    // The tile may come back in another pixel format, and QImage's comparison treats differing
    // formats as unequal, so it is converted first.
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), image);
}

// Creates a QCoreApplication only, so a test that needs a widget or a QPixmap does not belong in
// this file.
QTEST_GUILESS_MAIN(TestEditDocument)
#include "test_editdocument.moc"
