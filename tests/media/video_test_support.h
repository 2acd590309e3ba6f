// Helpers of the video-stream tests: image buffers made from the pixel-format
// table, a scratch folder, and the FFmpeg command-line tools that read back
// what the streams wrote, independently of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "ktDeviceManager.h"

namespace kt_test {

// Prints the last error when a call fails.
#define EXPECT_VIDEO_OK(expr)                                                  \
  do {                                                                         \
    const int kt_result_ = (expr);                                             \
    EXPECT_EQ(kt_result_, DMR_NO_ERROR) << #expr << ": " << videoLastError(); \
  } while (0)

inline std::string videoLastError(int* code = nullptr) {
  int c = 0;
  size_t size = 0;
  if (DMR_GetLastError(&c, nullptr, &size) != DMR_NO_ERROR) return "<unreadable>";
  std::string text(size, '\0');
  if (DMR_GetLastError(&c, &text[0], &size) != DMR_NO_ERROR) return "<unreadable>";
  text.resize(size > 0 ? size - 1 : 0);
  if (code != nullptr) *code = c;
  return text;
}

// A folder of its own for one test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kt_video_XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An image buffer whose pixel data and channel records the test owns,
// laid out by the library's own pixel-format table.
struct TestImage {
  std::vector<uint8_t> data;
  std::vector<ChannelData> channels;
  ImageBuffer buffer{};

  TestImage(int32_t format, int width, int height) {
    kt::PixelFormatLayout layout{};
    if (kt::computePixelFormatLayout(format, width, height, layout) != kt::LayoutStatus::ok) {
      ADD_FAILURE() << "no layout for format " << format;
      return;
    }
    data.assign(static_cast<size_t>(layout.dataSize), 0);
    channels.resize(static_cast<size_t>(layout.channelCount));
    for (int c = 0; c < layout.channelCount; ++c) {
      channels[c].iChannelOffset = layout.channels[c].offset;
      channels[c].iLinePitch = layout.channels[c].linePitch;
      channels[c].iPixelPitch = layout.channels[c].pixelPitch;
      std::snprintf(channels[c].szChannelDesc, sizeof channels[c].szChannelDesc, "%s", layout.channels[c].desc);
    }
    buffer.iBytesPerPixel = layout.bytesPerPixel;
    buffer.iHeight = height;
    buffer.iWidth = width;
    buffer.iPixelFormat = format;
    buffer.iDataSize = layout.dataSize;
    buffer.vpData = data.data();
    buffer.iChannelCount = layout.channelCount;
    buffer.pChannelData = channels.data();
  }
};

// The sample values of test frame `n`: smooth ramps that move with n, so
// that lossy coding keeps them close and frames differ from each other.
inline uint8_t patternY(int x, int y, int n) { return static_cast<uint8_t>(16 + ((x + 2 * y + 6 * n) % 200)); }
inline uint8_t patternU(int x, int y, int n) { return static_cast<uint8_t>(64 + ((x + y + 4 * n) % 128)); }
inline uint8_t patternV(int x, int y, int n) { return static_cast<uint8_t>(192 - ((2 * x + y + 4 * n) % 128)); }

// Packed YUV 4:2:2: Y0 U Y1 V for each pair of pixels (U and V of the pair
// are those of its even pixel).
inline void fillYuyv(TestImage& image, int n) {
  const int w = image.buffer.iWidth;
  for (int y = 0; y < image.buffer.iHeight; ++y) {
    uint8_t* line = image.data.data() + static_cast<size_t>(y) * image.channels[0].iLinePitch;
    for (int x = 0; x < w; ++x) {
      line[2 * x] = patternY(x, y, n);
      line[2 * x + 1] = (x % 2 == 0) ? patternU(x, y, n) : patternV(x - 1, y, n);
    }
  }
}

// Planar YUV 4:2:2: a Y plane, then U and V of half the width.
inline void fillYuv422Planar(TestImage& image, int n) {
  const int w = image.buffer.iWidth;
  for (int y = 0; y < image.buffer.iHeight; ++y) {
    for (int x = 0; x < w; ++x) {
      image.data[image.channels[0].iChannelOffset + y * image.channels[0].iLinePitch + x] = patternY(x, y, n);
      if (x % 2 == 0) {
        image.data[image.channels[1].iChannelOffset + y * image.channels[1].iLinePitch + x / 2] = patternU(x, y, n);
        image.data[image.channels[2].iChannelOffset + y * image.channels[2].iLinePitch + x / 2] = patternV(x, y, n);
      }
    }
  }
}

// Runs a command and returns what it wrote on standard output.
inline std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One "key=value" entry of ffprobe's output for the first video stream.
inline std::string probeStream(const std::string& file, const std::string& key) {
  const std::string out = runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" +
                                     key + " -of default=noprint_wrappers=1:nokey=1 " + quoted(file) +
                                     " 2>/dev/null");
  std::string value = out.substr(0, out.find('\n'));
  return value;
}

// The presentation times (seconds) of the decoded frames, in display order.
// For a raw MPEG-2 stream, which stores no times, these are the times the
// decoder derives from the frame rate.
inline std::vector<double> probeFrameTimes(const std::string& file) {
  const std::string out = runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of compact " +
      quoted(file) + " 2>/dev/null");
  static const std::string kKey = "best_effort_timestamp_time=";
  std::vector<double> times;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find(kKey);
    if (line.rfind("frame|", 0) != 0 || at == std::string::npos) continue;
    if (line.compare(at + kKey.size(), 3, "N/A") == 0) continue;
    times.push_back(std::strtod(line.c_str() + at + kKey.size(), nullptr));
  }
  return times;
}

// Every frame decoded by the ffmpeg program to planar YUV 4:2:2, each once
// (no frames repeated to fill a constant frame rate).
inline std::vector<uint8_t> decodeToYuv422p(const std::string& file) {
  const std::string out =
      runCommand("ffmpeg -v error -i " + quoted(file) + " -fps_mode passthrough -f rawvideo -pix_fmt yuv422p - 2>/dev/null");
  return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace kt_test
