// DMR_SaveImageBuffer with bad input and with the choices of file type: the
// code and last error of each refusal, and that nothing is written beside
// the named file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_file_support.h"

namespace {

using kt_test::ScratchFolder;
using kt_test::TestBuffer;

// The error code of the last error is written through `code`; the message is returned.
std::string lastError(int* code) { return kt_test::lastErrorMessage(code); }

TEST(ImageFileSaveInput, NullPointers) {
  TestBuffer mono(ibpfMono8, 4, 2);
  // A copy of a valid descriptor with only vpData cleared, so that pointer is the only thing the
  // save can object to.
  ImageBuffer noData = mono.buffer;
  noData.vpData = nullptr;
  const kt_test::NullPointerCase cases[] = {
      {"DMR_SaveImageBuffer", "pBuffer", [] { return DMR_SaveImageBuffer(nullptr, "x.png", iffAuto); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pBuffer'(NULL)"},
      {"DMR_SaveImageBuffer", "pFileName", [&] { return DMR_SaveImageBuffer(&mono.buffer, nullptr, iffAuto); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pFileName'(NULL)"},
      {"DMR_SaveImageBuffer", "pBuffer->vpData", [&] { return DMR_SaveImageBuffer(&noData, "x.png", iffAuto); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pBuffer->vpData'(NULL)"},
  };
  kt_test::expectNullPointerAnswers(cases);
}

// Each case starts from a fresh valid 4x3 RGB888 buffer, spoils one field and expects
// DEV_INPUT_PARAM_INVALID, a message that starts with the given text, and an empty folder.
TEST(ImageFileSaveInput, RefusedBuffersWriteNothing) {
  ScratchFolder folder;
  const std::string file = folder.file("refused.png");
  struct Case {
    const char* name;
    void (*spoil)(ImageBuffer& b);
    int code;
    const char* message;  // the last error starts with this text
  };
  // Worked sizes for 4x3 RGB888: one line needs 4 x 3 = 12 bytes, so a pitch of 11 is short. The
  // data needs 3 x 12 = 36 bytes, so 35 fails. Height 4 needs 48 bytes while the data stays at 36.
  // With both sizes negative, the message names iWidth, so the width is reported first.
  const Case cases[] = {
      {"width 0", [](ImageBuffer& b) { b.iWidth = 0; }, DEV_INPUT_PARAM_INVALID,
       "Invalid value for 'pBuffer->iWidth'(0)"},
      {"negative width", [](ImageBuffer& b) { b.iWidth = -8; }, DEV_INPUT_PARAM_INVALID,
       "Invalid value for 'pBuffer->iWidth'(-8)"},
      {"height 0", [](ImageBuffer& b) { b.iHeight = 0; }, DEV_INPUT_PARAM_INVALID,
       "Invalid value for 'pBuffer->iHeight'(0)"},
      {"negative height and width", [](ImageBuffer& b) { b.iHeight = -1, b.iWidth = -1; }, DEV_INPUT_PARAM_INVALID,
       "Invalid value for 'pBuffer->iWidth'(-1)"},
      {"ibpfAuto", [](ImageBuffer& b) { b.iPixelFormat = ibpfAuto; }, DEV_INPUT_PARAM_INVALID,
       "Unsupported pixel format value(ibpfAuto(-1))"},
      {"ibpfRaw", [](ImageBuffer& b) { b.iPixelFormat = ibpfRaw; }, DEV_INPUT_PARAM_INVALID,
       "Unsupported pixel format value(ibpfRaw(0))"},
      {"ibpfMono32", [](ImageBuffer& b) { b.iPixelFormat = ibpfMono32; }, DEV_INPUT_PARAM_INVALID,
       "Unsupported pixel format value(ibpfMono32(11))"},
      {"value 19", [](ImageBuffer& b) { b.iPixelFormat = 19; }, DEV_INPUT_PARAM_INVALID,
       "Unsupported pixel format value((19))"},
      {"value 31", [](ImageBuffer& b) { b.iPixelFormat = 31; }, DEV_INPUT_PARAM_INVALID,
       "Unsupported pixel format value((31))"},
      {"no channel records", [](ImageBuffer& b) { b.pChannelData = nullptr; }, DEV_INPUT_PARAM_INVALID,
       "Invalid image buffer of pixel format ibpfRGB888Packed(9) and size 4x3: the buffer has 0 channel record(s)"},
      {"line pitch shorter than a line", [](ImageBuffer& b) { b.pChannelData[0].iLinePitch = 11; },
       DEV_INPUT_PARAM_INVALID, "Invalid image buffer of pixel format ibpfRGB888Packed(9) and size 4x3: the line pitch 11"},
      {"data size one byte short", [](ImageBuffer& b) { b.iDataSize -= 1; }, DEV_INPUT_PARAM_INVALID,
       "Invalid image buffer of pixel format ibpfRGB888Packed(9) and size 4x3: the data size 35"},
      {"more lines than data", [](ImageBuffer& b) { b.iHeight = 4; }, DEV_INPUT_PARAM_INVALID,
       "Invalid image buffer of pixel format ibpfRGB888Packed(9) and size 4x4: the data size 36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is built inside the loop because each spoil function changes it, and one case
    // even clears its channel records.
    TestBuffer rgb(ibpfRGB888Packed, 4, 3);
    c.spoil(rgb.buffer);
    EXPECT_EQ(DMR_SaveImageBuffer(&rgb.buffer, file.c_str(), iffAuto), c.code);
    int code = 0;
    const std::string message = lastError(&code);
    EXPECT_EQ(code, c.code);
    // Only the prefix is compared, because the message goes on past the given text; the full
    // message is streamed for diagnosis.
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << message;
    EXPECT_TRUE(folder.entries().empty());
  }
}

TEST(ImageFileSaveInput, FileNamesThatCannotBeWritten) {
  ScratchFolder folder;
  TestBuffer mono(ibpfMono8, 8, 3);
  kt_test::fillRandom(mono.data, 7);
  {
    // An empty regular file, so one case can use a file where a folder is needed.
    std::FILE* plain = std::fopen(folder.file("plain.txt").c_str(), "w");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
  }
  struct Case {
    const char* name;
    std::string file;
    int format;
  };
  // The cases cover path failures and naming failures: an extension that gives no type under
  // iffAuto, and an existing folder given as the file under iffPNG.
  const Case cases[] = {
      {"missing folder", folder.file("missing/image.png"), iffAuto},
      {"a file as folder", folder.file("plain.txt/image.png"), iffAuto},
      {"folder nobody may write", "/proc/kt-image-file-test.bmp", iffBMP},
      {"type unknown from the name", folder.file("image.unknown-type"), iffAuto},
      {"the name of a folder", folder.path().string(), iffPNG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DMR_SaveImageBuffer(&mono.buffer, c.file.c_str(), static_cast<TImageFileFormat>(c.format)),
              DMR_INTERNAL_ERROR);
    int code = 0;
    // The message must match exactly, including the file name as passed in.
    EXPECT_EQ(lastError(&code), "Failed to store image with format 'ibpfMono8'(8x3)to file '" + c.file + "'");
    EXPECT_EQ(code, DMR_INTERNAL_ERROR);
    // Only the file made above may remain, so a failed save must leave no partial or side file
    // behind.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"plain.txt"});
  }
}

// File names with runs of blanks, multi-byte non-ASCII sequences, bytes outside ASCII and an
// apostrophe must be passed through unchanged. Each one is written, decoded and listed back under
// exactly that name.
TEST(ImageFileSaveInput, NamesWithBlanksAndNonAsciiBytes) {
  ScratchFolder folder;
  TestBuffer rgb(ibpfRGB888Packed, 5, 2);
  kt_test::fillRandom(rgb.data, 11);
  const std::string names[] = {"with blanks  in it.png", "gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC.bmp",
                               "raw \xFF\xFE bytes.tif", "quote's.png"};
  std::vector<std::string> written;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_DMR_OK(DMR_SaveImageBuffer(&rgb.buffer, folder.file(name).c_str(), iffAuto));
    const kt_test::DecodedImage got = kt_test::decodeImage(folder.file(name));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.width, 5);
    EXPECT_EQ(got.height, 2);
    // The first pixel: blue, green, red in the buffer.
    EXPECT_EQ(got.rgb[0], rgb.data[2]);
    EXPECT_EQ(got.rgb[2], rgb.data[0]);
    written.push_back(name);
  }
  // The folder listing is compared with a sorted list, so folder.entries() is expected to come
  // back in sorted order.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(folder.entries(), written);
}

// The file's type follows the format argument; the reduction to 8 bits
// follows the file's type as that argument names it.
TEST(ImageFileSaveInput, FormatArgumentChoosesTypeAndDepth) {
  ScratchFolder folder;
  TestBuffer mono12(ibpfMono12, 6, 2);
  // The low byte of unit i/2 is 0x10*i+3 and the high byte is i%16. Because the high byte is at
  // most 15, every value stays within 12 bits.
  for (size_t i = 0; i < mono12.data.size(); i += 2) {
    mono12.data[i] = static_cast<uint8_t>(0x10 * i + 3);
    mono12.data[i + 1] = static_cast<uint8_t>(i % 16);
  }
  // data[0] = 3 and data[1] = 0, so first = 3. A 16-bit file therefore expects 3 << 4 = 48, and an
  // 8-bit file expects 3 >> 4 = 0.
  const uint32_t first = mono12.data[0] | (mono12.data[1] << 8);
  struct Case {
    const char* name;
    int format;
    const char* type;
    int depth;
    uint32_t firstValue;
  };
  // When the format argument names a type, the extension is ignored, which is why named-tiff and
  // named-jpeg can have no extension at all.
  const Case cases[] = {
      {"auto.png", iffAuto, "PNG", 16, first << 4},
      {"auto.bmp", iffAuto, "BMP", 8, first >> 4},
      {"auto.jpeg", iffAuto, "JPEG", 8, first >> 4},
      {"auto.tiff", iffAuto, "TIFF", 16, first << 4},
      {"named-png.bmp", iffPNG, "PNG", 16, first << 4},
      {"named-bmp.png", iffBMP, "BMP", 8, first >> 4},
      {"named-tiff", iffTIFF, "TIFF", 16, first << 4},
      {"named-jpeg", iffJPEG, "JPEG", 8, first >> 4},
      // Values other than the four types take the type from the name but do
      // not reduce to 8 bits: a 16-bit TIFF is fine...
      {"other-value.tif", 0, "TIFF", 16, first << 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.file(c.name);
    EXPECT_DMR_OK(DMR_SaveImageBuffer(&mono12.buffer, file.c_str(), static_cast<TImageFileFormat>(c.format)));
    const kt_test::DecodedImage got = kt_test::decodeImage(file);
    ASSERT_TRUE(got.ok);
    // Only the start of the decoder's type name is compared.
    EXPECT_EQ(got.type.substr(0, std::string(c.type).size()), c.type);
    EXPECT_EQ(got.depth, c.depth);
    // JPEG is lossy, so its first value is not checked exactly.
    if (std::string(c.type) != "JPEG") {
      EXPECT_EQ(got.rgb[0], c.firstValue);
    }
  }
  // ...but BMP and JPEG have no 16-bit pixels: refused without touching an
  // existing file of that name.
  for (const char* name : {"other-value.bmp", "other-value.jpg"}) {
    SCOPED_TRACE(name);
    const std::string file = folder.file(name);
    {
      // A 4-byte file containing "kept"; its size afterwards shows the refused save neither
      // replaced nor truncated it.
      std::FILE* existing = std::fopen(file.c_str(), "w");
      ASSERT_NE(existing, nullptr);
      std::fputs("kept", existing);
      std::fclose(existing);
    }
    EXPECT_EQ(DMR_SaveImageBuffer(&mono12.buffer, file.c_str(), static_cast<TImageFileFormat>(0)), DMR_INTERNAL_ERROR);
    int code = 0;
    EXPECT_EQ(lastError(&code), "Failed to store image with format 'ibpfMono12'(6x2)to file '" + file + "'");
    EXPECT_EQ(std::filesystem::file_size(file), 4u);
    // A 16-bit colour format is refused in the same way for these two file types.
    TestBuffer rgb16(ibpfRGB161616Packed, 6, 2);
    EXPECT_EQ(DMR_SaveImageBuffer(&rgb16.buffer, file.c_str(), static_cast<TImageFileFormat>(0)), DMR_INTERNAL_ERROR);
    EXPECT_EQ(std::filesystem::file_size(file), 4u);
  }
  const std::string bmp = folder.file("other-value.bmp");
  // An 8-bit format needs no reduction and is written.
  TestBuffer mono8(ibpfMono8, 6, 2);
  // This save replaces the existing 4-byte file with a real BMP.
  EXPECT_DMR_OK(DMR_SaveImageBuffer(&mono8.buffer, bmp.c_str(), static_cast<TImageFileFormat>(0)));
  EXPECT_EQ(kt_test::decodeImage(bmp).type.substr(0, 3), "BMP");
}

// Line y of the buffer is line y of the file from the top, also when the
// line pitch is wider than a line and the image large enough to be converted
// in parallel.
TEST(ImageFileSaveInput, LinePitchAndLineOrder) {
  ScratchFolder folder;
  // A 301x257 image whose lines hold 602 bytes of pixels inside a pitch of 612. The 10 padding
  // bytes per line stay 0xAA and must not appear in the file.
  const int32_t w = 301, h = 257, pitch = 2 * w + 10;
  std::vector<uint8_t> data(static_cast<size_t>(pitch) * h, 0xAA);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Each value depends on both x and y, so swapped or shifted lines change it. For example,
      // y=1, x=2 gives 1003. Values above 65535 wrap through the mask, since y*977 reaches 250112.
      const uint16_t v = static_cast<uint16_t>((y * 977 + x * 13) & 0xFFFF);
      data[static_cast<size_t>(y) * pitch + 2 * x] = static_cast<uint8_t>(v);
      data[static_cast<size_t>(y) * pitch + 2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  // One channel record carries the line pitch that the save must follow instead of width x 2.
  ChannelData channel{};
  channel.iLinePitch = pitch;
  channel.iPixelPitch = 2;
  ImageBuffer b{};
  b.iBytesPerPixel = 2;
  b.iWidth = w;
  b.iHeight = h;
  b.iPixelFormat = ibpfMono16;
  // 612 x 257 = 157284 bytes.
  b.iDataSize = static_cast<int32_t>(data.size());
  b.vpData = data.data();
  b.iChannelCount = 1;
  b.pChannelData = &channel;
  const std::string file = folder.file("pitch.png");
  EXPECT_DMR_OK(DMR_SaveImageBuffer(&b, file.c_str(), iffAuto));
  const kt_test::DecodedImage got = kt_test::decodeImage(file);
  ASSERT_TRUE(got.ok);
  // The decoded image holds three values per pixel.
  ASSERT_EQ(got.rgb.size(), static_cast<size_t>(w) * h * 3);
  int wrong = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t want = static_cast<uint32_t>((y * 977 + x * 13) & 0xFFFF);
      // Mono16 written as PNG keeps all 16 bits, so the first value of each triple must equal v
      // exactly.
      if (got.rgb[(static_cast<size_t>(y) * w + x) * 3] != want) ++wrong;
    }
  }
  // Mismatches are counted instead of asserted one by one, so a systematic error gives one failure
  // instead of 77357.
  EXPECT_EQ(wrong, 0);
}

}  // namespace
