// What a log statement costs when its record is dropped, and what copying an optional costs.

#include "OrvexMox/Logging.h"
#include "OrvexMox/Optional.h"

#include <benchmark/benchmark.h>
#include <string>

static void DisabledLogStatement(benchmark::State& state) {
    const std::string expensive(256, 'x');
    for (auto _ : state) {
        MOX_LOG("mox.bench", OrvexMox::MOX_LOG_LEVEL_DEBUG, "never formatted " << expensive);
    }
}
BENCHMARK(DisabledLogStatement);

static void OptionalStringCopy(benchmark::State& state) {
    const OrvexMox::Optional<std::string> source("short");
    for (auto _ : state) {
        OrvexMox::Optional<std::string> copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(OptionalStringCopy);

BENCHMARK_MAIN();
