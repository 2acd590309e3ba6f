// Splitting interleaved pixels into planes: the fast path of the image
// builder for packed colour images.
//
// Three kernels: three 8-bit channels, four 8-bit channels and three 16-bit
// channels. Plane k receives channel k of every pixel, unchanged:
//   plane[k][y * dstStep + x * s] = src[y * srcStep + (x * n + k) * s]
// with n channels of s bytes. Line steps are in bytes and may be larger than
// a line (or negative); pointers may have any alignment, 16-bit samples
// included. Each call returns 0, kNullPointer (-8) when the source, the
// plane array or any plane pointer is null, or kBadSize (-6) when the width
// or the height is below 1; nothing is written on failure.
//
// Each kernel has a variant per processor level. The level is determined
// once, when the library is loaded, from the processor's features; every
// call goes through that choice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt::pixel_layout {

struct RegionSize {
  int32_t width;
  int32_t height;
};

inline constexpr int kOk = 0;
inline constexpr int kBadSize = -6;
inline constexpr int kNullPointer = -8;

int split_8u_C3(const uint8_t* src, ptrdiff_t srcStep, uint8_t* const dst[3], ptrdiff_t dstStep,
                RegionSize size) noexcept;
int split_8u_C4(const uint8_t* src, ptrdiff_t srcStep, uint8_t* const dst[4], ptrdiff_t dstStep,
                RegionSize size) noexcept;
int split_16u_C3(const uint16_t* src, ptrdiff_t srcStep, uint16_t* const dst[3], ptrdiff_t dstStep,
                 RegionSize size) noexcept;

// Processor levels, indices into each kernel's table of variants.
inline constexpr int kLevelCount = 6;
enum Level : int { generic = 0, sse2 = 1, ssse3 = 2, sse42 = 3, avx2 = 4, avx512 = 5 };

// The level in use; determined on first need when the load-time query has
// not run yet. Safe to call from any thread.
int processorLevel() noexcept;
// Queries the processor again (without logging) and returns the level it
// supports; the level in use stays as it is.
int detectProcessorLevel() noexcept;
// "generic", "SSE2", "SSSE3", "SSE4.2", "AVX2" or "AVX-512".
const char* levelName(int level) noexcept;
// The name of the variant that serves `level` ("portable", "SSSE3", ...).
const char* variantName(int level) noexcept;

// For tests and benchmarks: makes every call use the variants of `level`,
// which must not exceed detectProcessorLevel(); returns the level in use
// before, or -1 (nothing changed) for a level the processor cannot run.
int forceProcessorLevel(int level) noexcept;

}  // namespace kt::pixel_layout
