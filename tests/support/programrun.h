#pragma once

// Running a built command-line tool from a test, as a user would, and keeping what it said.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <sys/resource.h>
#endif

namespace testsupport {

struct ProgramRun
{
    int exitCode = -1; // -1 when the program crashed or did not finish
    QByteArray out, err;
};

// addressSpaceKiB, when not 0, is the most address space the program may take, as a machine
// without the memory to spare gives it.
inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             qint64 addressSpaceKiB = 0)
{
    QProcess process;
    if (addressSpaceKiB == 0) {
        process.start(program, arguments);
    } else {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        process.setChildProcessModifier([addressSpaceKiB] {
            const rlimit limit{rlim_t(addressSpaceKiB) * 1024, rlim_t(addressSpaceKiB) * 1024};
            setrlimit(RLIMIT_AS, &limit);
        });
        process.start(program, arguments);
#else
        // Qt 5 has no hook in the child: the shell sets the limit and becomes the program.
        process.start(
            QStringLiteral("sh"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(addressSpaceKiB),
                        program}
                + arguments);
#endif
    }
    ProgramRun run;
    if (!process.waitForFinished(300000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace testsupport
