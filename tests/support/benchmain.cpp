// The one main() of the benchmark programs. QUORVANE_BENCH_WIDGETS (set by quorvane_add_benchmark's
// WIDGETS option) picks a QApplication for the programs that make widgets.

#include "benchmain.h"

#include <QFile>
#include <QTemporaryDir>

#if QUORVANE_BENCH_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <benchmark/benchmark.h>

namespace {

testsupport::BenchmarkSetUp& registeredSetUp()
{
    static testsupport::BenchmarkSetUp setUp;
    return setUp;
}

} // namespace

testsupport::SetUpBenchmarks::SetUpBenchmarks(BenchmarkSetUp setUp)
{
    registeredSetUp() = std::move(setUp);
}

int main(int argc, char** argv)
{
    // Without a display unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings go to a folder of the run's own, never the user's.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));

#if QUORVANE_BENCH_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (registeredSetUp())
        registeredSetUp()(app, home);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
