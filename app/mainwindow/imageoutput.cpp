/*
 * Writes the photo to a file or the clipboard. saveAs settles name, type and quality with the
 * user, while save reuses the current path and the last accepted quality; both end in saveFile,
 * whose result tells maybeSave whether the photo may be closed.
 */
#include "app/mainwindow/mainwindow.h"

#include "core/imagefile.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/dialogs/messagedlg.h"
#include "widgets/dialogs/qualitydlg.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>

bool MainWindow::saveAs()
{
    const QStringList filters = {QStringLiteral("JPEG (*.jpg *.jpeg)"),
                                 QStringLiteral("BMP (*.bmp)"), QStringLiteral("PNG (*.png)"),
                                 QStringLiteral("TIFF(*.tif *.tiff)")};
    const QString suffix =
        windowFilePath().isEmpty() ? QString() : QFileInfo(windowFilePath()).suffix().toLower();
    QString selectedFilter = filters.first();
    // Preselects the type of the open file: "jpeg" finds the JPEG entry, and a suffix in none of
    // them leaves JPEG, the first.
    for (const QString& filter : filters) {
        if (filter.contains(suffix))
            selectedFilter = filter;
    }

    QString fileName = QFileDialog::getSaveFileName(
        this, tr("Save As"), windowFilePath(), filters.join(QStringLiteral(";;")), &selectedFilter);
    if (fileName.isEmpty())
        return false;
    // A name without a suffix gets the chosen type's, since the suffix decides the format.
    if (QFileInfo(fileName).suffix().isEmpty()) {
        // Cuts out the first pattern's suffix: in "JPEG (*.jpg *.jpeg)" start is 8 and end is 11,
        // giving "jpg". With a single pattern the closing bracket ends it.
        const int start = selectedFilter.indexOf(QStringLiteral("*.")) + 2;
        const int end = selectedFilter.indexOf(QRegularExpression(QStringLiteral("[ )]")), start);
        fileName += QLatin1Char('.') + selectedFilter.mid(start, end - start);
        // The dialog asked about replacing the name as typed, not this one.
        if (QFileInfo::exists(fileName) && !confirmReplace(fileName))
            return false;
    }

    // The filter only decides whether the quality is asked; the name's suffix decides the format.
    if (selectedFilter == filters.first()) {
        if (m_qualityDlg->exec() != QDialog::Accepted)
            return false;
        // Kept for later calls of save, which does not ask.
        m_quality = m_qualityDlg->quality();
    }
    return saveFile(fileName, m_qualityDlg->quality());
}

bool MainWindow::confirmReplace(const QString& fileName)
{
    MessageDlg question(this);
    question.messageLabel->setText(
        tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(fileName).fileName()));
    question.addButton(tr("Yes"), QDialogButtonBox::YesRole);
    question.addButton(tr("No"), QDialogButtonBox::NoRole);
    // Closing the question without an answer counts as no.
    return question.exec() == QDialogButtonBox::YesRole;
}

bool MainWindow::save()
{
    return saveFile(windowFilePath(), m_quality);
}

bool MainWindow::saveFile(const QString& fileName, int imageQuality)
{
    const QImage* image = m_scribbleArea->image();
    if (!image)
        return false;
    // Only the written copy goes back to a palette; the photo being edited keeps its full colours.
    const QImage written = m_convertedFromIndexed
        ? image->convertToFormat(QImage::Format_Indexed8, Qt::AutoColor)
        : *image;
    FileProblem problem = FileProblem::Other;
    if (!writeImageFile(fileName, written, imageQuality, *m_exifData, &problem)) {
        showMessage(tr("Cannot write file %1.").arg(fileName) + QLatin1Char('\n')
                    + fileProblemText(problem));
        return false;
    }
    // Reached only after a successful write, so a failed one leaves the current name alone.
    setCurrentFile(fileName);
    statusBar()->showMessage(tr("File saved"), 2000);
    return true;
}

void MainWindow::copyToClipboard()
{
    // Without a photo the clipboard keeps what it holds.
    if (const QImage* image = m_scribbleArea->image())
        QApplication::clipboard()->setImage(*image, QClipboard::Clipboard);
}
