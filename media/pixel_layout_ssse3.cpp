// The SSSE3 variant: 48 bytes of three-channel pixels or 64 bytes of
// four-channel pixels a step, split with PSHUFB. Compiled with -mssse3 and
// called only when the processor has SSSE3.
#include <tmmintrin.h>

#include "media/pixel_layout_shuffle_masks.h"
#include "media/pixel_layout_variants.h"

namespace kt::pixel_layout {
namespace {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i mask(const ShuffleMask& m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Splits 48 source bytes into 16 bytes of each of the three planes.
inline void splitBlockC3(const uint8_t* src, uint8_t* d0, uint8_t* d1, uint8_t* d2, const C3Masks& m) {
  const __m128i a = load(src);
  const __m128i b = load(src + 16);
  const __m128i c = load(src + 32);
  uint8_t* const out[3] = {d0, d1, d2};
  for (int k = 0; k < 3; ++k) {
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask(m.m[k][0])), _mm_shuffle_epi8(b, mask(m.m[k][1]))),
                                   _mm_shuffle_epi8(c, mask(m.m[k][2])));
    store(out[k], v);
  }
}

void splitRow_8u_C3(const uint8_t* src, uint8_t* const* dst, size_t count) {
  size_t x = 0;
  for (; x + 16 <= count; x += 16) splitBlockC3(src + 3 * x, dst[0] + x, dst[1] + x, dst[2] + x, kC3Masks8);
  if (x < count) {
    uint8_t* const rest[3] = {dst[0] + x, dst[1] + x, dst[2] + x};
    splitRowPortable_8u_C3(src + 3 * x, rest, count - x);
  }
}

void splitRow_16u_C3(const uint8_t* src, uint8_t* const* dst, size_t count) {
  size_t x = 0;
  for (; x + 8 <= count; x += 8)
    splitBlockC3(src + 6 * x, dst[0] + 2 * x, dst[1] + 2 * x, dst[2] + 2 * x, kC3Masks16);
  if (x < count) {
    uint8_t* const rest[3] = {dst[0] + 2 * x, dst[1] + 2 * x, dst[2] + 2 * x};
    splitRowPortable_16u_C3(src + 6 * x, rest, count - x);
  }
}

// 16 pixels: each vector is regrouped by channel, then the 4-byte groups are
// transposed so that vector k holds channel k of all 16 pixels.
void splitRow_8u_C4(const uint8_t* src, uint8_t* const* dst, size_t count) {
  const __m128i group = mask(kC4GroupMask);
  size_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const uint8_t* s = src + 4 * x;
    const __m128i r0 = _mm_shuffle_epi8(load(s), group);
    const __m128i r1 = _mm_shuffle_epi8(load(s + 16), group);
    const __m128i r2 = _mm_shuffle_epi8(load(s + 32), group);
    const __m128i r3 = _mm_shuffle_epi8(load(s + 48), group);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    store(dst[0] + x, _mm_unpacklo_epi64(t0, t2));
    store(dst[1] + x, _mm_unpackhi_epi64(t0, t2));
    store(dst[2] + x, _mm_unpacklo_epi64(t1, t3));
    store(dst[3] + x, _mm_unpackhi_epi64(t1, t3));
  }
  if (x < count) {
    uint8_t* const rest[4] = {dst[0] + x, dst[1] + x, dst[2] + x, dst[3] + x};
    splitRowPortable_8u_C4(src + 4 * x, rest, count - x);
  }
}

}  // namespace

const RowFunctions kSsse3Rows{"SSSE3", splitRow_8u_C3, splitRow_8u_C4, splitRow_16u_C3};

}  // namespace kt::pixel_layout
