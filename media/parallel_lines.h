// Fork-join loops over the lines of an image: large images are cut into one
// block of lines per worker thread of the parallel runtime, small ones run
// on the calling thread.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace kt {

// Below this many pixels starting the worker threads costs more than it saves.
inline constexpr int64_t kParallelPixels = 1 << 18;

// Calls block(firstLine, endLine) for disjoint blocks that cover the lines
// 0 to height - 1. `block` must not throw.
template <typename Block>
void forLineBlocks(int32_t width, int32_t height, Block&& block) {
#if defined(_OPENMP)
  const int64_t pixels = int64_t{width} * height;
  const int threads = omp_get_max_threads();
  if (pixels >= kParallelPixels && height > 1 && threads > 1) {
    const int blocks = std::min(threads, height);
#pragma omp parallel for schedule(static)
    for (int b = 0; b < blocks; ++b)
      block(static_cast<int32_t>(int64_t{height} * b / blocks), static_cast<int32_t>(int64_t{height} * (b + 1) / blocks));
    return;
  }
#else
  (void)width;
#endif
  block(0, height);
}

}  // namespace kt
