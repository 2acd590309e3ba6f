/*
 * Loads the FreeImage library at run time, binds every entry point the image code calls into the
 * adapter's function pointers, and passes FreeImage's messages to the log. load searches the
 * installation folders named by two environment variables, then the system library name, which a
 * mutex-guarded override can replace. It binds all symbols and only then makes the adapter the
 * message target and registers errorHandler. clear undoes all of this, both before a load and in
 * the destructor. loadBitmap and saveBitmap choose a file type and check FreeImage's support for
 * it before reading or writing.
 */
#include "media/freeimage_adapter.h"

#include <atomic>
#include <mutex>

#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "logging/log_msg_writer.h"
#include "platform/process_info.h"

namespace kt {
namespace {

constexpr const char* kDefaultSystemLibraryName = "libfreeimage.so.3";

// Function-local statics are built on first call, so the lock and the name exist whichever
// function runs first.
std::mutex& systemNameMutex() {
  static std::mutex m;
  return m;
}
std::string& systemNameOverride() {
  static std::string name;
  return name;
}

// The name is read and copied under the same lock that setFreeImageSystemLibraryName takes; an
// empty override means the default name.
std::string systemLibraryName() {
  std::lock_guard<std::mutex> lock(systemNameMutex());
  return systemNameOverride().empty() ? std::string(kDefaultSystemLibraryName) : systemNameOverride();
}

// The adapter whose library delivers messages to errorHandler: the one that
// registered it last. FreeImage calls the handler only while the library is
// loaded, and so while that adapter lives.
std::atomic<FreeImageAdapter*> messageTarget{nullptr};

// The installation folders: each base directory with a '/' appended unless
// it already ends in '/' or '\'.
std::string installedLibraryPath(std::string base) {
  // The only caller, load, skips unset and empty variables, so back() always has a character to
  // read; "dir" and "dir/" both give "dir/Toolkits/FreeImage3160/lib/libfreeimage.so.3".
  const char last = base.back();
  if (last != '/' && last != '\\') base += '/';
  return base + "Toolkits/FreeImage3160/lib/libfreeimage.so.3";
}

template <typename Pointer>
void bind(const LibraryHandle& library, const char* name, Pointer& member) {
  // A null address throws with the symbol's and the library's names; the cast target is the
  // member's own function-pointer type, deduced from the argument.
  void* address = library.symbol(name);
  if (address == nullptr) throw EExportedSymbolNotFound(name, library.libraryName());
  member = reinterpret_cast<Pointer>(address);
}

}  // namespace

void setFreeImageSystemLibraryName(const std::string& name) {
  std::lock_guard<std::mutex> lock(systemNameMutex());
  systemNameOverride() = name;
}

std::shared_ptr<FreeImageAdapter> imageFileAdapter() {
  // The lambda runs only when the slot holds no adapter; the new adapter logs through the process
  // logger.
  return mediaObjects().getOrCreate<FreeImageAdapter>(MediaSlot::imageFileAdapter, [] {
    auto adapter = std::make_unique<FreeImageAdapter>();
    adapter->load(&logger());
    return adapter;
  });
}

FreeImageAdapter::~FreeImageAdapter() { clear(); }

void FreeImageAdapter::clear() noexcept {
  FreeImageAdapter* self = this;
  // The target is cleared only while it still points at this adapter, so tearing one adapter down
  // does not unregister another that registered after it.
  messageTarget.compare_exchange_strong(self, nullptr);
  loaded = false;
  pFreeImage_SetOutputMessage_ = nullptr;
  pFreeImage_AllocateT_ = nullptr;
  pFreeImage_Unload_ = nullptr;
  pFreeImage_Load_ = nullptr;
  pFreeImage_Save_ = nullptr;
  pFreeImage_GetFormatFromFIF_ = nullptr;
  pFreeImage_GetFIFFromFilename_ = nullptr;
  pFreeImage_FIFSupportsReading_ = nullptr;
  pFreeImage_FIFSupportsWriting_ = nullptr;
  pFreeImage_GetFileType_ = nullptr;
  pFreeImage_GetScanLine_ = nullptr;
  pFreeImage_GetBPP_ = nullptr;
  pFreeImage_GetWidth_ = nullptr;
  pFreeImage_GetHeight_ = nullptr;
  pFreeImage_GetPalette_ = nullptr;
  pFreeImage_GetImageType_ = nullptr;
  pFreeImage_FIFSupportsExportType_ = nullptr;
  pFreeImage_FIFSupportsExportBPP_ = nullptr;
  // The library is unloaded only after every pointer into it has been nulled.
  library_.reset();
  logWriter_ = nullptr;
}

void FreeImageAdapter::load(LogMsgWriter* logWriter) {
  clear();
  // Set after clear, which nulls it; errorHandler reads it as soon as the handler is registered.
  logWriter_ = logWriter;

  std::unique_ptr<LibraryHandle> library;
  // The first variable whose library loads wins; one that is set but whose library fails to load
  // falls through to the next, then to the system name.
  for (const char* variable : {"KTTORVEX_DURUVEZ_SOURCE_DIR", "KTTORVEX_DURUVEZ_DIR"}) {
    std::string base;
    if (!platform::getEnv(variable, base) || base.empty()) continue;
    auto candidate = std::make_unique<LibraryHandle>(installedLibraryPath(base), false);
    if (candidate->isLoaded()) {
      library = std::move(candidate);
      break;
    }
  }
  if (!library) {
    auto candidate = std::make_unique<LibraryHandle>(systemLibraryName(), false);
    if (!candidate->isLoaded()) throw ELibraryNotFound("Dynamic Library FreeImage not found on the system");
    library = std::move(candidate);
  }

  try {
    bind(*library, "FreeImage_SetOutputMessage", pFreeImage_SetOutputMessage_);
    bind(*library, "FreeImage_AllocateT", pFreeImage_AllocateT_);
    bind(*library, "FreeImage_Unload", pFreeImage_Unload_);
    bind(*library, "FreeImage_Load", pFreeImage_Load_);
    bind(*library, "FreeImage_Save", pFreeImage_Save_);
    bind(*library, "FreeImage_GetFormatFromFIF", pFreeImage_GetFormatFromFIF_);
    bind(*library, "FreeImage_GetFIFFromFilename", pFreeImage_GetFIFFromFilename_);
    bind(*library, "FreeImage_FIFSupportsReading", pFreeImage_FIFSupportsReading_);
    bind(*library, "FreeImage_FIFSupportsWriting", pFreeImage_FIFSupportsWriting_);
    bind(*library, "FreeImage_GetFileType", pFreeImage_GetFileType_);
    bind(*library, "FreeImage_GetScanLine", pFreeImage_GetScanLine_);
    bind(*library, "FreeImage_GetBPP", pFreeImage_GetBPP_);
    bind(*library, "FreeImage_GetWidth", pFreeImage_GetWidth_);
    bind(*library, "FreeImage_GetHeight", pFreeImage_GetHeight_);
    bind(*library, "FreeImage_GetPalette", pFreeImage_GetPalette_);
    bind(*library, "FreeImage_GetImageType", pFreeImage_GetImageType_);
    bind(*library, "FreeImage_FIFSupportsExportType", pFreeImage_FIFSupportsExportType_);
    bind(*library, "FreeImage_FIFSupportsExportBPP", pFreeImage_FIFSupportsExportBPP_);
  } catch (...) {
    // library_ is still empty here, so the partly bound library is released and clear nulls the
    // pointers bound so far before the exception goes on.
    library.reset();
    clear();
    throw;
  }
  library_ = std::move(library);
  // The adapter becomes the target before the handler is registered, so any message sent from then
  // on finds it; loaded is set last, once every pointer is usable.
  messageTarget.store(this);
  pFreeImage_SetOutputMessage_(&FreeImageAdapter::errorHandler);
  loaded = true;
}

std::string FreeImageAdapter::libraryName() const { return library_ ? library_->libraryName() : std::string(); }

void FreeImageAdapter::errorHandler(FREE_IMAGE_FORMAT fif, const char* message) noexcept {
  try {
    FreeImageAdapter* adapter = messageTarget.load();
    // With no target or no writer, the message is dropped.
    if (adapter == nullptr || adapter->logWriter_ == nullptr) return;
    const char* formatName = "UNKNOWN";
    if (fif != FIF_UNKNOWN) {
      if (adapter->pFreeImage_GetFormatFromFIF_ == nullptr) {
        formatName = "UNBOUND FUNCTION POINTER 'pFreeImage_GetFormatFromFIF_'";
      } else {
        const char* name = adapter->pFreeImage_GetFormatFromFIF_(fif);
        formatName = (name != nullptr) ? name : "UNKNOWN";
      }
    }
    adapter->logWriter_->logError("%s: Format: '%s', Message: '%s'.\n", "kt::FreeImageAdapter::errorHandler",
                                  formatName, (message != nullptr) ? message : "");
  } catch (...) {
    // A message that cannot be logged is dropped: nothing may unwind into
    // FreeImage.
  }
}

FIBITMAP* FreeImageAdapter::loadBitmap(const char* fileName, int flags) const {
  // An unloaded adapter returns before touching any entry point, since all of them are null then.
  if (!loaded) return nullptr;
  FREE_IMAGE_FORMAT fif = pFreeImage_GetFileType_(fileName, 0);
  // The file's content decides first; the extension is consulted only when the content is not
  // recognised.
  if (fif == FIF_UNKNOWN) fif = pFreeImage_GetFIFFromFilename_(fileName);
  if (fif == FIF_UNKNOWN || !pFreeImage_FIFSupportsReading_(fif)) return nullptr;
  return pFreeImage_Load_(fif, fileName, flags);
}

bool FreeImageAdapter::saveBitmap(FIBITMAP* bitmap, const char* fileName, FREE_IMAGE_FORMAT fif) const {
  if (!loaded) return false;
  if (fif == FIF_UNKNOWN) fif = pFreeImage_GetFIFFromFilename_(fileName);
  if (fif == FIF_UNKNOWN || !pFreeImage_FIFSupportsWriting_(fif)) return false;
  // The bits per pixel are FreeImage's question for standard bitmaps only;
  // the other kinds are told by their type.
  const FREE_IMAGE_TYPE type = pFreeImage_GetImageType_(bitmap);
  if (!pFreeImage_FIFSupportsExportType_(fif, type)) return false;
  if (type == FIT_BITMAP && !pFreeImage_FIFSupportsExportBPP_(fif, static_cast<int>(pFreeImage_GetBPP_(bitmap)))) {
    return false;
  }
  return pFreeImage_Save_(fif, bitmap, fileName, 0) != FALSE;
}

}  // namespace kt
