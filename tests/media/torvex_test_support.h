// Image buffers of every pixel format filled with known bytes, the band
// values a build must produce from them, and reading a built buffer back
// through libpx_base as an application does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "ktDeviceManager.h"
#include "px_base.h"

namespace torvex_test {

// A source image: the descriptor, its channel records and its bytes.
struct SourceImage {
  std::vector<uint8_t> bytes;
  std::vector<ChannelData> channels;
  ImageBuffer buffer{};

  SourceImage() = default;
  SourceImage(const SourceImage&) = delete;
  SourceImage& operator=(const SourceImage&) = delete;
};

// The bytes a source of this format and size holds. Widths that the
// allocation table refuses (odd Mono12Packed, 4:1:1 not a multiple of 4) are
// laid out as one stream of pixels.
inline int64_t streamBytes(int32_t format, int32_t w, int32_t h) {
  const int64_t n = int64_t{w} * h;
  if (format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2) return ((n - 1) * 3) / 2 + 2;
  if (format == ibpfYUV411_UYYVYY_Packed) return 6 * ((n + 3) / 4);
  return -1;
}

// Makes a source of the format and size whose byte i holds (i * 37 + seed)
// mod 251, so that neighbouring samples and planes all differ.
inline std::unique_ptr<SourceImage> makeSource(int32_t format, int32_t w, int32_t h, int seed = 11) {
  auto img = std::make_unique<SourceImage>();
  kt::PixelFormatLayout layout{};
  int64_t size = 0;
  if (kt::computePixelFormatLayout(format, w, h, layout) == kt::LayoutStatus::ok) {
    size = layout.dataSize;
  } else {
    // Channel records of a permitted width, the size of the stream.
    EXPECT_EQ(kt::computePixelFormatLayout(format, 4, 1, layout), kt::LayoutStatus::ok);
    size = streamBytes(format, w, h);
  }
  img->bytes.resize(static_cast<size_t>(size));
  for (size_t i = 0; i < img->bytes.size(); ++i) img->bytes[i] = static_cast<uint8_t>((i * 37 + seed) % 251);
  img->channels.resize(static_cast<size_t>(layout.channelCount));
  for (int k = 0; k < layout.channelCount; ++k) {
    ChannelData& c = img->channels[static_cast<size_t>(k)];
    std::memset(&c, 0, sizeof c);
    c.iChannelOffset = layout.channels[k].offset;
    c.iLinePitch = layout.channels[k].linePitch;
    c.iPixelPitch = layout.channels[k].pixelPitch;
    std::strncpy(c.szChannelDesc, layout.channels[k].desc, sizeof c.szChannelDesc - 1);
  }
  ImageBuffer& b = img->buffer;
  b.iBytesPerPixel = layout.bytesPerPixel;
  b.iWidth = w;
  b.iHeight = h;
  b.iPixelFormat = format;
  b.iDataSize = static_cast<int32_t>(size);
  b.vpData = img->bytes.data();
  b.iChannelCount = layout.channelCount;
  b.pChannelData = img->channels.data();
  return img;
}

inline uint32_t u16At(const std::vector<uint8_t>& d, size_t byte) {
  uint16_t v;
  std::memcpy(&v, d.data() + byte, 2);
  return v;
}

// The value band `band` must hold at (x, y) after building a source of the
// format from `d` (the source bytes before the build), from the definitions
// of the formats.
inline uint32_t expectedSample(int32_t format, const std::vector<uint8_t>& d, const std::vector<ChannelData>& ch,
                               int32_t w, int band, int32_t x, int32_t y) {
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
  switch (format) {
    case ibpfMono8:
      return d[i];
    case ibpfMono16:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
      return u16At(d, 2 * i);
    case ibpfMono32: {
      uint32_t v;
      std::memcpy(&v, d.data() + 4 * i, 4);
      return v;
    }
    case ibpfRGBx888Packed:
      return d[4 * i + static_cast<size_t>(2 - band)];
    case ibpfRGB888Packed:
      return d[3 * i + static_cast<size_t>(2 - band)];
    case ibpfBGR888Packed:
    case ibpfYUV444Packed:
      return d[3 * i + static_cast<size_t>(band)];
    case ibpfYUV444_UYVPacked: {
      static const size_t kFrom[3] = {1, 0, 2};
      return d[3 * i + kFrom[band]];
    }
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
      return u16At(d, 6 * i + 2 * static_cast<size_t>(2 - band));
    case ibpfYUV444_UYV_10Packed: {
      static const size_t kFrom[3] = {1, 0, 2};
      return u16At(d, 6 * i + 2 * kFrom[band]);
    }
    case ibpfYUV444_10Packed:
      return u16At(d, 6 * i + 2 * static_cast<size_t>(band));
    case ibpfBGR101010Packed_V2: {
      uint32_t v;
      std::memcpy(&v, d.data() + 4 * i, 4);
      return (v >> (10 * band)) & 0x3FF;
    }
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
    case ibpfYUV444Planar:
      return d[static_cast<size_t>(ch[static_cast<size_t>(band)].iChannelOffset) + i];
    case ibpfYUV422Planar: {
      if (band == 0) return d[i];
      const int32_t half = w / 2;
      const int32_t cx = x / 2 < half ? x / 2 : half - 1;
      if (cx < 0) return 128;
      const ChannelData& c = ch[static_cast<size_t>(band)];
      return d[static_cast<size_t>(c.iChannelOffset) + static_cast<size_t>(y) * static_cast<size_t>(c.iLinePitch) +
               static_cast<size_t>(cx)];
    }
    case ibpfYUV422Packed:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed: {
      const bool uyvy = format == ibpfYUV422_UYVYPacked || format == ibpfYUV422_UYVY_10Packed;
      const bool wide = format == ibpfYUV422_10Packed || format == ibpfYUV422_UYVY_10Packed;
      const auto sample = [&](size_t s) { return wide ? u16At(d, 2 * s) : uint32_t{d[s]}; };
      const size_t line = static_cast<size_t>(y) * static_cast<size_t>(w) * 2;
      const int32_t pairX = x & ~1;
      const size_t group = line + static_cast<size_t>(pairX) * 2;
      const bool lonePixel = pairX + 1 >= w;  // last pixel of an odd line
      if (band == 0) return sample(group + (x & 1 ? (uyvy ? 3 : 2) : (uyvy ? 1 : 0)));
      if (band == 1) return sample(group + (uyvy ? 0 : 1));
      if (!lonePixel) return sample(group + (uyvy ? 2 : 3));
      if (pairX == 0) return wide ? 512 : 128;
      return sample(group - 4 + (uyvy ? 2 : 3));
    }
    case ibpfYUV411_UYYVYY_Packed: {
      static const size_t kY[4] = {1, 2, 4, 5};
      const size_t g = 6 * (i / 4);
      return band == 0 ? d[g + kY[i % 4]] : band == 1 ? d[g] : d[g + 3];
    }
    case ibpfMono12Packed_V1: {
      const size_t o = i + i / 2;
      return (i & 1) == 0 ? ((d[o + 1] & 0x0Fu) << 8) | d[o] : (uint32_t{d[o + 1]} << 4) | (d[o] >> 4);
    }
    case ibpfMono12Packed_V2: {
      const size_t o = (3 * i) / 2;
      return (i & 1) == 0 ? (uint32_t{d[o]} << 4) | (d[o + 1] & 0x0Fu) : (uint32_t{d[o + 1]} << 4) | (d[o] >> 4);
    }
    default:
      ADD_FAILURE() << "no expectation for format " << format;
      return 0;
  }
}

// A band of a built buffer as read through libpx_base.
inline std::vector<uint32_t> readBand(int handle, int band, int32_t w, int32_t h) {
  int dataType = 0;
  EXPECT_NE(IPL_BufInquire(handle, IPL_DATATYPE, &dataType), 0);
  int pitch = 0;
  void* p = nullptr;
  std::vector<uint32_t> values;
  if (!IPL_GetPtrEx(handle, IPL_ACCESS_READ, 0, 0, band, 0, 0, w, h, &pitch, &p)) {
    ADD_FAILURE() << "IPL_GetPtrEx failed with " << IPL_GetErrorCode();
    return values;
  }
  const size_t sample = dataType == IPL_DT_UINT8 ? 1 : dataType == IPL_DT_UINT16 ? 2 : 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* s = static_cast<const uint8_t*>(p) + (static_cast<size_t>(y) * pitch + x) * sample;
      uint32_t v = 0;
      if (sample == 1) v = *s;
      if (sample == 2) v = u16At(std::vector<uint8_t>(s, s + 2), 0);
      if (sample == 4) std::memcpy(&v, s, 4);
      values.push_back(v);
    }
  EXPECT_NE(IPL_ReleasePtrEx(handle, IPL_ACCESS_READ, 0, 0, band, 0, 0, w, h, p), 0);
  return values;
}

inline int inquire(int handle, int code) {
  int value = -12345;
  EXPECT_NE(IPL_BufInquire(handle, code, &value), 0) << "inquiry " << code;
  return value;
}

}  // namespace torvex_test
