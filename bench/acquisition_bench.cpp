// The acquisition cycle with the simulated camera: what the library adds to
// one cycle (single + wait + buffer into a reused descriptor + info +
// unlock), the heap allocations made per cycle, and frames per second of
// the full cycle against the camera's own cycle (its methods called
// directly, without the library) in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ktDeviceManager.h"
#include "ktPropHandling.h"

// A counting allocator: every operator new of the process, the libraries'
// included, passes here.
namespace {
// Counts calls of both replacement operator new forms since process start. Benchmarks read it
// before and after their timed loops, so the difference covers those iterations only. Relaxed
// order is enough because only the total is read; no other memory is published through it.
std::atomic<long long> gAllocations{0};
}

__attribute__((visibility("default"))) void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be thrown as bad_alloc. Asking for at least one byte
  // keeps a zero-size new valid.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((visibility("default"))) void* operator new[](std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// Every delete form frees with free(), matching the malloc of both new forms. The sized forms
// ignore the size.
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Resolves a path below a list, such as "ImagingSubsystem/Setting/Base/Width", by a PH_QUERY_PATH
// query. Any nonzero status yields INVALID_ID, so callers test the handle rather than a status.
HOBJ find(HOBJ list, const std::string& path) {
  CompParam in{};
  in.type = PH_PARAM_TEXT;
  in.value.textValue = path.c_str();
  CompParam out{};
  if (phCompGetParam(list, PH_QUERY_PATH, &in, 1, &out, 1, 0) != 0) return INVALID_ID;
  return static_cast<HOBJ>(out.value.intValue);
}

// Wraps one int32 in a one-element ValBuffer and sets it. Returns true only on a zero status.
bool setInt(HOBJ prop, int32_t value) {
  PHValue v{};
  v.intValue = value;
  ValBuffer buf{PH_VT_INT32, 0, 1, &v};
  return phPropSetVal(prop, &buf, 0, PH_SET_VALUE, nullptr, 0, 0) == 0;
}

// Takes at most two arguments, because params has room for two. A failed call returns -1, the same
// value callers treat as a failed method result.
int32_t callMethod(HOBJ method, std::initializer_list<int32_t> args) {
  CompParam params[2] = {};
  uint32_t n = 0;
  for (int32_t a : args) {
    params[n].type = PH_PARAM_INT32;
    params[n].value.intValue = a;
    ++n;
  }
  int32_t result = 0;
  if (phMethCall(method, params, n, &result, 1) != 0) return -1;
  return result;
}

// One opened camera for the whole program.
class CameraSession {
 public:
  // Any failed step returns early with ok still false, and every benchmark skips itself on !ok.
  // The per-process prefix is set before DMR_Init, so it is in place when the library starts.
  CameraSession() {
    const std::string prefix = "bench" + std::to_string(::getpid()) + "_";
    ::setenv("KTGORSE_ENTRY_PREFIX", prefix.c_str(), 1);
    HDMR hDmr = INVALID_ID;
    if (DMR_Init(&hDmr) != 0) return;
    // Short-circuit: DMR_OpenDevice runs only once the device was found. hDrv stays INVALID_ID if
    // either call fails, which the destructor checks.
    if (DMR_GetDevice(&hDev, 1, "GS000001", 0, '*') != 0 || DMR_OpenDevice(hDev, &hDrv) != 0) return;
    single = find(hDrv, "Methods/ImageRequestSingle@ii");
    wait = find(hDrv, "Methods/ImageRequestWaitFor@iii");
    unlock = find(hDrv, "Methods/ImageRequestUnlock@ii");
    ok = single != INVALID_ID && wait != INVALID_ID && unlock != INVALID_ID;
  }
  // Runs at static destruction after all benchmarks. DMR_Close is called even when DMR_Init
  // failed.
  ~CameraSession() {
    if (hDrv != INVALID_ID) DMR_CloseDevice(hDrv, hDev);
    DMR_Close();
  }
  // PixelFormat is set first, then Width and Height. The first failing set stops the chain, and
  // the caller skips.
  bool setGeometry(int32_t format, int32_t width, int32_t height) {
    const std::string base = "ImagingSubsystem/Setting/Base/";
    return setInt(find(hDrv, base + "PixelFormat"), format) && setInt(find(hDrv, base + "Width"), width) &&
           setInt(find(hDrv, base + "Height"), height);
  }

  HDEV hDev = INVALID_ID;
  HDRV hDrv = INVALID_ID;
  HOBJ single = INVALID_ID, wait = INVALID_ID, unlock = INVALID_ID;
  bool ok = false;
};

// Function-local static: the camera is opened on first use and shared by every later benchmark.
// That is why each benchmark applies its own geometry again.
CameraSession& camera() {
  static CameraSession s;
  return s;
}

// The full cycle through the library.
void libraryCycle(benchmark::State& state, int32_t format, int32_t width, int32_t height) {
  CameraSession& cam = camera();
  if (!cam.ok || !cam.setGeometry(format, width, height)) return state.SkipWithError("camera not available");
  ImageBuffer* buffer = nullptr;
  RequestInfo info{};
  // The same buffer pointer is passed to every read, so after the first cycle the descriptor is
  // reused. nr comes from the wait and names the request that is read and unlocked.
  const auto cycle = [&]() -> bool {
    int nr = -1;
    return DMR_ImageRequestSingle(cam.hDrv, 0, nullptr) == 0 && DMR_ImageRequestWaitFor(cam.hDrv, 5000, 0, &nr) == 0 &&
           DMR_GetImageRequestBuffer(cam.hDrv, nr, &buffer) == 0 && DMR_GetImageRequestInfo(cam.hDrv, nr, &info) == 0 &&
           DMR_ImageRequestUnlock(cam.hDrv, nr) == 0;
  };
  // Warm up: every request has been read once, the descriptor exists.
  for (int i = 0; i < 8; ++i) {
    if (!cycle()) return state.SkipWithError("cycle failed");
  }
  // The baseline is taken after warm-up, so allocations made while creating the descriptor are not
  // counted.
  const long long allocationsBefore = gAllocations.load();
  for (auto _ : state) {
    if (!cycle()) return state.SkipWithError("cycle failed");
    benchmark::DoNotOptimize(buffer->vpData);
  }
  // Allocations divided by iterations: for example, 16 allocations over 8 iterations give 2.0.
  state.counters["allocs_per_cycle"] = benchmark::Counter(
      static_cast<double>(gAllocations.load() - allocationsBefore) / static_cast<double>(state.iterations()));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Releases the descriptor that the first read created.
  DMR_ReleaseImageRequestBufferDesc(&buffer);
}

// The camera's own cycle: its methods called directly, nothing read.
void cameraCycle(benchmark::State& state, int32_t format, int32_t width, int32_t height) {
  CameraSession& cam = camera();
  if (!cam.ok || !cam.setGeometry(format, width, height)) return state.SkipWithError("camera not available");
  const long long allocationsBefore = gAllocations.load();
  for (auto _ : state) {
    // The camera's methods are called straight through phMethCall, with no buffer or info read.
    // The gap to libraryCycle is therefore what the library adds.
    const int32_t queued = callMethod(cam.single, {0});
    const int32_t nr = callMethod(cam.wait, {5000, 0});
    // A negative queue result or request number, or a nonzero unlock result, marks the run as
    // failed.
    if (queued < 0 || nr < 0 || callMethod(cam.unlock, {nr}) != 0) return state.SkipWithError("cycle failed");
  }
  state.counters["allocs_per_cycle"] = benchmark::Counter(
      static_cast<double>(gAllocations.load() - allocationsBefore) / static_cast<double>(state.iterations()));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Only what the library adds once a request is filled: the buffer and the
// information of a request read twice in a row (the second read is cached).
void BM_RequestReadsCached(benchmark::State& state) {
  CameraSession& cam = camera();
  if (!cam.ok || !cam.setGeometry(ibpfMono8, 8, 2)) return state.SkipWithError("camera not available");
  int nr = -1;
  if (DMR_ImageRequestSingle(cam.hDrv, 0, nullptr) != 0 || DMR_ImageRequestWaitFor(cam.hDrv, 5000, 0, &nr) != 0) {
    return state.SkipWithError("cycle failed");
  }
  ImageBuffer* buffer = nullptr;
  RequestInfo info{};
  // This untimed first read fills the cache, so every timed read is a repeat.
  DMR_GetImageRequestBuffer(cam.hDrv, nr, &buffer);
  const long long allocationsBefore = gAllocations.load();
  for (auto _ : state) {
    DMR_GetImageRequestBuffer(cam.hDrv, nr, &buffer);
    DMR_GetImageRequestInfo(cam.hDrv, nr, &info);
  }
  state.counters["allocs_per_cycle"] = benchmark::Counter(
      static_cast<double>(gAllocations.load() - allocationsBefore) / static_cast<double>(state.iterations()));
  // The request stays held across all iterations and is unlocked only once, afterwards.
  DMR_ImageRequestUnlock(cam.hDrv, nr);
  DMR_ReleaseImageRequestBufferDesc(&buffer);
}

void BM_LibraryCycle_Mono8_8x2(benchmark::State& s) { libraryCycle(s, ibpfMono8, 8, 2); }
void BM_CameraCycle_Mono8_8x2(benchmark::State& s) { cameraCycle(s, ibpfMono8, 8, 2); }
void BM_LibraryCycle_Mono8_640x480(benchmark::State& s) { libraryCycle(s, ibpfMono8, 640, 480); }
void BM_CameraCycle_Mono8_640x480(benchmark::State& s) { cameraCycle(s, ibpfMono8, 640, 480); }
void BM_LibraryCycle_RGB888_1920x1080(benchmark::State& s) { libraryCycle(s, ibpfRGB888Packed, 1920, 1080); }
void BM_CameraCycle_RGB888_1920x1080(benchmark::State& s) { cameraCycle(s, ibpfRGB888Packed, 1920, 1080); }

BENCHMARK(BM_RequestReadsCached);
// Wall-clock time is measured, so time spent waiting for the image counts. Camera and library
// variants of each geometry are registered side by side.
BENCHMARK(BM_CameraCycle_Mono8_8x2)->UseRealTime();
BENCHMARK(BM_LibraryCycle_Mono8_8x2)->UseRealTime();
BENCHMARK(BM_CameraCycle_Mono8_640x480)->UseRealTime();
BENCHMARK(BM_LibraryCycle_Mono8_640x480)->UseRealTime();
BENCHMARK(BM_CameraCycle_RGB888_1920x1080)->UseRealTime();
BENCHMARK(BM_LibraryCycle_RGB888_1920x1080)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
