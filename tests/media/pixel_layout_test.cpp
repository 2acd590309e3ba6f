// The pixel-layout kernels: their contract on small cases, and every variant
// this processor can run against the portable one on odd sizes, line steps
// and alignments.
#include "media/pixel_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using kt::pixel_layout::RegionSize;

// Restores the level in use when a test that forces levels ends.
class LevelGuard {
 public:
  LevelGuard() : saved_(kt::pixel_layout::processorLevel()) {}
  ~LevelGuard() { kt::pixel_layout::forceProcessorLevel(saved_); }
  LevelGuard(const LevelGuard&) = delete;
  LevelGuard& operator=(const LevelGuard&) = delete;

 private:
  int saved_;
};

// The levels this processor can run, each forced in turn by the tests.
std::vector<int> runnableLevels() {
  std::vector<int> levels;
  // Every level from 0 up to the detected one counts as runnable. The dispatch test below shows
  // that forcing a level above the detected one is refused, and that level 0 is the portable
  // variant.
  for (int level = 0; level <= kt::pixel_layout::detectProcessorLevel(); ++level) levels.push_back(level);
  return levels;
}

TEST(PixelLayoutContract, TwoPixelsSplitIntoPlanes) {
  LevelGuard guard;
  // Each runnable level is forced and traced in turn, so a failure names the variant that produced
  // it. The guard restores the saved level after the loop, even when an ASSERT returns early.
  for (const int level : runnableLevels()) {
    ASSERT_GE(kt::pixel_layout::forceProcessorLevel(level), 0);
    SCOPED_TRACE(kt::pixel_layout::levelName(level));
    const uint8_t src3[] = {1, 2, 3, 4, 5, 6};
    uint8_t p[4][2] = {};
    uint8_t* const planes[4] = {p[0], p[1], p[2], p[3]};
    // Line steps are in bytes here: 6 is two pixels of three bytes, and 2 is the two one-byte
    // samples of each plane line.
    ASSERT_EQ(kt::pixel_layout::split_8u_C3(src3, 6, planes, 2, RegionSize{2, 1}), 0);
    EXPECT_EQ(std::vector<uint8_t>(p[0], p[0] + 2), (std::vector<uint8_t>{1, 4}));
    EXPECT_EQ(std::vector<uint8_t>(p[1], p[1] + 2), (std::vector<uint8_t>{2, 5}));
    EXPECT_EQ(std::vector<uint8_t>(p[2], p[2] + 2), (std::vector<uint8_t>{3, 6}));

    std::memset(p, 0, sizeof p);
    const uint8_t src4[] = {1, 2, 3, 9, 4, 5, 6, 9};
    // The fourth byte of each pixel (9 here) goes to a plane of its own; it is not dropped.
    ASSERT_EQ(kt::pixel_layout::split_8u_C4(src4, 8, planes, 2, RegionSize{2, 1}), 0);
    EXPECT_EQ(std::vector<uint8_t>(p[0], p[0] + 2), (std::vector<uint8_t>{1, 4}));
    EXPECT_EQ(std::vector<uint8_t>(p[1], p[1] + 2), (std::vector<uint8_t>{2, 5}));
    EXPECT_EQ(std::vector<uint8_t>(p[2], p[2] + 2), (std::vector<uint8_t>{3, 6}));
    EXPECT_EQ(std::vector<uint8_t>(p[3], p[3] + 2), (std::vector<uint8_t>{9, 9}));

    const uint16_t src16[] = {1000, 2000, 65535, 4, 5, 6};
    uint16_t q[3][2] = {};
    uint16_t* const planes16[3] = {q[0], q[1], q[2]};
    // For 16-bit samples the steps are still counted in bytes: 12 is two pixels times three
    // samples times two bytes, and 4 is two samples per plane line. 65535 checks that the top of
    // the range passes through unchanged.
    ASSERT_EQ(kt::pixel_layout::split_16u_C3(src16, 12, planes16, 4, RegionSize{2, 1}), 0);
    EXPECT_EQ(std::vector<uint16_t>(q[0], q[0] + 2), (std::vector<uint16_t>{1000, 4}));
    EXPECT_EQ(std::vector<uint16_t>(q[1], q[1] + 2), (std::vector<uint16_t>{2000, 5}));
    EXPECT_EQ(std::vector<uint16_t>(q[2], q[2] + 2), (std::vector<uint16_t>{65535, 6}));
  }
}

TEST(PixelLayoutContract, OnePixelCopiesExactlyOneSamplePerPlane) {
  const uint8_t src[4] = {7, 8, 9, 10};
  uint8_t p[4][3];
  // Each plane row is three bytes of 0xEE, and the plane pointer points at the middle one. A write
  // one sample before or after the region would therefore change a guard byte.
  std::memset(p, 0xEE, sizeof p);
  uint8_t* const planes[4] = {p[0] + 1, p[1] + 1, p[2] + 1, p[3] + 1};
  ASSERT_EQ(kt::pixel_layout::split_8u_C4(src, 4, planes, 1, RegionSize{1, 1}), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p[k][0], 0xEE);
    EXPECT_EQ(p[k][1], src[k]);
    EXPECT_EQ(p[k][2], 0xEE);
  }
}

// Validation in order: pointers (-8) before sizes (-6); nothing written.
TEST(PixelLayoutContract, RefusalsWriteNothing) {
  const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t p[4][4];
  std::memset(p, 0xEE, sizeof p);
  struct Case {
    const char* what;
    bool nullSource, nullArray;
    int nullPlane;  // -1: none
    RegionSize size;
    int expected;
  };
  // Each case breaks a single rule. The last combines a null plane with height 0, which pins the
  // order in which the checks are made.
  const Case cases[] = {
      {"null third plane", false, false, 2, {2, 1}, kt::pixel_layout::kNullPointer},
      {"null first plane", false, false, 0, {2, 1}, kt::pixel_layout::kNullPointer},
      {"null source", true, false, -1, {2, 1}, kt::pixel_layout::kNullPointer},
      {"null plane array", false, true, -1, {2, 1}, kt::pixel_layout::kNullPointer},
      {"height 0", false, false, -1, {2, 0}, kt::pixel_layout::kBadSize},
      {"width 0", false, false, -1, {0, 1}, kt::pixel_layout::kBadSize},
      {"negative width", false, false, -1, {-3, 1}, kt::pixel_layout::kBadSize},
      {"null plane and height 0: the pointer first", false, false, 1, {2, 0}, kt::pixel_layout::kNullPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plane array is rebuilt for each case because earlier cases set entries to null.
    uint8_t* planes[4] = {p[0], p[1], p[2], p[3]};
    if (c.nullPlane >= 0) planes[c.nullPlane] = nullptr;
    const uint8_t* s = c.nullSource ? nullptr : src;
    uint8_t* const* array = c.nullArray ? nullptr : planes;
    EXPECT_EQ(kt::pixel_layout::split_8u_C3(s, 6, array, 2, c.size), c.expected);
    EXPECT_EQ(kt::pixel_layout::split_8u_C4(s, 8, array, 2, c.size), c.expected);
    // The 16-bit kernel reuses the first three guard rows as its planes. With width 2 and step 4,
    // any write it made would touch them, so the guard check below covers this kernel too.
    uint16_t* planes16[3] = {reinterpret_cast<uint16_t*>(p[0]), reinterpret_cast<uint16_t*>(p[1]),
                             reinterpret_cast<uint16_t*>(p[2])};
    // There are only three 16-bit planes, so the bound keeps a null-plane index of 3 from running
    // past the array.
    if (c.nullPlane >= 0 && c.nullPlane < 3) planes16[c.nullPlane] = nullptr;
    EXPECT_EQ(kt::pixel_layout::split_16u_C3(c.nullSource ? nullptr : reinterpret_cast<const uint16_t*>(src), 12,
                                             c.nullArray ? nullptr : planes16, 4, c.size),
              c.expected);
    // After all three kernels have run, every guard byte must still be 0xEE.
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i) ASSERT_EQ(p[k][i], 0xEE) << k << "," << i;
  }
}

// One kernel run on an image placed at a byte offset, with line steps, in
// buffers that surround the region with guard bytes.
struct Layout {
  int width, height;
  size_t srcOffset, dstOffset;
  ptrdiff_t srcStep, dstStep;
  bool contiguous;
};

template <int Planes, int SampleBytes>
std::vector<std::vector<uint8_t>> runKernel(const Layout& l, const std::vector<uint8_t>& source) {
  // Each plane gets room for the offset, all its lines and 64 spare bytes, filled with 0xA5. For
  // example, dstOffset 3, dstStep 7 and height 2 give 3 + 14 + 64 = 81 bytes. The expected planes
  // are built the same way, so the whole-vector comparison also catches stray writes.
  const size_t planeBytes = l.dstOffset + static_cast<size_t>(l.dstStep) * l.height + 64;
  std::vector<std::vector<uint8_t>> planes(Planes, std::vector<uint8_t>(planeBytes, 0xA5));
  const uint8_t* src = source.data() + l.srcOffset;
  int status = 0;
  if (SampleBytes == 1) {
    // Unused entries stay null, so a three-plane run passes dst[3] as null.
    uint8_t* dst[4] = {};
    for (int k = 0; k < Planes; ++k) dst[k] = planes[k].data() + l.dstOffset;
    status = Planes == 3 ? kt::pixel_layout::split_8u_C3(src, l.srcStep, dst, l.dstStep, {l.width, l.height})
                         : kt::pixel_layout::split_8u_C4(src, l.srcStep, dst, l.dstStep, {l.width, l.height});
  } else {
    // Deliberately misaligned 16-bit pointers: the kernels must not assume
    // alignment.
    uint16_t* dst[3] = {};
    for (int k = 0; k < 3; ++k) dst[k] = reinterpret_cast<uint16_t*>(planes[k].data() + l.dstOffset);
    status = kt::pixel_layout::split_16u_C3(reinterpret_cast<const uint16_t*>(src), l.srcStep, dst, l.dstStep,
                                            {l.width, l.height});
  }
  EXPECT_EQ(status, 0);
  return planes;
}

template <int Planes, int SampleBytes>
void compareVariants(const char* name) {
  SCOPED_TRACE(name);
  LevelGuard guard;
  // The seed differs for each instantiation (8u C3 gets 1234 + 30 + 1 = 1265), so each kernel sees
  // its own layouts, and they repeat from run to run.
  std::mt19937 random(1234 + Planes * 10 + SampleBytes);
  const int pixelBytes = Planes * SampleBytes;
  for (int width = 1; width <= 67; ++width) {
    for (int height = 1; height <= 5; ++height) {
      Layout l{};
      l.width = width;
      l.height = height;
      // About one layout in four is contiguous, with steps exactly one line of samples. The others
      // pad each line by 0 to 39 bytes, and the offsets of 0 to 15 bytes leave the start
      // unaligned.
      l.contiguous = random() % 4 == 0;
      l.srcOffset = random() % 16;
      l.dstOffset = random() % 16;
      l.srcStep = l.contiguous ? pixelBytes * width : pixelBytes * width + static_cast<ptrdiff_t>(random() % 40);
      l.dstStep = l.contiguous ? SampleBytes * width : SampleBytes * width + static_cast<ptrdiff_t>(random() % 40);
      std::vector<uint8_t> source(l.srcOffset + static_cast<size_t>(l.srcStep) * height + 64);
      for (uint8_t& b : source) b = static_cast<uint8_t>(random());

      // The expected planes, straight from the definition.
      std::vector<std::vector<uint8_t>> expected(
          Planes, std::vector<uint8_t>(l.dstOffset + static_cast<size_t>(l.dstStep) * height + 64, 0xA5));
      // Sample x of plane k is taken from bytes (x*Planes + k)*SampleBytes onward in its source
      // line. For example, with three 16-bit planes, x = 1 and k = 2 read bytes 10 and 11.
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int k = 0; k < Planes; ++k)
            for (int b = 0; b < SampleBytes; ++b)
              expected[k][l.dstOffset + y * l.dstStep + x * SampleBytes + b] =
                  source[l.srcOffset + y * l.srcStep + (x * Planes + k) * SampleBytes + b];

      // Every runnable level must produce planes that match the definition byte for byte, guard
      // bytes included.
      for (const int level : runnableLevels()) {
        ASSERT_GE(kt::pixel_layout::forceProcessorLevel(level), 0);
        const auto planes = runKernel<Planes, SampleBytes>(l, source);
        for (int k = 0; k < Planes; ++k)
          ASSERT_EQ(planes[k], expected[k]) << kt::pixel_layout::levelName(level) << " width " << width << " height "
                                            << height << " plane " << k << (l.contiguous ? " contiguous" : "");
      }
    }
  }
}

TEST(PixelLayoutVariants, ThreeChannels8BitMatchTheDefinition) { compareVariants<3, 1>("8u C3"); }
TEST(PixelLayoutVariants, FourChannels8BitMatchTheDefinition) { compareVariants<4, 1>("8u C4"); }
TEST(PixelLayoutVariants, ThreeChannels16BitMatchTheDefinition) { compareVariants<3, 2>("16u C3"); }

// A long contiguous region crosses many vector blocks in one run.
TEST(PixelLayoutVariants, ContiguousRegionLargerThanALine) {
  LevelGuard guard;
  // At 301 by 7, with steps of exactly 3*w and w, the region is one unbroken run of 2107 pixels.
  const int w = 301, h = 7;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3);
  // The pattern i*31 + 7, kept modulo 256, makes neighbouring bytes differ, so a sample taken from
  // the wrong channel or position fails the check.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + 7);
  for (const int level : runnableLevels()) {
    ASSERT_GE(kt::pixel_layout::forceProcessorLevel(level), 0);
    std::vector<uint8_t> p0(static_cast<size_t>(w) * h), p1(p0.size()), p2(p0.size());
    uint8_t* const dst[3] = {p0.data(), p1.data(), p2.data()};
    ASSERT_EQ(kt::pixel_layout::split_8u_C3(src.data(), 3 * w, dst, w, {w, h}), 0);
    for (size_t i = 0; i < p0.size(); ++i) {
      // Because the region is contiguous, plane byte i comes from source bytes 3i, 3i+1 and 3i+2.
      ASSERT_EQ(p0[i], src[3 * i]) << kt::pixel_layout::levelName(level) << " " << i;
      ASSERT_EQ(p1[i], src[3 * i + 1]);
      ASSERT_EQ(p2[i], src[3 * i + 2]);
    }
  }
}

// Bottom-up images have a negative line step.
TEST(PixelLayoutVariants, NegativeSourceStep) {
  const int w = 40, h = 3;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> p[4];
  uint8_t* dst[4];
  for (int k = 0; k < 4; ++k) {
    p[k].assign(static_cast<size_t>(w) * h, 0);
    dst[k] = p[k].data();
  }
  // The source pointer starts at the last line and the step is -4*w = -160 bytes, so destination
  // line y reads source line h-1-y. This test runs at whatever level is already in use.
  const uint8_t* lastLine = src.data() + static_cast<size_t>(h - 1) * w * 4;
  ASSERT_EQ(kt::pixel_layout::split_8u_C4(lastLine, -4 * w, dst, w, {w, h}), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(p[k][y * w + x], src[(h - 1 - y) * w * 4 + x * 4 + k]);
}

TEST(PixelLayoutDispatch, LevelIsChosenOnceAndForcingIsBounded) {
  LevelGuard guard;
  // The detected level must be a valid index for levelName and variantName.
  const int detected = kt::pixel_layout::detectProcessorLevel();
  ASSERT_GE(detected, 0);
  ASSERT_LT(detected, kt::pixel_layout::kLevelCount);
  EXPECT_STRNE(kt::pixel_layout::levelName(detected), "");
  EXPECT_STRNE(kt::pixel_layout::variantName(detected), "");
  EXPECT_STREQ(kt::pixel_layout::variantName(0), "portable");
  // Levels outside the range 0 to kLevelCount-1 answer -1.
  EXPECT_EQ(kt::pixel_layout::forceProcessorLevel(-1), -1);
  EXPECT_EQ(kt::pixel_layout::forceProcessorLevel(kt::pixel_layout::kLevelCount), -1);
  if (detected + 1 < kt::pixel_layout::kLevelCount) {
    EXPECT_EQ(kt::pixel_layout::forceProcessorLevel(detected + 1), -1) << "above what the processor runs";
  }
  // Forcing level 0 succeeds, and processorLevel then reports it. The guard puts the saved level
  // back when the test ends.
  ASSERT_GE(kt::pixel_layout::forceProcessorLevel(0), 0);
  EXPECT_EQ(kt::pixel_layout::processorLevel(), 0);
}

}  // namespace
