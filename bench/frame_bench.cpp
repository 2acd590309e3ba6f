// The cost of the exported-call frame: a cheap exported function, on one
// thread and on two threads at once. The call statistics' lock is the only
// state the two threads share on this path.
#include <benchmark/benchmark.h>

#include "ktDeviceManager.h"

namespace {

void errorCodeToString(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DMR_ErrorCodeToString(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(errorCodeToString)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
