/*
 * Turns an ImageBuffer of some pixel format into a buffer of an image library whose entry points
 * are bound by name at load, with one band per colour channel. buildImage checks the source
 * against its format. It then frees, validates or reuses the destination handle and allocates one
 * when needed, optionally over the source's own memory. fillBuffer then picks the per-format
 * routine that copies, splits, unpacks or widens the samples into the bands. Packed colour formats
 * go through the pixel_layout split kernels in blocks of lines, and other conversions write into
 * the cached planes planes8_ or planes16_ under their lock before copying them in. A set of
 * handles records which destinations sit on caller memory, so that a later build without direct
 * use first gives them memory of their own.
 */
#include "media/torvex_image_builder.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "acquisition/pixel_formats.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "kt_error_codes.h"
#include "logging/log_msg_writer.h"
#include "media/parallel_lines.h"
#include "media/pixel_layout.h"

namespace kt {

namespace {

// These labels are passed to report, which prefixes each logged error with the label and the line
// it was raised from.
constexpr const char* kAllocate = "kt::TorvexImageBuilder::allocateTORVEXBuffer";
constexpr const char* kValidate = "kt::TorvexImageBuilder::validateTORVEXDestinationBuffer";
constexpr const char* kBuild = "kt::TorvexImageBuilder::buildImage";
constexpr const char* kYUV422 = "kt::TorvexImageBuilder::convertYUV422PackedBuffer";
constexpr const char* kYUV411 = "kt::TorvexImageBuilder::convertYUV411PackedBuffer";
constexpr const char* kMono12 = "kt::TorvexImageBuilder::processMono12PackedData";
constexpr const char* k8uC3 = "kt::TorvexImageBuilder::process_8u_C3_Data";
constexpr const char* k16uC3 = "kt::TorvexImageBuilder::process_16u_C3_Data";

// Formats in two passes. The first vsnprintf works on a copy of args, because a va_list is used up
// by reading it, and only measures the text. The second writes into a string one byte longer, for
// the terminator, which resize then drops.
std::string vformat(const char* format, va_list args) {
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  // A format error (negative length) or an empty result both give an empty string, so report still
  // logs and records something.
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

// The two packed 12-bit forms count here because processMono12PackedData unpacks them into one
// 16-bit sample per pixel.
bool isTwoByteMono(int32_t f) {
  return f == ibpfMono16 || f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 || f == ibpfMono12Packed_V1 ||
         f == ibpfMono12Packed_V2;
}

// Formats whose data cannot serve as the buffer's memory: their samples are
// converted, not just moved.
bool allowsDirectUse(int32_t f) {
  // Each format not listed, including values the builder does not handle, gives true. buildImage
  // honours kTorvexUseSourceMemory only where this is true.
  switch (f) {
    case ibpfYUV422Packed:
    case ibpfYUV422Planar:
    case ibpfYUV422_UYVYPacked:
    case ibpfMono12Packed_V2:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
    case ibpfBGR101010Packed_V2:
    case ibpfMono12Packed_V1:
    case ibpfYUV411_UYYVYY_Packed:
      return false;
    default:
      return true;
  }
}

// The data type of the bands a format is built into; 0 for formats the
// builder does not handle.
int bandDataType(int32_t f) {
  // buildImage treats 0 as "not handled" and skips all source checks for such formats.
  // validateTORVEXDestinationBuffer compares a reused buffer's IPL_DATATYPE with this value.
  switch (f) {
    case ibpfMono8:
    case ibpfRGBx888Packed:
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
    case ibpfRGB888Packed:
    case ibpfYUV444Planar:
    case ibpfBGR888Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444Packed:
    case ibpfYUV422Packed:
    case ibpfYUV422Planar:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV411_UYYVYY_Packed:
      return IPL_DT_UINT8;
    case ibpfMono16:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2:
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed:
    case ibpfBGR101010Packed_V2:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      return IPL_DT_UINT16;
    case ibpfMono32:
      return IPL_DT_INT32;
    default:
      return 0;
  }
}

// RGBx888Packed also counts three, because its fourth byte is not kept in any band.
int bandCount(int32_t f) { return f == ibpfMono8 || f == ibpfMono32 || isTwoByteMono(f) ? 1 : 3; }

// The usage type that allocation gives a format: Bayer only for the
// one-band 8- and 16-bit formats, and only with a parity.
int usageTypeFor(int32_t f, int bayerParity) {
  // With parity -1 every format is a plain image, and a parity given with a colour format is
  // ignored. Allocation and validation both use this, so a reused buffer must have been made with
  // the same parity choice.
  return bayerParity != -1 && (f == ibpfMono8 || isTwoByteMono(f)) ? IPL_UT_BAYER : IPL_UT_IMAGE;
}

// Any other type gives 4 bytes; among the handled formats that is only the INT32 of Mono32.
size_t sampleBytesOf(int dataType) { return dataType == IPL_DT_UINT8 ? 1 : dataType == IPL_DT_UINT16 ? 2 : 4; }

// memcpy reads a sample at any address, because 10-bit 4:2:2 data need not be two-byte aligned.
inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes a source of the format must hold beyond vpData for the way the
// builder reads it; -1 when the format is not one the builder reads.
int64_t requiredSourceBytes(const ImageBuffer& b) {
  // The sizes are 64-bit so that width times height times bytes per pixel does not overflow for
  // large images.
  const int64_t w = b.iWidth;
  const int64_t h = b.iHeight;
  const int64_t n = w * h;
  switch (b.iPixelFormat) {
    case ibpfMono12Packed_V1: {
      // The last pixel i = n - 1 reads offset i + i / 2 and the byte after it. For a 3x1 image, i
      // = 2 gives 2 + 1 + 2 = 5 bytes.
      const int64_t i = n - 1;
      return i + i / 2 + 2;
    }
    case ibpfMono12Packed_V2: {
      // This reads the same bytes through (3 * i) / 2. For a 3x1 image, i = 2 gives 3 + 2 = 5
      // bytes.
      const int64_t i = n - 1;
      return (3 * i) / 2 + 2;
    }
    case ibpfYUV411_UYYVYY_Packed: {
      // Pixels run through the data in groups of four, six bytes a group;
      // a last group of fewer pixels ends after its last Y or its V.
      static const int64_t kLastByte[4] = {3, 3, 4, 5};
      // kLastByte is the highest byte the last pixel reads, by its position in the group: Y0 and
      // Y1 end at V (byte 3), Y2 and Y3 at their own bytes 4 and 5. For 6 pixels, i = 5 lies in
      // the group at byte 6, at position 1, so 6 + 3 + 1 = 10 bytes are needed.
      const int64_t i = n - 1;
      return 6 * (i / 4) + kLastByte[i % 4] + 1;
    }
    // buildImage checks each channel record's offset and pitch against the data size before
    // calling this, so no total is needed here.
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
    case ibpfYUV444Planar:
    case ibpfYUV422Planar:
      return 0;  // checked per channel record
    default: {
      PixelFormatLayout layout{};
      // The layout of a single pixel gives bytesPerPixel for packed formats. A format without a
      // layout gives -1, which buildImage refuses.
      if (computePixelFormatLayout(b.iPixelFormat, 1, 1, layout) != LayoutStatus::ok) return -1;
      return n * layout.bytesPerPixel;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

TorvexImageBuilder::TorvexImageBuilder(const std::string& libraryBaseName) { load(libraryBaseName); }

TorvexImageBuilder::~TorvexImageBuilder() = default;

// The message is recorded through frame::fail with code, and its result is what callers return as
// their status. A failure while formatting is swallowed and leaves the text empty, so building an
// error never throws from here.
int TorvexImageBuilder::report(const char* function, int line, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  try {
    text = vformat(format, args);
  } catch (...) {
  }
  va_end(args);
  logger().logError("%s(%d): %s.\n", function, line, text.c_str());
  return frame::fail(code, text);
}

// Any failure stores status_ and statusMessage_ and returns early. buildImage then refuses every
// call with them before a bound pointer is used. status_ becomes 0 only once all nine symbols are
// found.
int TorvexImageBuilder::load(const std::string& libraryBaseName) {
  library_ = std::make_unique<LibraryHandle>(libraryBaseName, true);
  if (!library_->isLoaded()) {
    statusMessage_ = "'" + library_->libraryName() + "' could not be loaded";
    logger().logError("%s: %s (%s).\n", "kt::TorvexImageBuilder::load", statusMessage_.c_str(),
                      library_->loadError().c_str());
    status_ = DMR_LIBRARY_NOT_FOUND;
    return frame::fail(status_, statusMessage_);
  }
  try {
    const auto bind = [this](const char* name) {
      void* address = library_->symbol(name);
      // The first missing symbol throws and stops the binding. Its exception supplies the stored
      // code and message.
      if (address == nullptr) throw EExportedSymbolNotFound(name, library_->libraryName());
      return address;
    };
    pIPL_BufAlloc_ = reinterpret_cast<decltype(pIPL_BufAlloc_)>(bind("IPL_BufAlloc"));
    pIPL_BufAlloc2D_ = reinterpret_cast<decltype(pIPL_BufAlloc2D_)>(bind("IPL_BufAlloc2D"));
    pIPL_BufControl_ = reinterpret_cast<decltype(pIPL_BufControl_)>(bind("IPL_BufControl"));
    pIPL_BufInquire_ = reinterpret_cast<decltype(pIPL_BufInquire_)>(bind("IPL_BufInquire"));
    pIPL_PutBufDataEx_ = reinterpret_cast<decltype(pIPL_PutBufDataEx_)>(bind("IPL_PutBufDataEx"));
    pIPL_BufFree_ = reinterpret_cast<decltype(pIPL_BufFree_)>(bind("IPL_BufFree"));
    pIPL_GetErrorCode_ = reinterpret_cast<decltype(pIPL_GetErrorCode_)>(bind("IPL_GetErrorCode"));
    pIPL_GetPtrEx_ = reinterpret_cast<decltype(pIPL_GetPtrEx_)>(bind("IPL_GetPtrEx"));
    pIPL_ReleasePtrEx_ = reinterpret_cast<decltype(pIPL_ReleasePtrEx_)>(bind("IPL_ReleasePtrEx"));
  } catch (const Ekt& e) {
    statusMessage_ = e.getMessage();
    status_ = e.getErrorCode();
    logger().logError("%s: %s(%d).\n", "kt::TorvexImageBuilder::load", statusMessage_.c_str(), status_);
    return frame::fail(status_, statusMessage_);
  }
  // The kernels chose their variant when this library was loaded; the query
  // is repeated here without text, and the variant in use is logged.
  const int supported = pixel_layout::detectProcessorLevel();
  // This is the level the kernels really use, which forceProcessorLevel may have set below the
  // supported level that detectProcessorLevel reports.
  const int level = pixel_layout::processorLevel();
  logger().logInfo("%s: pixel-layout kernels use the %s variant (processor level %d: %s; supported: %s).\n",
                   "kt::TorvexImageBuilder::load", pixel_layout::variantName(level), level,
                   pixel_layout::levelName(level), pixel_layout::levelName(supported));
  status_ = 0;
  return 0;
}

// The result is written to 16-bit buffers as IPL_BITS_PER_SAMPLE. The packed 12-bit forms give 12,
// the bit count of their unpacked samples. Unknown formats are logged and give 0.
int TorvexImageBuilder::getChannelBitDepth(int32_t pixelFormat) {
  switch (pixelFormat) {
    case ibpfMono8:
    case ibpfRGBx888Packed:
    case ibpfYUV422Packed:
    case ibpfRGBx888Planar:
    case ibpfRGB888Packed:
    case ibpfYUV444Planar:
    case ibpfYUV422Planar:
    case ibpfYUV422_UYVYPacked:
    case ibpfBGR888Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444Packed:
    case ibpfRGB888Planar:
      return 8;
    case ibpfMono16:
    case ibpfRGB161616Packed:
      return 16;
    case ibpfMono10:
    case ibpfRGB101010Packed:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
    case ibpfBGR101010Packed_V2:
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed:
      return 10;
    case ibpfMono12:
    case ibpfRGB121212Packed:
    case ibpfMono12Packed_V2:
    case ibpfMono12Packed_V1:
      return 12;
    case ibpfMono14:
    case ibpfRGB141414Packed:
      return 14;
    case ibpfMono32:
      return 32;
    default:
      logger().logError("%s: Error! Unsupported pixel format: %d.\n", "kt::TorvexImageBuilder::getChannelBitDepth",
                        pixelFormat);
      return 0;
  }
}

// Inserting a handle already present or erasing one that is absent changes nothing. The set is
// guarded by callerMemoryLock_.
void TorvexImageBuilder::rememberCallerMemory(int handle, bool callerMemory) {
  std::lock_guard<std::mutex> lock(callerMemoryLock_);
  if (callerMemory)
    callerMemoryHandles_.insert(handle);
  else
    callerMemoryHandles_.erase(handle);
}

// This is true after allocation with user data, or after IPL_DATA_POINTER was set to a source,
// until the handle is freed or detached.
bool TorvexImageBuilder::usesCallerMemory(int handle) {
  std::lock_guard<std::mutex> lock(callerMemoryLock_);
  return callerMemoryHandles_.count(handle) != 0;
}

// ---------------------------------------------------------------------------
// Allocation and validation.

int TorvexImageBuilder::allocateTORVEXBuffer(const ImageBuffer& buffer, int bayerParity, int* phDstBuf,
                                             const IPL_UserData* pUserData) {
  const int32_t format = buffer.iPixelFormat;
  const char* name = pixelFormatName(format);
  const int w = buffer.iWidth;
  const int h = buffer.iHeight;
  const bool parity = bayerParity != -1;
  // handle aliases the caller's handle, and -1 is written first, so a return before allocation
  // leaves -1 behind.
  int& handle = *phDstBuf;
  handle = -1;

  // A control that fails after the allocation leaves no buffer behind.
  const auto controlFailed = [&](int code) {
    // The half-made buffer is freed and the handle reset, so the caller never holds a buffer that
    // lacks its parity or bit depth.
    pIPL_BufFree_(handle);
    handle = -1;
    return code;
  };
  // This returns 0 on success; otherwise it frees the buffer and returns the reported status. The
  // prefix marks the format group in the message.
  const auto setParity = [&](const char* prefix) {
    int value = bayerParity;
    if (pIPL_BufControl_(handle, IPL_BAYER_PARITY, &value)) return 0;
    return controlFailed(report(kAllocate, __LINE__, DEV_INTERNAL_ERROR,
                                "%sCan't set Bayer parity (%d) for pixel format '%s'(code: %d)", prefix, bayerParity,
                                name, lastIplError()));
  };
  const auto setBits = [&](const char* prefix) {
    // For example, Mono12 sets 12 bits and Mono16 sets 16.
    int bits = getChannelBitDepth(format);
    if (pIPL_BufControl_(handle, IPL_BITS_PER_SAMPLE, &bits)) return 0;
    return controlFailed(report(kAllocate, __LINE__, DEV_INTERNAL_ERROR,
                                "%sFailed to set bits per sample property for pixel format '%s'(code: %d)", prefix,
                                name, lastIplError()));
  };

  // Each branch makes either one 2D band or three bands, with the data type bandDataType names.
  // For a reused handle, validateTORVEXDestinationBuffer later checks that type.
  switch (format) {
    case ibpfMono8:
      if (!pIPL_BufAlloc2D_(&handle, w, h, IPL_DT_UINT8, usageTypeFor(format, bayerParity), pUserData))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR, "Can't allocate buffer for pixel format '%s'(code: %d)",
                      name, lastIplError());
      if (parity)
        if (const int r = setParity("")) return r;
      break;
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2:
    case ibpfMono16:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
      // Packed 12-bit data are unpacked, not read in place, so caller memory cannot back these
      // buffers.
      if (pUserData != nullptr && (format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR, "Can't use user data pointer for pixel format '%s'",
                      name);
      if (!pIPL_BufAlloc2D_(&handle, w, h, IPL_DT_UINT16, usageTypeFor(format, bayerParity), pUserData))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR,
                      "(2 byte mono): Can't allocate buffer for pixel format '%s'(code: %d)", name, lastIplError());
      // Parity is set before the bit depth, and a failure of either frees the buffer.
      if (parity)
        if (const int r = setParity("(2 byte mono): ")) return r;
      if (const int r = setBits("(2 byte mono): ")) return r;
      break;
    case ibpfMono32:
      if (!pIPL_BufAlloc2D_(&handle, w, h, IPL_DT_INT32, IPL_UT_IMAGE, pUserData))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR, "Can't allocate buffer for pixel format '%s'(code: %d)",
                      name, lastIplError());
      break;
    case ibpfRGBx888Packed:
      if (!pIPL_BufAlloc_(&handle, w, h, 3, 1, 1, IPL_DT_UINT8, 1, pUserData))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR, "Can't allocate buffer for pixel format '%s'(code: %d)",
                      name, lastIplError());
      break;
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
    case ibpfRGB888Packed:
    case ibpfYUV444Planar:
    case ibpfBGR888Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444Packed:
      if (!pIPL_BufAlloc_(&handle, w, h, 3, 1, 1, IPL_DT_UINT8, 1, pUserData))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR,
                      "(3 planes): Can't allocate buffer for pixel format '%s'(code: %d)", name, lastIplError());
      break;
    case ibpfYUV422Packed:
    case ibpfYUV422Planar:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV411_UYYVYY_Packed:
      // For the 4:2:2 and 4:1:1 forms a user data pointer is only logged and dropped. The buffer
      // gets memory of its own, and clearing pUserData keeps the handle out of the caller-memory
      // set.
      if (pUserData != nullptr)
        logger().logError("%s: Error! Can't use user data pointer for this pixel format '%s'.\n", kAllocate, name);
      if (!pIPL_BufAlloc_(&handle, w, h, 3, 1, 1, IPL_DT_UINT8, 1, nullptr))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR, "Can't allocate buffer for pixel format '%s'(code: %d)",
                      name, lastIplError());
      pUserData = nullptr;
      break;
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed:
    case ibpfBGR101010Packed_V2:
      // Among the 16-bit three-band formats, only BGR101010Packed_V2 refuses caller memory,
      // because its 32-bit pixels are reshaped into separate 10-bit samples.
      if (pUserData != nullptr && format == ibpfBGR101010Packed_V2)
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR, "Can't use user data pointer for pixel format '%s'",
                      name);
      if (!pIPL_BufAlloc_(&handle, w, h, 3, 1, 1, IPL_DT_UINT16, 1, pUserData))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR,
                      "(3 planes): Can't allocate buffer for pixel format '%s'(code: %d)", name, lastIplError());
      if (const int r = setBits("(3 planes): ")) return r;
      break;
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      if (pUserData != nullptr)
        logger().logError("%s: Error! Can't use user data pointer for pixel format '%s'.\n", kAllocate, name);
      if (!pIPL_BufAlloc_(&handle, w, h, 3, 1, 1, IPL_DT_UINT16, 1, nullptr))
        return report(kAllocate, __LINE__, DEV_INTERNAL_ERROR, "Can't allocate buffer for pixel format '%s'(code: %d)",
                      name, lastIplError());
      pUserData = nullptr;
      break;
    // Auto and Raw name no concrete layout, so no buffer is made for them.
    case ibpfAuto:
    case ibpfRaw:
      return report(kAllocate, __LINE__, DEV_UNSUPPORTED_PARAMETER, "Pixel format '%s' is not supported by this function",
                    name);
    default:
      return report(kAllocate, __LINE__, DEV_UNSUPPORTED_PARAMETER, "Unsupported pixel format value(%s(%d))", name,
                    format);
  }
  // This is reached only on success. The record decides whether a later build without direct use
  // must first detach the buffer from the source memory.
  rememberCallerMemory(handle, pUserData != nullptr);
  return 0;
}

// Checks that a handle passed for reuse matches what allocation would make for this source and
// parity, and reports the first difference. The buffer itself is never changed.
int TorvexImageBuilder::validateTORVEXDestinationBuffer(const ImageBuffer& buffer, int bayerParity,
                                                        const int* phDstBuf) {
  const int handle = *phDstBuf;
  // Asked and compared in this order; the first difference is reported.
  const struct {
    // Each entry holds the property asked, its name for the inquiry error, the word used in the
    // mismatch message and the required value.
    int query;
    const char* queryName;
    const char* what;
    int expected;
  } checks[] = {
      {IPL_USAGETYPE, "IPL_USAGETYPE", "type", usageTypeFor(buffer.iPixelFormat, bayerParity)},
      {IPL_XSIZE, "IPL_XSIZE", "width", buffer.iWidth},
      {IPL_YSIZE, "IPL_YSIZE", "height", buffer.iHeight},
      {IPL_NB_BANDS, "IPL_NB_BANDS", "bands", buffer.iChannelCount},
  };
  int value = 0;
  // The band count is compared with the source's iChannelCount as given, not with bandCount.
  for (const auto& check : checks) {
    if (!pIPL_BufInquire_(handle, check.query, &value))
      return report(kValidate, __LINE__, DEV_INTERNAL_ERROR, "Failed to call IPL_BufInquire for %s(code: %d)",
                    check.queryName, lastIplError());
    if (value != check.expected)
      return report(kValidate, __LINE__, DEV_INTERNAL_ERROR, "Buffer %s mismatch(is: %d, must be %d)", check.what,
                    value, check.expected);
  }
  // The data type is checked last, against bandDataType, so an unhandled format fails here even
  // when every other property matches.
  if (!pIPL_BufInquire_(handle, IPL_DATATYPE, &value))
    return report(kValidate, __LINE__, DEV_INTERNAL_ERROR, "Failed to call IPL_BufInquire for IPL_DATATYPE(code: %d)",
                  lastIplError());
  const int type = bandDataType(buffer.iPixelFormat);
  if (type == 0)
    return report(kValidate, __LINE__, DEV_INTERNAL_ERROR, "Unhandled pixel format(is: %d)", buffer.iPixelFormat);
  if (value != type)
    return report(kValidate, __LINE__, DEV_INTERNAL_ERROR, "Buffer data type mismatch(is: %d, must be %d)", value, type);
  return 0;
}

// ---------------------------------------------------------------------------
// Building.

int TorvexImageBuilder::buildImage(const ImageBuffer* pSrcBuf, int bayerParity, int* phDstBuf, unsigned int flags) {
  // A failed load is reported again on every call, with its stored code and message.
  if (status_ != 0) return frame::fail(status_, statusMessage_);
  if (pSrcBuf == nullptr)
    return report(kBuild, __LINE__, DMR_INVALID_PARAMETER, "Invalid value for '%s'(NULL)", "pSrcBuf");
  if (phDstBuf == nullptr)
    return report(kBuild, __LINE__, DMR_INVALID_PARAMETER, "Invalid value for '%s'(NULL)", "hDstBuf");
  const ImageBuffer& src = *pSrcBuf;

  // The source is checked before anything is freed or read: a bad buffer
  // leaves the caller's destination as it was.
  const int32_t format = src.iPixelFormat;
  // Formats that bandDataType does not know skip these checks; allocation or validation refuses
  // them later.
  const bool handled = bandDataType(format) != 0;
  if (handled) {
    if (src.vpData == nullptr)
      return report(kBuild, __LINE__, DMR_INVALID_PARAMETER, "Invalid value for '%s'(NULL)", "pSrcBuf->vpData");
    if (src.iWidth < 1 || src.iHeight < 1)
      return report(kBuild, __LINE__, DEV_INPUT_PARAM_INVALID, "Invalid image size(%dx%d) of pixel format '%s'",
                    src.iWidth, src.iHeight, pixelFormatName(format));
    const int channels = bandCount(format);
    if (src.iChannelCount < channels)
      return report(kBuild, __LINE__, DEV_INPUT_PARAM_INVALID,
                    "Pixel format '%s' needs %d channels, the buffer has %d", pixelFormatName(format), channels,
                    src.iChannelCount);
    const int64_t dataSize = src.iDataSize;
    const int64_t w = src.iWidth;
    const int64_t h = src.iHeight;
    const bool planar = format == ibpfRGBx888Planar || format == ibpfRGB888Planar || format == ibpfYUV444Planar ||
                        format == ibpfYUV422Planar;
    if (planar) {
      if (src.pChannelData == nullptr)
        return report(kBuild, __LINE__, DMR_INVALID_PARAMETER, "Invalid value for '%s'(NULL)", "pSrcBuf->pChannelData");
      // end is one past the plane's last byte. Luma lines are w bytes apart, while 4:2:2 chroma
      // has w / 2 samples a line at its own iLinePitch. For example, w = 5, h = 2 and a chroma
      // plane at offset 10 with pitch 3 give 10 + 3 * 1 + 2 = 15, which must not exceed iDataSize.
      for (int k = 0; k < channels; ++k) {
        const ChannelData& c = src.pChannelData[k];
        const bool chroma = format == ibpfYUV422Planar && k > 0;
        const int64_t lineSamples = chroma ? w / 2 : w;
        const int64_t pitch = chroma ? c.iLinePitch : w;
        // A chroma line of 0 samples (width 1) reads nothing, so only its offset is checked.
        const int64_t end = lineSamples == 0 ? c.iChannelOffset : c.iChannelOffset + pitch * (h - 1) + lineSamples;
        if (c.iChannelOffset < 0 || pitch < lineSamples || end > dataSize)
          return report(kBuild, __LINE__, DEV_INPUT_PARAM_INVALID,
                        "Channel %d of the %dx%d '%s' buffer lies outside its %d bytes of data", k, src.iWidth,
                        src.iHeight, pixelFormatName(format), src.iDataSize);
      }
    }
    int64_t required = requiredSourceBytes(src);
    // Direct use lays the bands over vpData, so the data must also hold every band in full. A
    // direct 640x480 RGB888Packed needs at least 3 * 640 * 480 * 1 = 921600 bytes.
    if ((flags & kTorvexUseSourceMemory) != 0 && allowsDirectUse(format))
      required = std::max<int64_t>(required, int64_t{bandCount(format)} * w * h *
                                                 static_cast<int64_t>(sampleBytesOf(bandDataType(format))));
    if (required < 0 || required > dataSize)
      return report(kBuild, __LINE__, DEV_INPUT_PARAM_INVALID,
                    "A %dx%d '%s' buffer needs %lld bytes of data, the buffer has %d", src.iWidth, src.iHeight,
                    pixelFormatName(format), static_cast<long long>(required), src.iDataSize);
  }

  // An existing destination is either validated for reuse, which leaves it untouched on a
  // mismatch, or freed and dropped from the caller-memory set so that a new one is allocated
  // below.
  if (*phDstBuf != -1) {
    if ((flags & kTorvexReuseBuffer) != 0) {
      if (const int r = validateTORVEXDestinationBuffer(src, bayerParity, phDstBuf)) return r;
    } else {
      pIPL_BufFree_(*phDstBuf);
      rememberCallerMemory(*phDstBuf, false);
      *phDstBuf = -1;
    }
  }

  const bool direct = (flags & kTorvexUseSourceMemory) != 0 && allowsDirectUse(format);
  // This is passed only when direct is set; it hands the source's data to allocation as the
  // buffer's memory.
  IPL_UserData userData{-1, IPL_UD_EXTERNAL_MEMORY, src.vpData};
  if (*phDstBuf == -1) {
    if (const int r = allocateTORVEXBuffer(src, bayerParity, phDstBuf, direct ? &userData : nullptr)) return r;
  } else if (direct) {
    void* data = src.vpData;
    if (!pIPL_BufControl_(*phDstBuf, IPL_DATA_POINTER, &data))
      return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Failed to set new data pointer(code: %d)", lastIplError());
    rememberCallerMemory(*phDstBuf, true);
  } else if (usesCallerMemory(*phDstBuf)) {
    // The buffer still points at the memory of an earlier source, which may
    // be gone by now: it gets memory of its own before anything is copied.
    void* own = nullptr;
    if (!pIPL_BufControl_(*phDstBuf, IPL_DATA_POINTER, &own))
      return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Failed to set new data pointer(code: %d)", lastIplError());
    rememberCallerMemory(*phDstBuf, false);
  }
  // Every source check and destination choice is done before this point, so fillBuffer only writes
  // samples.
  return fillBuffer(src, *phDstBuf, direct);
}

// failureFormat must take, in order, the band (%d), the format name (%s) and the library's error
// code (%d).
int TorvexImageBuilder::copyBand(const ImageBuffer& src, int hDst, int band, const void* data, int dataType,
                                 const char* function, int line, int code, const char* failureFormat) {
  if (pIPL_PutBufDataEx_(hDst, 0, 0, band, 0, 0, src.iWidth, src.iHeight, 0, src.iWidth, data, dataType)) return 0;
  return report(function, line, code, failureFormat, band, pixelFormatName(src.iPixelFormat), lastIplError());
}

// Dispatches on the format. The mono and planar branches return at once under direct, because the
// buffer's memory already is the source. The packed colour branches pass an order array in which
// band k receives source channel order[k].
int TorvexImageBuilder::fillBuffer(const ImageBuffer& src, int hDst, bool direct) {
  const int32_t format = src.iPixelFormat;
  const char* name = pixelFormatName(format);
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  switch (format) {
    case ibpfMono8:
      if (direct) return 0;
      if (!pIPL_PutBufDataEx_(hDst, 0, 0, 0, 0, 0, src.iWidth, src.iHeight, 0, src.iWidth, data, IPL_DT_UINT8))
        return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Can't copy mono8 data(code: %d)", lastIplError());
      return 0;
    case ibpfMono16:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
      if (direct) return 0;
      if (!pIPL_PutBufDataEx_(hDst, 0, 0, 0, 0, 0, src.iWidth, src.iHeight, 0, src.iWidth, data, IPL_DT_UINT16))
        return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Can't copy 2 byte per pixel mono data(code: %d)",
                      lastIplError());
      return 0;
    case ibpfMono32:
      if (direct) return 0;
      if (!pIPL_PutBufDataEx_(hDst, 0, 0, 0, 0, 0, src.iWidth, src.iHeight, 0, src.iWidth, data, IPL_DT_INT32))
        return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Can't copy %s data(code: %d)", name, lastIplError());
      return 0;
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
    case ibpfYUV444Planar: {
      if (direct) return 0;
      // A failed copy of YUV444Planar is reported as an unsupported parameter; the two RGB planar
      // forms report an internal error.
      const int code = format == ibpfYUV444Planar ? DEV_UNSUPPORTED_PARAMETER : DEV_INTERNAL_ERROR;
      for (int k = 0; k < 3; ++k)
        if (const int r = copyBand(src, hDst, k, data + src.pChannelData[k].iChannelOffset, IPL_DT_UINT8, kBuild,
                                   __LINE__, code, "Can't copy plane %d of pixel format '%s'(code: %d)"))
          return r;
      return 0;
    }
    case ibpfYUV422Planar:
      return convertYUV422PlanarBuffer(src, hDst);
    case ibpfRGBx888Packed:
      return process_8u_C4_Data(src, hDst, direct);
    case ibpfRGB888Packed: {
      // With {2, 1, 0}, band 0 gets the third byte of each pixel and band 2 the first. BGR and
      // YUV444 keep the byte order.
      static const int kOrder[3] = {2, 1, 0};
      return process_8u_C3_Data(src, hDst, kOrder, direct);
    }
    case ibpfBGR888Packed:
    case ibpfYUV444Packed: {
      static const int kOrder[3] = {0, 1, 2};
      return process_8u_C3_Data(src, hDst, kOrder, direct);
    }
    case ibpfYUV444_UYVPacked: {
      // With {1, 0, 2}, band 0 gets the second byte of each pixel and band 1 the first.
      static const int kOrder[3] = {1, 0, 2};
      return process_8u_C3_Data(src, hDst, kOrder, direct);
    }
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed: {
      // All 16-bit RGB depths reverse their channels like 8-bit RGB. The depth itself is kept in
      // IPL_BITS_PER_SAMPLE, not in the samples.
      static const int kOrder[3] = {2, 1, 0};
      return process_16u_C3_Data(src, hDst, kOrder, direct);
    }
    case ibpfYUV444_UYV_10Packed: {
      static const int kOrder[3] = {1, 0, 2};
      return process_16u_C3_Data(src, hDst, kOrder, direct);
    }
    case ibpfYUV444_10Packed: {
      static const int kOrder[3] = {0, 1, 2};
      return process_16u_C3_Data(src, hDst, kOrder, direct);
    }
    case ibpfYUV422Packed:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      return convertYUV422PackedBuffer(src, hDst);
    case ibpfYUV411_UYYVYY_Packed:
      return convertYUV411PackedBuffer(src, hDst);
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2:
      return processMono12PackedData(src, hDst);
    case ibpfBGR101010Packed_V2:
      return processBGR101010PackedV2(src, hDst);
    case ibpfAuto:
    case ibpfRaw:
      return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Format '%s' is not supported by this function", name);
    default:
      return report(kBuild, __LINE__, DEV_UNSUPPORTED_PARAMETER, "Unsupported pixel format value(%d)", format);
  }
}

// ---------------------------------------------------------------------------
// Band pointers handed out by the library, released on every way out.

namespace {

template <int N>
class BandPointers {
 public:
  // Holds write pointers to the first N bands of a buffer for as long as it lives, and releases
  // exactly the ones it obtained on every way out. The constructor stops at the first band the
  // library refuses, so complete() must be checked before band() is used.
  BandPointers(decltype(&IPL_GetPtrEx) get, decltype(&IPL_ReleasePtrEx) release, int handle, int width, int height)
      : release_(release), handle_(handle), width_(width), height_(height) {
    for (int k = 0; k < N; ++k) {
      int pitch = 0;
      void* p = nullptr;
      if (!get(handle, IPL_ACCESS_WRITE, 0, 0, k, 0, 0, width, height, &pitch, &p)) return;
      pointers_[k] = p;
      pitches_[k] = pitch;
      ++count_;
    }
  }
  ~BandPointers() {
    for (int k = 0; k < count_; ++k)
      release_(handle_, IPL_ACCESS_WRITE, 0, 0, k, 0, 0, width_, height_, pointers_[k]);
  }
  // Copying is deleted because two owners would release the same pointers twice.
  BandPointers(const BandPointers&) = delete;
  BandPointers& operator=(const BandPointers&) = delete;

  bool complete() const { return count_ == N; }
  uint8_t* band(int k) const { return static_cast<uint8_t*>(pointers_[k]); }
  // The line pitch in bytes; the library hands it out in samples.
  ptrdiff_t pitchBytes(int k, size_t sampleBytes) const {
    // For example, a pitch of 640 samples on 16-bit bands gives 1280 bytes.
    return static_cast<ptrdiff_t>(pitches_[k]) * static_cast<ptrdiff_t>(sampleBytes);
  }

 private:
  decltype(&IPL_ReleasePtrEx) release_;
  int handle_, width_, height_;
  void* pointers_[N] = {};
  int pitches_[N] = {};
  int count_ = 0;
};

// Runs a kernel over blocks of lines of a region and returns the first
// failure status, or 0.
template <typename Kernel>
int splitInBlocks(int32_t width, int32_t height, Kernel&& kernel) {
  std::atomic<int> status{0};
  // Each block covers lines [first, end), and blocks do not overlap, so kernels write disjoint
  // lines.
  forLineBlocks(width, height, [&](int32_t first, int32_t end) {
    const int r = kernel(first, end);
    if (r != 0) {
      // Only the first non-zero status is stored; later failures find it set and leave it
      // unchanged.
      int expected = 0;
      status.compare_exchange_strong(expected, r);
    }
  });
  return status.load();
}

}  // namespace

// Splits 3-byte pixels either straight into the buffer's bands or, when the buffer's memory is the
// source, into the cached planes and then back over the source. planes8_'s lock is held throughout
// both paths.
int TorvexImageBuilder::process_8u_C3_Data(const ImageBuffer& src, int hDst, const int order[3], bool direct) {
  const char* name = pixelFormatName(src.iPixelFormat);
  const int32_t w = src.iWidth;
  const int32_t h = src.iHeight;
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  const ptrdiff_t srcStep = ptrdiff_t{3} * w;
  CriticalSectionGuard cacheLock(planes8_.lock());
  if (!direct) {
    BandPointers<3> bands(pIPL_GetPtrEx_, pIPL_ReleasePtrEx_, hDst, w, h);
    if (!bands.complete())
      return report(k8uC3, __LINE__, DEV_INTERNAL_ERROR, "Can't retrieve plane pointer for pixel format '%s'(code: %d)",
                    name, lastIplError());
    // Plane j of the kernel is component j; band k takes component order[k].
    uint8_t* planes[3];
    // With the RGB order {2, 1, 0}, kernel plane 2, which takes byte 2 of each pixel, writes band
    // 0.
    for (int k = 0; k < 3; ++k) planes[order[k]] = bands.band(k);
    // All three bands are walked with band 0's pitch, because the kernel takes one step for every
    // plane.
    const ptrdiff_t dstStep = bands.pitchBytes(0, 1);
    const int r = splitInBlocks(w, h, [&](int32_t first, int32_t end) {
      uint8_t* const part[3] = {planes[0] + first * dstStep, planes[1] + first * dstStep, planes[2] + first * dstStep};
      // A non-zero result is a kernel status (kNullPointer or kBadSize) and becomes the reported
      // code.
      return pixel_layout::split_8u_C3(data + first * srcStep, srcStep, part, dstStep, {w, end - first});
    });
    if (r != 0)
      return report(k8uC3, __LINE__, DEV_INTERNAL_ERROR,
                    "Splitting packed format into planes(fast) failed for pixel format '%s'(code: %d)", name, r);
    return 0;
  }
  // The buffer's memory is the source itself: split into the cached planes,
  // then lay the planes over the source one after another.
  const size_t planeSamples = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The cache holds at least three planes of w * h bytes, each packed with w bytes a line.
  planes8_.ensure(3, planeSamples);
  const int r = splitInBlocks(w, h, [&](int32_t first, int32_t end) {
    const size_t offset = static_cast<size_t>(first) * static_cast<size_t>(w);
    uint8_t* const part[3] = {planes8_.plane(0) + offset, planes8_.plane(1) + offset, planes8_.plane(2) + offset};
    // Here the step is w while the source step is 3w, so each block is contiguous and the kernel
    // splits it as one run.
    return pixel_layout::split_8u_C3(data + first * srcStep, srcStep, part, w, {w, end - first});
  });
  if (r != 0)
    return report(k8uC3, __LINE__, DEV_INTERNAL_ERROR,
                  "Splitting packed format into planes failed for pixel format '%s'(code: %d)", name, r);
  auto* target = static_cast<uint8_t*>(src.vpData);
  // Copying back waits until every block is done, because it overwrites source bytes the split
  // still reads. Band k lands at k * planeSamples: for a 4x2 RGB888 image, band 0 (byte 2 of each
  // pixel) fills bytes 0-7 of the 24.
  for (int k = 0; k < 3; ++k) std::memcpy(target + k * planeSamples, planes8_.plane(static_cast<size_t>(order[k])), planeSamples);
  return 0;
}

// This is the 16-bit form of process_8u_C3_Data: pixels of 6 bytes, with every step and offset in
// bytes.
int TorvexImageBuilder::process_16u_C3_Data(const ImageBuffer& src, int hDst, const int order[3], bool direct) {
  const char* name = pixelFormatName(src.iPixelFormat);
  const int32_t w = src.iWidth;
  const int32_t h = src.iHeight;
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  const ptrdiff_t srcStep = ptrdiff_t{6} * w;
  CriticalSectionGuard cacheLock(planes16_.lock());
  if (!direct) {
    BandPointers<3> bands(pIPL_GetPtrEx_, pIPL_ReleasePtrEx_, hDst, w, h);
    if (!bands.complete())
      return report(k16uC3, __LINE__, DEV_INTERNAL_ERROR,
                    "Can't retrieve plane pointer for pixel format '%s'(code: %d)", name, lastIplError());
    uint8_t* planes[3];
    for (int k = 0; k < 3; ++k) planes[order[k]] = bands.band(k);
    // The band pitch comes in samples, so it is doubled to bytes for the kernel.
    const ptrdiff_t dstStep = bands.pitchBytes(0, 2);
    const int r = splitInBlocks(w, h, [&](int32_t first, int32_t end) {
      uint16_t* const part[3] = {reinterpret_cast<uint16_t*>(planes[0] + first * dstStep),
                                 reinterpret_cast<uint16_t*>(planes[1] + first * dstStep),
                                 reinterpret_cast<uint16_t*>(planes[2] + first * dstStep)};
      return pixel_layout::split_16u_C3(reinterpret_cast<const uint16_t*>(data + first * srcStep), srcStep, part,
                                        dstStep, {w, end - first});
    });
    if (r != 0)
      return report(k16uC3, __LINE__, DEV_INTERNAL_ERROR,
                    "Splitting packed format into planes(fast) failed for pixel format '%s'(code: %d)", name, r);
    return 0;
  }
  const size_t planeSamples = static_cast<size_t>(w) * static_cast<size_t>(h);
  planes16_.ensure(3, planeSamples);
  const int r = splitInBlocks(w, h, [&](int32_t first, int32_t end) {
    const size_t offset = static_cast<size_t>(first) * static_cast<size_t>(w);
    uint16_t* const part[3] = {planes16_.plane(0) + offset, planes16_.plane(1) + offset, planes16_.plane(2) + offset};
    // The cached planes are packed at 2w bytes a line, which again makes each block one contiguous
    // run.
    return pixel_layout::split_16u_C3(reinterpret_cast<const uint16_t*>(data + first * srcStep), srcStep, part,
                                      ptrdiff_t{2} * w, {w, end - first});
  });
  if (r != 0)
    return report(k16uC3, __LINE__, DEV_INTERNAL_ERROR,
                  "Splitting packed format into planes failed for pixel format '%s'(code: %d)", name, r);
  auto* target = static_cast<uint8_t*>(src.vpData);
  // For example, a 4x2 image gives 8 samples and 16 bytes per plane, so the three planes fill all
  // 48 source bytes.
  const size_t planeBytes = planeSamples * 2;
  for (int k = 0; k < 3; ++k)
    std::memcpy(target + k * planeBytes, planes16_.plane(static_cast<size_t>(order[k])), planeBytes);
  return 0;
}

// Bytes 0, 1, 2 of each 4-byte pixel go to bands 2, 1, 0; byte 3 to a
// scratch plane of the cache, which therefore holds four planes.
int TorvexImageBuilder::process_8u_C4_Data(const ImageBuffer& src, int hDst, bool direct) {
  const char* name = pixelFormatName(src.iPixelFormat);
  const int32_t w = src.iWidth;
  const int32_t h = src.iHeight;
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  const ptrdiff_t srcStep = ptrdiff_t{4} * w;
  const size_t planeSamples = static_cast<size_t>(w) * static_cast<size_t>(h);
  CriticalSectionGuard cacheLock(planes8_.lock());
  // The cache gets four planes before the branch, because both paths need plane 3 and the direct
  // path uses all four.
  planes8_.ensure(4, planeSamples);
  if (!direct) {
    BandPointers<3> bands(pIPL_GetPtrEx_, pIPL_ReleasePtrEx_, hDst, w, h);
    if (!bands.complete())
      return report(kBuild, __LINE__, DEV_INTERNAL_ERROR,
                    "Can't retrieve plane pointer for pixel format '%s'(code: %d)", name, lastIplError());
    const ptrdiff_t dstStep = bands.pitchBytes(0, 1);
    uint8_t* const scratch = planes8_.plane(3);
    // The scratch plane takes the band's pitch: one line of it per line of
    // the image is enough, so it is used line by line.
    const int r = splitInBlocks(w, h, [&](int32_t first, int32_t end) {
      // Splitting one line at a time, with height 1, keeps the single dstStep from moving the
      // scratch pointer. Scratch lines are then w bytes apart while the bands advance by their
      // pitch.
      for (int32_t y = first; y < end; ++y) {
        // Bytes 0, 1 and 2 of each pixel go to bands 2, 1 and 0, and byte 3 is discarded into the
        // scratch plane.
        uint8_t* const part[4] = {bands.band(2) + y * dstStep, bands.band(1) + y * dstStep,
                                  bands.band(0) + y * dstStep, scratch + static_cast<size_t>(y) * w};
        if (const int s = pixel_layout::split_8u_C4(data + y * srcStep, srcStep, part, dstStep, {w, 1})) return s;
      }
      return 0;
    });
    if (r != 0)
      return report(kBuild, __LINE__, DEV_INTERNAL_ERROR,
                    "Splitting packed format into planes(fast) for pixel format '%s' failed(code: %d)", name, r);
    return 0;
  }
  const int r = splitInBlocks(w, h, [&](int32_t first, int32_t end) {
    const size_t offset = static_cast<size_t>(first) * static_cast<size_t>(w);
    uint8_t* const part[4] = {planes8_.plane(0) + offset, planes8_.plane(1) + offset, planes8_.plane(2) + offset,
                              planes8_.plane(3) + offset};
    return pixel_layout::split_8u_C4(data + first * srcStep, srcStep, part, w, {w, end - first});
  });
  if (r != 0)
    return report(kBuild, __LINE__, DEV_INTERNAL_ERROR,
                  "Splitting packed format into planes for pixel format '%s' failed(code: %d)", name, r);
  auto* target = static_cast<uint8_t*>(src.vpData);
  // Band k takes cached plane 2 - k, and the fourth byte is dropped. The three planes of w * h
  // bytes fill the first three quarters of the 4 * w * h source bytes.
  for (int k = 0; k < 3; ++k) std::memcpy(target + k * planeSamples, planes8_.plane(static_cast<size_t>(2 - k)), planeSamples);
  return 0;
}

// 4:2:2: two pixels share one U and one V. Y, U and V are written to three
// cached planes of full width, each chroma sample for both pixels of its
// pair. A line of odd width ends in a pixel of its own (Y and one chroma
// sample); it takes its U from there and its V from the pair before it, or
// the middle of the range when the line has no pair.
int TorvexImageBuilder::convertYUV422PackedBuffer(const ImageBuffer& src, int hDst) {
  const int32_t format = src.iPixelFormat;
  const bool uyvy = format == ibpfYUV422_UYVYPacked || format == ibpfYUV422_UYVY_10Packed;
  const bool wide = format == ibpfYUV422_10Packed || format == ibpfYUV422_UYVY_10Packed;
  const int32_t w = src.iWidth;
  const int32_t h = src.iHeight;
  const size_t planeSamples = static_cast<size_t>(w) * static_cast<size_t>(h);
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  // Positions inside a group of four samples: Y0, U, Y1, V.
  const int y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;

  // A single generic routine serves both depths. The plane pointers fix the sample type, read
  // fetches sample i of the source and middle fills V for a pixel that has no pair.
  const auto convert = [&](auto* planeY, auto* planeU, auto* planeV, auto read, uint32_t middle) {
    forLineBlocks(w, h, [&](int32_t first, int32_t end) {
      for (int32_t line = first; line < end; ++line) {
        const size_t o = static_cast<size_t>(line) * static_cast<size_t>(w);
        // Each line holds 2w samples, so a 5-pixel line takes 10 samples even though its last
        // pixel is unpaired.
        const size_t lineStart = o * 2;  // in samples
        int32_t x = 0;
        for (; x + 1 < w; x += 2) {
          const size_t s = lineStart + static_cast<size_t>(x) * 2;
          planeY[o + x] = read(s + y0);
          planeY[o + x + 1] = read(s + y1);
          // One chroma sample is written to both pixels of the pair, giving full-width U and V
          // planes.
          planeU[o + x] = planeU[o + x + 1] = read(s + u);
          planeV[o + x] = planeV[o + x + 1] = read(s + v);
        }
        // For example, w = 3 in YUYV: the pair reads samples 0-3, the last pixel takes Y from
        // sample 4 and U from sample 5, and its V is copied from pixel 1.
        if (x < w) {
          const size_t s = lineStart + static_cast<size_t>(x) * 2;
          planeY[o + x] = read(s + (uyvy ? 1 : 0));
          planeU[o + x] = read(s + (uyvy ? 0 : 1));
          planeV[o + x] = x > 0 ? planeV[o + x - 1] : static_cast<std::remove_reference_t<decltype(planeV[0])>>(middle);
        }
      }
    });
  };

  const char* name = pixelFormatName(format);
  if (!wide) {
    CriticalSectionGuard cacheLock(planes8_.lock());
    planes8_.ensure(3, planeSamples);
    // 128 is the middle of the 8-bit range; the 10-bit branch below passes 512.
    convert(planes8_.plane(0), planes8_.plane(1), planes8_.plane(2), [data](size_t i) { return data[i]; }, 128u);
    // Each plane is copied with line length w, matching the packed layout of the cache.
    for (int k = 0; k < 3; ++k)
      if (!pIPL_PutBufDataEx_(hDst, 0, 0, k, 0, 0, w, h, 0, w, planes8_.plane(static_cast<size_t>(k)), IPL_DT_UINT8))
        return report(kYUV422, __LINE__, DEV_INTERNAL_ERROR, "Can't copy plane %d of pixel format '%s'(code: %d)", k,
                      name, lastIplError());
    return 0;
  }
  CriticalSectionGuard cacheLock(planes16_.lock());
  planes16_.ensure(3, planeSamples);
  // 10-bit samples are 2 bytes each, so sample i starts at byte 2i.
  convert(planes16_.plane(0), planes16_.plane(1), planes16_.plane(2), [data](size_t i) { return load16(data + 2 * i); },
          512u);
  for (int k = 0; k < 3; ++k)
    if (!pIPL_PutBufDataEx_(hDst, 0, 0, k, 0, 0, w, h, 0, w, planes16_.plane(static_cast<size_t>(k)), IPL_DT_UINT16))
      return report(kYUV422, __LINE__, DEV_INTERNAL_ERROR, "Can't copy plane %d of pixel format '%s'(code: %d)", k,
                    name, lastIplError());
  return 0;
}

// 4:1:1: groups of six bytes U Y0 Y1 V Y2 Y3 hold four pixels. The pixels
// run through the data as one stream (pixel i = y * width + x), so any
// width works; a last group of fewer than four pixels fills only those.
int TorvexImageBuilder::convertYUV411PackedBuffer(const ImageBuffer& src, int hDst) {
  const int32_t w = src.iWidth;
  const int32_t h = src.iHeight;
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  // kY gives the byte of Y within its group for pixel i % 4; U is always byte 0 and V byte 3.
  static const size_t kY[4] = {1, 2, 4, 5};
  CriticalSectionGuard cacheLock(planes8_.lock());
  planes8_.ensure(3, pixels);
  uint8_t* py = planes8_.plane(0);
  uint8_t* pu = planes8_.plane(1);
  uint8_t* pv = planes8_.plane(2);
  forLineBlocks(w, h, [&](int32_t first, int32_t end) {
    const size_t begin = static_cast<size_t>(first) * static_cast<size_t>(w);
    const size_t stop = static_cast<size_t>(end) * static_cast<size_t>(w);
    // For example, pixel 6 uses the group at byte 6: Y from byte 10, U from byte 6 and V from byte
    // 9.
    for (size_t i = begin; i < stop; ++i) {
      const uint8_t* group = data + 6 * (i / 4);
      py[i] = group[kY[i % 4]];
      pu[i] = group[0];
      pv[i] = group[3];
    }
  });
  for (int k = 0; k < 3; ++k)
    if (!pIPL_PutBufDataEx_(hDst, 0, 0, k, 0, 0, w, h, 0, w, planes8_.plane(static_cast<size_t>(k)), IPL_DT_UINT8))
      return report(kYUV411, __LINE__, DEV_INTERNAL_ERROR, "Can't copy plane %d of pixel format '%s'(code: %d)", k,
                    pixelFormatName(src.iPixelFormat), lastIplError());
  return 0;
}

// Planar 4:2:2: the luminance plane is copied as it is; each chroma plane
// (width / 2 samples a line) is widened by writing every sample twice. With
// an odd width the last pixel of a line has no chroma sample of its own and
// repeats the one before it (the middle of the range when there is none).
int TorvexImageBuilder::convertYUV422PlanarBuffer(const ImageBuffer& src, int hDst) {
  const char* name = pixelFormatName(src.iPixelFormat);
  const int32_t w = src.iWidth;
  const int32_t h = src.iHeight;
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  // The luma plane needs no widening and is copied straight from its channel offset.
  if (!pIPL_PutBufDataEx_(hDst, 0, 0, 0, 0, 0, w, h, 0, w, data + src.pChannelData[0].iChannelOffset, IPL_DT_UINT8))
    return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Can't copy plane 0 for pixel format '%s'(code: %d)", name,
                  lastIplError());
  CriticalSectionGuard cacheLock(planes8_.lock());
  // A single cached plane serves both chroma bands in turn.
  planes8_.ensure(1, static_cast<size_t>(w) * static_cast<size_t>(h));
  uint8_t* wide = planes8_.plane(0);
  const int32_t half = w / 2;
  for (int k = 1; k < 3; ++k) {
    const ChannelData& c = src.pChannelData[k];
    const uint8_t* chroma = data + c.iChannelOffset;
    const ptrdiff_t pitch = c.iLinePitch;
    forLineBlocks(w, h, [&](int32_t first, int32_t end) {
      for (int32_t line = first; line < end; ++line) {
        const uint8_t* in = chroma + line * pitch;
        uint8_t* out = wide + static_cast<size_t>(line) * static_cast<size_t>(w);
        // Each input sample fills two pixels. With w = 5 and half = 2, in[0] fills pixels 0-1 and
        // in[1] fills pixels 2-3.
        for (int32_t x = 0; x < half; ++x) out[2 * x] = out[2 * x + 1] = in[x];
        // With w = 5, pixel 4 repeats in[1]. With w = 1 there is no chroma sample, and the pixel
        // gets the middle value 128.
        if ((w & 1) != 0) out[w - 1] = half > 0 ? in[half - 1] : uint8_t{128};
      }
    });
    // The widened plane is copied before the next chroma band overwrites it, so this call must
    // stay inside the loop.
    if (!pIPL_PutBufDataEx_(hDst, 0, 0, k, 0, 0, w, h, 0, w, wide, IPL_DT_UINT8))
      return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Can't copy plane %d for pixel format '%s'(code: %d)", k,
                    name, lastIplError());
  }
  return 0;
}

// Two 12-bit pixels in three bytes; pixel i = y * width + x over the whole
// buffer, bytes b0 and b1 at offset o:
//   V1: o = i + i / 2; even i: ((b1 & 0x0F) << 8) | b0, odd i: (b1 << 4) | (b0 >> 4)
//   V2: o = 3 * i / 2; even i: (b0 << 4) | (b1 & 0x0F), odd i: (b1 << 4) | (b0 >> 4)
int TorvexImageBuilder::processMono12PackedData(const ImageBuffer& src, int hDst) {
  const bool v1 = src.iPixelFormat == ibpfMono12Packed_V1;
  const int32_t w = src.iWidth;
  const int32_t h = src.iHeight;
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  CriticalSectionGuard cacheLock(planes16_.lock());
  planes16_.ensure(1, static_cast<size_t>(w) * static_cast<size_t>(h));
  uint16_t* out = planes16_.plane(0);
  forLineBlocks(w, h, [&](int32_t first, int32_t end) {
    const size_t begin = static_cast<size_t>(first) * static_cast<size_t>(w);
    const size_t stop = static_cast<size_t>(end) * static_cast<size_t>(w);
    for (size_t i = begin; i < stop; ++i) {
      // For example, V1 places pixels 1 and 2 at offsets 1 and 3; V2 gives 1 and 3 as well.
      const size_t o = v1 ? i + i / 2 : (3 * i) / 2;
      const unsigned b0 = data[o];
      const unsigned b1 = data[o + 1];
      unsigned value;
      if ((i & 1) == 0)
        value = v1 ? ((b1 & 0x0Fu) << 8) | b0 : (b0 << 4) | (b1 & 0x0Fu);
      else
        value = (b1 << 4) | (b0 >> 4);
      // The mask keeps 12 bits, so the high bits that (b1 << 4) leaves in odd pixels are cut off.
      out[i] = static_cast<uint16_t>(value & 0x0FFFu);
    }
  });
  if (!pIPL_PutBufDataEx_(hDst, 0, 0, 0, 0, 0, w, h, 0, w, out, IPL_DT_UINT16))
    return report(kMono12, __LINE__, DEV_INTERNAL_ERROR, "Can't copy plane 0 for pixel format '%s'(code: %d)",
                  pixelFormatName(src.iPixelFormat), lastIplError());
  return 0;
}

// Bits 0-9, 10-19 and 20-29 of each 32-bit pixel, unshifted, into bands 0, 1, 2.
int TorvexImageBuilder::processBGR101010PackedV2(const ImageBuffer& src, int hDst) {
  const int32_t w = src.iWidth;
  const int32_t h = src.iHeight;
  const auto* data = static_cast<const uint8_t*>(src.vpData);
  // The band pointers stay held until this function returns, covering every line block below.
  BandPointers<3> bands(pIPL_GetPtrEx_, pIPL_ReleasePtrEx_, hDst, w, h);
  if (!bands.complete())
    return report(kBuild, __LINE__, DEV_INTERNAL_ERROR, "Can't retrieve plane pointer for pixel format '%s'(code: %d)",
                  pixelFormatName(src.iPixelFormat), lastIplError());
  forLineBlocks(w, h, [&](int32_t first, int32_t end) {
    for (int32_t line = first; line < end; ++line) {
      // Source lines are packed at 4 bytes a pixel with no padding between them.
      const uint8_t* in = data + static_cast<size_t>(line) * static_cast<size_t>(w) * 4;
      uint8_t* out[3];
      // Each band uses its own pitch, converted from samples to bytes.
      for (int k = 0; k < 3; ++k) out[k] = bands.band(k) + line * bands.pitchBytes(k, 2);
      for (int32_t x = 0; x < w; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, in + 4 * static_cast<size_t>(x), sizeof pixel);
        for (int k = 0; k < 3; ++k) {
          // For example, a pixel (3 << 20) | (2 << 10) | 1 gives 1 to band 0, 2 to band 1 and 3 to
          // band 2.
          const uint16_t sample = static_cast<uint16_t>((pixel >> (10 * k)) & 0x3FFu);
          std::memcpy(out[k] + 2 * static_cast<size_t>(x), &sample, sizeof sample);
        }
      }
    }
  });
  // No step after obtaining the bands reports a failure, so the result is always 0 from here.
  return 0;
}

}  // namespace kt
