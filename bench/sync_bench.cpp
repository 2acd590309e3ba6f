// Uncontended cost of the lock classes: one lock and one unlock a pair.
#include <benchmark/benchmark.h>

#include <string>

#include "logging/sync_objects.h"
#include "platform/process_info.h"

namespace {

// One thread and one lock object per benchmark, so every enter finds the section free.
void criticalSectionEnterLeave(benchmark::State& state) {
  CCriticalSection cs;
  for (auto _ : state) {
    cs.enter();
    cs.leave();
  }
}
BENCHMARK(criticalSectionEnterLeave);

void readerWriterReadLockUnlock(benchmark::State& state) {
  kt::CSingleWriteMultipleReadAccess rw;
  for (auto _ : state) {
    rw.lockRead();
    // DoNotOptimize keeps the return of unlock, so the call cannot be dropped.
    benchmark::DoNotOptimize(rw.unlock());
  }
}
BENCHMARK(readerWriterReadLockUnlock);

void readerWriterWriteLockUnlock(benchmark::State& state) {
  kt::CSingleWriteMultipleReadAccess rw;
  for (auto _ : state) {
    rw.lockWrite();
    benchmark::DoNotOptimize(rw.unlock());
  }
}
BENCHMARK(readerWriterWriteLockUnlock);

void namedMutexLockUnlock(benchmark::State& state) {
  // The process id in the name keeps parallel runs from sharing one named mutex.
  const std::string name = "kt sync bench " + std::to_string(kt::platform::processId());
  kt::CMutex mutex(false, name.c_str());
  // A null handle is taken to mean creation failed, and the benchmark is skipped.
  if (mutex.handle() == nullptr) {
    state.SkipWithError("the named mutex could not be created");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(mutex.lock(kt::kInfinite));
    benchmark::DoNotOptimize(mutex.unlock());
  }
}
BENCHMARK(namedMutexLockUnlock);

void privateMutexLockUnlock(benchmark::State& state) {
  // A null name gives an unnamed mutex, to compare with the named one above.
  kt::CMutex mutex(false, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mutex.lock(kt::kInfinite));
    benchmark::DoNotOptimize(mutex.unlock());
  }
}
BENCHMARK(privateMutexLockUnlock);

void namedSemaphoreLockUnlock(benchmark::State& state) {
  const std::string name = "kt sync bench semaphore " + std::to_string(kt::platform::processId());
  kt::CSemaphore semaphore(1, 1, name.c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(semaphore.lock(kt::kInfinite));
    // Each iteration takes one count and gives one back, so the next lock never has to wait.
    benchmark::DoNotOptimize(semaphore.unlock(1, nullptr));
  }
}
BENCHMARK(namedSemaphoreLockUnlock);

}  // namespace

BENCHMARK_MAIN();
