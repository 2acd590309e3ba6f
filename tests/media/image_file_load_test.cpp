// DMR_LoadImageBuffer through the exported interface: files written by
// ImageMagick and PIL (not by FreeImage) loaded at every depth the load
// table knows, the kinds it refuses, files that are not images, and round
// trips through our own save.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image_file_support.h"

namespace {

using kt_test::ScratchFolder;

void writeBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `raw` samples (ImageMagick's raw layout, 16-bit most significant
// byte first) as an image file with ImageMagick. The file's kind follows
// its name, or `coder` ("PNG24", "BMP3", ...) where given; ImageMagick
// otherwise picks palettes for images of few colours.
void magickWrite(const std::string& rawKind, int depth, int width, int height, const std::vector<uint8_t>& raw,
                 const std::string& file, const std::string& coder = "", const std::string& options = "") {
  const std::string rawFile = file + ".raw";
  writeBytes(rawFile, raw);
  int status = 0;
  kt_test::commandOutput("convert -size " + std::to_string(width) + "x" + std::to_string(height) + " -depth " +
                             std::to_string(depth) + " -endian MSB " + rawKind + ":" + kt_test::shellQuoted(rawFile) +
                             " " + options + " " + kt_test::shellQuoted(coder.empty() ? file : coder + ":" + file) + " 2>&1",
                         &status);
  ASSERT_EQ(status, 0) << file;
  std::remove(rawFile.c_str());
}

// Runs a Python program that has PIL.
void python(const std::string& program) {
  int status = 0;
  const std::string output = kt_test::commandOutput("/usr/bin/python3 -c " + kt_test::shellQuoted(program) + " 2>&1",
                                                    &status);
  ASSERT_EQ(status, 0) << output;
}

struct Loaded {
  ImageBuffer* buffer = nullptr;
  ~Loaded() {
    if (buffer != nullptr) DMR_ReleaseImageBuffer(&buffer);
  }
  std::vector<uint8_t> bytes() const {
    const auto* p = static_cast<const uint8_t*>(buffer->vpData);
    return std::vector<uint8_t>(p, p + buffer->iDataSize);
  }
};

int load(const std::string& file, Loaded& loaded) {
  return DMR_LoadImageBuffer(&loaded.buffer, file.c_str(), iffAuto);
}

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  kt_test::fillRandom(bytes, seed);
  return bytes;
}

// Each depth of the load table, from files of each lossless type.
TEST(ImageFileLoad, EveryDepthLoadsIntoItsPixelFormat) {
  ScratchFolder folder;
  const int w = 7, h = 3;
  const size_t n = static_cast<size_t>(w) * h;
  struct Case {
    const char* file;
    const char* coder;
    const char* options;
    const char* rawKind;
    int depth;
    size_t samplesPerPixel;
    int32_t format;
    int32_t bytesPerPixel;
  };
  const char* const grey = "-type Grayscale -define png:color-type=0";
  const char* const colour = "-type TrueColor";
  const Case cases[] = {
      {"grey8.png", "", grey, "gray", 8, 1, ibpfMono8, 1},
      {"grey8.tif", "", grey, "gray", 8, 1, ibpfMono8, 1},
      {"grey16.png", "", grey, "gray", 16, 1, ibpfMono16, 2},
      {"grey16.tif", "", grey, "gray", 16, 1, ibpfMono16, 2},
      {"rgb24.png", "PNG24", "", "rgb", 8, 3, ibpfRGB888Packed, 3},
      {"rgb24.bmp", "BMP3", colour, "rgb", 8, 3, ibpfRGB888Packed, 3},
      {"rgb24.tif", "", colour, "rgb", 8, 3, ibpfRGB888Packed, 3},
      {"rgba32.png", "PNG32", "", "rgba", 8, 4, ibpfRGBx888Packed, 4},
      {"rgb48.png", "PNG48", "", "rgb", 16, 3, ibpfRGB161616Packed, 6},
      {"rgb48.tif", "", colour, "rgb", 16, 3, ibpfRGB161616Packed, 6},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t sampleBytes = static_cast<size_t>(c.depth / 8);
    const std::vector<uint8_t> raw = randomBytes(n * c.samplesPerPixel * sampleBytes, seed++);
    const std::string file = folder.file(c.file);
    magickWrite(c.rawKind, c.depth, w, h, raw, file, c.coder, c.options);
    Loaded loaded;
    ASSERT_EQ(load(file, loaded), DMR_NO_ERROR);
    const ImageBuffer& b = *loaded.buffer;
    EXPECT_EQ(b.iPixelFormat, c.format);
    EXPECT_EQ(b.iWidth, w);
    EXPECT_EQ(b.iHeight, h);
    EXPECT_EQ(b.iBytesPerPixel, c.bytesPerPixel);
    ASSERT_EQ(b.iDataSize, static_cast<int32_t>(n) * c.bytesPerPixel);
    // Raw samples are red, green, blue(, alpha), line by line from the top;
    // the buffer holds colour in the reverse order (blue first).
    std::vector<uint8_t> expect(static_cast<size_t>(b.iDataSize));
    for (size_t p = 0; p < n; ++p) {
      for (size_t s = 0; s < c.samplesPerPixel; ++s) {
        const size_t to = (c.samplesPerPixel >= 3 && s < 3) ? 2 - s : s;
        for (size_t k = 0; k < sampleBytes; ++k) {
          // Buffer samples are little-endian; raw ones most significant first.
          expect[(p * c.samplesPerPixel + to) * sampleBytes + k] =
              raw[(p * c.samplesPerPixel + s) * sampleBytes + (sampleBytes - 1 - k)];
        }
      }
    }
    EXPECT_EQ(loaded.bytes(), expect);
  }
}

TEST(ImageFileLoad, PaletteImagesGiveTheirIndices) {
  ScratchFolder folder;
  for (const char* name : {"palette.png", "palette.bmp"}) {
    SCOPED_TRACE(name);
    const std::string file = folder.file(name);
    python("from PIL import Image\n"
           "im = Image.new('P', (5, 3))\n"
           "im.putpalette([(i * 37) % 256 for i in range(768)])\n"
           "im.putdata([(i * 11) % 256 for i in range(15)])\n"
           "im.save('" + file + "')\n");
    Loaded loaded;
    ASSERT_EQ(load(file, loaded), DMR_NO_ERROR);
    EXPECT_EQ(loaded.buffer->iPixelFormat, ibpfMono8);
    std::vector<uint8_t> indices;
    for (int i = 0; i < 15; ++i) indices.push_back(static_cast<uint8_t>((i * 11) % 256));
    EXPECT_EQ(loaded.bytes(), indices);
  }
}

// A BMP of 16-bit colour (5 bits each of red, green and blue), written here
// byte by byte.
std::vector<uint8_t> rgb555Bmp(int width, int height) {
  const int pitch = (width * 2 + 3) & ~3;
  const uint32_t pixels = static_cast<uint32_t>(pitch * height);
  std::vector<uint8_t> f;
  auto u16 = [&f](uint32_t v) { f.push_back(v & 0xFF), f.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  f.push_back('B'), f.push_back('M');
  u32(54 + pixels), u32(0), u32(54);
  u32(40), u32(static_cast<uint32_t>(width)), u32(static_cast<uint32_t>(height)), u16(1), u16(16), u32(0),
      u32(pixels), u32(2835), u32(2835), u32(0), u32(0);
  for (uint32_t i = 0; i < pixels; ++i) f.push_back(static_cast<uint8_t>(i * 7));
  return f;
}

// Depths and kinds without a pixel format: refused with the depth named.
TEST(ImageFileLoad, UnsupportedKindsAreRefused) {
  ScratchFolder folder;
  python("from PIL import Image\n"
         "Image.new('1', (8, 4)).save('" + folder.file("bilevel.png") + "')\n"
         "Image.new('1', (8, 4)).save('" + folder.file("bilevel.bmp") + "')\n"
         "im = Image.new('P', (5, 3)); im.putpalette(list(range(48)) * 16); im.save('" + folder.file("four.png") +
         "', bits=4)\n"
         "Image.new('F', (4, 2), 1.5).save('" + folder.file("float.tif") + "')\n");
  writeBytes(folder.file("rgb555.bmp"), rgb555Bmp(3, 2));
  magickWrite("rgba", 16, 2, 2, randomBytes(32, 5), folder.file("rgba64.png"), "PNG64");
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"bilevel.png", "Unsupported bit depth(1) detected in file '%s'"},
      {"bilevel.bmp", "Unsupported bit depth(1) detected in file '%s'"},
      {"four.png", "Unsupported bit depth(4) detected in file '%s'"},
      {"rgba64.png", "Unsupported bit depth(64) detected in file '%s'"},
      // 16 and 32 bits of the wrong kind: colour, not grey; floats, not RGBx.
      {"rgb555.bmp", "Unsupported image type(1) with bit depth(16) detected in file '%s'"},
      {"float.tif", "Unsupported image type(6) with bit depth(32) detected in file '%s'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = folder.file(c.file);
    Loaded loaded;
    EXPECT_EQ(load(file, loaded), DEV_UNSUPPORTED_PARAMETER);
    EXPECT_EQ(loaded.buffer, nullptr);
    char message[512];
    std::snprintf(message, sizeof(message), c.message, file.c_str());
    int code = 0;
    EXPECT_EQ(kt_test::lastErrorMessage(&code), message);
    EXPECT_EQ(code, DEV_UNSUPPORTED_PARAMETER);
  }
}

// A PNG chunk with its length and CRC.
void appendChunk(std::vector<uint8_t>& f, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(length >> s));
  const size_t start = f.size();
  f.insert(f.end(), type, type + 4);
  f.insert(f.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = start; i < f.size(); ++i) {
    crc ^= f[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(crc >> s));
}

// A valid PNG header of 8-bit RGB claiming the given size, followed by the
// compressed data of one short line only.
std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  for (uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<uint8_t>(v >> s));
  }
  for (uint8_t b : {8, 2, 0, 0, 0}) header.push_back(b);
  appendChunk(f, "IHDR", header);
  // A zlib stream of stored blocks holding four zero bytes.
  appendChunk(f, "IDAT", {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x01});
  appendChunk(f, "IEND", {});
  return f;
}

TEST(ImageFileLoad, FilesThatCannotBeRead) {
  ScratchFolder folder;
  writeBytes(folder.file("text.png"), std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  writeBytes(folder.file("empty.bmp"), {});
  // Whole files cut short.
  magickWrite("rgb", 8, 64, 48, randomBytes(64 * 48 * 3, 9), folder.file("whole.png"), "PNG24");
  magickWrite("rgb", 8, 64, 48, randomBytes(64 * 48 * 3, 10), folder.file("whole.tif"));
  const std::vector<uint8_t> png = readBytes(folder.file("whole.png"));
  const std::vector<uint8_t> tif = readBytes(folder.file("whole.tif"));
  writeBytes(folder.file("cut.png"), std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
  writeBytes(folder.file("cut-header.png"), std::vector<uint8_t>(png.begin(), png.begin() + 20));
  writeBytes(folder.file("cut.tif"), std::vector<uint8_t>(tif.begin(), tif.begin() + tif.size() / 2));
  const std::string cases[] = {"text.png", "empty.bmp", "missing.png", "cut.png", "cut-header.png", "cut.tif", ""};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    const std::string file = name.empty() ? folder.path().string() : folder.file(name);
    Loaded loaded;
    EXPECT_EQ(load(file, loaded), DMR_FILE_ACCESS_ERROR);
    EXPECT_EQ(loaded.buffer, nullptr);
    int code = 0;
    EXPECT_EQ(kt_test::lastErrorMessage(&code), "File '" + file + "' could not be loaded");
  }
}

TEST(ImageFileLoad, TruncatedJpegNeverCrashes) {
  ScratchFolder folder;
  magickWrite("rgb", 8, 64, 48, randomBytes(64 * 48 * 3, 11), folder.file("whole.jpg"));
  const std::vector<uint8_t> jpg = readBytes(folder.file("whole.jpg"));
  writeBytes(folder.file("cut.jpg"), std::vector<uint8_t>(jpg.begin(), jpg.begin() + jpg.size() / 2));
  // The JPEG decoder fills what is missing and warns: the file loads with
  // its full size, or is refused as unreadable.
  Loaded loaded;
  const int result = load(folder.file("cut.jpg"), loaded);
  if (result == DMR_NO_ERROR) {
    EXPECT_EQ(loaded.buffer->iWidth, 64);
    EXPECT_EQ(loaded.buffer->iHeight, 48);
    EXPECT_EQ(loaded.buffer->iPixelFormat, ibpfRGB888Packed);
  } else {
    EXPECT_EQ(result, DMR_FILE_ACCESS_ERROR);
    EXPECT_EQ(loaded.buffer, nullptr);
  }
}

// A header that claims more pixels than an image buffer can hold is refused
// as DMR_AllocImageBuffer refuses the size, before FreeImage allocates them.
TEST(ImageFileLoad, HugeHeaderIsRefusedBeforeLoadingPixels) {
  ScratchFolder folder;
  const std::string file = folder.file("huge.png");
  writeBytes(file, pngHeaderOnly(65535, 65535));
  Loaded loaded;
  const int result = load(file, loaded);
  EXPECT_EQ(loaded.buffer, nullptr);
  EXPECT_EQ(result, DMR_INVALID_PARAMETER);
  int code = 0;
  const std::string message = kt_test::lastErrorMessage(&code);
  EXPECT_EQ(code, DMR_INVALID_PARAMETER);
  EXPECT_EQ(message, "The image data of format 'ibpfRGB888Packed' does not fit into 2147483647 bytes");
}

TEST(ImageFileLoad, RoundTripsReproduceThePixels) {
  ScratchFolder folder;
  const int w = 9, h = 5;
  magickWrite("rgb", 8, w, h, randomBytes(static_cast<size_t>(w) * h * 3, 21), folder.file("source.bmp"), "BMP3",
              "-type TrueColor");
  magickWrite("rgb", 8, w, h, randomBytes(static_cast<size_t>(w) * h * 3, 22), folder.file("source.png"), "PNG24");
  magickWrite("rgb", 16, w, h, randomBytes(static_cast<size_t>(w) * h * 6, 23), folder.file("source48.png"), "PNG48");
  magickWrite("gray", 16, w, h, randomBytes(static_cast<size_t>(w) * h * 2, 24), folder.file("source16.tif"), "",
              "-type Grayscale");
  const char* const sources[] = {"source.bmp", "source.png", "source48.png", "source16.tif"};
  for (const char* source : sources) {
    Loaded first;
    ASSERT_EQ(load(folder.file(source), first), DMR_NO_ERROR) << source;
    const bool eightBit = first.buffer->iPixelFormat == ibpfRGB888Packed;
    for (const char* type : {"bmp", "png", "tif"}) {
      if (!eightBit && std::string(type) == "bmp") continue;
      SCOPED_TRACE(std::string(source) + " as " + type);
      const std::string again = folder.file(std::string("again.") + type);
      EXPECT_DMR_OK(DMR_SaveImageBuffer(first.buffer, again.c_str(), iffAuto));
      Loaded second;
      ASSERT_EQ(load(again, second), DMR_NO_ERROR);
      EXPECT_EQ(second.buffer->iPixelFormat, first.buffer->iPixelFormat);
      EXPECT_EQ(second.bytes(), first.bytes());
    }
  }
}

TEST(ImageFileLoad, BadArguments) {
  ScratchFolder folder;
  const std::string file = folder.file("grey.png");
  magickWrite("gray", 8, 2, 2, randomBytes(4, 3), file);
  const kt_test::NullPointerCase cases[] = {
      {"DMR_LoadImageBuffer", "ppBuffer", [&] { return DMR_LoadImageBuffer(nullptr, file.c_str(), iffAuto); },
       DMR_INVALID_PARAMETER, "Invalid value for 'ppBuffer'(NULL)"},
      {"DMR_LoadImageBuffer", "pFileName",
       [] {
         ImageBuffer* buffer = nullptr;
         return DMR_LoadImageBuffer(&buffer, nullptr, iffAuto);
       },
       DMR_INVALID_PARAMETER, "Invalid value for 'pFileName'(NULL)"},
  };
  kt_test::expectNullPointerAnswers(cases);

  // A buffer already there is neither used nor released.
  ImageBuffer existing{};
  ImageBuffer* pointer = &existing;
  EXPECT_EQ(DMR_LoadImageBuffer(&pointer, file.c_str(), iffAuto), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(pointer, &existing);
  int code = 0;
  EXPECT_EQ(kt_test::lastErrorMessage(&code), "'*ppBuffer' must be 0");
  // ...and it is checked before the file name.
  EXPECT_EQ(DMR_LoadImageBuffer(&pointer, nullptr, iffAuto), DEV_INPUT_PARAM_INVALID);

  // The format argument is not used: the content decides.
  Loaded loaded;
  EXPECT_EQ(DMR_LoadImageBuffer(&loaded.buffer, file.c_str(), iffJPEG), DMR_NO_ERROR);
  EXPECT_EQ(loaded.buffer->iPixelFormat, ibpfMono8);
}

}  // namespace
