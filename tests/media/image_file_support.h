// Helpers of the image-file tests: buffers laid out by the pixel-format
// table, a scratch folder, and an independent decoder (ImageMagick) that
// reports a file's type, size, depth and pixels.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "ktDeviceManager.h"
#include "frame/null_pointer_cases.h"

namespace kt_test {

// An image buffer whose memory the test owns, laid out as the table lays
// out the format.
struct TestBuffer {
  std::vector<uint8_t> data;
  std::vector<ChannelData> channels;
  ImageBuffer buffer{};

  TestBuffer(int32_t format, int32_t width, int32_t height) {
    kt::PixelFormatLayout layout{};
    const kt::LayoutStatus status = kt::computePixelFormatLayout(format, width, height, layout);
    EXPECT_EQ(status, kt::LayoutStatus::ok) << kt::pixelFormatName(format);
    data.assign(static_cast<size_t>(layout.dataSize), 0);
    channels.resize(static_cast<size_t>(layout.channelCount));
    for (int i = 0; i < layout.channelCount; ++i) {
      ChannelData& c = channels[static_cast<size_t>(i)];
      c = ChannelData{};
      c.iChannelOffset = layout.channels[i].offset;
      c.iLinePitch = layout.channels[i].linePitch;
      c.iPixelPitch = layout.channels[i].pixelPitch;
      std::snprintf(c.szChannelDesc, sizeof(c.szChannelDesc), "%s", layout.channels[i].desc);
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
  TestBuffer(const TestBuffer&) = delete;
  TestBuffer& operator=(const TestBuffer&) = delete;
};

// A folder of its own for each test, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kt_image_files_XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  // The names of everything in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a shell command and returns what it writes to its standard output.
inline std::string commandOutput(const std::string& command, int* exitStatus = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  const int status = ::pclose(pipe);
  if (exitStatus != nullptr) *exitStatus = status;
  return output;
}

// What ImageMagick reads from an image file.
struct DecodedImage {
  bool ok = false;
  std::string type;      // "PNG", "TIFF", "BMP", "JPEG" (BMP may read "BMP3")
  int width = 0;
  int height = 0;
  int depth = 0;         // bits per channel
  std::string channels;  // "gray", "srgb", ...
  // Red, green and blue of every pixel, line by line from the top, at
  // `depth` bits (grey files repeat their value three times).
  std::vector<uint32_t> rgb;
};

inline DecodedImage decodeImage(const std::string& fileName) {
  DecodedImage image;
  // One run: the description on the first line, then every pixel as 16-bit
  // red, green and blue, most significant byte first.
  const std::string output =
      commandOutput("convert " + shellQuoted(fileName + "[0]") +
                    " -format '%m %w %h %z %[channels]\\n' -write info:- -depth 16 -endian MSB rgb:- 2>/dev/null");
  const size_t lineEnd = output.find('\n');
  if (lineEnd == std::string::npos) return image;
  char type[32] = {0};
  char channels[32] = {0};
  if (std::sscanf(output.substr(0, lineEnd).c_str(), "%31s %d %d %d %31s", type, &image.width, &image.height,
                  &image.depth, channels) != 5) {
    return image;
  }
  image.type = type;
  image.channels = channels;
  const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3;
  if (output.size() - lineEnd - 1 != count * 2) return image;
  const auto* p = reinterpret_cast<const uint8_t*>(output.data()) + lineEnd + 1;
  image.rgb.resize(count);
  for (size_t i = 0; i < count; ++i, p += 2) {
    const uint32_t value = static_cast<uint32_t>(p[0]) << 8 | p[1];
    // 8-bit values come scaled to 16 bits (times 257).
    image.rgb[i] = image.depth > 8 ? value : value / 257;
  }
  image.ok = true;
  return image;
}

// Random bytes from a fixed seed.
inline void fillRandom(std::vector<uint8_t>& bytes, uint32_t seed) {
  std::mt19937 generator(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator() >> 24);
}

#define EXPECT_DMR_OK(expression)                                                   \
  do {                                                                              \
    const int ktResult_ = (expression);                                             \
    int ktCode_ = 0;                                                                \
    EXPECT_EQ(ktResult_, DMR_NO_ERROR)                                              \
        << #expression << ": " << ::kt_test::lastErrorMessage(&ktCode_);            \
  } while (false)

}  // namespace kt_test
