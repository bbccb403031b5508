#ifndef VELMORAN_BENCH_HOST_LOOP_H_
#define VELMORAN_BENCH_HOST_LOOP_H_

#include <cstddef>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bench/benchmarks.h"
#include "host/headless_engine.h"

namespace velmoran_bench {

// The host keeps a log of engine calls; it is emptied this often, on every path alike.
constexpr int64_t kCallLogDrainInterval = 1024;

// Empties the host's log of engine calls, which would otherwise grow without end, and returns
// how many calls it held. Taking the log builds a string per entry: that is the harness's cost,
// not the path's, so its allocations are added to *excluded and callers stop the clock for it.
inline size_t DrainCallLog(velmoran_host::HeadlessEngine& engine, uint64_t* excluded) {
  const uint64_t before = AllocationCount();
  const size_t calls = engine.TakeCallLog().size();
  *excluded += AllocationCount() - before;
  return calls;
}

// Runs operation once per iteration of the benchmark's loop, emptying the host's call log every
// drain_interval operations with the clock stopped, and reports the allocations per operation
// (less the log's) and the operations per second.
template <typename Operation>
void MeasureThroughHost(benchmark::State& state, velmoran_host::HeadlessEngine& engine,
                        Operation operation, int64_t drain_interval = kCallLogDrainInterval) {
  uint64_t excluded = 0;
  DrainCallLog(engine, &excluded);
  excluded = 0;
  int64_t done = 0;
  const uint64_t allocations_before = AllocationCount();
  for (auto _ : state) {
    operation();
    if (++done % drain_interval == 0) {
      state.PauseTiming();
      DrainCallLog(engine, &excluded);
      state.ResumeTiming();
    }
  }
  ReportAllocations(state, allocations_before, excluded);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace velmoran_bench

#endif  // VELMORAN_BENCH_HOST_LOOP_H_
