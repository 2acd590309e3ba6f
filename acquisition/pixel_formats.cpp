/*
 * Holds one row per pixel format with its name, shape, channel count, byte sizes, bit depth and
 * per-channel names and pixel pitches, and answers look-ups by format value with a linear search.
 * computePixelFormatLayout first refuses bad sizes, the two non-allocatable formats and widths the
 * packed formats cannot hold. It then works out the data size, channel offsets and line pitches
 * from the row's shape in 64 bits. The caller's layout is written only when the data size fits an
 * int32.
 */
#include "acquisition/pixel_formats.h"

#include <limits>

namespace kt {
namespace {

// How the data size and the channel records of a format follow from W and H.
enum class Shape {
  none,          // ibpfAuto, ibpfRaw, and the gap at 19
  interleaved,   // every channel at offset 0 with one line pitch, pitches per channel
  planar,        // channel i at i*W*H, line W, pixel pitch 1
  yuv422Planar,  // Y full plane, U and V half planes
  mono12Packed,  // 1.5 bytes per pixel
  yuv411Packed   // 4 pixels in 6 bytes
};

// One table entry. desc and pixelPitch hold one value per channel; entries past channelCount are
// left null and 0.
struct FormatRow {
  int32_t value;
  const char* name;
  Shape shape;
  int32_t channelCount;
  int32_t bytesPerPixel;
  // Data bytes per pixel in the size formula (the planar RGBx format holds
  // four planes although it reports three bytes per pixel).
  int32_t dataBytesPerPixel;
  int32_t bitDepth;
  const char* desc[kMaxPixelFormatChannels];
  int32_t pixelPitch[kMaxPixelFormatChannels];
};

// Rows are found by value, not by index, so their order here does not matter. Rows with
// dataBytesPerPixel 0 have packed shapes, whose sizes come from a fixed 3W/2 line instead.
constexpr FormatRow kFormats[] = {
    {ibpfAuto, "ibpfAuto", Shape::none, 0, 0, 0, 0, {}, {}},
    {ibpfRaw, "ibpfRaw", Shape::none, 0, 0, 0, 0, {}, {}},
    {ibpfMono8, "ibpfMono8", Shape::interleaved, 1, 1, 1, 8, {"Mono8"}, {1}},
    {ibpfMono16, "ibpfMono16", Shape::interleaved, 1, 2, 2, 16, {"Mono16"}, {2}},
    {ibpfRGBx888Packed, "ibpfRGBx888Packed", Shape::interleaved, 3, 4, 4, 8, {"R", "G", "B"}, {4, 4, 4}},
    {ibpfYUV422Packed, "ibpfYUV422Packed", Shape::interleaved, 3, 2, 2, 8, {"Y", "U", "V"}, {2, 4, 4}},
    {ibpfRGBx888Planar, "ibpfRGBx888Planar", Shape::planar, 3, 3, 4, 8, {"R", "G", "B"}, {1, 1, 1}},
    {ibpfMono10, "ibpfMono10", Shape::interleaved, 1, 2, 2, 10, {"Mono10"}, {2}},
    {ibpfMono12, "ibpfMono12", Shape::interleaved, 1, 2, 2, 12, {"Mono12"}, {2}},
    {ibpfMono14, "ibpfMono14", Shape::interleaved, 1, 2, 2, 14, {"Mono14"}, {2}},
    {ibpfRGB888Packed, "ibpfRGB888Packed", Shape::interleaved, 3, 3, 3, 8, {"R", "G", "B"}, {3, 3, 3}},
    {ibpfYUV444Planar, "ibpfYUV444Planar", Shape::planar, 3, 3, 3, 8, {"Y", "U", "V"}, {1, 1, 1}},
    {ibpfMono32, "ibpfMono32", Shape::interleaved, 1, 4, 4, 32, {"Mono32"}, {4}},
    {ibpfYUV422Planar, "ibpfYUV422Planar", Shape::yuv422Planar, 3, 2, 2, 8, {"Y", "U", "V"}, {1, 1, 1}},
    {ibpfRGB101010Packed, "ibpfRGB101010Packed", Shape::interleaved, 3, 6, 6, 10, {"R", "G", "B"}, {6, 6, 6}},
    {ibpfRGB121212Packed, "ibpfRGB121212Packed", Shape::interleaved, 3, 6, 6, 12, {"R", "G", "B"}, {6, 6, 6}},
    {ibpfRGB141414Packed, "ibpfRGB141414Packed", Shape::interleaved, 3, 6, 6, 14, {"R", "G", "B"}, {6, 6, 6}},
    {ibpfRGB161616Packed, "ibpfRGB161616Packed", Shape::interleaved, 3, 6, 6, 16, {"R", "G", "B"}, {6, 6, 6}},
    {ibpfYUV422_UYVYPacked, "ibpfYUV422_UYVYPacked", Shape::interleaved, 3, 2, 2, 8, {"U", "Y", "V"}, {4, 2, 4}},
    {ibpfMono12Packed_V2, "ibpfMono12Packed_V2", Shape::mono12Packed, 1, 2, 0, 12, {"Mono12Packed_V2"}, {2}},
    {ibpfYUV422_10Packed, "ibpfYUV422_10Packed", Shape::interleaved, 3, 4, 4, 10, {"Y", "U", "V"}, {4, 8, 8}},
    {ibpfYUV422_UYVY_10Packed, "ibpfYUV422_UYVY_10Packed", Shape::interleaved, 3, 4, 4, 10, {"U", "Y", "V"}, {8, 4, 8}},
    {ibpfBGR888Packed, "ibpfBGR888Packed", Shape::interleaved, 3, 3, 3, 8, {"B", "G", "R"}, {3, 3, 3}},
    {ibpfBGR101010Packed_V2, "ibpfBGR101010Packed_V2", Shape::interleaved, 3, 4, 4, 10, {"B", "G", "R"}, {4, 4, 4}},
    {ibpfYUV444_UYVPacked, "ibpfYUV444_UYVPacked", Shape::interleaved, 3, 3, 3, 8, {"U", "Y", "V"}, {3, 3, 3}},
    {ibpfYUV444_UYV_10Packed, "ibpfYUV444_UYV_10Packed", Shape::interleaved, 3, 6, 6, 10, {"U", "Y", "V"}, {6, 6, 6}},
    {ibpfYUV444Packed, "ibpfYUV444Packed", Shape::interleaved, 3, 3, 3, 8, {"Y", "U", "V"}, {3, 3, 3}},
    {ibpfYUV444_10Packed, "ibpfYUV444_10Packed", Shape::interleaved, 3, 6, 6, 10, {"Y", "U", "V"}, {6, 6, 6}},
    {ibpfMono12Packed_V1, "ibpfMono12Packed_V1", Shape::mono12Packed, 1, 2, 0, 12, {"Mono12Packed_V1"}, {2}},
    {ibpfYUV411_UYYVYY_Packed, "ibpfYUV411_UYYVYY_Packed", Shape::yuv411Packed, 3, 2, 0, 8, {"U", "Y", "V"}, {4, 2, 4}},
    {ibpfRGB888Planar, "ibpfRGB888Planar", Shape::planar, 3, 3, 3, 8, {"R", "G", "B"}, {1, 1, 1}},
};

// Linear search over the table. The first row with the value wins, and nullptr comes back when
// none matches.
const FormatRow* findRow(int32_t format) noexcept {
  for (const FormatRow& row : kFormats) {
    if (row.value == format) return &row;
  }
  return nullptr;
}

// Only the upper bound is checked, because every size that reaches here is a product of
// non-negative factors with width and height at least 1.
bool fitsInt32(int64_t value) { return value <= std::numeric_limits<int32_t>::max(); }

}  // namespace

const char* pixelFormatName(int32_t format) noexcept {
  const FormatRow* row = findRow(format);
  // The table's names are string literals, so the returned pointer stays valid after the call.
  return row != nullptr ? row->name : "";
}

bool isKnownPixelFormat(int32_t format) noexcept { return findRow(format) != nullptr; }

int32_t pixelFormatChannelBitDepth(int32_t format) noexcept {
  const FormatRow* row = findRow(format);
  return row != nullptr ? row->bitDepth : 0;
}

LayoutStatus computePixelFormatLayout(int32_t format, int32_t width, int32_t height,
                                      PixelFormatLayout& layout) noexcept {
  // The size is checked first, so a width of 0 gives badSize even for ibpfAuto.
  if (width < 1 || height < 1) return LayoutStatus::badSize;
  if (format == ibpfAuto) return LayoutStatus::autoFormat;
  if (format == ibpfRaw) return LayoutStatus::rawFormat;
  // 3W/2 below truncates for odd widths: W=641 would give 961 bytes for a line that needs 961.5.
  // Odd widths are refused for that reason.
  if ((format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2) && width % 2 != 0) {
    return LayoutStatus::mono12PackedOddWidth;
  }
  // Four pixels take six bytes, so 3W/2 is exact only for multiples of four: W=640 gives 960 bytes
  // per line.
  if (format == ibpfYUV411_UYYVYY_Packed && width % 4 != 0) return LayoutStatus::yuv411WidthNotMultipleOf4;
  const FormatRow* row = findRow(format);
  if (row == nullptr || row->shape == Shape::none) return LayoutStatus::unknownFormat;

  // The values are widened before any multiplication so that W*H and the products below cannot
  // wrap; 65536*65536 already exceeds int32.
  const int64_t w = width;
  const int64_t h = height;
  const int64_t plane = w * h;
  int64_t dataSize = 0;
  int64_t linePitch = 0;
  int64_t offsets[kMaxPixelFormatChannels] = {0, 0, 0};
  int64_t linePitches[kMaxPixelFormatChannels] = {0, 0, 0};
  switch (row->shape) {
    case Shape::interleaved:
      // Example: ibpfRGBx888Packed at 100x10 gives a line pitch of 400 and 4000 data bytes. Every
      // channel starts at 0, and the pixel pitches come from the row.
      linePitch = row->dataBytesPerPixel * w;
      dataSize = linePitch * h;
      for (int32_t c = 0; c < row->channelCount; ++c) linePitches[c] = linePitch;
      break;
    case Shape::planar:
      // Example: ibpfRGBx888Planar at 100x10 has a plane of 1000 and a data size of 4*1000 = 4000.
      // Its channels sit at 0, 1000 and 2000 with line pitch 100; the fourth plane is counted in
      // the size but has no channel record.
      dataSize = row->dataBytesPerPixel * plane;
      for (int32_t c = 0; c < row->channelCount; ++c) {
        offsets[c] = c * plane;
        linePitches[c] = w;
      }
      break;
    case Shape::yuv422Planar:
      // Example: 640x480 gives a plane of 307200 and a data size of 614400. U starts at 307200 and
      // V at 460800, with line pitches 640, 320 and 320.
      dataSize = 2 * plane;
      offsets[1] = plane;
      offsets[2] = (3 * plane) / 2;
      linePitches[0] = w;
      linePitches[1] = linePitches[2] = w / 2;
      break;
    case Shape::mono12Packed:
    case Shape::yuv411Packed:
      // Both packings hold 1.5 bytes per pixel: 640x2 gives 960 bytes a line and 1920 in all.
      linePitch = (3 * w) / 2;
      dataSize = linePitch * h;
      for (int32_t c = 0; c < row->channelCount; ++c) linePitches[c] = linePitch;
      break;
    case Shape::none:
      return LayoutStatus::unknownFormat;
  }
  // Offsets and line pitches never exceed dataSize, so once dataSize fits an int32 the casts below
  // cannot overflow.
  if (!fitsInt32(dataSize)) return LayoutStatus::tooLarge;

  layout.channelCount = row->channelCount;
  layout.bytesPerPixel = row->bytesPerPixel;
  layout.dataSize = static_cast<int32_t>(dataSize);
  // Channels past channelCount are set to zero with an empty description, so the caller never sees
  // values left over from an earlier layout.
  for (int32_t c = 0; c < kMaxPixelFormatChannels; ++c) {
    const bool present = c < row->channelCount;
    layout.channels[c] = ChannelLayout{present ? static_cast<int32_t>(offsets[c]) : 0,
                                       present ? static_cast<int32_t>(linePitches[c]) : 0,
                                       present ? row->pixelPitch[c] : 0, present ? row->desc[c] : ""};
  }
  return LayoutStatus::ok;
}

}  // namespace kt
