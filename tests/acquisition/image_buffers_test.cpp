// Image-buffer descriptors and buffers of their own, through the exported
// interface: allocation for every format value, refusals, deep and shallow
// copies (also onto themselves), release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "acquisition_test_support.h"
#include "ktDeviceManager.h"

// Huge allocations must come back as failures here, not end the test
// program under AddressSanitizer.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
// The runtime calls this function for its options. allocator_may_return_null makes a failed huge
// allocation return null, so DMR_OUT_OF_MEMORY can be observed.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(ImageRequestBufferDesc, AllocatesZeroedDescriptorsWithTheirChannels) {
  // A non-null junk value shows the call overwrites the output rather than requiring it to be null
  // on entry.
  ImageBuffer* none = reinterpret_cast<ImageBuffer*>(0x1);  // overwritten, not released
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&none, 0));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->iChannelCount, 0);
  EXPECT_EQ(none->pChannelData, nullptr);
  EXPECT_EQ(none->vpData, nullptr);
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&none));
  // Release also nulls the caller's pointer; the double-release test below relies on this.
  EXPECT_EQ(none, nullptr);

  ImageBuffer* three = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&three, 3));
  ASSERT_EQ(three->iChannelCount, 3);
  ASSERT_NE(three->pChannelData, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three->pChannelData[i].iLinePitch, 0);
    EXPECT_EQ(three->pChannelData[i].szChannelDesc[0], '\0');
  }
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&three));

  // A negative count is no count.
  ImageBuffer* negative = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&negative, -5));
  EXPECT_EQ(negative->iChannelCount, 0);
  EXPECT_EQ(negative->pChannelData, nullptr);
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&negative));
}

TEST(ImageRequestBufferDesc, ACountBeyondMemoryIsAnsweredNotThrown) {
  ImageBuffer* buffer = nullptr;
  // INT_MAX channel records cannot be allocated; the failure comes back as a code, and the output
  // stays null.
  EXPECT_DMR_FAILS(DMR_AllocImageRequestBufferDesc(&buffer, INT_MAX), DMR_OUT_OF_MEMORY, "Out of memory");
  EXPECT_EQ(buffer, nullptr);
}

TEST(ImageRequestBufferDesc, ReleaseTwiceIsRefusedTheSecondTime) {
  ImageBuffer* buffer = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&buffer, 1));
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
  // The first release left buffer null, so the second call sees a null *ppBuffer.
  EXPECT_DMR_FAILS(DMR_ReleaseImageRequestBufferDesc(&buffer), DMR_INVALID_PARAMETER,
                   "Invalid value for '*ppBuffer'(NULL)");
}

TEST(ImageRequestBufferDesc, CopyDuplicatesChannelsButSharesPixels) {
  ImageBuffer* src = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&src, 2));
  unsigned char pixels[16] = {};
  src->vpData = pixels;
  src->iWidth = 4;
  src->iDataSize = 16;
  std::strcpy(src->pChannelData[1].szChannelDesc, "G");
  src->pChannelData[1].iPixelPitch = 7;

  // Into a new descriptor, and over one with another channel count.
  ImageBuffer* fresh = nullptr;
  ASSERT_DMR_OK(DMR_CopyImageRequestBufferDesc(src, &fresh, 0));
  ImageBuffer* existing = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&existing, 5));
  // Copying onto a descriptor with 5 channels must leave it with 2 records of its own.
  ASSERT_DMR_OK(DMR_CopyImageRequestBufferDesc(src, &existing, 0));
  for (ImageBuffer* copy : {fresh, existing}) {
    EXPECT_EQ(copy->vpData, pixels);
    EXPECT_EQ(copy->iWidth, 4);
    ASSERT_EQ(copy->iChannelCount, 2);
    EXPECT_NE(copy->pChannelData, src->pChannelData);
    EXPECT_STREQ(copy->pChannelData[1].szChannelDesc, "G");
    EXPECT_EQ(copy->pChannelData[1].iPixelPitch, 7);
  }
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&fresh));
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&existing));
  // The source is intact after its copies went.
  EXPECT_STREQ(src->pChannelData[1].szChannelDesc, "G");
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&src));
}

TEST(ImageRequestBufferDesc, CopyOntoItselfKeepsTheDescriptor) {
  ImageBuffer* buffer = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&buffer, 3));
  std::strcpy(buffer->pChannelData[2].szChannelDesc, "B");
  ChannelData* const channels = buffer->pChannelData;
  // Source and destination are one object; the test expects the same channel array and contents
  // afterwards, not a fresh allocation.
  EXPECT_DMR_OK(DMR_CopyImageRequestBufferDesc(buffer, &buffer, 0));
  EXPECT_EQ(buffer->pChannelData, channels);
  EXPECT_STREQ(buffer->pChannelData[2].szChannelDesc, "B");
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
}

// Each call fixes one more argument than the one before, so the refusals appear in order: flags,
// then pSrc, then ppDst.
TEST(ImageRequestBufferDesc, CopyRefusesBadArgumentsInOrder) {
  ImageBuffer* src = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&src, 1));
  ImageBuffer* dst = nullptr;
  EXPECT_DMR_FAILS(DMR_CopyImageRequestBufferDesc(nullptr, nullptr, 1), DEV_INPUT_PARAM_INVALID,
                   "'flags' must be 0");
  EXPECT_DMR_FAILS(DMR_CopyImageRequestBufferDesc(nullptr, nullptr, 0), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pSrc'(NULL)");
  EXPECT_DMR_FAILS(DMR_CopyImageRequestBufferDesc(src, nullptr, 0), DMR_INVALID_PARAMETER,
                   "Invalid value for 'ppDst'(NULL)");
  // Channels promised but not there: refused before anything is read.
  ChannelData* const channels = src->pChannelData;
  // iChannelCount stays 1 while the array is gone, so the copy must refuse and leave dst null.
  src->pChannelData = nullptr;
  EXPECT_DMR_FAILS(DMR_CopyImageRequestBufferDesc(src, &dst, 0), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pSrc->pChannelData'(NULL)");
  EXPECT_EQ(dst, nullptr);
  // Restored so the release frees the original array.
  src->pChannelData = channels;
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&src));
}

// ---------------------------------------------------------------------------
// Buffers of their own.

TEST(ImageBuffer, AllocationFollowsTheFormatTable) {
  // Each row pins the size fields and one channel record. Example row YUV422Planar 640 x 480: the
  // Y plane fills 307200 bytes, U starts right after it with a 320-byte line, and the total is
  // 614400.
  struct Case {
    TImageBufferPixelFormat format;
    int width;
    int height;
    int bytesPerPixel;
    int dataSize;
    int channels;
    // Channel 1 (or 0 for single-channel formats): offset, line pitch,
    // pixel pitch, name.
    int offset;
    int linePitch;
    int pixelPitch;
    const char* name;
  };
  const Case cases[] = {
      {ibpfMono8, 640, 480, 1, 307200, 1, 0, 640, 1, "Mono8"},
      {ibpfYUV422Planar, 640, 480, 2, 614400, 3, 307200, 320, 1, "U"},
      {ibpfMono12Packed_V1, 640, 480, 2, 960 * 480, 1, 0, 960, 2, "Mono12Packed_V1"},
      {ibpfYUV411_UYYVYY_Packed, 640, 2, 2, 960 * 2, 3, 0, 960, 2, "Y"},
      {ibpfRGBx888Planar, 4, 2, 3, 32, 3, 8, 4, 1, "G"},
      {ibpfBGR888Packed, 1, 1, 3, 3, 3, 0, 3, 3, "G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kt::pixelFormatName(c.format));
    ImageBuffer* buffer = nullptr;
    ASSERT_DMR_OK(DMR_AllocImageBuffer(&buffer, c.format, c.width, c.height));
    EXPECT_EQ(buffer->iPixelFormat, c.format);
    EXPECT_EQ(buffer->iWidth, c.width);
    EXPECT_EQ(buffer->iHeight, c.height);
    EXPECT_EQ(buffer->iBytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(buffer->iDataSize, c.dataSize);
    ASSERT_EQ(buffer->iChannelCount, c.channels);
    ASSERT_NE(buffer->vpData, nullptr);
    // Channel 1 is used for multi-channel formats so planar rows test a non-zero offset.
    const ChannelData& channel = buffer->pChannelData[c.channels > 1 ? 1 : 0];
    EXPECT_EQ(channel.iChannelOffset, c.offset);
    EXPECT_EQ(channel.iLinePitch, c.linePitch);
    EXPECT_EQ(channel.iPixelPitch, c.pixelPitch);
    EXPECT_STREQ(channel.szChannelDesc, c.name);
    // The whole block is usable (AddressSanitizer checks the writes).
    std::memset(buffer->vpData, 0xA5, static_cast<size_t>(buffer->iDataSize));
    EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&buffer));
    EXPECT_EQ(buffer, nullptr);
  }
}

// The layout function is the reference. Each value must allocate exactly its size and channel
// count, or be refused with a message that depends on whether it is ibpfAuto, ibpfRaw or another
// value.
TEST(ImageBuffer, EveryFormatValueIsAllocatedOrRefused) {
  for (int format = -1; format <= 64; ++format) {
    SCOPED_TRACE(format);
    ImageBuffer* buffer = nullptr;
    const int result = DMR_AllocImageBuffer(&buffer, static_cast<TImageBufferPixelFormat>(format), 64, 4);
    kt::PixelFormatLayout layout{};
    if (kt::computePixelFormatLayout(format, 64, 4, layout) == kt::LayoutStatus::ok) {
      ASSERT_EQ(result, DMR_NO_ERROR) << kt_test::lastError();
      EXPECT_EQ(buffer->iDataSize, layout.dataSize);
      EXPECT_EQ(buffer->iChannelCount, layout.channelCount);
      // Writing over the whole stated size confirms that much memory was allocated.
      std::memset(buffer->vpData, 0, static_cast<size_t>(buffer->iDataSize));
      EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&buffer));
    } else {
      EXPECT_EQ(result, DMR_INVALID_PARAMETER);
      EXPECT_EQ(buffer, nullptr);
      const std::string expected = format == ibpfAuto ? "'ibpfAuto' is not a valid pixel format for this operation"
                                   : format == ibpfRaw ? "'ibpfRaw' is not a valid pixel format for this operation"
                                                       : "Invalid pixel format: " + std::to_string(format);
      EXPECT_EQ(kt_test::lastError(), expected);
    }
  }
}

TEST(ImageBuffer, RefusalsAndTheirMessages) {
  struct Case {
    int format;
    int width;
    int height;
    const char* message;
  };
  // The first three rows pair bad sizes with good and bad formats, showing that size is checked
  // first. The overflow rows include Mono8 at INT_MAX x INT_MAX, whose one byte per pixel already
  // far exceeds 2147483647 bytes.
  const Case cases[] = {
      // The size comes first, whatever the format.
      {ibpfAuto, 0, 10, "Both 'width' and 'height' must be larger than 0"},
      {ibpfMono8, 10, -1, "Both 'width' and 'height' must be larger than 0"},
      {ibpfMono8, INT_MIN, INT_MIN, "Both 'width' and 'height' must be larger than 0"},
      {ibpfRaw, 10, 10, "'ibpfRaw' is not a valid pixel format for this operation"},
      {ibpfMono12Packed_V1, 641, 10, "For Mono12Packed_V1/V2 the width must be a multiple of 2"},
      {ibpfMono12Packed_V2, 3, 10, "For Mono12Packed_V1/V2 the width must be a multiple of 2"},
      {ibpfYUV411_UYYVYY_Packed, 642, 10, "For YUV411_UYYVYY_Packed the width must be a multiple of 4"},
      {19, 10, 10, "Invalid pixel format: 19"},
      // Sizes that an int32 cannot hold are refused, not wrapped to a tiny
      // block that every reader would overrun.
      {ibpfRGBx888Packed, 32768, 32768,
       "The image data of format 'ibpfRGBx888Packed' does not fit into 2147483647 bytes"},
      {ibpfMono8, INT_MAX, INT_MAX, "The image data of format 'ibpfMono8' does not fit into 2147483647 bytes"},
      {ibpfRGB161616Packed, 65536, 8192,
       "The image data of format 'ibpfRGB161616Packed' does not fit into 2147483647 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A non-null sentinel checks that a refusal leaves the output pointer as it was.
    ImageBuffer* untouched = reinterpret_cast<ImageBuffer*>(0x10);
    EXPECT_DMR_FAILS(DMR_AllocImageBuffer(&untouched, static_cast<TImageBufferPixelFormat>(c.format), c.width,
                                          c.height),
                     DMR_INVALID_PARAMETER, c.message);
    EXPECT_EQ(untouched, reinterpret_cast<ImageBuffer*>(0x10));
  }
  // The output is the descriptor function's to check, after the format.
  EXPECT_DMR_FAILS(DMR_AllocImageBuffer(nullptr, ibpfMono8, 8, 8), DMR_INVALID_PARAMETER,
                   "Invalid value for 'ppBuffer'(NULL)");
  // A zero width with a null output reports the size, so the size check precedes the output check.
  EXPECT_DMR_FAILS(DMR_AllocImageBuffer(nullptr, ibpfMono8, 0, 8), DMR_INVALID_PARAMETER,
                   "Both 'width' and 'height' must be larger than 0");
}

TEST(ImageBuffer, CopyIsDeepAndOutlivesTheOriginal) {
  ImageBuffer* original = nullptr;
  // 7 x 3 at 3 bytes per pixel is 63 bytes. Byte i holds i * 7 modulo 256, so byte 40 holds 24.
  ASSERT_DMR_OK(DMR_AllocImageBuffer(&original, ibpfRGB888Packed, 7, 3));
  auto* bytes = static_cast<unsigned char*>(original->vpData);
  for (int i = 0; i < original->iDataSize; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  ImageBuffer* copy = nullptr;
  ASSERT_DMR_OK(DMR_CopyImageBuffer(original, &copy, 0));
  ASSERT_NE(copy->vpData, original->vpData);
  ASSERT_EQ(copy->iDataSize, 63);
  EXPECT_EQ(std::memcmp(copy->vpData, original->vpData, 63), 0);
  EXPECT_STREQ(copy->pChannelData[2].szChannelDesc, "B");
  // The original is released before the copy is read, so a copy still pointing into it would read
  // freed memory.
  EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&original));
  // The copy's pixels are its own.
  const auto* copied = static_cast<const unsigned char*>(copy->vpData);
  for (int i = 0; i < 63; ++i) ASSERT_EQ(copied[i], static_cast<unsigned char>(i * 7)) << i;
  EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&copy));
}

TEST(ImageBuffer, CopyOntoItselfKeepsPixelsAndChannels) {
  ImageBuffer* buffer = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageBuffer(&buffer, ibpfMono16, 4, 4));
  std::memset(buffer->vpData, 0x3C, 32);
  void* const pixels = buffer->vpData;
  // Copying onto itself must keep both the pixel block and its contents.
  EXPECT_DMR_OK(DMR_CopyImageBuffer(buffer, &buffer, 0));
  EXPECT_EQ(buffer->vpData, pixels);
  EXPECT_EQ(static_cast<unsigned char*>(buffer->vpData)[31], 0x3C);
  EXPECT_STREQ(buffer->pChannelData[0].szChannelDesc, "Mono16");
  EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&buffer));
}

TEST(ImageBuffer, CopyOfADescriptorWithoutPixelsHasNone) {
  ImageBuffer* desc = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&desc, 1));
  desc->iDataSize = 100;  // claims data, has none
  ImageBuffer* copy = nullptr;
  ASSERT_DMR_OK(DMR_CopyImageBuffer(desc, &copy, 0));
  EXPECT_EQ(copy->vpData, nullptr);
  // Pixel pointer with no size: the copy gets no pixels either.
  unsigned char pixel = 0;
  desc->vpData = &pixel;
  desc->iDataSize = 0;
  // The second copy targets the same pointer, which already holds the first copy.
  ASSERT_DMR_OK(DMR_CopyImageBuffer(desc, &copy, 0));
  EXPECT_EQ(copy->vpData, nullptr);
  EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&copy));
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&desc));
}

TEST(ImageBuffer, CopyAndReleaseRefuseBadArguments) {
  ImageBuffer* buffer = nullptr;
  ASSERT_DMR_OK(DMR_AllocImageBuffer(&buffer, ibpfMono8, 2, 2));
  ImageBuffer* copy = nullptr;
  // Flags are refused first, before pSrc and ppDst are examined, and the refusal leaves copy null.
  EXPECT_DMR_FAILS(DMR_CopyImageBuffer(buffer, &copy, 2), DEV_INPUT_PARAM_INVALID, "'flags' must be 0");
  EXPECT_EQ(copy, nullptr);
  EXPECT_DMR_FAILS(DMR_CopyImageBuffer(nullptr, &copy, 0), DMR_INVALID_PARAMETER, "Invalid value for 'pSrc'(NULL)");
  EXPECT_DMR_FAILS(DMR_CopyImageBuffer(buffer, nullptr, 0), DMR_INVALID_PARAMETER,
                   "Invalid value for 'ppDst'(NULL)");
  EXPECT_DMR_FAILS(DMR_ReleaseImageBuffer(nullptr), DMR_INVALID_PARAMETER, "Invalid value for 'ppBuffer'(NULL)");
  EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&buffer));
  // After release buffer is null, so the second release is refused instead of freeing twice.
  EXPECT_DMR_FAILS(DMR_ReleaseImageBuffer(&buffer), DMR_INVALID_PARAMETER, "Invalid value for '*ppBuffer'(NULL)");
}

// Whether `log` holds "DMR_AllocImageBuffer(<line>): <text>".
bool hasLineNumberedError(const std::string& log, const std::string& text) {
  // Tries every occurrence of the prefix. Each needs at least one digit, then "): ", then the
  // text. Example: "DMR_AllocImageBuffer(123): X" matches X, but "DMR_AllocImageBuffer(): X" does
  // not.
  const std::string prefix = "DMR_AllocImageBuffer(";
  // Resuming at at + 1 lets an unrelated earlier occurrence fall through to later ones.
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    size_t p = at + prefix.size();
    const size_t digits = p;
    while (p < log.size() && log[p] >= '0' && log[p] <= '9') ++p;
    if (p > digits && log.compare(p, 3, "): ") == 0 && log.compare(p + 3, text.size(), text) == 0) return true;
  }
  return false;
}

TEST(ImageBuffer, WidthRefusalsOfPackedFormatsAreLogged) {
  // The child's library reads its logging configuration when it is loaded:
  // a data directory of its own sends the library's errors to a text file.
  const std::filesystem::path dataDir =
      std::filesystem::temp_directory_path() / ("kt_acq_log_" + std::to_string(::getpid()));
  // Clears any directory of the same name so the log holds only this child's output.
  std::filesystem::remove_all(dataDir);
  std::filesystem::create_directories(dataDir / "Logs");
  std::ofstream(dataDir / "Logs" / "ktDebugFlags.ktd")
      << "<?xml version=\"1.0\"?>\n<DebugWriterList>\n"
         "<DebugWriter name=\"ktDeviceManager\" flags=\"111110\" outputmask=\"100\" "
         "outputfile=\"STDLOGDIR/buffers\" fileFormat=\"text\" clearFile=\"1\"/>\n</DebugWriterList>\n";
  // A variable assignment before the command applies only to that command, so this process keeps
  // its own data directory.
  const std::string command = "KTTORVEX_DURUVEZ_DATA_DIR='" + dataDir.string() + "' " + KT_ACQUISITION_LOG_CHILD;
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dataDir / "Logs" / "buffers.txt");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The logged text ends with a period that the returned error message does not have.
  EXPECT_TRUE(hasLineNumberedError(log, "For Mono12Packed_V1/V2 the width must be a multiple of 2.")) << log;
  EXPECT_TRUE(hasLineNumberedError(log, "For YUV411_UYYVYY_Packed the width must be a multiple of 4.")) << log;
  std::filesystem::remove_all(dataDir);
}

}  // namespace
