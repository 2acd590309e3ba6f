// The image builder: turns an image buffer into a buffer of the band-image
// library px_base (libpx_base.so, loaded at run time), choosing the bands and
// the sample width by pixel format and copying, splitting or unpacking the
// pixels into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devices/library_handle.h"
#include "devices/media_objects.h"
#include "ktDeviceManager.h"
#include "logging/sync_objects.h"
#include "px_base.h"

namespace kt {

// Build flags.
inline constexpr unsigned int kTorvexUseSourceMemory = 0x1;  // the source data becomes the buffer's memory
inline constexpr unsigned int kTorvexReuseBuffer = 0x2;      // keep the buffer *phDstBuf names

// Temporary planes of one sample width, reused from build to build.
template <typename T>
class PlaneCache {
 public:
  CCriticalSection& lock() { return lock_; }
  // At least `planes` planes of exactly `samples` samples each; call with the
  // lock held.
  void ensure(size_t planes, size_t samples) {
    if (planes_.size() < planes || samples_ != samples) {
      planes_.assign(planes, std::vector<T>(samples));
      samples_ = samples;
    }
  }
  T* plane(size_t k) { return planes_[k].data(); }

 private:
  CCriticalSection lock_;
  std::vector<std::vector<T>> planes_;
  size_t samples_ = 0;
};

class TorvexImageBuilder : public MediaObject {
 public:
  // Loads the library `libraryBaseName` (".so" appended) and binds its
  // calls; a failure is kept in status() and returned by every build.
  explicit TorvexImageBuilder(const std::string& libraryBaseName = "libpx_base");
  ~TorvexImageBuilder() override;
  TorvexImageBuilder(const TorvexImageBuilder&) = delete;
  TorvexImageBuilder& operator=(const TorvexImageBuilder&) = delete;

  // 0 when the library is usable, else the code of the failed load.
  int32_t status() const { return status_; }

  // Builds *phDstBuf from pSrcBuf (bayerParity -1: none). Returns 0 or a
  // negative code with the last error set.
  int buildImage(const ImageBuffer* pSrcBuf, int bayerParity, int* phDstBuf, unsigned int flags);

  // Allocates the buffer that suits the format into *phDstBuf, over the
  // memory described by pUserData when it is not null.
  int allocateTORVEXBuffer(const ImageBuffer& buffer, int bayerParity, int* phDstBuf,
                           const IPL_UserData* pUserData);
  // Whether the buffer *phDstBuf has the usage type, size, bands and data type
  // a build of `buffer` needs.
  int validateTORVEXDestinationBuffer(const ImageBuffer& buffer, int bayerParity, const int* phDstBuf);

  // Significant bits of a channel of the format; 0 (logged) for formats
  // without channels of their own.
  static int getChannelBitDepth(int32_t pixelFormat);

 private:
  int load(const std::string& libraryBaseName);
  int report(const char* function, int line, int code, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  int lastIplError() const { return pIPL_GetErrorCode_(); }

  // The fill of step 5, per format.
  int fillBuffer(const ImageBuffer& src, int hDst, bool direct);
  int copyBand(const ImageBuffer& src, int hDst, int band, const void* data, int dataType,
               const char* function, int line, int code, const char* failureFormat);
  int convertYUV422PackedBuffer(const ImageBuffer& src, int hDst);
  int convertYUV411PackedBuffer(const ImageBuffer& src, int hDst);
  int convertYUV422PlanarBuffer(const ImageBuffer& src, int hDst);
  int processMono12PackedData(const ImageBuffer& src, int hDst);
  int process_8u_C3_Data(const ImageBuffer& src, int hDst, const int order[3], bool direct);
  int process_16u_C3_Data(const ImageBuffer& src, int hDst, const int order[3], bool direct);
  int process_8u_C4_Data(const ImageBuffer& src, int hDst, bool direct);
  int processBGR101010PackedV2(const ImageBuffer& src, int hDst);

  // Handles of buffers whose memory is the caller's (built with direct use).
  void rememberCallerMemory(int handle, bool callerMemory);
  bool usesCallerMemory(int handle);

  std::unique_ptr<LibraryHandle> library_;
  int32_t status_ = 0;
  std::string statusMessage_;

  decltype(&IPL_BufAlloc) pIPL_BufAlloc_ = nullptr;
  decltype(&IPL_BufAlloc2D) pIPL_BufAlloc2D_ = nullptr;
  decltype(&IPL_BufControl) pIPL_BufControl_ = nullptr;
  decltype(&IPL_BufInquire) pIPL_BufInquire_ = nullptr;
  decltype(&IPL_PutBufDataEx) pIPL_PutBufDataEx_ = nullptr;
  decltype(&IPL_BufFree) pIPL_BufFree_ = nullptr;
  decltype(&IPL_GetErrorCode) pIPL_GetErrorCode_ = nullptr;
  decltype(&IPL_GetPtrEx) pIPL_GetPtrEx_ = nullptr;
  decltype(&IPL_ReleasePtrEx) pIPL_ReleasePtrEx_ = nullptr;

  PlaneCache<uint8_t> planes8_;
  PlaneCache<uint16_t> planes16_;

  std::mutex callerMemoryLock_;
  std::set<int> callerMemoryHandles_;
};

}  // namespace kt
