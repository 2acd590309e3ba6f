#include "media/pixel_layout.h"

#include <atomic>
#include <cstring>

#include "media/pixel_layout_variants.h"

namespace kt::pixel_layout {

// ---------------------------------------------------------------------------
// Portable rows. Samples are moved with memcpy so that 16-bit samples at odd
// addresses are read and written without assuming alignment.

void splitRowPortable_8u_C3(const uint8_t* src, uint8_t* const* dst, size_t count) {
  uint8_t* d0 = dst[0];
  uint8_t* d1 = dst[1];
  uint8_t* d2 = dst[2];
  for (size_t x = 0; x < count; ++x, src += 3) {
    d0[x] = src[0];
    d1[x] = src[1];
    d2[x] = src[2];
  }
}

void splitRowPortable_8u_C4(const uint8_t* src, uint8_t* const* dst, size_t count) {
  uint8_t* d0 = dst[0];
  uint8_t* d1 = dst[1];
  uint8_t* d2 = dst[2];
  uint8_t* d3 = dst[3];
  for (size_t x = 0; x < count; ++x, src += 4) {
    d0[x] = src[0];
    d1[x] = src[1];
    d2[x] = src[2];
    d3[x] = src[3];
  }
}

void splitRowPortable_16u_C3(const uint8_t* src, uint8_t* const* dst, size_t count) {
  uint8_t* d0 = dst[0];
  uint8_t* d1 = dst[1];
  uint8_t* d2 = dst[2];
  for (size_t x = 0; x < count; ++x, src += 6) {
    uint16_t v[3];
    std::memcpy(v, src, sizeof v);
    std::memcpy(d0 + 2 * x, &v[0], 2);
    std::memcpy(d1 + 2 * x, &v[1], 2);
    std::memcpy(d2 + 2 * x, &v[2], 2);
  }
}

const RowFunctions kPortableRows{"portable", splitRowPortable_8u_C3, splitRowPortable_8u_C4,
                                 splitRowPortable_16u_C3};

namespace {

// ---------------------------------------------------------------------------
// Dispatch.

#if defined(__x86_64__) || defined(__i386__)
// AVX-512 processors run the AVX2 rows: a variant with 64-byte two-table
// permutations measured 10-25 % slower than them on cached 640 x 480 images
// (bench/pixel_layout_bench.cpp, BM_SplitVariant), and larger images are
// bound by memory, not by instructions.
const RowFunctions* const kVariants[kLevelCount] = {&kPortableRows, &kPortableRows, &kSsse3Rows,
                                                    &kSsse3Rows,    &kAvx2Rows,     &kAvx2Rows};
#else
const RowFunctions* const kVariants[kLevelCount] = {&kPortableRows, &kPortableRows, &kPortableRows,
                                                    &kPortableRows, &kPortableRows, &kPortableRows};
#endif

const char* const kLevelNames[kLevelCount] = {"generic", "SSE2", "SSSE3", "SSE4.2", "AVX2", "AVX-512"};

// -1 until the level is known. Threads that find it unknown all compute the
// same answer, so the race is harmless and the store needs no lock.
std::atomic<int> currentLevel{-1};

int queryLevel() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // The checks for AVX and above include the operating system's support of
  // the wider registers (XSAVE state), which the compiler's run-time checks
  // read from XCR0.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2"))
    return avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx")) return avx2;
  if (__builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("sse4.1") &&
      __builtin_cpu_supports("ssse3"))
    return sse42;
  if (__builtin_cpu_supports("ssse3")) return ssse3;
  if (__builtin_cpu_supports("sse2")) return sse2;
#endif
  return generic;
}

const RowFunctions& rows() noexcept {
  int level = currentLevel.load(std::memory_order_acquire);
  if (level < 0) {
    level = queryLevel();
    currentLevel.store(level, std::memory_order_release);
  }
  return *kVariants[level];
}

// The query at load. It writes no text: the logger may not exist yet while
// libraries are being initialised; the image builder logs the level when it
// loads its image library.
struct LoadTimeQuery {
  LoadTimeQuery() noexcept {
    int expected = -1;
    currentLevel.compare_exchange_strong(expected, queryLevel());
  }
};
const LoadTimeQuery loadTimeQuery;

bool stepsContiguous(ptrdiff_t srcStep, ptrdiff_t dstStep, int64_t width, int64_t channels,
                     int64_t sampleBytes) noexcept {
  return dstStep == width * sampleBytes && srcStep == channels * width * sampleBytes;
}

template <size_t Planes, typename T>
int split(const T* src, ptrdiff_t srcStep, T* const dst[Planes], ptrdiff_t dstStep, RegionSize size,
          SplitRow row) noexcept {
  if (src == nullptr || dst == nullptr) return kNullPointer;
  for (size_t k = 0; k < Planes; ++k)
    if (dst[k] == nullptr) return kNullPointer;
  if (size.width < 1 || size.height < 1) return kBadSize;

  const auto* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d[Planes];
  for (size_t k = 0; k < Planes; ++k) d[k] = reinterpret_cast<uint8_t*>(dst[k]);
  if (stepsContiguous(srcStep, dstStep, size.width, Planes, sizeof(T))) {
    row(s, d, static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
    return kOk;
  }
  for (int32_t y = 0; y < size.height; ++y) {
    row(s, d, static_cast<size_t>(size.width));
    s += srcStep;
    for (size_t k = 0; k < Planes; ++k) d[k] += dstStep;
  }
  return kOk;
}

}  // namespace

int processorLevel() noexcept {
  rows();
  return currentLevel.load(std::memory_order_acquire);
}

int detectProcessorLevel() noexcept { return queryLevel(); }

const char* levelName(int level) noexcept {
  return level >= 0 && level < kLevelCount ? kLevelNames[level] : "";
}

const char* variantName(int level) noexcept {
  return level >= 0 && level < kLevelCount ? kVariants[level]->name : "";
}

int forceProcessorLevel(int level) noexcept {
  if (level < 0 || level >= kLevelCount || level > queryLevel()) return -1;
  const int before = processorLevel();
  currentLevel.store(level, std::memory_order_release);
  return before;
}

int split_8u_C3(const uint8_t* src, ptrdiff_t srcStep, uint8_t* const dst[3], ptrdiff_t dstStep,
                RegionSize size) noexcept {
  return split<3>(src, srcStep, dst, dstStep, size, rows().c3_8u);
}

int split_8u_C4(const uint8_t* src, ptrdiff_t srcStep, uint8_t* const dst[4], ptrdiff_t dstStep,
                RegionSize size) noexcept {
  return split<4>(src, srcStep, dst, dstStep, size, rows().c4_8u);
}

int split_16u_C3(const uint16_t* src, ptrdiff_t srcStep, uint16_t* const dst[3], ptrdiff_t dstStep,
                 RegionSize size) noexcept {
  return split<3>(src, srcStep, dst, dstStep, size, rows().c3_16u);
}

}  // namespace kt::pixel_layout
