#pragma once

// Reading and writing a test's files whole.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace testsupport {

// Everything in the file, or nothing when it cannot be opened.
inline QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes bytes as the whole file; false when they could not all be written.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Makes in folder what is not a regular file, each name ending in .suffix: a pipe ("pipe"), a link
// to it ("pipe-link"), two links to each other ("loop", "loop-back") and a folder ("folder").
inline bool makeSpecialFiles(const QString& folder, const QString& suffix)
{
    const QDir dir(folder);
    const auto name = [&](const char* base) {
        return dir.filePath(QLatin1String(base) + QLatin1Char('.') + suffix);
    };
    return mkfifo(QFile::encodeName(name("pipe")).constData(), 0600) == 0
        && QFile::link(name("pipe"), name("pipe-link"))
        && QFile::link(name("loop-back"), name("loop"))
        && QFile::link(name("loop"), name("loop-back"))
        && dir.mkdir(QFileInfo(name("folder")).fileName());
}

} // namespace testsupport
