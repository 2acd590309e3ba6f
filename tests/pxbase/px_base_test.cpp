// libpx_base through its C interface, as an application uses it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "px_base.h"

namespace {

// Frees a buffer at the end of a test, also when an assertion fails.
struct BufferGuard {
  // The handle starts at -1 so the destructor skips a guard whose allocation was refused or never
  // made. The tests expect a refused allocation to write -1 back, so the guard stays inert in that
  // case too.
  int handle = -1;
  ~BufferGuard() {
    if (handle != -1) IPL_BufFree(handle);
  }
};

// One row of the allocation table holds the IPL_BufAlloc arguments in call order, plus the code
// IPL_GetErrorCode should report right after the call.
struct AllocCase {
  const char* what;
  int width, height, bands, z, t, dataType, reserved;
  int expectedError;  // IPL_ERR_NONE: allocation succeeds
};

// The first three rows are valid shapes, and each later row breaks exactly one argument. "too
// large" asks for 2^30 x 2^30 x 3 two-byte samples, about 6.9e18 bytes, and expects an
// out-of-memory error rather than an argument error.
const AllocCase kAllocCases[] = {
    {"8-bit three bands", 5, 3, 3, 1, 1, IPL_DT_UINT8, 1, IPL_ERR_NONE},
    {"16-bit one band", 1, 1, 1, 1, 1, IPL_DT_UINT16, 1, IPL_ERR_NONE},
    {"32-bit one band", 7, 2, 1, 1, 1, IPL_DT_INT32, 1, IPL_ERR_NONE},
    {"width 0", 0, 3, 3, 1, 1, IPL_DT_UINT8, 1, IPL_ERR_INVALID_ARGUMENT},
    {"negative height", 4, -1, 3, 1, 1, IPL_DT_UINT8, 1, IPL_ERR_INVALID_ARGUMENT},
    {"no bands", 4, 4, 0, 1, 1, IPL_DT_UINT8, 1, IPL_ERR_INVALID_ARGUMENT},
    {"depth 2", 4, 4, 1, 2, 1, IPL_DT_UINT8, 1, IPL_ERR_INVALID_ARGUMENT},
    {"two frames", 4, 4, 1, 1, 2, IPL_DT_UINT8, 1, IPL_ERR_INVALID_ARGUMENT},
    {"data type 3", 4, 4, 1, 1, 1, 3, 1, IPL_ERR_INVALID_ARGUMENT},
    {"reserved 0", 4, 4, 1, 1, 1, IPL_DT_UINT8, 0, IPL_ERR_INVALID_ARGUMENT},
    {"too large", 1 << 30, 1 << 30, 3, 1, 1, IPL_DT_UINT16, 1, IPL_ERR_OUT_OF_MEMORY},
};

TEST(PxBaseAlloc, TableOfCases) {
  for (const AllocCase& c : kAllocCases) {
    SCOPED_TRACE(c.what);
    BufferGuard g;
    // Seeding the handle with 12345 shows that a refused allocation overwrites the caller's value
    // with -1 instead of leaving it as it was.
    g.handle = 12345;
    const int ok = IPL_BufAlloc(&g.handle, c.width, c.height, c.bands, c.z, c.t, c.dataType, c.reserved, nullptr);
    // This is checked on success as well, so a successful call must report IPL_ERR_NONE rather
    // than leave an older error in place.
    EXPECT_EQ(IPL_GetErrorCode(), c.expectedError);
    if (c.expectedError != IPL_ERR_NONE) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(g.handle, -1);
      continue;
    }
    ASSERT_NE(ok, 0);
    // Valid handles are expected to be positive, which is why 0 and -1 can serve as "no buffer"
    // elsewhere.
    ASSERT_GT(g.handle, 0);
    // Z and T sizes are expected to be 1 because the table refuses any other depth or frame count.
    // Bayer parity reads -1 on an image that is not Bayer.
    struct {
      int code, value;
    } const inquiries[] = {{IPL_XSIZE, c.width},     {IPL_YSIZE, c.height},       {IPL_ZSIZE, 1},
                           {IPL_TSIZE, 1},           {IPL_NB_BANDS, c.bands},     {IPL_DATATYPE, c.dataType},
                           {IPL_USAGETYPE, IPL_UT_IMAGE}, {IPL_BAYER_PARITY, -1}};
    for (const auto& q : inquiries) {
      // The -99 sentinel shows that a successful inquiry really wrote its output.
      int value = -99;
      EXPECT_NE(IPL_BufInquire(g.handle, q.code, &value), 0) << q.code;
      EXPECT_EQ(value, q.value) << q.code;
    }
  }
}

TEST(PxBaseAlloc, TwoDimensionalBayerAndUsageRules) {
  BufferGuard bayer;
  // The 2D call takes width, height, data type and usage type; depth, frames and band count are
  // not passed.
  ASSERT_NE(IPL_BufAlloc2D(&bayer.handle, 8, 4, IPL_DT_UINT16, IPL_UT_BAYER, nullptr), 0);
  int value = 0;
  ASSERT_NE(IPL_BufInquire(bayer.handle, IPL_USAGETYPE, &value), 0);
  EXPECT_EQ(value, IPL_UT_BAYER);
  // Bits per sample defaults to the full width of the data type, 16 for IPL_DT_UINT16.
  ASSERT_NE(IPL_BufInquire(bayer.handle, IPL_BITS_PER_SAMPLE, &value), 0);
  EXPECT_EQ(value, 16);
  // Parity 2 is accepted, and the refused list below rejects 4 and -1, so the valid parities lie
  // between 0 and 3.
  int parity = 2;
  ASSERT_NE(IPL_BufControl(bayer.handle, IPL_BAYER_PARITY, &parity), 0);
  ASSERT_NE(IPL_BufInquire(bayer.handle, IPL_BAYER_PARITY, &value), 0);
  EXPECT_EQ(value, 2);
  // 12 bits fits a 16-bit sample. The refused list rejects 17 and 0, which bounds the setting to 1
  // through 16 for this type.
  int bits = 12;
  ASSERT_NE(IPL_BufControl(bayer.handle, IPL_BITS_PER_SAMPLE, &bits), 0);
  ASSERT_NE(IPL_BufInquire(bayer.handle, IPL_BITS_PER_SAMPLE, &value), 0);
  EXPECT_EQ(value, 12);

  // Each refused control should return 0 and set the listed code, leaving the earlier settings
  // untouched.
  struct {
    const char* what;
    int code, value, error;
  } const refused[] = {{"parity 4", IPL_BAYER_PARITY, 4, IPL_ERR_OUT_OF_RANGE},
                       {"parity -1", IPL_BAYER_PARITY, -1, IPL_ERR_OUT_OF_RANGE},
                       {"17 bits in 16", IPL_BITS_PER_SAMPLE, 17, IPL_ERR_OUT_OF_RANGE},
                       {"0 bits", IPL_BITS_PER_SAMPLE, 0, IPL_ERR_OUT_OF_RANGE},
                       {"unknown control", 99, 1, IPL_ERR_INVALID_ARGUMENT}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    // The value is copied into a local because IPL_BufControl takes a non-const pointer and the
    // table is const.
    int v = r.value;
    EXPECT_EQ(IPL_BufControl(bayer.handle, r.code, &v), 0);
    EXPECT_EQ(IPL_GetErrorCode(), r.error);
  }
  // The refused values left the earlier ones in place.
  ASSERT_NE(IPL_BufInquire(bayer.handle, IPL_BAYER_PARITY, &value), 0);
  EXPECT_EQ(value, 2);

  BufferGuard plain;
  ASSERT_NE(IPL_BufAlloc2D(&plain.handle, 8, 4, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr), 0);
  // The same parity 2 that the Bayer buffer accepted is reused here, so only the usage type can be
  // the reason for the refusal.
  EXPECT_EQ(IPL_BufControl(plain.handle, IPL_BAYER_PARITY, &parity), 0) << "parity only for Bayer images";
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_ARGUMENT);

  BufferGuard bad;
  // Usage type 7 is neither image nor Bayer. The handle should come back as -1 so the guard frees
  // nothing.
  EXPECT_EQ(IPL_BufAlloc2D(&bad.handle, 8, 4, IPL_DT_UINT8, 7, nullptr), 0) << "usage type 7";
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(bad.handle, -1);
}

// Writes a band through IPL_PutBufDataEx with a wider source line and reads
// it back through the pointer and pitch of IPL_GetPtrEx.
template <typename T>
void putAndReadBack(int dataType) {
  SCOPED_TRACE(dataType);
  // The source rows are 17 samples long and reading starts at offset 2, so each row uses samples 2
  // to 14 and leaves 4 unused.
  const int w = 13, h = 5, bands = 3, srcRow = 17, srcX = 2;
  BufferGuard g;
  ASSERT_NE(IPL_BufAlloc(&g.handle, w, h, bands, 1, 1, dataType, 1, nullptr), 0);
  for (int band = 0; band < bands; ++band) {
    // The source holds srcRow * h = 85 samples, one full source row per image row.
    std::vector<T> src(static_cast<size_t>(srcRow) * h);
    // Adding band * 1000 gives each band different values, so a write landing in the wrong band
    // would fail. For uint8 the values wrap, for example i = 40 in band 0 gives 283, stored as 27.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<T>(i * 7 + band * 1000 + 3);
    // The arguments are z, t, band, x, y, width, height, source start column, source row length,
    // source data and its data type.
    ASSERT_NE(IPL_PutBufDataEx(g.handle, 0, 0, band, 0, 0, w, h, srcX, srcRow, src.data(), dataType), 0);
    int pitch = 0;
    void* p = nullptr;
    // The pitch is counted in samples, not bytes, since it is used below to index a T pointer.
    ASSERT_NE(IPL_GetPtrEx(g.handle, IPL_ACCESS_READ, 0, 0, band, 0, 0, w, h, &pitch, &p), 0);
    ASSERT_GE(pitch, w);
    const T* base = static_cast<const T*>(p);
    // Buffer sample (x, y) sits at base[y*pitch + x], and its source sits at src[y*srcRow + srcX +
    // x]. For example, (0, 1) is compared with src[19].
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(base[static_cast<size_t>(y) * pitch + x], src[static_cast<size_t>(y) * srcRow + srcX + x])
            << "band " << band << " x " << x << " y " << y;
    // The release repeats the exact access mode and region that IPL_GetPtrEx was given.
    EXPECT_NE(IPL_ReleasePtrEx(g.handle, IPL_ACCESS_READ, 0, 0, band, 0, 0, w, h, p), 0);
  }
}

TEST(PxBaseData, PutAndReadBackEveryDataType) {
  putAndReadBack<uint8_t>(IPL_DT_UINT8);
  putAndReadBack<uint16_t>(IPL_DT_UINT16);
  // IPL_DT_INT32 is read through uint32_t, which works because only bit patterns are compared.
  putAndReadBack<uint32_t>(IPL_DT_INT32);
}

TEST(PxBaseData, SubRegionWriteLeavesTheRestAlone) {
  BufferGuard g;
  // The untouched samples are expected to read 0, so fresh library memory starts zeroed.
  ASSERT_NE(IPL_BufAlloc2D(&g.handle, 6, 4, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr), 0);
  const uint8_t src[4] = {1, 2, 3, 4};
  // This writes a 2 x 2 block at (3, 2) from a source whose rows are 2 samples long, so {1, 2}
  // lands on row 2 and {3, 4} lands on row 3.
  ASSERT_NE(IPL_PutBufDataEx(g.handle, 0, 0, 0, 3, 2, 2, 2, 0, 2, src, IPL_DT_UINT8), 0);
  int pitch = 0;
  void* p = nullptr;
  ASSERT_NE(IPL_GetPtrEx(g.handle, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 6, 4, &pitch, &p), 0);
  const uint8_t* b = static_cast<const uint8_t*>(p);
  std::vector<uint8_t> seen;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) seen.push_back(b[y * pitch + x]);
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0,  //
                                         0, 0, 0, 0, 0, 0,  //
                                         0, 0, 0, 1, 2, 0,  //
                                         0, 0, 0, 3, 4, 0};
  EXPECT_EQ(seen, expected);
  // A pointer to (3, 2) for a 2 x 2 region points at the first written sample.
  void* q = nullptr;
  // A second read pointer on the same band is taken while p is still held. Both are released
  // below, the inner region first.
  ASSERT_NE(IPL_GetPtrEx(g.handle, IPL_ACCESS_READ, 0, 0, 0, 3, 2, 2, 2, &pitch, &q), 0);
  EXPECT_EQ(*static_cast<const uint8_t*>(q), 1);
  EXPECT_NE(IPL_ReleasePtrEx(g.handle, IPL_ACCESS_READ, 0, 0, 0, 3, 2, 2, 2, q), 0);
  EXPECT_NE(IPL_ReleasePtrEx(g.handle, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 6, 4, p), 0);
}

TEST(PxBaseData, RegionAndArgumentChecks) {
  BufferGuard g;
  ASSERT_NE(IPL_BufAlloc(&g.handle, 8, 4, 3, 1, 1, IPL_DT_UINT16, 1, nullptr), 0);
  std::vector<uint16_t> src(64);
  // Each case breaks one check. For "past the right edge", x 1 + width 8 reaches 9 > 8. "huge x"
  // makes x + width overflow an int and still expects out-of-range. "source row too short" needs 1
  // + 8 = 9 samples in a row of 8.
  struct {
    const char* what;
    int z, t, band, x, y, w, h, srcX, srcRow, dataType;
    bool nullSource;
    int error;
  } const cases[] = {
      {"band 3 of 3", 0, 0, 3, 0, 0, 8, 4, 0, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"band -1", 0, 0, -1, 0, 0, 8, 4, 0, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"z 1", 1, 0, 0, 0, 0, 8, 4, 0, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"past the right edge", 0, 0, 0, 1, 0, 8, 4, 0, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"past the bottom", 0, 0, 0, 0, 1, 8, 4, 0, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"empty region", 0, 0, 0, 0, 0, 0, 4, 0, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"huge x", 0, 0, 0, 2147483647, 0, 8, 4, 0, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"source row too short", 0, 0, 0, 0, 0, 8, 4, 1, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"negative srcX", 0, 0, 0, 0, 0, 8, 4, -1, 8, IPL_DT_UINT16, false, IPL_ERR_OUT_OF_RANGE},
      {"other data type", 0, 0, 0, 0, 0, 8, 4, 0, 8, IPL_DT_UINT8, false, IPL_ERR_TYPE_MISMATCH},
      {"null source", 0, 0, 0, 0, 0, 8, 4, 0, 8, IPL_DT_UINT16, true, IPL_ERR_NULL_POINTER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IPL_PutBufDataEx(g.handle, c.z, c.t, c.band, c.x, c.y, c.w, c.h, c.srcX, c.srcRow,
                               c.nullSource ? nullptr : src.data(), c.dataType),
              0);
    EXPECT_EQ(IPL_GetErrorCode(), c.error);
    int pitch = -5;
    void* p = nullptr;
    // IPL_GetPtrEx takes no source, so only the cases whose fault lies in band, z or region are
    // replayed on it. Those are the rows with a non-null uint16 source and srcX 0, and each of
    // them expects out-of-range.
    if (!c.nullSource && c.dataType == IPL_DT_UINT16 && c.srcX == 0) {
      EXPECT_EQ(IPL_GetPtrEx(g.handle, IPL_ACCESS_WRITE, c.z, c.t, c.band, c.x, c.y, c.w, c.h, &pitch, &p), 0);
      EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_OUT_OF_RANGE);
      EXPECT_EQ(p, nullptr);
      // A refused pointer request must leave both outputs as they were, which the -5 pitch
      // sentinel shows.
      EXPECT_EQ(pitch, -5);
    }
  }
  int pitch = 0;
  void* p = nullptr;
  // Access mode 0 is neither read nor write.
  EXPECT_EQ(IPL_GetPtrEx(g.handle, 0, 0, 0, 0, 0, 0, 8, 4, &pitch, &p), 0) << "access mode 0";
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(IPL_GetPtrEx(g.handle, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 8, 4, nullptr, &p), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_NULL_POINTER);
  EXPECT_EQ(IPL_BufInquire(g.handle, IPL_XSIZE, nullptr), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_NULL_POINTER);
  // 77 is not a known inquiry code. Pitch only serves as a writable output here.
  EXPECT_EQ(IPL_BufInquire(g.handle, 77, &pitch), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(IPL_BufControl(g.handle, IPL_BITS_PER_SAMPLE, nullptr), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_NULL_POINTER);
  EXPECT_EQ(IPL_BufAlloc2D(nullptr, 8, 4, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_NULL_POINTER);
}

TEST(PxBaseHandles, FreedAndUnknownHandlesAreRefusedByEveryCall) {
  int freed = -1;
  ASSERT_NE(IPL_BufAlloc2D(&freed, 4, 4, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr), 0);
  ASSERT_NE(IPL_BufFree(freed), 0);
  uint8_t src[16] = {};
  // The test covers a freed handle, -1, 0 and a value never issued. Each one must be refused by
  // every call with the same error code.
  for (const int handle : {freed, -1, 0, 999999}) {
    SCOPED_TRACE(handle);
    int value = 0, bits = 8, pitch = 0;
    void* p = nullptr;
    EXPECT_EQ(IPL_BufFree(handle), 0);
    EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
    EXPECT_EQ(IPL_BufInquire(handle, IPL_XSIZE, &value), 0);
    EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
    EXPECT_EQ(IPL_BufControl(handle, IPL_BITS_PER_SAMPLE, &bits), 0);
    EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
    EXPECT_EQ(IPL_PutBufDataEx(handle, 0, 0, 0, 0, 0, 4, 4, 0, 4, src, IPL_DT_UINT8), 0);
    EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
    EXPECT_EQ(IPL_GetPtrEx(handle, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 4, 4, &pitch, &p), 0);
    EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
    // The src pointer was never handed out, but the bad handle is expected to be reported first.
    EXPECT_EQ(IPL_ReleasePtrEx(handle, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 4, 4, src), 0);
    EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
  }
  // A new buffer never gets the freed handle back.
  BufferGuard next;
  ASSERT_NE(IPL_BufAlloc2D(&next.handle, 4, 4, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr), 0);
  // The handle freed earlier is not reused for the next buffer.
  EXPECT_NE(next.handle, freed);
}

TEST(PxBaseHandles, PointersMustBeReleasedBeforeFreeAndOnlyOnce) {
  int h = -1;
  ASSERT_NE(IPL_BufAlloc2D(&h, 4, 4, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr), 0);
  int pitch = 0;
  void* p = nullptr;
  // This write pointer stays outstanding until the release below, and the buffer counts as busy
  // while it does.
  ASSERT_NE(IPL_GetPtrEx(h, IPL_ACCESS_WRITE, 0, 0, 0, 0, 0, 4, 4, &pitch, &p), 0);
  EXPECT_EQ(IPL_BufFree(h), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_BUSY);
  void* other = nullptr;
  // Swapping the data pointer is refused while a pointer is out, just like freeing the buffer.
  EXPECT_EQ(IPL_BufControl(h, IPL_DATA_POINTER, &other), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_BUSY);
  uint8_t notHandedOut = 0;
  // Releasing an address that GetPtrEx never returned must fail with IPL_ERR_NOT_HANDED_OUT.
  EXPECT_EQ(IPL_ReleasePtrEx(h, IPL_ACCESS_WRITE, 0, 0, 0, 0, 0, 4, 4, &notHandedOut), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_NOT_HANDED_OUT);
  ASSERT_NE(IPL_ReleasePtrEx(h, IPL_ACCESS_WRITE, 0, 0, 0, 0, 0, 4, 4, p), 0);
  // A pointer can be released only once. The second release is treated like an unknown pointer.
  EXPECT_EQ(IPL_ReleasePtrEx(h, IPL_ACCESS_WRITE, 0, 0, 0, 0, 0, 4, 4, p), 0) << "second release";
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_NOT_HANDED_OUT);
  EXPECT_NE(IPL_BufFree(h), 0);
}

// Application memory is used in place, with contiguous bands, and is never
// freed by the library (AddressSanitizer reports a foreign free).
TEST(PxBaseUserData, BuffersOverApplicationMemory) {
  const int w = 5, h = 3;
  std::vector<uint16_t> memory(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint16_t>(i + 100);
  // The fields are pitch, kind and memory. Pitch -1 yields a row pitch equal to the width, as
  // checked below.
  IPL_UserData ud{-1, IPL_UD_EXTERNAL_MEMORY, memory.data()};
  int handle = -1;
  ASSERT_NE(IPL_BufAlloc(&handle, w, h, 3, 1, 1, IPL_DT_UINT16, 1, &ud), 0);
  for (int band = 0; band < 3; ++band) {
    int pitch = 0;
    void* p = nullptr;
    ASSERT_NE(IPL_GetPtrEx(handle, IPL_ACCESS_READ, 0, 0, band, 1, 2, 2, 1, &pitch, &p), 0);
    EXPECT_EQ(pitch, w);
    // Bands follow each other, each w*h samples long. Band 1 at (1, 2) is 15 + 2*5 + 1 = 26
    // samples in.
    EXPECT_EQ(p, memory.data() + band * w * h + 2 * w + 1);
    ASSERT_NE(IPL_ReleasePtrEx(handle, IPL_ACCESS_READ, 0, 0, band, 1, 2, 2, 1, p), 0);
  }
  const uint16_t one = 7;
  // This writes 7 at (4, 2) of band 2, which is sample 30 + 10 + 4 = 44 of the application memory.
  ASSERT_NE(IPL_PutBufDataEx(handle, 0, 0, 2, 4, 2, 1, 1, 0, 1, &one, IPL_DT_UINT16), 0);
  EXPECT_EQ(memory[2 * w * h + 2 * w + 4], 7);

  // Switching to other application memory, then back to memory of its own.
  std::vector<uint16_t> second(memory.size(), 9);
  void* next = second.data();
  // IPL_DATA_POINTER takes the address of a void* that holds the new memory.
  ASSERT_NE(IPL_BufControl(handle, IPL_DATA_POINTER, &next), 0);
  int pitch = 0;
  void* p = nullptr;
  ASSERT_NE(IPL_GetPtrEx(handle, IPL_ACCESS_READ, 0, 0, 1, 0, 0, w, h, &pitch, &p), 0);
  // Band 1 starts w*h = 15 samples into the new memory.
  EXPECT_EQ(p, second.data() + w * h);
  ASSERT_NE(IPL_ReleasePtrEx(handle, IPL_ACCESS_READ, 0, 0, 1, 0, 0, w, h, p), 0);
  void* own = nullptr;
  // A null data pointer switches the buffer back to memory owned by the library.
  ASSERT_NE(IPL_BufControl(handle, IPL_DATA_POINTER, &own), 0);
  ASSERT_NE(IPL_PutBufDataEx(handle, 0, 0, 0, 0, 0, 1, 1, 0, 1, &one, IPL_DT_UINT16), 0);
  EXPECT_EQ(second[0], 9) << "own memory again: the application's is not written";
  EXPECT_NE(IPL_BufFree(handle), 0);
  // After the free, the application memory still holds its first value, 100.
  EXPECT_EQ(memory[0], 100);

  // A wider pitch is honoured; a pitch below the width and a null pointer are refused.
  IPL_UserData wide{8, IPL_UD_EXTERNAL_MEMORY, memory.data()};
  // A pitch of 8 needs 8 * 2 + 5 = 21 samples, well inside the 45 allocated.
  ASSERT_NE(IPL_BufAlloc2D(&handle, w, h, IPL_DT_UINT16, IPL_UT_IMAGE, &wide), 0);
  ASSERT_NE(IPL_GetPtrEx(handle, IPL_ACCESS_READ, 0, 0, 0, 0, 1, 1, 1, &pitch, &p), 0);
  EXPECT_EQ(pitch, 8);
  // Row 1 starts one pitch, 8 samples, after the start.
  EXPECT_EQ(p, memory.data() + 8);
  ASSERT_NE(IPL_ReleasePtrEx(handle, IPL_ACCESS_READ, 0, 0, 0, 0, 1, 1, 1, p), 0);
  EXPECT_NE(IPL_BufFree(handle), 0);
  IPL_UserData narrow{4, IPL_UD_EXTERNAL_MEMORY, memory.data()};
  // A pitch of 4 is below the width of 5, so rows would overlap.
  EXPECT_EQ(IPL_BufAlloc2D(&handle, w, h, IPL_DT_UINT16, IPL_UT_IMAGE, &narrow), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_ARGUMENT);
  IPL_UserData none{-1, IPL_UD_EXTERNAL_MEMORY, nullptr};
  EXPECT_EQ(IPL_BufAlloc2D(&handle, w, h, IPL_DT_UINT16, IPL_UT_IMAGE, &none), 0);
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_NULL_POINTER);
  // The refused call wrote -1 back over the handle left from the freed buffer.
  EXPECT_EQ(handle, -1);
}

TEST(PxBaseErrors, ErrorCodeIsKeptPerThread) {
  EXPECT_EQ(IPL_BufFree(-7), 0);
  ASSERT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
  int seenOnOtherThread = -1;
  std::thread other([&] {
    int handle = -1;
    // The result is ignored because only the error code seen on this thread matters here.
    IPL_BufAlloc2D(&handle, 0, 1, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr);
    seenOnOtherThread = IPL_GetErrorCode();
  });
  other.join();
  EXPECT_EQ(seenOnOtherThread, IPL_ERR_INVALID_ARGUMENT);
  // The other thread's error did not replace this thread's invalid-handle error.
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
  int handle = -1;
  ASSERT_NE(IPL_BufAlloc2D(&handle, 1, 1, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr), 0);
  // A successful call sets this thread's error back to IPL_ERR_NONE.
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_NONE);
  IPL_BufFree(handle);
}

TEST(PxBaseConcurrency, ThreadsAllocateWriteAndFreeTheirOwnBuffers) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        int h = -1;
        // The value wraps in uint8, for example t 3, i 199 gives 349, stored as 93.
        const uint8_t v = static_cast<uint8_t>(t * 50 + i);
        // Short-circuiting means the write is tried only after the allocation succeeded.
        if (!IPL_BufAlloc2D(&h, 3, 2, IPL_DT_UINT8, IPL_UT_IMAGE, nullptr) ||
            !IPL_PutBufDataEx(h, 0, 0, 0, 2, 1, 1, 1, 0, 1, &v, IPL_DT_UINT8)) {
          ++failures[t];
          continue;
        }
        int pitch = 0;
        void* p = nullptr;
        // If IPL_GetPtrEx fails, short-circuiting skips the dereference of p.
        if (!IPL_GetPtrEx(h, IPL_ACCESS_READ, 0, 0, 0, 2, 1, 1, 1, &pitch, &p) || *static_cast<uint8_t*>(p) != v)
          ++failures[t];
        // The release runs even when GetPtrEx failed, and its result is ignored. Any failure was
        // already counted.
        IPL_ReleasePtrEx(h, IPL_ACCESS_READ, 0, 0, 0, 2, 1, 1, 1, p);
        if (!IPL_BufFree(h)) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Each thread counts only its own failures, so the threads never write to the same entry.
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
