// Costs of the component-object functions on their hot paths, OBJ_GetI and
// OBJ_GetChangedCounter, on one and on two threads, beside the bare
// component-tree calls they wrap, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace {

// One list holding one int32 property, built once and shared by all four benchmarks; any failed
// creation aborts, so nothing is ever timed against an unset handle.
struct BenchTree {
  HOBJ list = INVALID_ID;
  HOBJ value = INVALID_ID;

  BenchTree() {
    if (phListCreate(&list, "ObjectsBench", 0, PH_CF_READ, PH_FLAG_OWNER) != 0) std::abort();
    // The variable goes in as PH_POS_APPEND and is used afterwards as the new property's handle,
    // so it must be reset here before the call.
    value = PH_POS_APPEND;
    if (phPropCreate(list, "FrameNr", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE, 1, nullptr, &value, PH_FLAG_OWNER) != 0) {
      std::abort();
    }
  }
};

// A function-local static is initialised once even when both benchmark threads get here together,
// so two threads never build two trees.
HOBJ benchValue() {
  static const BenchTree tree;
  return tree.value;
}

void bareGetVal(benchmark::State& state) {
  const HOBJ value = benchValue();
  // A one-element int32 buffer that phPropGetVal fills; DoNotOptimize on the result and on
  // intValue keeps the compiler from dropping the read.
  PHValue element{};
  ValBuffer buffer{PH_VT_INT32, 0, 1, &element};
  for (auto _ : state) {
    benchmark::DoNotOptimize(phPropGetVal(value, &buffer, 0, 0));
    benchmark::DoNotOptimize(element.intValue);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bareGetVal)->Threads(1)->Threads(2)->UseRealTime();

// Reads the same property as bareGetVal, so the gap between the two results is the cost the
// OBJ_GetI wrapper adds.
void objGetI(benchmark::State& state) {
  const HOBJ value = benchValue();
  int v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(OBJ_GetI(value, &v, 0));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(objGetI)->Threads(1)->Threads(2)->UseRealTime();

void bareChangedCounter(benchmark::State& state) {
  const HOBJ value = benchValue();
  CompParam result{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(phCompGetParam(value, PH_QUERY_CHANGED_COUNTER, nullptr, 0, &result, 1, 0));
    benchmark::DoNotOptimize(result.value.intValue);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bareChangedCounter)->Threads(1)->Threads(2)->UseRealTime();

// Pairs with bareChangedCounter on the same handle, so the gap between the two shows what the
// wrapper adds.
void objGetChangedCounter(benchmark::State& state) {
  const HOBJ value = benchValue();
  unsigned int counter = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(OBJ_GetChangedCounter(value, &counter));
    benchmark::DoNotOptimize(counter);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(objGetChangedCounter)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
