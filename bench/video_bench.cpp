// Video streams: 1920x1080 packed YUV 4:2:2 frames into H.264 and MPEG-2
// with the streams' settings, against the ffmpeg program encoding the same
// raw frames with the same codec settings; and the YUYV to YUV 4:2:2 planar
// conversion alone against libswscale.
//
// The encoding benchmarks report frames per second ("fps"). Run once, on a
// quiet machine: they take a few seconds each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "ktDeviceManager.h"
#include "media/video_yuv422_conversion.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Each encode writes 60 frames and cycles through the 12 distinct patterns, so frames repeat every
// 12.
constexpr int kFrames = 60;
constexpr int kDistinctFrames = 12;
// The streams' settings: quality 50 % is crf 26 for H.264; MPEG-2 at
// 8000 kbit/s; both with a GOP of 10 and one B-frame.
constexpr unsigned int kQuality = 50;
// The bit rate is passed to DMR_OpenVideoStream for both codecs, alongside the quality figure.
constexpr unsigned int kMpeg2KBits = 8000;

// Frames of a moving pattern with some detail, the same for both encoders.
const std::vector<std::vector<uint8_t>>& frames() {
  // Built once on first use; each frame is 2 * 1920 * 1080 = 4147200 bytes of packed YUYV.
  static const std::vector<std::vector<uint8_t>> all = [] {
    std::vector<std::vector<uint8_t>> f(kDistinctFrames, std::vector<uint8_t>(size_t{2} * kWidth * kHeight));
    for (int n = 0; n < kDistinctFrames; ++n) {
      uint8_t* p = f[n].data();
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          // XOR of coordinates shifted by the frame number gives a texture that moves between
          // frames.
          const int v = ((x + 4 * n) ^ (y + 2 * n)) & 0xFF;
          // Luma bytes are scaled into 16..235: v = 0 gives 16 and v = 255 gives 235.
          p[(size_t(y) * kWidth + x) * 2] = static_cast<uint8_t>(16 + (v * 219) / 255);
          // Odd bytes are chroma: pixels with even x carry 128 - (x & 63) and pixels with odd x
          // carry 128 + ((y + n) & 63).
          p[(size_t(y) * kWidth + x) * 2 + 1] = static_cast<uint8_t>((x & 1) ? 128 + ((y + n) & 63) : 128 - (x & 63));
        }
      }
    }
    return f;
  }();
  return all;
}

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    // The process id in the name keeps runs that overlap from writing into each other's files.
    auto d = std::filesystem::temp_directory_path() / ("kt_video_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Y is every second byte and U and V every fourth byte, all with a line pitch of 2 * width; the
// result points into `channels`, which must outlive it.
ImageBuffer packedBuffer(std::vector<uint8_t>& data, ChannelData (&channels)[3]) {
  ImageBuffer b{};
  b.iBytesPerPixel = 2;
  b.iHeight = kHeight;
  b.iWidth = kWidth;
  b.iPixelFormat = ibpfYUV422Packed;
  b.iDataSize = static_cast<int32_t>(data.size());
  b.vpData = data.data();
  b.iChannelCount = 3;
  const char* names[3] = {"Y", "U", "V"};
  const int pitches[3] = {2, 4, 4};
  for (int c = 0; c < 3; ++c) {
    channels[c] = ChannelData{};
    channels[c].iLinePitch = 2 * kWidth;
    channels[c].iPixelPitch = pitches[c];
    std::snprintf(channels[c].szChannelDesc, sizeof channels[c].szChannelDesc, "%s", names[c]);
  }
  b.pChannelData = channels;
  return b;
}

void encodeWithStreams(benchmark::State& state, TVideoCodec codec) {
  // A copy of the frames, because packedBuffer needs non-const data.
  std::vector<std::vector<uint8_t>> data = frames();
  ChannelData channels[3];
  const std::string name = (scratch() / "ours").string();
  // Each iteration opens, fills and closes one stream, so the time includes opening and closing.
  for (auto _ : state) {
    HVIDEOSTREAM stream = nullptr;
    if (DMR_OpenVideoStream(name.c_str(), kWidth, kHeight, codec, kQuality, kMpeg2KBits, &stream) != 0) {
      state.SkipWithError("DMR_OpenVideoStream failed");
      return;
    }
    for (int n = 0; n < kFrames; ++n) {
      ImageBuffer b = packedBuffer(data[n % kDistinctFrames], channels);
      // Timestamps step by 40000 per frame, in step with the ffmpeg input rate of 25 frames per
      // second.
      DMR_SaveImageBufferToVideoStream(stream, &b, int64_t{n} * 40000);
    }
    DMR_CloseVideoStream(stream);
  }
  // kIsRate divides frames written by the elapsed time, giving frames per second.
  state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void encodeWithFFmpegProgram(benchmark::State& state, const std::string& codecOptions, const char* extension) {
  const std::filesystem::path raw = scratch() / "frames.yuv";
  // The raw input is written once and reused on later iterations and by the other codec, so its
  // writing is never timed.
  if (!std::filesystem::exists(raw)) {
    std::ofstream out(raw, std::ios::binary);
    for (int n = 0; n < kFrames; ++n) {
      const auto& f = frames()[n % kDistinctFrames];
      out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
  }
  // Each iteration starts a new ffmpeg process, so its time includes process start-up and reading
  // the raw file.
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 1920x1080 -r 25 -i " +
                              raw.string() + " " + codecOptions + " -pix_fmt yuv422p " +
                              (scratch() / "theirs").string() + extension;
  for (auto _ : state) {
    // A nonzero exit status, or no shell, marks the benchmark as skipped.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void h264Streams(benchmark::State& state) { encodeWithStreams(state, vcH264); }
void h264FFmpegProgram(benchmark::State& state) {
  // crf 26, GOP 10 and one B-frame are the settings the streams use for quality 50.
  encodeWithFFmpegProgram(state, "-c:v libx264 -preset fast -crf 26 -g 10 -bf 1", ".mp4");
}
void mpeg2Streams(benchmark::State& state) { encodeWithStreams(state, vcMPEG2); }
void mpeg2FFmpegProgram(benchmark::State& state) {
  encodeWithFFmpegProgram(state, "-c:v mpeg2video -b:v 8000k -g 10 -bf 1 -strict -1 -f mpeg2video", ".m2v");
}
// A fixed two iterations keeps each encoding benchmark to a few seconds.
BENCHMARK(h264Streams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(h264FFmpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(mpeg2Streams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(mpeg2FFmpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The 4:2:2 planar layout: chroma planes are half width and full height, and pitches equal widths.
struct Planes {
  std::vector<uint8_t> y = std::vector<uint8_t>(size_t{kWidth} * kHeight);
  std::vector<uint8_t> u = std::vector<uint8_t>(size_t{kWidth / 2} * kHeight);
  std::vector<uint8_t> v = std::vector<uint8_t>(size_t{kWidth / 2} * kHeight);
  // ptr reads the vectors above, so those must stay declared first to be initialised before it.
  uint8_t* ptr[3] = {y.data(), u.data(), v.data()};
  int pitch[3] = {kWidth, kWidth / 2, kWidth / 2};
};

// The conversion on one thread: the line kernel over every line.
void yuyvToPlanarOneThread(benchmark::State& state) {
  const auto& src = frames()[0];
  Planes p;
  for (auto _ : state) {
    for (int line = 0; line < kHeight; ++line) {
      // Source lines are 2 * kWidth bytes apart; each destination line advances by its own plane's
      // pitch.
      kt::convertYuyvLine(src.data() + size_t(line) * 2 * kWidth, kWidth, p.ptr[0] + size_t(line) * p.pitch[0],
                          p.ptr[1] + size_t(line) * p.pitch[1], p.ptr[2] + size_t(line) * p.pitch[2]);
    }
    benchmark::ClobberMemory();
  }
}
// As the streams run it: lines in parallel where the build has OpenMP.
void yuyvToPlanarAsUsed(benchmark::State& state) {
  const auto& src = frames()[0];
  Planes p;
  for (auto _ : state) {
    kt::convertYuyvToYuv422Planar(src.data(), 2 * kWidth, kWidth, kHeight, p.ptr, p.pitch);
    benchmark::ClobberMemory();
  }
}
void yuyvToPlanarSwscale(benchmark::State& state) {
  const auto& src = frames()[0];
  Planes p;
  // Same size in and out with point sampling, so swscale only changes the layout, as the kernels
  // do.
  SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_YUV422P,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* srcPlanes[1] = {src.data()};
  const int srcPitch[1] = {2 * kWidth};
  for (auto _ : state) {
    sws_scale(ctx, srcPlanes, srcPitch, 0, kHeight, p.ptr, p.pitch);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
}
BENCHMARK(yuyvToPlanarOneThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(yuyvToPlanarAsUsed)->Unit(benchmark::kMicrosecond);
BENCHMARK(yuyvToPlanarSwscale)->Unit(benchmark::kMicrosecond);

}  // namespace

// A main of its own so the scratch directory is removed after every benchmark has run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload makes a failed removal end quietly instead of throwing.
  std::filesystem::remove_all(scratch(), ec);
  return 0;
}
