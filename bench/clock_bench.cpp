// What one pass of the poll costs, by the clock it could read, and what the
// conversion of the argument costs. Google Benchmark prints the figures.

#include "wait_count.h"

#include <chrono>
#include <ctime>

#include <benchmark/benchmark.h>

namespace {

void read_timespec_get(benchmark::State &state)
{
    for (auto _ : state) {
        std::timespec ts{};
        benchmark::DoNotOptimize(std::timespec_get(&ts, TIME_UTC));
        benchmark::DoNotOptimize(ts.tv_sec);
    }
}
BENCHMARK(read_timespec_get);

// Cheaper, but a copy of the clock that lags the true second by up to a tick.
void read_time(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::time(nullptr));
}
BENCHMARK(read_time);

void read_system_clock(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::system_clock::now());
}
BENCHMARK(read_system_clock);

void convert(benchmark::State &state, const char *arg)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(arg);
        benchmark::DoNotOptimize(wait_count(arg));
    }
}
BENCHMARK_CAPTURE(convert, short, "5");
BENCHMARK_CAPTURE(convert, wrapping, "  -123456789012345678901234567890");

} // namespace

BENCHMARK_MAIN();
