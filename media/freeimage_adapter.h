// FreeImage, loaded at run time: the entry points the image-file code uses,
// the message handler that passes FreeImage's own messages to the log, and
// loading and saving of bitmaps.
//
// FreeImage is never linked: its header gives the types and constants only,
// and the library is found by name when the first image file is saved or
// loaded. The adapter lives in its media slot until the last DMR_Close.
#pragma once

#include <FreeImage.h>

#include <memory>
#include <string>

#include "devices/library_handle.h"
#include "devices/media_objects.h"

namespace kt {

class LogMsgWriter;

class FreeImageAdapter : public MediaObject {
 public:
  FreeImageAdapter() = default;
  ~FreeImageAdapter() override;
  FreeImageAdapter(const FreeImageAdapter&) = delete;
  FreeImageAdapter& operator=(const FreeImageAdapter&) = delete;

  // Loads the library and binds every entry point. The places tried, in
  // order: for each of $KTTORVEX_DURUVEZ_SOURCE_DIR and $KTTORVEX_DURUVEZ_DIR
  // that is set and not empty, <dir>/Toolkits/FreeImage3160/lib/
  // libfreeimage.so.3; then the loader's own search for libfreeimage.so.3.
  // Throws ELibraryNotFound when none loads and EExportedSymbolNotFound when
  // an entry point is missing; the adapter is then left unloaded.
  // `logWriter` (may be null) receives FreeImage's messages.
  void load(LogMsgWriter* logWriter);
  bool isLoaded() const { return loaded; }
  // The name the library was loaded under; empty when not loaded.
  std::string libraryName() const;

  // Receives FreeImage's messages and writes them to the log writer of the
  // adapter that registered it. Never throws: FreeImage calls it from C.
  static void errorHandler(FREE_IMAGE_FORMAT fif, const char* message) noexcept;

  // Reads a file whose type is taken from its content, else from its name.
  // Null when the type is unknown, cannot be read, or loading fails.
  // `flags` are FreeImage's load flags (FIF_LOAD_NOPIXELS reads the header).
  FIBITMAP* loadBitmap(const char* fileName, int flags = 0) const;
  // Writes `bitmap` as `fif`; FIF_UNKNOWN takes the type from the file name.
  // False when the type is unknown, cannot be written, cannot hold the
  // bitmap's kind, or FreeImage fails. A bitmap the type cannot hold is
  // refused before the file is opened: FreeImage would otherwise write a BMP
  // of 16-bit grey as 16-bit colour, or empty the file and then refuse.
  bool saveBitmap(FIBITMAP* bitmap, const char* fileName, FREE_IMAGE_FORMAT fif) const;

  // The bound entry points.
  decltype(&::FreeImage_SetOutputMessage) pFreeImage_SetOutputMessage_ = nullptr;
  decltype(&::FreeImage_AllocateT) pFreeImage_AllocateT_ = nullptr;
  decltype(&::FreeImage_Unload) pFreeImage_Unload_ = nullptr;
  decltype(&::FreeImage_Load) pFreeImage_Load_ = nullptr;
  decltype(&::FreeImage_Save) pFreeImage_Save_ = nullptr;
  decltype(&::FreeImage_GetFormatFromFIF) pFreeImage_GetFormatFromFIF_ = nullptr;
  decltype(&::FreeImage_GetFIFFromFilename) pFreeImage_GetFIFFromFilename_ = nullptr;
  decltype(&::FreeImage_FIFSupportsReading) pFreeImage_FIFSupportsReading_ = nullptr;
  decltype(&::FreeImage_FIFSupportsWriting) pFreeImage_FIFSupportsWriting_ = nullptr;
  decltype(&::FreeImage_GetFileType) pFreeImage_GetFileType_ = nullptr;
  decltype(&::FreeImage_GetScanLine) pFreeImage_GetScanLine_ = nullptr;
  decltype(&::FreeImage_GetBPP) pFreeImage_GetBPP_ = nullptr;
  decltype(&::FreeImage_GetWidth) pFreeImage_GetWidth_ = nullptr;
  decltype(&::FreeImage_GetHeight) pFreeImage_GetHeight_ = nullptr;
  decltype(&::FreeImage_GetPalette) pFreeImage_GetPalette_ = nullptr;
  // The bits per pixel alone do not tell a bitmap's kind (a 32-bit bitmap
  // may hold floats), so loading asks for the image type too.
  decltype(&::FreeImage_GetImageType) pFreeImage_GetImageType_ = nullptr;
  // Which bitmap kinds a file type can hold: FreeImage_Save does not ask.
  decltype(&::FreeImage_FIFSupportsExportType) pFreeImage_FIFSupportsExportType_ = nullptr;
  decltype(&::FreeImage_FIFSupportsExportBPP) pFreeImage_FIFSupportsExportBPP_ = nullptr;

 private:
  void clear() noexcept;

  LogMsgWriter* logWriter_ = nullptr;
  std::unique_ptr<LibraryHandle> library_;
  bool loaded = false;
};

// Releases a FreeImage bitmap through the adapter that made it.
class BitmapGuard {
 public:
  BitmapGuard(const FreeImageAdapter& adapter, FIBITMAP* bitmap) : adapter_(adapter), bitmap_(bitmap) {}
  ~BitmapGuard() {
    if (bitmap_ != nullptr) adapter_.pFreeImage_Unload_(bitmap_);
  }
  BitmapGuard(const BitmapGuard&) = delete;
  BitmapGuard& operator=(const BitmapGuard&) = delete;
  FIBITMAP* get() const { return bitmap_; }

 private:
  const FreeImageAdapter& adapter_;
  FIBITMAP* bitmap_;
};

// The process's adapter, loaded on first use and kept in its media slot
// until the last DMR_Close. Two threads asking at once load it once. A load
// that throws leaves the slot empty, so the next call tries again; the
// exception reaches the caller.
std::shared_ptr<FreeImageAdapter> imageFileAdapter();

// For tests: the name searched for after the installation folders, in place
// of "libfreeimage.so.3"; an empty name restores it. Affects the next load.
void setFreeImageSystemLibraryName(const std::string& name);

}  // namespace kt
