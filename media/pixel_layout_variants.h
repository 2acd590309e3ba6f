// The row functions behind the kernels of pixel_layout.h, one set per
// instruction-set variant. Each splits `count` pixels of one contiguous run;
// the caller has checked every argument.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt::pixel_layout {

using SplitRow = void (*)(const uint8_t* src, uint8_t* const* dst, size_t count);

struct RowFunctions {
  const char* name;
  SplitRow c3_8u;
  SplitRow c4_8u;
  SplitRow c3_16u;  // src and dst are byte addresses of 16-bit samples
};

extern const RowFunctions kPortableRows;
#if defined(__x86_64__) || defined(__i386__)
extern const RowFunctions kSsse3Rows;
extern const RowFunctions kAvx2Rows;
#endif

// The portable row functions, also used by the vector variants for the
// pixels after their last whole block.
void splitRowPortable_8u_C3(const uint8_t* src, uint8_t* const* dst, size_t count);
void splitRowPortable_8u_C4(const uint8_t* src, uint8_t* const* dst, size_t count);
void splitRowPortable_16u_C3(const uint8_t* src, uint8_t* const* dst, size_t count);

}  // namespace kt::pixel_layout
