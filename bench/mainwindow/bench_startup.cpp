// Start-up cost of the main window: constructing and showing it until its first paint, next to a
// bare QMainWindow shown the same way in the same run. The difference is the price of the window's
// widgets, dialogs, icons and style; nothing heavier belongs in start-up.
//
// BM_Compare times both in every iteration and reports their wall times in milliseconds and the
// ratios main window / bare window of wall and of processor time as counters. The other two time
// each alone. Runs on the offscreen platform with a private settings folder, the application style
// sheet applied and the welcome dialog turned off, as a returning user starts the program.

#include "app/mainwindow/mainwindow.h"
#include "app/startup.h"
#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

// Shows window maximised, as start-up does, lets it lay out and paint once, then destroys it.
void showAndDestroy(QMainWindow* window)
{
    window->showMaximized();
    QCoreApplication::processEvents();
    window->repaint();
    benchmark::DoNotOptimize(window->windowHandle());
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Cost
{
    double wall = 0;
    double cpu = 0;
};

// Wall time and, since other programs may share the machine, the process's processor time too.
Cost costOf(QMainWindow* (*make)())
{
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    showAndDestroy(make());
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC};
}

QMainWindow* makeBare()
{
    return new QMainWindow;
}

QMainWindow* makeMain()
{
    return new MainWindow;
}

void BM_BareMainWindow(benchmark::State& state)
{
    for (auto _ : state)
        showAndDestroy(makeBare());
}

void BM_MainWindow(benchmark::State& state)
{
    for (auto _ : state)
        showAndDestroy(makeMain());
}

void BM_Compare(benchmark::State& state)
{
    Cost bare;
    Cost main;
    for (auto _ : state) {
        const Cost b = costOf(makeBare);
        const Cost m = costOf(makeMain);
        bare.wall += b.wall;
        bare.cpu += b.cpu;
        main.wall += m.wall;
        main.cpu += m.cpu;
    }
    const double n = double(state.iterations());
    state.counters["bare_ms"] = bare.wall / n;
    state.counters["main_ms"] = main.wall / n;
    state.counters["ratio"] = main.wall / bare.wall;
    state.counters["cpu_ratio"] = bare.cpu > 0 ? main.cpu / bare.cpu : 0;
}

BENCHMARK(BM_BareMainWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond);

} // namespace

static const testsupport::SetUpBenchmarks setUp([](QCoreApplication& app, const QTemporaryDir&) {
    registerResources();
    setApplicationIdentity(app);
    QSettings().setValue(QStringLiteral("Settings/ShowWelcomeScreen"), false);
    qApp->setStyleSheet(readStyleSheet());
});
