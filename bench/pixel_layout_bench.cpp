// The pixel-layout kernels against memcpy of the same bytes, at three image
// sizes, on one and two threads (each thread splitting an image of its own),
// with OpenCV's cv::split as the peer where OpenCV is installed; and whole
// builds of a 1080p image through DMR_BuildTorvexImage.
//
// Throughput counts the source bytes, so "bytes_per_second" of a kernel and
// of memcpy compare directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ktDeviceManager.h"
#include "media/pixel_layout.h"
#include "px_base.h"

#if defined(KT_BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#endif

namespace {

// The enumerators index kShapes, so their order must match that table's.
enum Kernel { k8uC3 = 0, k8uC4 = 1, k16uC3 = 2 };

struct Shape {
  int channels;
  int sampleBytes;
};
// {channels, bytes per sample} for each Kernel, in the same order.
constexpr Shape kShapes[] = {{3, 1}, {4, 1}, {3, 2}};

// One interleaved source image and one tightly packed plane per channel; at 640x480 for 8u_C3 that
// is 921600 source bytes and three planes of 307200.
struct Images {
  std::vector<uint8_t> src;
  std::vector<std::vector<uint8_t>> planes;
  Images(int w, int h, Shape s)
      : src(static_cast<size_t>(w) * h * s.channels * s.sampleBytes),
        planes(static_cast<size_t>(s.channels), std::vector<uint8_t>(static_cast<size_t>(w) * h * s.sampleBytes)) {
    // i * 7 cut to eight bits gives bytes that vary along the image rather than a constant fill.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  }
};

// Each benchmark runs at three sizes, on one thread and on two; UseRealTime makes the two-thread
// rate a wall-clock figure.
void args(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1920, 1080})->Args({4096, 3000})->Threads(1)->Threads(2)->UseRealTime();
}

void BM_Split(benchmark::State& state, Kernel kernel) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Shape s = kShapes[kernel];
  // Each thread builds its own Images, so threads never write into the same planes.
  Images img(w, h, s);
  // Rows have no padding: a plane row is w * sampleBytes and a source row is that times channels,
  // e.g. 3840 and 11520 bytes at 1920 wide for 16u_C3.
  const ptrdiff_t dstStep = ptrdiff_t{w} * s.sampleBytes;
  const ptrdiff_t srcStep = dstStep * s.channels;
  for (auto _ : state) {
    int r = 0;
    if (kernel == k8uC3) {
      uint8_t* const d[3] = {img.planes[0].data(), img.planes[1].data(), img.planes[2].data()};
      r = kt::pixel_layout::split_8u_C3(img.src.data(), srcStep, d, dstStep, {w, h});
    } else if (kernel == k8uC4) {
      uint8_t* const d[4] = {img.planes[0].data(), img.planes[1].data(), img.planes[2].data(), img.planes[3].data()};
      r = kt::pixel_layout::split_8u_C4(img.src.data(), srcStep, d, dstStep, {w, h});
    } else {
      // The 16-bit kernel takes uint16_t pointers into the same byte vectors, so each plane holds
      // w * h samples of two bytes.
      uint16_t* const d[3] = {reinterpret_cast<uint16_t*>(img.planes[0].data()),
                              reinterpret_cast<uint16_t*>(img.planes[1].data()),
                              reinterpret_cast<uint16_t*>(img.planes[2].data())};
      r = kt::pixel_layout::split_16u_C3(reinterpret_cast<const uint16_t*>(img.src.data()), srcStep, d, dstStep,
                                         {w, h});
    }
    // DoNotOptimize and ClobberMemory keep the kernel's result and stores from being optimised
    // away.
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  // Counts source bytes per iteration, the same figure BM_Memcpy counts, so the two rates compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.src.size()));
  // The label names the variant that was chosen, so each result shows which code ran.
  state.SetLabel(kt::pixel_layout::variantName(kt::pixel_layout::processorLevel()));
}

void BM_Memcpy(benchmark::State& state, Kernel kernel) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Shape s = kShapes[kernel];
  // The same byte count as Images::src for this shape, so memcpy copies exactly what the kernel
  // reads.
  const size_t bytes = static_cast<size_t>(w) * h * s.channels * s.sampleBytes;
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Each variant this processor runs, forced through the test hook, at the
// size where the instructions matter most (the data stays in the caches).
void BM_SplitVariant(benchmark::State& state, Kernel kernel) {
  // The third argument is the level index supplied by variantArgs.
  const int level = static_cast<int>(state.range(2));
  const int before = kt::pixel_layout::forceProcessorLevel(level);
  // A negative return is taken to mean the level cannot run here, and the benchmark is skipped
  // without restoring anything.
  if (before < 0) {
    state.SkipWithError("level not supported by this processor");
    return;
  }
  BM_Split(state, kernel);
  // Puts back the level in force before the call, so the forced one does not leak into later
  // benchmarks.
  kt::pixel_layout::forceProcessorLevel(before);
}
void variantArgs(benchmark::internal::Benchmark* b) {
  // One run for each level index from 0 to kLevelCount - 1, all at 640x480 and on one thread.
  for (int level = 0; level < kt::pixel_layout::kLevelCount; ++level) b->Args({640, 480, level});
}
BENCHMARK_CAPTURE(BM_SplitVariant, 8u_C3, k8uC3)->Apply(variantArgs);
BENCHMARK_CAPTURE(BM_SplitVariant, 8u_C4, k8uC4)->Apply(variantArgs);
BENCHMARK_CAPTURE(BM_SplitVariant, 16u_C3, k16uC3)->Apply(variantArgs);

BENCHMARK_CAPTURE(BM_Split, 8u_C3, k8uC3)->Apply(args);
BENCHMARK_CAPTURE(BM_Memcpy, 8u_C3_bytes, k8uC3)->Apply(args);
BENCHMARK_CAPTURE(BM_Split, 8u_C4, k8uC4)->Apply(args);
BENCHMARK_CAPTURE(BM_Memcpy, 8u_C4_bytes, k8uC4)->Apply(args);
BENCHMARK_CAPTURE(BM_Split, 16u_C3, k16uC3)->Apply(args);
BENCHMARK_CAPTURE(BM_Memcpy, 16u_C3_bytes, k16uC3)->Apply(args);

#if defined(KT_BENCH_WITH_OPENCV)
void BM_CvSplit(benchmark::State& state, Kernel kernel) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Shape s = kShapes[kernel];
  // The depth follows the sample size, so the cv::Mat bytes equal those of the matching kernel
  // case.
  const int depth = s.sampleBytes == 1 ? CV_8U : CV_16U;
  cv::Mat src(h, w, CV_MAKETYPE(depth, s.channels));
  src.setTo(cv::Scalar::all(7));
  std::vector<cv::Mat> planes(static_cast<size_t>(s.channels));
  for (cv::Mat& p : planes) p.create(h, w, CV_MAKETYPE(depth, 1));
  for (auto _ : state) {
    cv::split(src, planes.data());
    benchmark::ClobberMemory();
  }
  // total() * elemSize() is w * h * channels * sampleBytes, the same count the kernel and memcpy
  // benchmarks report.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.total() * src.elemSize()));
}
BENCHMARK_CAPTURE(BM_CvSplit, 8u_C3, k8uC3)->Apply(args);
BENCHMARK_CAPTURE(BM_CvSplit, 8u_C4, k8uC4)->Apply(args);
BENCHMARK_CAPTURE(BM_CvSplit, 16u_C3, k16uC3)->Apply(args);
#endif

// A whole build of a 1080p image, reusing the destination (flag 0x2) as a
// capture loop would.
void BM_BuildTorvexImage(benchmark::State& state, TImageBufferPixelFormat format) {
  const int w = 1920, h = 1080;
  // Three bytes per pixel for RGB888Packed and two otherwise; at 1920x1080 that is 6220800 or
  // 4147200 bytes.
  const int bytesPerPixel = format == ibpfRGB888Packed ? 3 : 2;
  std::vector<uint8_t> data(static_cast<size_t>(w) * h * bytesPerPixel);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  ChannelData channels[3] = {};
  ImageBuffer image{};
  image.iWidth = w;
  image.iHeight = h;
  image.iPixelFormat = format;
  image.iBytesPerPixel = bytesPerPixel;
  image.iDataSize = static_cast<int32_t>(data.size());
  image.vpData = data.data();
  image.iChannelCount = 3;
  image.pChannelData = channels;
  const ImageBuffer* buffer = &image;
  // -1 stands for "no image yet"; after the first build the handle holds the destination that flag
  // 0x2 reuses in later iterations.
  int handle = -1;
  for (auto _ : state) {
    // A failed build ends the loop at once and marks the result, rather than timing further
    // failing calls.
    if (DMR_BuildTorvexImage(buffer, &handle, 0x2, nullptr, 0) != 0) {
      state.SkipWithError("build failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  // Frees the destination only if some build produced one.
  if (handle != -1) IPL_BufFree(handle);
}
BENCHMARK_CAPTURE(BM_BuildTorvexImage, RGB888Packed_1080p, ibpfRGB888Packed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BuildTorvexImage, YUV422Packed_1080p, ibpfYUV422Packed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
