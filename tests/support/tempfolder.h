#pragma once

#include <QByteArray>
#include <QtGlobal>

// Points the temporary folder somewhere for the life of the object.
class TempFolder
{
public:
    explicit TempFolder(const QByteArray& path)
        : saved(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", path);
    }
    ~TempFolder()
    {
        if (saved.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    QByteArray saved;
};
