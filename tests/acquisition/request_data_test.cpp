// Reading filled requests: result, information, parameters as text, the
// image descriptor and its values, rectangle copies out of and into the
// request's pixels; the cached reads; the request-number checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "acquisition_test_support.h"
#include "device_tree.h"
#include "ktDeviceManager.h"

namespace {

using kt_test::DeviceTree;

// A handle value no DeviceTree hands out; the tests below expect DMR_DEV_NOT_FOUND for it, so it
// stands for a device that is not open.
constexpr HDRV kNotOpen = 0x7AB00001u;

// The Ex form copies only as many bytes of RequestResult as its size argument allows: 4 bytes fill
// result and leave requestState as it was, and 0 bytes fill nothing.
TEST(RequestData, ResultAndItsShortReads) {
  DeviceTree device;
  device.setResult(1, -2119, 3);
  RequestResult result{};
  ASSERT_DMR_OK(DMR_GetImageRequestResult(device.hDrv(), 1, &result));
  EXPECT_EQ(result.result, -2119);
  EXPECT_EQ(result.requestState, 3);

  // Both fields start at 77, so any field the call leaves alone still reads 77 afterwards.
  RequestResult partial{77, 77};
  ASSERT_DMR_OK(DMR_GetImageRequestResultEx(device.hDrv(), 1, &partial, 4, 0, 0));
  EXPECT_EQ(partial.result, -2119);
  EXPECT_EQ(partial.requestState, 77);
  RequestResult none{77, 77};
  ASSERT_DMR_OK(DMR_GetImageRequestResultEx(device.hDrv(), 1, &none, 0, 0, 0));
  EXPECT_EQ(none.result, 77);

  // The reserved arguments are checked before the handle is looked up: kNotOpen still gets a
  // parameter error, not DMR_DEV_NOT_FOUND. With both arguments nonzero, the message names
  // 'reserved', so that check comes first.
  EXPECT_DMR_FAILS(DMR_GetImageRequestResultEx(kNotOpen, 1, &none, 8, 1, 1), DEV_INPUT_PARAM_INVALID,
                   "'reserved' must be 0");
  EXPECT_DMR_FAILS(DMR_GetImageRequestResultEx(kNotOpen, 1, &none, 8, 0, 1), DEV_INPUT_PARAM_INVALID,
                   "'reserved2' must be 0");
}

TEST(RequestData, InformationInItsLongAndShortForms) {
  DeviceTree::Options options;
  options.frameNr64 = true;
  DeviceTree device(options);
  // Passes frameNr64, which publishes FrameNr as a 64-bit value.
  device.setInfoInt(0, "FrameNr", 0x100000005LL);  // a 64-bit counter keeps its low half
  device.setInfoInt(0, "FrameID", 12);
  device.setInfoInt(0, "ExposeStart_us", 13);
  device.setInfoInt(0, "ExposeTime_us", 14);
  device.setInfoInt(0, "TransferDelay_us", 15);
  device.setInfoDouble(0, "Gain_dB", 6.5);
  device.setInfoInt(0, "TimeStamp_us", 0x7FFFFFFF00000010LL);
  device.setInfoDouble(0, "ImageAverage", 99.25);
  device.setInfoDouble(0, "MissingData_pc", 1.5);

  RequestInfo info;
  // Every byte starts at 0xEE. A field the call skips would therefore read as 0xEEEEEEEE, not -1,
  // so the -1 values further down prove the call wrote them.
  std::memset(&info, 0xEE, sizeof(info));
  ASSERT_DMR_OK(DMR_GetImageRequestInfoEx(device.hDrv(), 0, &info, 100, 0, 0));
  EXPECT_EQ(info.frameNr, 5);
  EXPECT_EQ(info.frameID, 12);
  EXPECT_EQ(info.exposeStart_us, 13);
  EXPECT_EQ(info.exposeTime_us, 14);
  EXPECT_EQ(info.transferDelay_us, 15);
  EXPECT_EQ(info.gain_dB, 6.5);
  EXPECT_EQ(info.timeStamp_us, 0x10);
  EXPECT_EQ(info.imageAverage, 99.25);
  EXPECT_EQ(info.missingData_pc, 1.5);
  // Not published by this device: their initial values.
  EXPECT_EQ(info.videoChannel, -1);
  EXPECT_EQ(info.cameraOutputUsed, -1);
  EXPECT_EQ(info.lineCounter, -1);

  // The short form leaves the padding and everything after gain_dB alone.
  unsigned char raw[sizeof(RequestInfo)];
  std::memset(raw, 0xEE, sizeof(raw));
  // The short form fills the fields up to gain_dB. Offsets 20 to 23 are the padding before that
  // double, and 32 onward lie past it, so both ranges must still hold 0xEE.
  ASSERT_DMR_OK(DMR_GetImageRequestInfo(device.hDrv(), 0, reinterpret_cast<RequestInfo*>(raw)));
  for (size_t i = 20; i < 24; ++i) EXPECT_EQ(raw[i], 0xEE) << i;
  for (size_t i = 32; i < sizeof(raw); ++i) EXPECT_EQ(raw[i], 0xEE) << i;
  int32_t frameID = 0;
  // frameID sits at offset 0 of the structure.
  std::memcpy(&frameID, raw, 4);
  EXPECT_EQ(frameID, 12);

  // 40 bytes: through timeStamp_us and its padding, nothing beyond.
  std::memset(raw, 0xEE, sizeof(raw));
  // A size of 40 ends just after timeStamp_us at offset 32 and its four bytes of padding. The low
  // half, 0x10, is read back as an int32 at offset 32.
  ASSERT_DMR_OK(DMR_GetImageRequestInfoEx(device.hDrv(), 0, reinterpret_cast<RequestInfo*>(raw), 40, 0, 0));
  int32_t timeStamp = 0;
  std::memcpy(&timeStamp, raw + 32, 4);
  EXPECT_EQ(timeStamp, 0x10);
  for (size_t i = 40; i < sizeof(raw); ++i) EXPECT_EQ(raw[i], 0xEE) << i;
}

TEST(RequestData, WithoutTheOptionalTransferDelay) {
  DeviceTree::Options options;
  options.transferDelay = false;
  DeviceTree device(options);
  // Two reads: the second can be served from the cache, and it must still overwrite the zero from
  // info{} with -1.
  for (int read = 0; read < 2; ++read) {
    RequestInfo info{};
    ASSERT_DMR_OK(DMR_GetImageRequestInfo(device.hDrv(), 2, &info));
    EXPECT_EQ(info.transferDelay_us, -1);
  }
}

TEST(RequestData, RequestNumbersOutsideTheTable) {
  DeviceTree device;  // four requests
  RequestResult result{};
  // The request number is printed as unsigned, so -1 shows as 4294967295. 4 equals the request
  // count, so valid numbers are 0 to 3.
  for (const auto& c : {std::pair<int, const char*>{-1, "Request number 4294967295 is invalid. There are only 4 requests at the moment"},
                        {4, "Request number 4 is invalid. There are only 4 requests at the moment"},
                        {INT_MAX, "Request number 2147483647 is invalid. There are only 4 requests at the moment"}}) {
    EXPECT_DMR_FAILS(DMR_GetImageRequestResult(device.hDrv(), c.first, &result), DEV_INVALID_REQUEST_NUMBER, c.second);
    ImageBuffer* buffer = nullptr;
    EXPECT_EQ(DMR_GetImageRequestBuffer(device.hDrv(), c.first, &buffer), DEV_INVALID_REQUEST_NUMBER);
    // A refused lookup leaves the caller's pointer untouched.
    EXPECT_EQ(buffer, nullptr);
  }
  // The table follows the list as it grows.
  device.addRequests(2);
  // After addRequests(2) there are six requests, so number 5 is now valid.
  EXPECT_DMR_OK(DMR_GetImageRequestResult(device.hDrv(), 5, &result));
  phSetLastError(-1, "before");
  // The error code of an unknown handle does not replace the last error text set just before.
  EXPECT_EQ(DMR_GetImageRequestResult(kNotOpen, 0, &result), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(kt_test::lastError(), "before");
}

TEST(RequestData, ParametersAsText) {
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(0, ibpfRGB888Packed, 4, 2));
  device.setResult(0, 0, 1);
  char text[32];
  // The pixel format is printed as its decimal enum value.
  ASSERT_DMR_OK(DMR_GetImageRequestParamS(device.hDrv(), 0, rqpPixelFormat, text, sizeof(text)));
  EXPECT_STREQ(text, "9");
  ASSERT_DMR_OK(DMR_GetImageRequestParamS(device.hDrv(), 0, rqpState, text, sizeof(text)));
  EXPECT_STREQ(text, "1");
  // 4 is not a TImageRequestParam this function accepts, and the message quotes the number.
  EXPECT_DMR_FAILS(DMR_GetImageRequestParamS(device.hDrv(), 0, static_cast<TImageRequestParam>(4), text, 32),
                   DMR_INVALID_PARAMETER, "Invalid or unsupported 'TImageRequestParam' value: 4");
  // Too small a buffer, and a property this device does not publish.
  EXPECT_EQ(DMR_GetImageRequestParamS(device.hDrv(), 0, rqpPixelFormat, text, 1), DMR_INPUT_BUFFER_TOO_SMALL);
  // A valid parameter whose property the device lacks is an internal error, not a parameter error.
  EXPECT_EQ(DMR_GetImageRequestParamS(device.hDrv(), 0, rqpCameraOutputUsed, text, sizeof(text)), DMR_INTERNAL_ERROR);
}

TEST(RequestData, MissingOutputsAreRefused) {
  DeviceTree device;
  // Each null output pointer is refused before any read, and the message names the argument.
  EXPECT_DMR_FAILS(DMR_GetImageRequestResult(device.hDrv(), 0, nullptr), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pResult'(NULL)");
  EXPECT_DMR_FAILS(DMR_GetImageRequestResultEx(device.hDrv(), 0, nullptr, 8, 0, 0), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pResult'(NULL)");
  EXPECT_DMR_FAILS(DMR_GetImageRequestInfo(device.hDrv(), 0, nullptr), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pInfo'(NULL)");
  EXPECT_DMR_FAILS(DMR_GetImageRequestInfoEx(device.hDrv(), 0, nullptr, 72, 0, 0), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pInfo'(NULL)");
  EXPECT_DMR_FAILS(DMR_GetImageRequestBuffer(device.hDrv(), 0, nullptr), DMR_INVALID_PARAMETER,
                   "Invalid value for 'ppBuffer'(NULL)");
}

// ---------------------------------------------------------------------------
// Cached reads.

TEST(RequestCache, TheFirstReadAlwaysReadsAndARepeatReadsNothing) {
  // The counter from resetPropertyReads and propertyReads shows whether a call went to the
  // device's properties or was answered from the cache.
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(1, ibpfRGB888Packed, 6, 4));
  device.setResult(1, 0, 1);
  ImageBuffer* buffer = nullptr;
  RequestInfo info{};
  RequestResult result{};

  // Whatever the counters stand at, the first read returns what is there.
  ASSERT_DMR_OK(DMR_GetImageRequestBuffer(device.hDrv(), 1, &buffer));
  EXPECT_EQ(buffer->iWidth, 6);
  ASSERT_EQ(buffer->iChannelCount, 3);
  ASSERT_DMR_OK(DMR_GetImageRequestResult(device.hDrv(), 1, &result));
  EXPECT_EQ(result.requestState, 1);
  ASSERT_DMR_OK(DMR_GetImageRequestInfo(device.hDrv(), 1, &info));

  // From here on, a repeat of all three reads must cost no property reads.
  kt_test::resetPropertyReads();
  // Keeps the channel array pointer, so the next call can be checked for reusing it instead of
  // reallocating.
  ChannelData* const channels = buffer->pChannelData;
  ASSERT_DMR_OK(DMR_GetImageRequestBuffer(device.hDrv(), 1, &buffer));
  ASSERT_DMR_OK(DMR_GetImageRequestResult(device.hDrv(), 1, &result));
  ASSERT_DMR_OK(DMR_GetImageRequestInfo(device.hDrv(), 1, &info));
  EXPECT_EQ(kt_test::propertyReads(), 0);
  EXPECT_EQ(buffer->pChannelData, channels) << "a descriptor passed in again keeps its channel array";

  // A change is seen at the next read.
  device.setImageInt(1, "Width", 3);
  ASSERT_DMR_OK(DMR_GetImageRequestBuffer(device.hDrv(), 1, &buffer));
  EXPECT_GT(kt_test::propertyReads(), 0);
  EXPECT_EQ(buffer->iWidth, 3);
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
}

TEST(RequestCache, AFilledRequestWhoseCountersReadZeroIsStillRead) {
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(0, ibpfMono16, 5, 3));
  device.setResult(0, -2119, 4);
  device.setInfoInt(0, "FrameID", 42);
  // Makes the change counters report no change, so only the rule that a first read always fetches
  // can produce the values below.
  kt_test::reportZeroChangedCounters(true);
  ImageBuffer* buffer = nullptr;
  RequestResult result{};
  RequestInfo info{};
  // The return codes are stored and the counter switch is reset before any ASSERT. A failing
  // assert returns early and would otherwise leave the switch on for later tests.
  const int bufferRead = DMR_GetImageRequestBuffer(device.hDrv(), 0, &buffer);
  const int resultRead = DMR_GetImageRequestResult(device.hDrv(), 0, &result);
  const int infoRead = DMR_GetImageRequestInfo(device.hDrv(), 0, &info);
  kt_test::reportZeroChangedCounters(false);
  ASSERT_EQ(bufferRead, DMR_NO_ERROR);
  EXPECT_EQ(buffer->iWidth, 5);
  EXPECT_EQ(buffer->iPixelFormat, ibpfMono16);
  // vpData points into the request's own pixel vector; it is not a copy.
  EXPECT_EQ(buffer->vpData, device.pixels(0).data());
  ASSERT_EQ(buffer->iChannelCount, 1);
  EXPECT_STREQ(buffer->pChannelData[0].szChannelDesc, "Mono16");
  ASSERT_EQ(resultRead, DMR_NO_ERROR);
  EXPECT_EQ(result.result, -2119);
  EXPECT_EQ(result.requestState, 4);
  ASSERT_EQ(infoRead, DMR_NO_ERROR);
  EXPECT_EQ(info.frameID, 42);
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
}

// ---------------------------------------------------------------------------
// The image descriptor and single values.

TEST(RequestImage, DescriptorMatchesAnAllocatedBufferOfTheSameFormat) {
  DeviceTree device;
  // Walks every format from ibpfMono8 to ibpfRGB888Planar. publishImage returns false for formats
  // the tree cannot publish, and those are skipped.
  for (int format = ibpfMono8; format <= ibpfRGB888Planar; ++format) {
    if (!device.publishImage(0, format, 16, 6)) continue;
    SCOPED_TRACE(kt::pixelFormatName(format));
    ImageBuffer* fromRequest = nullptr;
    ASSERT_DMR_OK(DMR_GetImageRequestBuffer(device.hDrv(), 0, &fromRequest));
    ImageBuffer* allocated = nullptr;
    // A buffer allocated with the same format and size is the reference the request's descriptor
    // must match.
    ASSERT_DMR_OK(DMR_AllocImageBuffer(&allocated, static_cast<TImageBufferPixelFormat>(format), 16, 6));
    EXPECT_EQ(fromRequest->vpData, device.pixels(0).data());
    EXPECT_EQ(fromRequest->iPixelFormat, format);
    EXPECT_EQ(fromRequest->iDataSize, allocated->iDataSize);
    EXPECT_EQ(fromRequest->iBytesPerPixel, allocated->iBytesPerPixel);
    ASSERT_EQ(fromRequest->iChannelCount, allocated->iChannelCount);
    // The channel records must match byte for byte: offsets, pitches and names.
    EXPECT_EQ(std::memcmp(fromRequest->pChannelData, allocated->pChannelData,
                          sizeof(ChannelData) * static_cast<size_t>(allocated->iChannelCount)),
              0);
    EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&allocated));
    EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&fromRequest));
  }
}

TEST(RequestImage, ACallersDescriptorGetsTheRequestsChannelCount) {
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(2, ibpfBGR888Packed, 4, 4));
  ImageBuffer* buffer = nullptr;
  // The caller's descriptor starts with room for one channel. The read must resize it to the
  // request's three channels.
  ASSERT_DMR_OK(DMR_AllocImageRequestBufferDesc(&buffer, 1));
  ASSERT_DMR_OK(DMR_GetImageRequestBuffer(device.hDrv(), 2, &buffer));
  ASSERT_EQ(buffer->iChannelCount, 3);
  // BGR packed lists its channels in memory order, so channel 0 is "B" and channel 2 is "R".
  EXPECT_STREQ(buffer->pChannelData[0].szChannelDesc, "B");
  EXPECT_STREQ(buffer->pChannelData[2].szChannelDesc, "R");
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
}

TEST(RequestImage, ValuesOneByOne) {
  DeviceTree device;
  // YUV 4:2:2 planar at 8 by 2 pixels gives two bytes a pixel and 8*2*2 = 32 bytes in all.
  ASSERT_TRUE(device.publishImage(3, ibpfYUV422Planar, 8, 2));
  int bpp = 0, channels = 0, height = 0, width = 0, size = 0, format = 0;
  void* data = nullptr;
  ASSERT_DMR_OK(DMR_GetImageRequestBufferData(device.hDrv(), 3, &bpp, &channels, &height, &width, &size, &format, &data));
  EXPECT_EQ(bpp, 2);
  EXPECT_EQ(channels, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(size, 32);
  EXPECT_EQ(format, ibpfYUV422Planar);
  EXPECT_EQ(data, device.pixels(3).data());
  // All outputs are optional.
  EXPECT_DMR_OK(DMR_GetImageRequestBufferData(device.hDrv(), 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr));

  int offset = 0, line = 0, pitch = 0;
  char desc[8] = "xxxxxxx";
  // Channel 2 (V) starts after Y's 8*2 = 16 bytes and U's 4*2 = 8 bytes, so its offset is 24. Its
  // line pitch is 8/2 = 4 and its pixel pitch is 1.
  ASSERT_DMR_OK(DMR_GetImageRequestBufferChannelData(device.hDrv(), 3, 2, &offset, &line, &pitch, desc, 8));
  EXPECT_EQ(offset, 24);
  EXPECT_EQ(line, 4);
  EXPECT_EQ(pitch, 1);
  EXPECT_STREQ(desc, "V");
  // Truncated to the room given, always terminated.
  device.setImageText(3, "ChannelDesc", "LongChannelName", 0);
  // A room of 5 holds four characters and the terminator, so "LongChannelName" comes back as
  // "Long". Null pointers skip the other outputs.
  ASSERT_DMR_OK(DMR_GetImageRequestBufferChannelData(device.hDrv(), 3, 0, nullptr, nullptr, nullptr, desc, 5));
  EXPECT_STREQ(desc, "Long");
  // Valid channel numbers run from 0 to count-1; both 3 and -1 are refused with the count in the
  // message.
  EXPECT_DMR_FAILS(DMR_GetImageRequestBufferChannelData(device.hDrv(), 3, 3, &offset, &line, &pitch, desc, 8),
                   DMR_INVALID_PARAMETER,
                   "Channel number 3 is invalid. There are only 3 channels allocated in the current buffer");
  EXPECT_DMR_FAILS(DMR_GetImageRequestBufferChannelData(device.hDrv(), 3, -1, &offset, &line, &pitch, desc, 8),
                   DMR_INVALID_PARAMETER,
                   "Channel number -1 is invalid. There are only 3 channels allocated in the current buffer");
}

TEST(RequestImage, ChannelValuesADriverLeftOutReadAsZero) {
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(0, ibpfRGB888Packed, 4, 4));
  // RGB packed publishes pitches and names for three channels only. Channels 3 and 4 get nothing
  // from the driver.
  device.setImageInt(0, "ChannelCount", 5);  // more channels than pitches and names
  ImageBuffer* buffer = nullptr;
  ASSERT_DMR_OK(DMR_GetImageRequestBuffer(device.hDrv(), 0, &buffer));
  ASSERT_EQ(buffer->iChannelCount, 5);
  // Channel 2 keeps its published pixel pitch of 3, while the unpublished channels read as zero
  // and as an empty name.
  EXPECT_EQ(buffer->pChannelData[2].iPixelPitch, 3);
  EXPECT_EQ(buffer->pChannelData[4].iPixelPitch, 0);
  EXPECT_EQ(buffer->pChannelData[4].iLinePitch, 0);
  EXPECT_STREQ(buffer->pChannelData[4].szChannelDesc, "");
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
}

TEST(RequestImage, ChannelCountsADriverCannotMeanAreRefused) {
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(0, ibpfMono8, 4, 4));
  ImageBuffer* buffer = nullptr;
  ASSERT_DMR_OK(DMR_GetImageRequestBuffer(device.hDrv(), 0, &buffer));
  // Negative counts, INT_MAX and 1025 are all refused as driver errors. SCOPED_TRACE names the
  // count that failed.
  for (int32_t count : {-1, INT_MIN, INT_MAX, 1025}) {
    SCOPED_TRACE(count);
    device.setImageInt(0, "ChannelCount", count);
    // The same descriptor pointer is passed in again each time, so a refused read must leave it
    // usable.
    EXPECT_DMR_FAILS(DMR_GetImageRequestBuffer(device.hDrv(), 0, &buffer), DMR_INTERNAL_ERROR,
                     "The driver reports an invalid channel count: " + std::to_string(count));
  }
  // The cache still holds a consistent record: a sane count reads again.
  device.setImageInt(0, "ChannelCount", 1);
  // After the refusals the same descriptor reads a valid count normally, with the channel named
  // for Mono8.
  ASSERT_DMR_OK(DMR_GetImageRequestBuffer(device.hDrv(), 0, &buffer));
  EXPECT_EQ(buffer->iChannelCount, 1);
  EXPECT_STREQ(buffer->pChannelData[0].szChannelDesc, "Mono8");
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
}

// ---------------------------------------------------------------------------
// Rectangles.

// The bytes of the rectangle as the request holds them, row by row.
std::vector<unsigned char> expectedRectangle(const std::vector<unsigned char>& pixels, int width, int bytesPerSample,
                                             int x, int y, int w, int h) {
  // Builds the reference copy by hand: each row starts at ((y + r) * width + x) * bytesPerSample
  // and is w * bytesPerSample long. For Mono8 at x=3, y=1, w=5, row 0 is bytes 19 to 23.
  std::vector<unsigned char> out;
  for (int r = 0; r < h; ++r) {
    const size_t start = (static_cast<size_t>(y + r) * width + x) * bytesPerSample;
    out.insert(out.end(), pixels.begin() + static_cast<long>(start),
               pixels.begin() + static_cast<long>(start + static_cast<size_t>(w * bytesPerSample)));
  }
  return out;
}

TEST(RequestRectangles, ReadCopiesRowsPacked) {
  DeviceTree device;
  struct Case {
    int format;
    int x, y, w, h;
    int bytesPerSample;
  };
  // Each case gives format, rectangle and bytes per sample, on a 16 by 6 image. The last two cases
  // lie in a second and a third plane of planar images.
  const Case cases[] = {
      {ibpfMono8, 3, 1, 5, 2, 1},
      {ibpfRGB888Packed, 0, 0, 16, 6, 3},
      {ibpfMono16, 15, 5, 1, 1, 2},
      // Planes count as stacked lines: line 10 is in the second plane.
      {ibpfRGB888Planar, 2, 10, 4, 3, 1},
      {ibpfRGBx888Planar, 0, 17, 16, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kt::pixelFormatName(c.format));
    ASSERT_TRUE(device.publishImage(0, c.format, 16, 6));
    // Eight bytes of 0xCC follow the rectangle, and the size passed excludes them. Any write past
    // w*h*bytesPerSample shows up as a changed guard byte.
    std::vector<unsigned char> out(static_cast<size_t>(c.w * c.h * c.bytesPerSample) + 8, 0xCC);
    ASSERT_DMR_OK(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, c.x, c.y, c.w, c.h, out.data(),
                                                     out.size() - 8));
    const auto expected = expectedRectangle(device.pixels(0), 16, c.bytesPerSample, c.x, c.y, c.w, c.h);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    for (size_t i = expected.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xCC) << "written past the rectangle";
  }
}

TEST(RequestRectangles, WriteStoresRowsInPlace) {
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(1, ibpfRGB888Packed, 10, 5));
  std::vector<unsigned char> before = device.pixels(1);
  std::vector<unsigned char> rect(4 * 2 * 3);
  for (size_t i = 0; i < rect.size(); ++i) rect[i] = static_cast<unsigned char>(200 + i);
  // Writes a 4 by 2 block at x=6, y=3 on a 10 by 5 RGB image.
  ASSERT_DMR_OK(DMR_SetImageRequestBufferImageData(device.hDrv(), 1, 6, 3, 4, 2, rect.data()));
  std::vector<unsigned char> expected = before;
  for (int r = 0; r < 2; ++r) {
    // Each row of the block is 12 bytes and lands at ((3 + r) * 10 + 6) * 3; for row 0 that is
    // byte 108. Comparing the whole vector also proves that nothing outside the block changed.
    std::memcpy(&expected[((3 + r) * 10 + 6) * 3], &rect[static_cast<size_t>(r * 12)], 12);
  }
  EXPECT_EQ(device.pixels(1), expected);
}

TEST(RequestRectangles, TooSmallABufferIsRefusedByWhatTheCopyNeeds) {
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(0, ibpfMono8, 640, 480));
  std::vector<unsigned char> out(1000);
  // Two full Mono8 rows of 640 bytes need 1280 bytes, and the message gives both the need and the
  // size passed.
  EXPECT_DMR_FAILS(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 0, 640, 2, out.data(), 1000),
                   DMR_INPUT_BUFFER_TOO_SMALL, "'bufSize' is too small. Need at least 1280 bytes, got 1000");
  // 4:2:2 planar has a pixel pitch of 1 in channel 0 but two bytes a pixel
  // in its rows: the need is the bytes copied.
  ASSERT_TRUE(device.publishImage(0, ibpfYUV422Planar, 16, 4));
  std::vector<unsigned char> small(16 * 2);
  // Two rows of 16 pixels at two bytes a pixel need 64 bytes. A count from channel 0's pixel pitch
  // of 1 would give only 32.
  EXPECT_DMR_FAILS(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 0, 16, 2, small.data(), small.size()),
                   DMR_INPUT_BUFFER_TOO_SMALL, "'bufSize' is too small. Need at least 64 bytes, got 32");
  // A driver that publishes pixel pitch 0 changes nothing about the need.
  ASSERT_TRUE(device.publishImage(0, ibpfRGB888Packed, 16, 4));
  // Sets channel 0's pixel pitch to 0. One RGB row of 16 pixels still needs 48 bytes, more than
  // the 32 given.
  device.setImageInt(0, "PixelPitch", 0, 0);
  EXPECT_EQ(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 0, 16, 1, small.data(), small.size()),
            DMR_INPUT_BUFFER_TOO_SMALL);
}

TEST(RequestRectangles, RectanglesOutsideTheImageAreRefused) {
  DeviceTree device;
  ASSERT_TRUE(device.publishImage(0, ibpfRGB888Planar, 640, 480));
  std::vector<unsigned char> out(640 * 3);
  // Below three planes' height: accepted.
  EXPECT_DMR_OK(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 1000, 640, 1, out.data(), out.size()));
  struct Case {
    int x, y, w, h;
  };
  // The refused cases are negative origins and sizes, and an origin exactly at the width (640) or
  // at the line count (1440) even with a zero size. Also refused: one pixel or line too far (x+w =
  // 641, y+h = 1441), and sizes or origins near INT_MAX or INT_MIN, where adding origin and size
  // would overflow.
  const Case bad[] = {{-1, 0, 1, 1},      {0, -1, 1, 1},     {0, 0, -1, 1},       {0, 0, 1, -1},
                      {640, 0, 0, 0},     {0, 1440, 0, 0},   {1, 0, 640, 1},      {0, 1439, 1, 2},
                      {10, 0, INT_MAX, 1}, {0, 10, 1, INT_MAX}, {INT_MAX, 0, 1, 1}, {0, INT_MIN, 1, 1}};
  for (const Case& c : bad) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    EXPECT_DMR_FAILS(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, c.x, c.y, c.w, c.h, out.data(), out.size()),
                     DMR_INVALID_PARAMETER, "At least one input parameter is invalid");
    // Writes refuse the same rectangles as reads.
    EXPECT_DMR_FAILS(DMR_SetImageRequestBufferImageData(device.hDrv(), 0, c.x, c.y, c.w, c.h, out.data()),
                     DMR_INVALID_PARAMETER, "At least one input parameter is invalid");
  }
  // A null caller buffer is refused with the same generic message.
  EXPECT_DMR_FAILS(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 0, 1, 1, nullptr, 100),
                   DMR_INVALID_PARAMETER, "At least one input parameter is invalid");
  EXPECT_DMR_FAILS(DMR_SetImageRequestBufferImageData(device.hDrv(), 0, 0, 0, 1, 1, nullptr), DMR_INVALID_PARAMETER,
                   "At least one input parameter is invalid");
}

TEST(RequestRectangles, PackedFormatsNeverReachBeyondTheirData) {
  // 12-bit packed and 4:1:1 hold 1.5 bytes a pixel but count 2 bytes a
  // pixel: rows near the bottom would lie beyond the data. They are
  // refused; AddressSanitizer would see any access past the pixels.
  DeviceTree device;
  // At 16 by 8 pixels these formats hold 16*8*1.5 = 192 bytes but are addressed at 2 bytes a
  // pixel, 32 bytes a row.
  for (int format : {ibpfMono12Packed_V1, ibpfMono12Packed_V2, ibpfYUV411_UYYVYY_Packed}) {
    SCOPED_TRACE(kt::pixelFormatName(format));
    ASSERT_TRUE(device.publishImage(0, format, 16, 8));
    std::vector<unsigned char> out(16 * 8 * 2);
    // The top rows lie inside the data.
    EXPECT_DMR_OK(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 0, 16, 2, out.data(), out.size()));
    // The full image would reach byte 256, past the 192 bytes of data.
    EXPECT_DMR_FAILS(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 0, 16, 8, out.data(), out.size()),
                     DMR_INVALID_PARAMETER, "At least one input parameter is invalid");
    // Row 7 would start at byte 224, already past the data, so a write there is refused too.
    EXPECT_DMR_FAILS(DMR_SetImageRequestBufferImageData(device.hDrv(), 0, 0, 7, 16, 1, out.data()),
                     DMR_INVALID_PARAMETER, "At least one input parameter is invalid");
  }
  // A driver whose size is smaller than its geometry says.
  ASSERT_TRUE(device.publishImage(0, ibpfMono8, 16, 8));
  // The published size shrinks to 100 bytes while the geometry still says 16 by 8 Mono8.
  device.setImageInt(0, "Size", 100);
  std::vector<unsigned char> out(128);
  // Row 6 spans bytes 96 to 111, past 100, and is refused. Row 5 spans 80 to 95 and is copied.
  EXPECT_EQ(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 6, 16, 1, out.data(), out.size()),
            DMR_INVALID_PARAMETER);
  EXPECT_DMR_OK(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 5, 16, 1, out.data(), out.size()));
}

TEST(RequestRectangles, ARequestWithoutPixelsCopiesNothing) {
  DeviceTree device;
  // Never filled: no data pointer, width and height 0.
  std::vector<unsigned char> out(4, 0xCC);
  // A request that was never filled has no pixels. A 1 by 1 read then succeeds without writing,
  // and the 0xCC byte stays.
  EXPECT_DMR_OK(DMR_GetImageRequestBufferImageData(device.hDrv(), 0, 0, 0, 1, 1, out.data(), out.size()));
  EXPECT_EQ(out[0], 0xCC);
}

}  // namespace
