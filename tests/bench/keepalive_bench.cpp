// How long StopKeepAlive takes from the stop request until the thread is
// released, and how many SyncYieldCycles calls a window makes.
#include <benchmark/benchmark.h>

#include <atomic>

#include "conduit/SyncDecl.h"
#include "conduit/YieldThread.h"

namespace {
std::atomic<long> yieldCalls{0};
}

extern "C" int32_t TARVO_CDECL SyncYieldCycles(uint16_t) {
  yieldCalls.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

static void BM_StopAfterRunning(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Yield* thread = StartKeepAlive();
    SleepMilliseconds(5);
    state.ResumeTiming();
    StopKeepAlive(thread);
  }
  state.counters["yields"] = benchmark::Counter(double(yieldCalls.load()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StopAfterRunning)->Unit(benchmark::kMillisecond)->Iterations(200);

BENCHMARK_MAIN();
