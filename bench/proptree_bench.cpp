// Costs of the component tree's hot paths: reading an int32 value by
// handle, reading a changed counter, resolving a three-level path and
// calling an empty method, on one and on two threads.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ktPropHandling.h"

namespace {

// Does nothing and returns 0, so callEmptyMethod measures only the cost of dispatching a call.
int32_t emptyMethod(HOBJ, CompParam*, uint32_t, void*) { return 0; }

struct BenchTree {
  HOBJ root = INVALID_ID;
  HOBJ value = INVALID_ID;
  HOBJ method = INVALID_ID;

  // Builds Bench/ImagingSubsystem/Requests/Request0 with FrameNr in the deepest list and the
  // method on the root; any failure aborts.
  BenchTree() {
    HOBJ position = PH_POS_APPEND;
    if (phListCreate(&root, "Bench", 0, PH_CF_READ, PH_FLAG_OWNER) != 0) std::abort();
    HOBJ parent = root;
    for (const char* name : {"ImagingSubsystem", "Requests", "Request0"}) {
      HOBJ list = INVALID_ID;
      // Reset on each pass, because the previous phListInsert overwrote the variable.
      position = PH_POS_APPEND;
      if (phListCreate(&list, name, 0, PH_CF_READ, PH_FLAG_OWNER) != 0 ||
          phListInsert(parent, list, &position, PH_FLAG_OWNER) != 0) {
        std::abort();
      }
      // After the insert the variable is used as the inserted list's handle, so each list nests
      // inside the one before.
      parent = position;
    }
    value = PH_POS_APPEND;
    if (phPropCreate(parent, "FrameNr", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE, 1, nullptr, &value, PH_FLAG_OWNER) != 0) {
      std::abort();
    }
    method = PH_POS_APPEND;
    // The method hangs off the root, not off the deepest list.
    if (phMethCreate(root, "Empty@i", emptyMethod, nullptr, nullptr, &method, PH_FLAG_OWNER) != 0) std::abort();
  }
};

const BenchTree& benchTree() {
  // Built once for all benchmarks and threads, since local static initialisation happens only
  // once.
  static const BenchTree tree;
  return tree;
}

void readInt32(benchmark::State& state) {
  const HOBJ value = benchTree().value;
  PHValue element{};
  ValBuffer buffer{PH_VT_INT32, 0, 1, &element};
  for (auto _ : state) {
    benchmark::DoNotOptimize(phPropGetVal(value, &buffer, 0, 0));
    benchmark::DoNotOptimize(element.intValue);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readInt32)->Threads(1)->Threads(2)->UseRealTime();

void readChangedCounter(benchmark::State& state) {
  const HOBJ value = benchTree().value;
  CompParam result{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(phCompGetParam(value, PH_QUERY_CHANGED_COUNTER, nullptr, 0, &result, 1, 0));
    benchmark::DoNotOptimize(result.value.intValue);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readChangedCounter)->Threads(1)->Threads(2)->UseRealTime();

void resolveThreeLevelPath(benchmark::State& state) {
  const HOBJ root = benchTree().root;
  CompParam path{};
  path.type = PH_PARAM_TEXT;
  // The path is relative to the root and names the three lists built in BenchTree.
  path.value.textValue = "ImagingSubsystem/Requests/Request0";
  CompParam result{};
  for (auto _ : state) {
    // Only the lookup is timed; the resolved handle in result is never read.
    benchmark::DoNotOptimize(phCompGetParam(root, PH_QUERY_PATH, &path, 1, &result, 1, 1));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(resolveThreeLevelPath)->Threads(1)->Threads(2)->UseRealTime();

void callEmptyMethod(benchmark::State& state) {
  const HOBJ method = benchTree().method;
  int32_t result = 0;
  for (auto _ : state) {
    // No arguments in and room for one int32 result, so the timing covers dispatch and the empty
    // callback.
    benchmark::DoNotOptimize(phMethCall(method, nullptr, 0, &result, 1));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(callEmptyMethod)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
