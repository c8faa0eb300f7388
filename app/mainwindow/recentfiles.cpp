#include "app/mainwindow/mainwindow.h"

#include "core/settingskeys.h"
#include "widgets/canvas/scribblearea.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUndoStack>

namespace {

QStringList readRecentFiles(QSettings& settings)
{
    QStringList files;
    settings.beginGroup(SettingsKey::RecentFileGroup);
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys)
        files.append(settings.value(key).toString());
    settings.endGroup();
    return files;
}

} // namespace

void MainWindow::setCurrentFile(const QString& fileName)
{
    setWindowModified(false);
    // Edits undone back to this point leave the image unmodified again.
    m_scribbleArea->undoStack()->setClean();
    setWindowFilePath(
        fileName.isEmpty()
            ? QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0)
            : QFileInfo(fileName).canonicalFilePath());
    // Save writes back to the file the image came from; a pasted or closed image has none.
    m_saveAct->setEnabled(!fileName.isEmpty());
    if (fileName.isEmpty())
        return;

    // A relative name (from the command line) would open another file from another folder.
    const QString entry =
        QFileInfo(fileName).isRelative() ? QFileInfo(fileName).absoluteFilePath() : fileName;

    QSettings settings;
    QStringList files = readRecentFiles(settings);
    files.removeAll(entry);
    files.prepend(entry);
    while (files.size() > MaxRecentFiles)
        files.removeLast();

    settings.beginGroup(SettingsKey::RecentFileGroup);
    for (int j = 0; j < files.size(); ++j)
        settings.setValue(QStringLiteral("File%1").arg(j + 1), files.at(j));
    settings.endGroup();

    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            window->updateRecentFileActions();
    }
}

void MainWindow::updateRecentFileActions()
{
    QSettings settings;
    const QStringList files = readRecentFiles(settings);
    const int n = qMin(files.size(), int(MaxRecentFiles));
    for (int i = 0; i < n; ++i) {
        m_recentFileActs[i]->setText(
            QStringLiteral("%1 %2").arg(QString::number(i + 1), strippedName(files.at(i))));
        m_recentFileActs[i]->setData(files.at(i));
        // Two photos of the same name in different folders are told apart by their paths.
        m_recentFileActs[i]->setStatusTip(files.at(i));
        m_recentFileActs[i]->setVisible(true);
    }
    for (int i = n; i < MaxRecentFiles; ++i)
        m_recentFileActs[i]->setVisible(false);
    m_clearRecentAct->setEnabled(n > 0);
}

void MainWindow::openRecentFile()
{
    if (auto* action = qobject_cast<QAction*>(sender()))
        loadFile(action->data().toString());
}

void MainWindow::clearRecentFilesList()
{
    QSettings settings;
    settings.remove(SettingsKey::RecentFileGroup);
    updateRecentFileActions();
}

QString MainWindow::strippedName(const QString& fullFileName)
{
    return QFileInfo(fullFileName).fileName();
}
