#pragma once

// Reading and writing a test's files whole.

#include <QByteArray>
#include <QFile>
#include <QString>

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

} // namespace testsupport
