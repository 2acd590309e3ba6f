#include "media/video_yuv422_conversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kt {

void convertYuyvLine(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v) noexcept {
  int x = 0;
#if defined(__SSE2__)
  // Sixteen pixels a step: the even bytes are Y; the odd bytes alternate U
  // and V and are split once more the same way.
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
    const __m128i luma = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes));
    const __m128i chroma = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i cb = _mm_packus_epi16(_mm_and_si128(chroma, lowBytes), _mm_setzero_si128());
    const __m128i cr = _mm_packus_epi16(_mm_srli_epi16(chroma, 8), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), luma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), cb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), cr);
  }
#endif
  for (; x + 2 <= width; x += 2) {
    y[x] = src[2 * x];
    u[x / 2] = src[2 * x + 1];
    y[x + 1] = src[2 * x + 2];
    v[x / 2] = src[2 * x + 3];
  }
  if (x < width) {
    y[x] = src[2 * x];
    u[x / 2] = src[2 * x + 1];
  }
}

void convertYuyvToYuv422Planar(const uint8_t* src, ptrdiff_t srcPitch, int width, int height,
                               uint8_t* const planes[3], const int planePitches[3]) noexcept {
// Not under ThreadSanitizer: it does not see the OpenMP runtime's own
// synchronisation and would report the planes as raced.
#if defined(_OPENMP) && !defined(__SANITIZE_THREAD__)
#pragma omp parallel for schedule(static)
#endif
  for (int line = 0; line < height; ++line) {
    convertYuyvLine(src + line * srcPitch, width, planes[0] + static_cast<ptrdiff_t>(line) * planePitches[0],
                    planes[1] + static_cast<ptrdiff_t>(line) * planePitches[1],
                    planes[2] + static_cast<ptrdiff_t>(line) * planePitches[2]);
  }
}

}  // namespace kt
