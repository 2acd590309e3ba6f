// The AVX-512 variant (AVX512BW and AVX512VBMI): a whole 64-byte plane
// vector is gathered from the source vectors with two-table byte and word
// permutations instead of shuffles within 16-byte lanes. Compiled with
// -mavx512bw -mavx512vbmi and called only when the processor and the
// operating system support them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "media/pixel_layout_variants.h"

namespace kt::pixel_layout {
namespace {

struct alignas(64) Index64 {
  uint8_t bytes[64];
};

// Byte j of plane k is source byte n * j + k of a block of 64 pixels of n
// 8-bit channels, or 16-bit unit j of 32 pixels of three 16-bit channels.
// Indices are taken modulo `tableUnits` (the two source vectors of a
// two-table permutation); which table pair serves an output is decided by
// the caller's mask.
struct Indices {
  Index64 idx[4];
};

constexpr Indices makeByteIndices(size_t channels, size_t tableUnits) {
  Indices out{};
  for (size_t k = 0; k < channels; ++k)
    for (size_t j = 0; j < 64; ++j) out.idx[k].bytes[j] = static_cast<uint8_t>((channels * j + k) % tableUnits);
  return out;
}

constexpr Indices makeWordIndices(size_t tableUnits) {
  Indices out{};
  for (size_t k = 0; k < 3; ++k)
    for (size_t j = 0; j < 32; ++j) {
      const uint16_t v = static_cast<uint16_t>((3 * j + k) % tableUnits);
      out.idx[k].bytes[2 * j] = static_cast<uint8_t>(v & 0xFF);
      out.idx[k].bytes[2 * j + 1] = static_cast<uint8_t>(v >> 8);
    }
  return out;
}

constexpr Indices kC3Bytes = makeByteIndices(3, 128);
constexpr Indices kC4Bytes = makeByteIndices(4, 128);
constexpr Indices kC3Words = makeWordIndices(64);

// Outputs whose source lies in the third vector (byte 128 on for bytes,
// unit 64 on for words).
constexpr uint64_t highMaskBytes(size_t k) {
  uint64_t m = 0;
  for (size_t j = 0; j < 64; ++j)
    if (3 * j + k >= 128) m |= uint64_t{1} << j;
  return m;
}
constexpr uint32_t highMaskWords(size_t k) {
  uint32_t m = 0;
  for (size_t j = 0; j < 32; ++j)
    if (3 * j + k >= 64) m |= uint32_t{1} << j;
  return m;
}

inline __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }
inline __m512i index(const Index64& i) { return _mm512_load_si512(i.bytes); }
inline void store(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

void splitRow_8u_C3(const uint8_t* src, uint8_t* const* dst, size_t count) {
  const __m512i i0 = index(kC3Bytes.idx[0]), i1 = index(kC3Bytes.idx[1]), i2 = index(kC3Bytes.idx[2]);
  const __mmask64 m0 = highMaskBytes(0), m1 = highMaskBytes(1), m2 = highMaskBytes(2);
  size_t x = 0;
  for (; x + 64 <= count; x += 64) {
    const uint8_t* s = src + 3 * x;
    const __m512i a = load(s), b = load(s + 64), c = load(s + 128);
    store(dst[0] + x, _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, i0, b), m0, i0, c));
    store(dst[1] + x, _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, i1, b), m1, i1, c));
    store(dst[2] + x, _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, i2, b), m2, i2, c));
  }
  if (x < count) {
    uint8_t* const rest[3] = {dst[0] + x, dst[1] + x, dst[2] + x};
    splitRowPortable_8u_C3(src + 3 * x, rest, count - x);
  }
}

void splitRow_8u_C4(const uint8_t* src, uint8_t* const* dst, size_t count) {
  // Pixels 0-31 come from the first two vectors, 32-63 from the last two.
  const __mmask64 upper = 0xFFFFFFFF00000000ull;
  size_t x = 0;
  for (; x + 64 <= count; x += 64) {
    const uint8_t* s = src + 4 * x;
    const __m512i a = load(s), b = load(s + 64), c = load(s + 128), d = load(s + 192);
    for (int k = 0; k < 4; ++k) {
      const __m512i i = index(kC4Bytes.idx[k]);
      store(dst[k] + x,
            _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(a, i, b), _mm512_permutex2var_epi8(c, i, d)));
    }
  }
  if (x < count) {
    uint8_t* const rest[4] = {dst[0] + x, dst[1] + x, dst[2] + x, dst[3] + x};
    splitRowPortable_8u_C4(src + 4 * x, rest, count - x);
  }
}

void splitRow_16u_C3(const uint8_t* src, uint8_t* const* dst, size_t count) {
  const __m512i i0 = index(kC3Words.idx[0]), i1 = index(kC3Words.idx[1]), i2 = index(kC3Words.idx[2]);
  const __mmask32 m0 = highMaskWords(0), m1 = highMaskWords(1), m2 = highMaskWords(2);
  size_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const uint8_t* s = src + 6 * x;
    const __m512i a = load(s), b = load(s + 64), c = load(s + 128);
    store(dst[0] + 2 * x, _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(a, i0, b), m0, i0, c));
    store(dst[1] + 2 * x, _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(a, i1, b), m1, i1, c));
    store(dst[2] + 2 * x, _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(a, i2, b), m2, i2, c));
  }
  if (x < count) {
    uint8_t* const rest[3] = {dst[0] + 2 * x, dst[1] + 2 * x, dst[2] + 2 * x};
    splitRowPortable_16u_C3(src + 6 * x, rest, count - x);
  }
}

}  // namespace

const RowFunctions kAvx512Rows{"AVX-512", splitRow_8u_C3, splitRow_8u_C4, splitRow_16u_C3};

}  // namespace kt::pixel_layout
