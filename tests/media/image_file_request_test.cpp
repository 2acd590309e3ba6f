// DMR_ImageRequestSave: the image of a filled request written to a file,
// with the request's own errors passed on. The device is built in this
// process (tests/acquisition/device_tree.h).
#include <gtest/gtest.h>

#include <string>

#include "acquisition/device_tree.h"
#include "image_file_support.h"

namespace {

using kt_test::ScratchFolder;

// Each case publishes a 6x3 image of one pixel format into its own request, saves it with iffAuto
// so the file name's extension picks the file type, and compares the decoded file with the
// request's bytes. The loops run to 18 because 6 x 3 = 18 pixels.
TEST(ImageFileRequestSave, WritesTheRequestImage) {
  kt_test::DeviceTree device;
  ScratchFolder folder;
  struct Case {
    int request;
    int32_t format;
    const char* file;
  };
  const Case cases[] = {
      {0, ibpfMono8, "mono.png"},
      {1, ibpfRGB888Packed, "colour.bmp"},
      {2, ibpfMono16, "deep.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(device.publishImage(c.request, c.format, 6, 3));
    const std::string file = folder.file(c.file);
    EXPECT_DMR_OK(DMR_ImageRequestSave(device.hDrv(), c.request, file.c_str(), iffAuto));
    const kt_test::DecodedImage got = kt_test::decodeImage(file);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.width, 6);
    EXPECT_EQ(got.height, 3);
    const std::vector<unsigned char>& pixels = device.pixels(c.request);
    switch (c.format) {
      case ibpfMono8:
        // A grey file decodes as three equal values per pixel, so only the first value of each
        // triple is checked against byte i.
        for (size_t i = 0; i < 18; ++i) EXPECT_EQ(got.rgb[3 * i], pixels[i]) << i;
        break;
      case ibpfRGB888Packed:  // blue, green, red in the request
        for (size_t i = 0; i < 18; ++i) {
          // Red in the file comes from byte 3i+2 and blue from byte 3i; green sits in the same
          // place on both sides and is not checked.
          EXPECT_EQ(got.rgb[3 * i], pixels[3 * i + 2]) << i;
          EXPECT_EQ(got.rgb[3 * i + 2], pixels[3 * i]) << i;
        }
        break;
      default:  // 16-bit grey kept at 16 bits in a TIFF
        EXPECT_EQ(got.depth, 16);
        // Each sample is a little-endian 16-bit unit: low byte at 2i, high byte at 2i+1. For
        // example, bytes 0x34, 0x12 give 0x1234.
        for (size_t i = 0; i < 18; ++i) EXPECT_EQ(got.rgb[3 * i], pixels[2 * i] | (pixels[2 * i + 1] << 8)) << i;
        break;
    }
  }
}

TEST(ImageFileRequestSave, PassesErrorsOn) {
  kt_test::DeviceTree device;
  ScratchFolder folder;
  ASSERT_TRUE(device.publishImage(0, ibpfMono8, 4, 2));
  const std::string file = folder.file("x.png");
  int code = 0;

  // The request's own refusals, as DMR_GetImageRequestBuffer gives them.
  ImageBuffer* probe = nullptr;
  // Request 99 must be refused by the buffer query. Its code and last error then become what the
  // save has to return, so the test does not fix one particular code.
  const int expected = DMR_GetImageRequestBuffer(device.hDrv(), 99, &probe);
  ASSERT_NE(expected, DMR_NO_ERROR);
  const std::string expectedMessage = kt_test::lastErrorMessage(&code);
  EXPECT_EQ(DMR_ImageRequestSave(device.hDrv(), 99, file.c_str(), iffAuto), expected);
  EXPECT_EQ(kt_test::lastErrorMessage(&code), expectedMessage);
  // A handle offset by 12345 only has to fail; no particular code is required.
  EXPECT_NE(DMR_ImageRequestSave(device.hDrv() + 12345, 0, file.c_str(), iffAuto), DMR_NO_ERROR);

  // The save's.
  EXPECT_EQ(DMR_ImageRequestSave(device.hDrv(), 0, nullptr, iffAuto), DMR_INVALID_PARAMETER);
  EXPECT_EQ(kt_test::lastErrorMessage(&code), "Invalid value for 'pFileName'(NULL)");
  // The request's PixelFormat is changed after the image was published, so the save meets a format
  // it cannot store.
  device.setImageInt(0, "PixelFormat", ibpfMono32);
  EXPECT_EQ(DMR_ImageRequestSave(device.hDrv(), 0, file.c_str(), iffAuto), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(kt_test::lastErrorMessage(&code), "Unsupported pixel format value(ibpfMono32(11))");
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
