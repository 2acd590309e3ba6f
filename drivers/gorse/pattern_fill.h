// The test patterns of the simulated camera and the fill that writes them.
//
// A pattern is prepared once for a pixel format and an image size: every
// line of every image is a slice of a short template line, so filling an
// image is one copy per line and plane, with no per-pixel work and no
// allocation. The patterns are described in drivers/gorse/README.md.
#pragma once

#include <cstdint>
#include <vector>

#include "acquisition/pixel_formats.h"

namespace gorse {

enum TestPattern : int32_t {
  tpRamp = 0,        // a diagonal ramp that moves with the frame number
  tpColourBars = 1,  // eight vertical bars: white, yellow, cyan, green, magenta, red, blue, black
  tpMovingBars = 2   // the bars, moving left by four pixels a frame
};

// The sample value of an 8-bit level at the given bit depth: the level's
// bits repeated from the top down (8 -> as is, 10 -> (v << 2) | (v >> 6),
// 16 -> (v << 8) | v, 32 -> v repeated in all four bytes).
uint32_t expandLevel(uint32_t level8, int32_t bits);

// Bar width of the bar patterns for an image width: an eighth of the width
// rounded down to a multiple of four, at least four.
int32_t barWidth(int32_t width);

class PatternFill {
 public:
  // Prepares the templates. `layout` is the format's layout for the size.
  void prepare(int32_t format, int32_t width, int32_t height, int32_t pattern, const kt::PixelFormatLayout& layout);
  bool prepared(int32_t format, int32_t width, int32_t height, int32_t pattern) const {
    return ready_ && format == format_ && width == width_ && height == height_ && pattern == pattern_;
  }
  // Writes the image of frame `frame`; lines from `firstMissingLine` on are
  // left zero (the data missing from an incomplete frame).
  void fill(uint8_t* data, uint64_t frame, int32_t offsetX, int32_t offsetY, int32_t firstMissingLine) const;
  // The mean of the first component's samples over one line of the
  // template (the picture's mean for the bars, close to it for the ramp).
  double average() const { return average_; }

 private:
  struct Plane {
    int64_t offset = 0;      // of the plane's first line in the data
    int32_t linePitch = 0;   // bytes from line to line
    int32_t lineBytes = 0;   // bytes copied per line
    int32_t shiftNum = 1;    // a shift of s pixels moves the template by s * num / den bytes
    int32_t shiftDen = 1;
    std::vector<uint8_t> line;  // the template; empty for a plane of zeros
  };

  uint32_t shiftOf(int32_t y, uint64_t frame, int32_t offsetX, int32_t offsetY) const;

  bool ready_ = false;
  int32_t format_ = 0, width_ = 0, height_ = 0, pattern_ = 0;
  double average_ = 0.0;
  uint32_t period_ = 0;  // of the template in pixels; 0 for a still pattern
  std::vector<Plane> planes_;
};

}  // namespace gorse
