// The whole acquisition interface against the simulated camera, as an
// application uses it, for every allocatable pixel format: open, start,
// queue every request, wait, read result, information and buffer, check the
// pixels against the camera's documented pattern, copy a rectangle out and
// one in, make a deep copy, unlock, stop, close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "acquisition_test_support.h"
#include "gorse/gorse_fixture.h"
#include "gorse/gorse_pattern.h"
#include "ktDeviceManager.h"

namespace {

using gorse_test::Camera;

// The same 64 x 8 size filters the formats and is set on the camera, so every listed format has a
// layout at exactly the captured size.
constexpr int kWidth = 64;
constexpr int kHeight = 8;

// Walks the format values from ibpfMono8 to ibpfRGB888Planar and keeps those with a layout at
// kWidth x kHeight; values without one are skipped.
std::vector<int32_t> allocatableFormats() {
  std::vector<int32_t> formats;
  for (int32_t f = ibpfMono8; f <= ibpfRGB888Planar; ++f) {
    kt::PixelFormatLayout layout{};
    if (kt::computePixelFormatLayout(f, kWidth, kHeight, layout) == kt::LayoutStatus::ok) formats.push_back(f);
  }
  return formats;
}

class GorseEndToEnd : public ::testing::Test {
 protected:
  // Isolates devices and sets up a private data directory before DMR_Init, then opens the camera.
  // A failed open stops the test with the library's last error.
  void SetUp() override {
    gorse_test::isolateDevices();
    dataDir_ = gorse_test::usePrivateDataDirectory();
    HDMR hDmr = INVALID_ID;
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    camera_ = std::make_unique<Camera>();
    ASSERT_TRUE(camera_->isOpen()) << kt_test::lastError();
  }
  // The close is checked only when a camera is still held, because some tests reset camera_
  // themselves before reopening.
  void TearDown() override {
    if (camera_) {
      EXPECT_EQ(camera_->close(), 0);
    }
    camera_.reset();
    DMR_Close();
    // The error_code overload reports failures instead of throwing, so teardown still finishes.
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
  }

  HDRV hDrv() const { return camera_->hDrv(); }

  // A fatal assertion here returns only from this helper. The calling test keeps running unless it
  // checks for a fatal failure.
  void setGeometry(int32_t format, int32_t width, int32_t height) {
    ASSERT_EQ(gorse_test::setInt(camera_->setting("PixelFormat"), format), 0) << format;
    ASSERT_EQ(gorse_test::setInt(camera_->setting("Width"), width), 0);
    ASSERT_EQ(gorse_test::setInt(camera_->setting("Height"), height), 0);
  }

  std::unique_ptr<Camera> camera_;
  std::string dataDir_;
};

// The bytes a rectangle copy reads: rows of width x bytes per sample, one
// image row apart.
std::vector<uint8_t> rectangleOf(const ImageBuffer& image, int x, int y, int w, int h) {
  // For planar formats every channel is its own plane, so the first plane is read at one byte per
  // sample; packed formats read iBytesPerPixel bytes per pixel. Example: RGB888Packed, width 64,
  // at x 4, y 1, w 8, h 2 reads 24 bytes from offset 204 and 24 from 396.
  const bool planar = image.iPixelFormat == ibpfRGBx888Planar || image.iPixelFormat == ibpfRGB888Planar;
  const int bytes = planar ? 1 : image.iBytesPerPixel;
  std::vector<uint8_t> out;
  const auto* data = static_cast<const uint8_t*>(image.vpData);
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = data + (static_cast<size_t>(y + r) * image.iWidth + x) * bytes;
    out.insert(out.end(), row, row + w * bytes);
  }
  return out;
}

TEST_F(GorseEndToEnd, EveryFormatThroughTheWholeCycle) {
  // The camera's own RequestCount sets how many requests each format cycles through, so every
  // request is used once per format.
  const int requestCount = gorse_test::getInt(camera_->find("System/RequestCount"));
  ASSERT_GT(requestCount, 0);
  // The same pointer is passed to every DMR_GetImageRequestBuffer call and released once after all
  // formats.
  ImageBuffer* buffer = nullptr;  // reused for every request
  for (const int32_t format : allocatableFormats()) {
    SCOPED_TRACE(kt::pixelFormatName(format));
    setGeometry(format, kWidth, kHeight);
    ASSERT_DMR_OK(DMR_AcquisitionStart(hDrv()));
    for (int i = 0; i < requestCount; ++i) {
      int used = -1;
      ASSERT_DMR_OK(DMR_ImageRequestSingle(hDrv(), 0, &used));
      // Each format starts with every request unlocked by the previous pass, so requests must be
      // handed out as 0, 1, 2 and so on.
      EXPECT_EQ(used, i);
    }
    for (int i = 0; i < requestCount; ++i) {
      int nr = -1;
      ASSERT_DMR_OK(DMR_ImageRequestWaitFor(hDrv(), 5000, 0, &nr));
      SCOPED_TRACE(nr);
      RequestResult result{};
      ASSERT_DMR_OK(DMR_GetImageRequestResult(hDrv(), nr, &result));
      EXPECT_EQ(result.result, 0);
      RequestInfo info{};
      ASSERT_DMR_OK(DMR_GetImageRequestInfoEx(hDrv(), nr, &info, sizeof(info), 0, 0));
      EXPECT_GE(info.frameNr, 0);
      char formatText[64];
      ASSERT_DMR_OK(DMR_GetImageRequestParamS(hDrv(), nr, rqpPixelFormat, formatText, sizeof(formatText)));
      // The parameter text lacks the ibpf prefix, so the prefix is added before comparing with the
      // table name.
      EXPECT_EQ(std::string("ibpf") + formatText, kt::pixelFormatName(format));

      ASSERT_DMR_OK(DMR_GetImageRequestBuffer(hDrv(), nr, &buffer));
      ASSERT_EQ(buffer->iPixelFormat, format);
      ASSERT_EQ(buffer->iWidth, kWidth);
      ASSERT_EQ(buffer->iHeight, kHeight);
      ImageBuffer* allocated = nullptr;
      // A buffer allocated for the same format and size supplies the expected size and channel
      // records. A byte comparison of the records checks every field at once.
      ASSERT_DMR_OK(DMR_AllocImageBuffer(&allocated, static_cast<TImageBufferPixelFormat>(format), kWidth, kHeight));
      EXPECT_EQ(buffer->iDataSize, allocated->iDataSize);
      ASSERT_EQ(buffer->iChannelCount, allocated->iChannelCount);
      EXPECT_EQ(std::memcmp(buffer->pChannelData, allocated->pChannelData,
                            sizeof(ChannelData) * static_cast<size_t>(buffer->iChannelCount)),
                0);
      EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&allocated));

      // Every sample of every pixel is the camera's pattern.
      const auto* data = static_cast<const uint8_t*>(buffer->vpData);
      ASSERT_NE(data, nullptr);
      int mismatches = 0;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          // Mismatches are counted rather than asserted per sample, so a wrong format yields one
          // failure instead of thousands.
          for (int c = 0; c < gorse_test::componentCount(format); ++c) {
            const uint32_t expected = gorse_test::expectedSample(format, gorse_test::kRamp, kWidth, x, y,
                                                                 static_cast<uint64_t>(info.frameNr), c);
            if (gorse_test::readSample(format, data, kWidth, kHeight, x, y, c) != expected) ++mismatches;
          }
        }
      }
      EXPECT_EQ(mismatches, 0);

      // A rectangle out, a changed rectangle in, read back.
      const int rx = 4, ry = 1, rw = 8, rh = 2;
      const std::vector<uint8_t> expected = rectangleOf(*buffer, rx, ry, rw, rh);
      // Sixteen 0xCC bytes past the expected size catch a copy that writes beyond the size it was
      // given.
      std::vector<uint8_t> out(expected.size() + 16, 0xCC);
      ASSERT_DMR_OK(DMR_GetImageRequestBufferImageData(hDrv(), nr, rx, ry, rw, rh, out.data(), expected.size()));
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
      EXPECT_EQ(out[expected.size()], 0xCC);
      if (format != ibpfRGBx888Planar && format != ibpfRGB888Planar) {
        std::vector<uint8_t> in(expected.size());
        // A position-dependent pattern makes a shifted or truncated write show up in the
        // comparison.
        for (size_t b = 0; b < in.size(); ++b) in[b] = static_cast<uint8_t>(b ^ 0x5A);
        ASSERT_DMR_OK(DMR_SetImageRequestBufferImageData(hDrv(), nr, rx, ry, rw, rh, in.data()));
        EXPECT_EQ(rectangleOf(*buffer, rx, ry, rw, rh), in);
      }

      // A deep copy keeps the pixels after the request is handed back.
      ImageBuffer* copy = nullptr;
      ASSERT_DMR_OK(DMR_CopyImageBuffer(buffer, &copy, 0));
      ASSERT_NE(copy->vpData, buffer->vpData);
      // The pixels are saved before the unlock, so the copy is compared with a snapshot rather
      // than with request memory the device may reuse.
      const std::vector<uint8_t> pixels(data, data + buffer->iDataSize);
      ASSERT_DMR_OK(DMR_ImageRequestUnlock(hDrv(), nr));
      EXPECT_EQ(std::memcmp(copy->vpData, pixels.data(), pixels.size()), 0);
      EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&copy));
    }
    ASSERT_DMR_OK(DMR_AcquisitionStop(hDrv()));
  }
  // Released with the descriptor function, because the buffer was obtained for a request rather
  // than allocated.
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
}

TEST_F(GorseEndToEnd, ListsOfTheCamera) {
  HLIST list = INVALID_ID;
  ASSERT_DMR_OK(DMR_FindList(hDrv(), "Base", ltSetting, 0, &list));
  EXPECT_EQ(list, camera_->find("ImagingSubsystem/Setting/Base"));
  // A null name with ltRequest finds the Requests list itself.
  ASSERT_DMR_OK(DMR_FindList(hDrv(), nullptr, ltRequest, 0, &list));
  EXPECT_EQ(list, camera_->find("ImagingSubsystem/Requests"));
  ASSERT_DMR_OK(DMR_FindList(hDrv(), "ktGorse", ltDriverLibrary, 0, &list));
  EXPECT_NE(list, static_cast<HLIST>(INVALID_ID));
  // An unknown driver library is success with INVALID_ID in the output, not an error.
  ASSERT_DMR_OK(DMR_FindList(hDrv(), "NoSuchDriver", ltDriverLibrary, 0, &list));
  EXPECT_EQ(list, static_cast<HLIST>(INVALID_ID));
  // A setting created on the camera is found, and deleted again.
  HLIST created = 0;
  ASSERT_DMR_OK(DMR_CreateSetting(hDrv(), "Night", "Base", &created));
  ASSERT_DMR_OK(DMR_FindList(hDrv(), "Night", ltSetting, 0, &list));
  EXPECT_DMR_OK(DMR_DeleteList(hDrv(), "Night", ltSetting));
  EXPECT_NE(DMR_FindList(hDrv(), "Night", ltSetting, 0, &list), DMR_NO_ERROR);
}

TEST_F(GorseEndToEnd, TheDriverLibraryListNeedsTheDeviceManager) {
  // Closes both camera and device manager so the lookup runs uninitialised, then reopens both so
  // TearDown has a camera to close.
  camera_.reset();
  DMR_Close();
  HLIST list = 0;
  EXPECT_DMR_FAILS(DMR_FindList(0, "ktGorse", ltDriverLibrary, 0, &list), DMR_NOT_INITIALIZED,
                   "Device manager has not been initialised");
  HDMR hDmr = INVALID_ID;
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  camera_ = std::make_unique<Camera>();
}

TEST_F(GorseEndToEnd, ClosedDevicesAreNotFound) {
  const HDRV closed = hDrv();
  ASSERT_EQ(camera_->close(), 0);
  int nr = 0;
  RequestResult result{};
  // A known last error shows that the DMR_DEV_NOT_FOUND answers below leave it untouched.
  phSetLastError(-1, "before");
  EXPECT_EQ(DMR_ImageRequestSingle(closed, 0, &nr), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_GetImageRequestResult(closed, 0, &result), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(kt_test::lastError(), "before");
}

TEST_F(GorseEndToEnd, OpenCaptureCloseCyclesReleaseEverything) {
  // Descriptors cached in request objects and the request table go with the
  // device; LeakSanitizer checks at the end of the program.
  for (int cycle = 0; cycle < 3; ++cycle) {
    setGeometry(ibpfRGB888Packed, 32, 4);
    ImageBuffer* buffer = nullptr;
    int nr = -1;
    // A null output for the request number is accepted.
    ASSERT_DMR_OK(DMR_ImageRequestSingle(hDrv(), 0, nullptr));
    ASSERT_DMR_OK(DMR_ImageRequestWaitFor(hDrv(), 5000, 0, &nr));
    ASSERT_DMR_OK(DMR_GetImageRequestBuffer(hDrv(), nr, &buffer));
    EXPECT_EQ(buffer->iChannelCount, 3);
    EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&buffer));
    // Left locked on purpose: closing must cope.
    camera_.reset();
    // Closing the manager and reinitialising on every cycle drops what the cycle left behind,
    // including the locked request.
    DMR_Close();
    HDMR hDmr = INVALID_ID;
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    camera_ = std::make_unique<Camera>();
    ASSERT_TRUE(camera_->isOpen());
  }
}

TEST_F(GorseEndToEnd, ASettingSavedHereIsLoadedByAnotherProcess) {
  ASSERT_EQ(gorse_test::setInt(camera_->setting("Width"), 200), 0);
  ASSERT_DMR_OK(DMR_SaveSetting(hDrv(), "AcqShared", sfFile, sUser));
  EXPECT_DMR_OK(DMR_IsSettingAvailable("AcqShared", sfFile, sUser));
  // The child opens its own camera, loads the setting and prints the width
  // it then has.
  const std::string command = std::string(KT_ACQUISITION_SETTINGS_CHILD) + " AcqShared";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[128] = {};
  // The line is read before pclose, which waits for the child and returns its exit status.
  const bool read = std::fgets(line, sizeof(line), child) != nullptr;
  const int status = pclose(child);
  ASSERT_TRUE(read);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(line, "Width=200\n");
  EXPECT_DMR_OK(DMR_DeleteSetting("AcqShared", sfFile, sUser));
  EXPECT_NE(DMR_IsSettingAvailable("AcqShared", sfFile, sUser), DMR_NO_ERROR);
}

}  // namespace
