// Saving 1920x1080 images: our conversion into the bitmap against
// FreeImage's own writing of the converted bitmap, in the same run; and the
// YUV 4:2:2 to BGR conversion alone on one and two threads (beside OpenCV's
// cvtColor when OpenCV is there).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "ktDeviceManager.h"
#include "media/freeimage_adapter.h"
#include "media/freeimage_pixel_conversion.h"

#ifdef KT_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// vpData and pChannelData point into this object's own vectors. A copy or move would leave buffer
// pointing at the original's storage.
struct Image {
  std::vector<uint8_t> data;
  std::vector<ChannelData> channels;
  ImageBuffer buffer{};

  explicit Image(int32_t format) {
    kt::PixelFormatLayout layout{};
    kt::computePixelFormatLayout(format, kWidth, kHeight, layout);
    data.resize(static_cast<size_t>(layout.dataSize));
    // The fixed seed gives the same bytes on every run. Each byte is the top 8 bits of one 32-bit
    // output.
    std::mt19937 generator(7);
    for (uint8_t& b : data) b = static_cast<uint8_t>(generator() >> 24);
    channels.resize(static_cast<size_t>(layout.channelCount));
    for (int i = 0; i < layout.channelCount; ++i) {
      channels[static_cast<size_t>(i)] = ChannelData{};
      channels[static_cast<size_t>(i)].iChannelOffset = layout.channels[i].offset;
      channels[static_cast<size_t>(i)].iLinePitch = layout.channels[i].linePitch;
      channels[static_cast<size_t>(i)].iPixelPitch = layout.channels[i].pixelPitch;
    }
    buffer.iBytesPerPixel = layout.bytesPerPixel;
    buffer.iWidth = kWidth;
    buffer.iHeight = kHeight;
    buffer.iPixelFormat = format;
    buffer.iDataSize = layout.dataSize;
    buffer.vpData = data.data();
    buffer.iChannelCount = layout.channelCount;
    buffer.pChannelData = channels.data();
  }
};

// Loaded once; the static shared_ptr keeps the adapter alive until the process exits.
const kt::FreeImageAdapter& adapter() {
  static const std::shared_ptr<kt::FreeImageAdapter> loaded = kt::imageFileAdapter();
  return *loaded;
}

struct BitmapTarget {
  const kt::FreeImageAdapter* adapter;
  FIBITMAP* bitmap;
};

uint8_t* bitmapLine(void* context, int32_t y) {
  const BitmapTarget& t = *static_cast<const BitmapTarget*>(context);
  return t.adapter->pFreeImage_GetScanLine_(t.bitmap, kHeight - 1 - y);
}

// A converted bitmap of the format, as the save builds it.
struct Converted {
  // Declared first, so it is built before source is prepared from image.buffer.
  Image image;
  kt::imagefile::SaveConversion conversion{};
  kt::imagefile::SourceImage source;
  FIBITMAP* bitmap = nullptr;

  explicit Converted(int32_t format) : image(format) {
    const kt::FreeImageAdapter& a = adapter();
    kt::imagefile::findSaveConversion(format, true, conversion);
    std::string reason;
    kt::imagefile::prepareSource(image.buffer, source, reason);
    // A 24-bit bitmap is allocated once, and every convert overwrites it.
    bitmap = a.pFreeImage_AllocateT_(FIT_BITMAP, kWidth, kHeight, 24, 0, 0, 0);
  }
  ~Converted() { adapter().pFreeImage_Unload_(bitmap); }

  void convert(int threads) {
    BitmapTarget target{&adapter(), bitmap};
    // threads is passed straight through; BM_FreeImageSave passes 0.
    kt::imagefile::convertImage(conversion, source, bitmapLine, &target, threads);
  }
};

// Our conversion into the FreeImage bitmap (threads: 1, 2).
void BM_ConvertIntoBitmap(benchmark::State& state, int32_t format) {
  Converted c(format);
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    c.convert(threads);
    benchmark::ClobberMemory();
  }
  // Counts source bytes, not bitmap bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.image.data.size()));
}

// FreeImage writing the already converted bitmap.
void BM_FreeImageSave(benchmark::State& state, int32_t format, FREE_IMAGE_FORMAT fif) {
  Converted c(format);
  // Converted once before timing, so only FreeImage's write is measured.
  c.convert(0);
  // The thread index in the name gives each thread its own file.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("kt_image_file_bench" + std::to_string(state.thread_index()) +
                                                 (fif == FIF_BMP ? ".bmp" : ".png")))
          .string();
  for (auto _ : state) {
    if (!adapter().saveBitmap(c.bitmap, file.c_str(), fif)) state.SkipWithError("FreeImage could not save");
  }
  std::filesystem::remove(file);
}

// The whole exported save.
void BM_SaveImageBuffer(benchmark::State& state, int32_t format, const char* extension) {
  Image image(format);
  const std::string file =
      (std::filesystem::temp_directory_path() / (std::string("kt_image_file_bench_all.") + extension)).string();
  for (auto _ : state) {
    // Each iteration runs the whole exported save from the raw buffer, conversion included, into
    // the same file.
    if (DMR_SaveImageBuffer(&image.buffer, file.c_str(), iffAuto) != DMR_NO_ERROR) state.SkipWithError("save failed");
  }
  std::filesystem::remove(file);
}

// The YUV 4:2:2 to BGR conversion alone, into plain memory.
void BM_Yuv422ToBgr(benchmark::State& state) {
  Image image(ibpfYUV422Packed);
  kt::imagefile::SaveConversion conversion{};
  kt::imagefile::findSaveConversion(ibpfYUV422Packed, true, conversion);
  kt::imagefile::SourceImage source;
  std::string reason;
  kt::imagefile::prepareSource(image.buffer, source, reason);
  // Rows are contiguous at 3 bytes per pixel, a pitch of 5760 bytes.
  std::vector<uint8_t> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Row y starts at y * 5760, so row 2 starts at 11520. Unlike bitmapLine, rows are not flipped.
    kt::imagefile::convertImage(
        conversion, source,
        [](void* context, int32_t y) { return static_cast<uint8_t*>(context) + static_cast<size_t>(y) * kWidth * 3; },
        bgr.data(), threads);
    benchmark::ClobberMemory();
  }
}

#ifdef KT_BENCH_WITH_OPENCV
void BM_OpenCvYuyvToBgr(benchmark::State& state) {
  Image image(ibpfYUV422Packed);
  cv::setNumThreads(static_cast<int>(state.range(0)));
  // Wraps image.data without copying, 2 bytes per pixel.
  const cv::Mat yuyv(kHeight, kWidth, CV_8UC2, image.data.data());
  cv::Mat bgr(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenCvYuyvToBgr)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Argument 1 or 2 is the thread count, matching the OpenCV variant's settings.
BENCHMARK(BM_Yuv422ToBgr)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertIntoBitmap, YUV422Packed, ibpfYUV422Packed)
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertIntoBitmap, RGB888Packed, ibpfRGB888Packed)
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FreeImageSave, BMP, ibpfRGB888Packed, FIF_BMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FreeImageSave, PNG, ibpfRGB888Packed, FIF_PNG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveImageBuffer, YUV422Packed_BMP, ibpfYUV422Packed, "bmp")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveImageBuffer, RGB888Packed_BMP, ibpfRGB888Packed, "bmp")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveImageBuffer, YUV422Packed_PNG, ibpfYUV422Packed, "png")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveImageBuffer, RGB888Packed_PNG, ibpfRGB888Packed, "png")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
