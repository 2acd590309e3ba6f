// The AVX2 variant: 96 bytes of three-channel pixels or 128 bytes of
// four-channel pixels a step. PSHUFB works within 128-bit lanes, so the
// three-channel split loads the first 48 bytes into the low lanes and the
// next 48 into the high lanes, and each lane splits its own half with the
// SSSE3 masks. Compiled with -mavx2 and called only when the processor and
// the operating system support AVX2.
#include <immintrin.h>

#include "media/pixel_layout_shuffle_masks.h"
#include "media/pixel_layout_variants.h"

namespace kt::pixel_layout {
namespace {

inline __m256i loadLanes(const uint8_t* low, const uint8_t* high) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i mask(const ShuffleMask& m) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes)));
}
inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

struct C3Lanes {
  __m256i m[3][3];
  explicit C3Lanes(const C3Masks& masks) {
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 3; ++r) m[k][r] = mask(masks.m[k][r]);
  }
};

// Splits 96 source bytes into 32 bytes of each of the three planes.
inline void splitBlockC3(const uint8_t* src, uint8_t* d0, uint8_t* d1, uint8_t* d2, const C3Lanes& m) {
  const __m256i a = loadLanes(src, src + 48);
  const __m256i b = loadLanes(src + 16, src + 64);
  const __m256i c = loadLanes(src + 32, src + 80);
  store(d0, _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m.m[0][0]), _mm256_shuffle_epi8(b, m.m[0][1])),
                            _mm256_shuffle_epi8(c, m.m[0][2])));
  store(d1, _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m.m[1][0]), _mm256_shuffle_epi8(b, m.m[1][1])),
                            _mm256_shuffle_epi8(c, m.m[1][2])));
  store(d2, _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m.m[2][0]), _mm256_shuffle_epi8(b, m.m[2][1])),
                            _mm256_shuffle_epi8(c, m.m[2][2])));
}

void splitRow_8u_C3(const uint8_t* src, uint8_t* const* dst, size_t count) {
  const C3Lanes m(kC3Masks8);
  size_t x = 0;
  for (; x + 32 <= count; x += 32) splitBlockC3(src + 3 * x, dst[0] + x, dst[1] + x, dst[2] + x, m);
  if (x < count) {
    uint8_t* const rest[3] = {dst[0] + x, dst[1] + x, dst[2] + x};
    splitRowPortable_8u_C3(src + 3 * x, rest, count - x);
  }
}

void splitRow_16u_C3(const uint8_t* src, uint8_t* const* dst, size_t count) {
  const C3Lanes m(kC3Masks16);
  size_t x = 0;
  for (; x + 16 <= count; x += 16)
    splitBlockC3(src + 6 * x, dst[0] + 2 * x, dst[1] + 2 * x, dst[2] + 2 * x, m);
  if (x < count) {
    uint8_t* const rest[3] = {dst[0] + 2 * x, dst[1] + 2 * x, dst[2] + 2 * x};
    splitRowPortable_16u_C3(src + 6 * x, rest, count - x);
  }
}

// 32 pixels: as the SSSE3 transpose within each lane; the lanes then hold
// pixels 0-3, 8-11, 16-19, 24-27 (low) and 4-7, 12-15, 20-23, 28-31 (high),
// which one cross-lane permutation puts in order.
void splitRow_8u_C4(const uint8_t* src, uint8_t* const* dst, size_t count) {
  const __m256i group = mask(kC4GroupMask);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const uint8_t* s = src + 4 * x;
    const __m256i r0 = _mm256_shuffle_epi8(load(s), group);
    const __m256i r1 = _mm256_shuffle_epi8(load(s + 32), group);
    const __m256i r2 = _mm256_shuffle_epi8(load(s + 64), group);
    const __m256i r3 = _mm256_shuffle_epi8(load(s + 96), group);
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1);
    const __m256i t1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i t3 = _mm256_unpackhi_epi32(r2, r3);
    store(dst[0] + x, _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t0, t2), order));
    store(dst[1] + x, _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t0, t2), order));
    store(dst[2] + x, _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t1, t3), order));
    store(dst[3] + x, _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t1, t3), order));
  }
  if (x < count) {
    uint8_t* const rest[4] = {dst[0] + x, dst[1] + x, dst[2] + x, dst[3] + x};
    splitRowPortable_8u_C4(src + 4 * x, rest, count - x);
  }
}

}  // namespace

const RowFunctions kAvx2Rows{"AVX2", splitRow_8u_C3, splitRow_8u_C4, splitRow_16u_C3};

}  // namespace kt::pixel_layout
