// DMR_ImageRequestSave with the simulated camera: images captured through
// the exported request cycle, written as files, read back by ImageMagick
// and compared with the samples the camera put into the request (read with
// the camera tests' own sample reader).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "gorse/gorse_fixture.h"
#include "gorse/gorse_pattern.h"
#include "image_file_support.h"

namespace {

using gorse_test::Camera;

// Adds a scratch folder for the saved files to the open-camera fixture, whose camera_ gives the
// settings, driver handle and requests used below.
class ImageFileCamera : public gorse_test::OpenCameraTest {
 protected:
  kt_test::ScratchFolder folder_;
};

// Truncates toward zero and then clamps to 0..255, as the conversion's formula does: 154.78 gives
// 154, -3.6 truncates to -3 and gives 0, 300.2 gives 255.
int truncClamp(double value) {
  const double t = std::trunc(value);
  return t < 0 ? 0 : (t > 255 ? 255 : static_cast<int>(t));
}

TEST_F(ImageFileCamera, SavesCapturedRequests) {
  const int w = 64, h = 6;
  struct Case {
    int32_t format;
    const char* file;
  };
  const Case cases[] = {
      {ibpfMono8, "mono8.png"},          {ibpfMono12, "mono12.png"},     {ibpfRGB888Packed, "rgb.bmp"},
      {ibpfBGR888Packed, "bgr.tif"},      {ibpfRGB888Planar, "planar.png"}, {ibpfYUV422Packed, "yuyv.png"},
      {ibpfYUV411_UYYVYY_Packed, "uyyvyy.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case sets the format, size and colour bars again before capturing, so every file comes
    // from a fresh request of that format.
    ASSERT_EQ(gorse_test::setInt(camera_->setting("PixelFormat"), c.format), 0);
    ASSERT_EQ(gorse_test::setInt(camera_->setting("Width"), w), 0);
    ASSERT_EQ(gorse_test::setInt(camera_->setting("Height"), h), 0);
    ASSERT_EQ(gorse_test::setText(camera_->setting("TestPattern"), "ColourBars"), 0);
    int queued = -1, ready = -1;
    // One request is queued and waited for; the request that comes back must be the queued one, so
    // the data read below belongs to this capture.
    ASSERT_EQ(DMR_ImageRequestSingle(camera_->hDrv(), 0, &queued), DMR_NO_ERROR) << gorse_test::lastError();
    ASSERT_EQ(DMR_ImageRequestWaitFor(camera_->hDrv(), 5000, 0, &ready), DMR_NO_ERROR) << gorse_test::lastError();
    ASSERT_EQ(ready, queued);

    const std::string file = folder_.file(c.file);
    EXPECT_DMR_OK(DMR_ImageRequestSave(camera_->hDrv(), ready, file.c_str(), iffAuto));
    const kt_test::DecodedImage got = kt_test::decodeImage(file);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);

    // The expected values come from the request's own image data, not from the pattern, so they
    // hold whatever the camera produced.
    const auto* data = static_cast<const uint8_t*>(gorse_test::getPointer(camera_->request(ready, "Image/Data")));
    ASSERT_NE(data, nullptr);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t want[3];
        if (gorse_test::isMono(c.format)) {
          const uint32_t s = gorse_test::readSample(c.format, data, w, h, x, y, 0);
          const int bits = gorse_test::bitDepth(c.format);
          // With 12 bits, a sample of 0xABC is expected as 0xABC0 in the decoded 16-bit PNG.
          want[0] = want[1] = want[2] = bits == 8 ? s : s << (16 - bits);  // PNG keeps 16 bits
        } else if (gorse_test::isYuv(c.format)) {
          // U and V are centred on 128 before the same formula as yuvToRgb8Reference is applied.
          const double yy = gorse_test::readSample(c.format, data, w, h, x, y, 0);
          const double u = static_cast<double>(gorse_test::readSample(c.format, data, w, h, x, y, 1)) - 128;
          const double v = static_cast<double>(gorse_test::readSample(c.format, data, w, h, x, y, 2)) - 128;
          want[0] = static_cast<uint32_t>(truncClamp(yy + 1.14 * v));
          want[1] = static_cast<uint32_t>(truncClamp(yy - 0.394 * u - 0.581 * v));
          want[2] = static_cast<uint32_t>(truncClamp(yy + 2.032 * u));
        } else {
          for (int k = 0; k < 3; ++k) want[k] = gorse_test::readSample(c.format, data, w, h, x, y, k);
        }
        // The decoded image holds three bytes per pixel, line after line: for x 2 and y 1 at width
        // 64, the offset is (64 + 2) x 3 = 198.
        const size_t at = (static_cast<size_t>(y) * w + x) * 3;
        for (int k = 0; k < 3; ++k) wrong += got.rgb[at + k] != want[k];
      }
    }
    EXPECT_EQ(wrong, 0);
    // Unlocking hands the request back before the next case captures again.
    EXPECT_EQ(DMR_ImageRequestUnlock(camera_->hDrv(), ready), DMR_NO_ERROR);
  }
  // A request number the camera does not have: the request's own answer.
  EXPECT_NE(DMR_ImageRequestSave(camera_->hDrv(), 1000, folder_.file("none.png").c_str(), iffAuto), DMR_NO_ERROR);
  // A failed save leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(folder_.file("none.png")));
}

}  // namespace
