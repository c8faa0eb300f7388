/*
 * Finds the real photos the tests read. An environment variable, looked up on each call, or else a
 * path compiled in gives the folder, and file paths are made by appending to it. The macro leaves
 * the calling test through QSKIP, so it belongs in the test function itself, in a source that
 * includes QtTest.
 */
#pragma once

#include <QDir>
#include <QString>

// Real photos live beside the repository, in ../shared/data; tests skip when it is missing.
inline QString testDataDir()
{
    // A variable set to nothing counts as unset.
    const QByteArray env = qgetenv("QUORVANE_TEST_DATA");
    return QDir::cleanPath(env.isEmpty() ? QStringLiteral(QUORVANE_TEST_DATA)
                                         : QString::fromLocal8Bit(env));
}

inline QString testDataFile(const QString& relative)
{
    return testDataDir() + QLatin1Char('/') + relative;
}

// Use as: QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
#define QUORVANE_REQUIRE_DATA(relative)                                                            \
    do {                                                                                           \
        if (!QFileInfo::exists(testDataFile(QStringLiteral(relative))))                            \
            QSKIP(qPrintable(QStringLiteral("test photo %1 not found; the shared data folder is "  \
                                            "optional")                                            \
                                 .arg(testDataFile(QStringLiteral(relative)))));                   \
    } while (false)
