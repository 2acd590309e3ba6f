// Byte-shuffle masks for splitting interleaved samples with PSHUFB, built at
// compile time. A 16-byte output vector of plane k collects the bytes of
// channel k from three consecutive 16-byte source vectors (48 bytes: 16
// pixels of three 8-bit channels, or 8 pixels of three 16-bit channels).
// Mask [k][r] picks from source vector r the bytes that belong to the output
// and sets the others to 0x80, which PSHUFB turns into zero, so the three
// shuffled vectors are combined with OR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt::pixel_layout {

struct alignas(16) ShuffleMask {
  uint8_t bytes[16];
};

struct C3Masks {
  ShuffleMask m[3][3];  // [plane][source vector]
};

constexpr C3Masks makeC3Masks(size_t sampleBytes) {
  C3Masks masks{};
  for (size_t k = 0; k < 3; ++k)
    for (size_t r = 0; r < 3; ++r)
      for (size_t j = 0; j < 16; ++j) {
        const size_t sample = j / sampleBytes;
        const size_t byteInSample = j % sampleBytes;
        const size_t from = (sample * 3 + k) * sampleBytes + byteInSample;
        masks.m[k][r].bytes[j] = from / 16 == r ? static_cast<uint8_t>(from % 16) : uint8_t{0x80};
      }
  return masks;
}

// Within each 16-byte vector of four 4-byte pixels: the four bytes of
// channel 0 first, then those of channel 1, 2 and 3.
constexpr ShuffleMask makeC4GroupMask() {
  ShuffleMask mask{};
  for (size_t j = 0; j < 16; ++j) mask.bytes[j] = static_cast<uint8_t>((j % 4) * 4 + j / 4);
  return mask;
}

inline constexpr C3Masks kC3Masks8 = makeC3Masks(1);
inline constexpr C3Masks kC3Masks16 = makeC3Masks(2);
inline constexpr ShuffleMask kC4GroupMask = makeC4GroupMask();

}  // namespace kt::pixel_layout
