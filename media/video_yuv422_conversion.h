// Conversion of packed YUV 4:2:2 (bytes Y0 U Y1 V for each pair of pixels)
// into the three planes of YUV 4:2:2 planar that the video encoders take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt {

// One line of `width` pixels: Y gets every even byte, U and V the odd bytes
// in turn. For an odd width the last pixel brings a U sample and no V.
void convertYuyvLine(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v) noexcept;

// `height` lines; line n of the source starts at src + n * srcPitch, line n
// of plane p at planes[p] + n * planePitches[p]. Lines are converted in
// parallel where the build has OpenMP.
void convertYuyvToYuv422Planar(const uint8_t* src, ptrdiff_t srcPitch, int width, int height,
                               uint8_t* const planes[3], const int planePitches[3]) noexcept;

}  // namespace kt
