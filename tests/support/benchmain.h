#pragma once

// The benchmark programs share one main() (benchmain.cpp). A program that needs work done once
// before the runs, outside every timing, declares it at namespace scope:
//     static const testsupport::SetUpBenchmarks setUp([](QCoreApplication& app, const
//     QTemporaryDir& home) { ... });

#include <functional>

class QCoreApplication;
class QTemporaryDir;

namespace testsupport {

// home is a private folder that lasts the whole run; the settings already live below it.
using BenchmarkSetUp = std::function<void(QCoreApplication& app, const QTemporaryDir& home)>;

struct SetUpBenchmarks
{
    explicit SetUpBenchmarks(BenchmarkSetUp setUp);
};

} // namespace testsupport
