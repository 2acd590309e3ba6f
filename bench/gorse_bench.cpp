// The simulated camera: how fast it fills an image compared with memcpy of
// the same size, and how many images a second the full request cycle
// (single, wait, unlock) delivers through the device manager.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "acquisition/pixel_formats.h"
#include "drivers/gorse/pattern_fill.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace {

struct Geometry {
  int32_t format, width, height;
};

// Indexed by state.range(0) in all three benchmarks. 0 is Mono8 640x480; 1 and 2 are the packed
// 1920x1080 formats, and DenseRange(0, 2) covers all three.
const Geometry kGeometries[] = {
    {ibpfMono8, 640, 480}, {ibpfRGB888Packed, 1920, 1080}, {ibpfBGR888Packed, 1920, 1080}};

// Memory from aligned_alloc is released with free, which unique_ptr's default delete would not do.
struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up.
// 307200 is already a multiple of 64; 100 would become 128.
Buffer allocate(int64_t size) {
  return Buffer(static_cast<uint8_t*>(std::aligned_alloc(64, static_cast<size_t>((size + 63) / 64 * 64))));
}

void BM_Fill(benchmark::State& state) {
  const Geometry& g = kGeometries[state.range(0)];
  kt::PixelFormatLayout layout{};
  if (kt::computePixelFormatLayout(g.format, g.width, g.height, layout) != kt::LayoutStatus::ok) {
    state.SkipWithError("no layout");
    return;
  }
  gorse::PatternFill fill;
  // The pattern is prepared once outside the loop, so only fill is timed.
  fill.prepare(g.format, g.width, g.height, gorse::tpRamp, layout);
  Buffer data = allocate(layout.dataSize);
  uint64_t frame = 0;
  for (auto _ : state) {
    // The frame number changes every iteration.
    fill.fill(data.get(), frame++, 0, 0, g.height);
    benchmark::DoNotOptimize(data.get());
    // Forces the written bytes to count as used, so the fill cannot be dropped.
    benchmark::ClobberMemory();
  }
  // Bytes are counted as iterations times dataSize, the same measure as BM_Memcpy, so the two
  // throughputs compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * layout.dataSize);
  state.SetLabel(std::string(kt::pixelFormatName(g.format)) + " " + std::to_string(g.width) + "x" +
                 std::to_string(g.height));
}

void BM_Memcpy(benchmark::State& state) {
  const Geometry& g = kGeometries[state.range(0)];
  kt::PixelFormatLayout layout{};
  kt::computePixelFormatLayout(g.format, g.width, g.height, layout);
  Buffer src = allocate(layout.dataSize);
  Buffer dst = allocate(layout.dataSize);
  // Both buffers are written before timing, so first-touch page faults fall outside the copies.
  std::memset(src.get(), 0x5A, static_cast<size_t>(layout.dataSize));
  std::memset(dst.get(), 0, static_cast<size_t>(layout.dataSize));
  for (auto _ : state) {
    std::memcpy(dst.get(), src.get(), static_cast<size_t>(layout.dataSize));
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * layout.dataSize);
  state.SetLabel(std::string(kt::pixelFormatName(g.format)) + " " + std::to_string(g.width) + "x" +
                 std::to_string(g.height));
}

HOBJ find(HOBJ list, const std::string& path) {
  CompParam in{};
  in.type = PH_PARAM_TEXT;
  in.value.textValue = path.c_str();
  CompParam out{};
  if (phCompGetParam(list, PH_QUERY_PATH, &in, 1, &out, 1, 0) != 0) return INVALID_ID;
  return static_cast<HOBJ>(out.value.intValue);
}

// The status is dropped, and BM_FullCycle does not check whether the geometry took.
void setInt(HOBJ prop, int32_t value) {
  PHValue v{};
  v.intValue = value;
  ValBuffer buf{PH_VT_INT32, 0, 1, &v};
  phPropSetVal(prop, &buf, 0, PH_SET_VALUE, nullptr, 0, 0);
}

// The full cycle through the device manager; range(1) requests are kept in
// flight (1: one image at a time).
void BM_FullCycle(benchmark::State& state) {
  const Geometry& g = kGeometries[state.range(0)];
  const int inFlight = static_cast<int>(state.range(1));
  HDMR hDmr = INVALID_ID;
  HDEV hDev = INVALID_ID;
  HDRV hDrv = INVALID_ID;
  if (DMR_Init(&hDmr) != 0 || DMR_GetDevice(&hDev, 1, "GS000001", 0, '*') != 0 || DMR_OpenDevice(hDev, &hDrv) != 0) {
    state.SkipWithError("the simulated camera cannot be opened");
    DMR_Close();
    return;
  }
  const std::string base = "ImagingSubsystem/Setting/Base/";
  setInt(find(hDrv, base + "PixelFormat"), g.format);
  setInt(find(hDrv, base + "Width"), g.width);
  setInt(find(hDrv, base + "Height"), g.height);
  // Queues inFlight requests before timing. Each iteration then waits for one, unlocks it and
  // queues a replacement, so inFlight requests stay queued.
  for (int i = 0; i < inFlight; ++i) DMR_ImageRequestSingle(hDrv, 0, nullptr);
  int64_t frames = 0;
  for (auto _ : state) {
    int ready = -1;
    if (DMR_ImageRequestWaitFor(hDrv, 5000, 0, &ready) != 0) {
      state.SkipWithError("wait failed");
      break;
    }
    DMR_ImageRequestUnlock(hDrv, ready);
    DMR_ImageRequestSingle(hDrv, 0, nullptr);
    ++frames;
  }
  // kIsRate turns the frame count into frames per second.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(kt::pixelFormatName(g.format)) + " " + std::to_string(g.width) + "x" +
                 std::to_string(g.height) + ", " + std::to_string(inFlight) + " in flight");
  // Each run opens and closes its own manager and device, unlike the shared session elsewhere.
  DMR_CloseDevice(hDrv, hDev);
  DMR_Close();
}

BENCHMARK(BM_Fill)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_Memcpy)->DenseRange(0, 2)->UseRealTime();
// Each of the three geometries runs with 1 and 4 requests in flight, six runs in total, each
// lasting at least one second.
BENCHMARK(BM_FullCycle)->ArgsProduct({{0, 1, 2}, {1, 4}})->UseRealTime()->MinTime(1.0);

}  // namespace

// A custom main sets the per-process prefix before any benchmark initialises the library.
int main(int argc, char** argv) {
  // A camera of this process alone, whatever else runs.
  const std::string prefix = "bench" + std::to_string(::getpid()) + "_";
  ::setenv("KTGORSE_ENTRY_PREFIX", prefix.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
