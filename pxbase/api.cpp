// The IPL_* calls of libpx_base. Each one looks its handle up in the table,
// checks its arguments, and turns every failure into a 0 result and an
// error code of the calling thread; nothing escapes as an exception.
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "px_base.h"
#include "pxbase/band_buffer.h"

namespace px {
namespace {

// One code per thread. Every call that goes through guarded overwrites it, and success resets it
// to IPL_ERR_NONE.
thread_local int lastError = IPL_ERR_NONE;

// Handles count up from 1 and are never handed out twice, so a freed handle
// stays unknown instead of naming a later buffer.
class BufferTable {
 public:
  int add(std::shared_ptr<BandBuffer> buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Because handles are never reused, the table stops issuing them at INT_MAX even when many
    // have been freed. This is reported as out of memory.
    if (next_ == INT_MAX) throw Failure{IPL_ERR_OUT_OF_MEMORY};
    const int handle = next_++;
    buffers_.emplace(handle, std::move(buffer));
    return handle;
  }
  // The buffer stays alive for the caller even when another thread frees
  // its handle meanwhile.
  std::shared_ptr<BandBuffer> find(int handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = buffers_.find(handle);
    if (it == buffers_.end()) throw Failure{IPL_ERR_INVALID_HANDLE};
    return it->second;
  }
  void remove(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = buffers_.find(handle);
    if (it == buffers_.end()) throw Failure{IPL_ERR_INVALID_HANDLE};
    // A buffer with addresses still acquired through IPL_GetPtrEx cannot be freed. The call fails
    // with IPL_ERR_BUSY until every one is released.
    if (it->second->pointersHandedOut()) throw Failure{IPL_ERR_BUSY};
    buffers_.erase(it);
  }

 private:
  mutable std::mutex mutex_;
  int next_ = 1;
  std::unordered_map<int, std::shared_ptr<BandBuffer>> buffers_;
};

BufferTable& table() {
  // Built on first use, once, even when several threads call table() at the same time.
  static BufferTable instance;
  return instance;
}

// Runs `work` and maps its outcome to the call's result and error code.
template <typename Work>
int guarded(Work&& work) noexcept {
  // Success returns 1 and clears the error. A Failure reports its own code, bad_alloc becomes out
  // of memory, and any other exception becomes an invalid argument. All three failure paths return
  // 0.
  try {
    work();
    lastError = IPL_ERR_NONE;
    return 1;
  } catch (const Failure& f) {
    lastError = f.code;
  } catch (const std::bad_alloc&) {
    lastError = IPL_ERR_OUT_OF_MEMORY;
  } catch (...) {
    lastError = IPL_ERR_INVALID_ARGUMENT;
  }
  return 0;
}

void require(bool condition, int code) {
  if (!condition) throw Failure{code};
}

int allocate(int* phBuf, const Geometry& g, int zSize, int tSize, int reserved,
             const IPL_UserData* pUserData) {
  // *phBuf is set to -1 before any check, so every failing call leaves an invalid handle behind
  // rather than stale memory contents.
  if (phBuf != nullptr) *phBuf = -1;
  return guarded([&] {
    require(phBuf != nullptr, IPL_ERR_NULL_POINTER);
    // Only z and t sizes of 1 and reserved 1 are accepted. The width, height and band count must
    // each be at least 1.
    require(g.width >= 1 && g.height >= 1 && g.bands >= 1 && zSize == 1 && tSize == 1 && reserved == 1,
            IPL_ERR_INVALID_ARGUMENT);
    // sampleSize returns 0 for an unknown data type, so this rejects it.
    require(sampleSize(g.dataType) != 0, IPL_ERR_INVALID_ARGUMENT);
    require(g.usageType == IPL_UT_IMAGE || (g.usageType == IPL_UT_BAYER && g.bands == 1),
            IPL_ERR_INVALID_ARGUMENT);
    void* external = nullptr;
    int32_t pitch = -1;
    // With user data, the memory must be non-null and flagged IPL_UD_EXTERNAL_MEMORY. Its line
    // pitch is passed on unchecked here, and BandBuffer compares it with the width.
    if (pUserData != nullptr) {
      require(pUserData->pData != nullptr, IPL_ERR_NULL_POINTER);
      require((pUserData->flags & IPL_UD_EXTERNAL_MEMORY) != 0, IPL_ERR_INVALID_ARGUMENT);
      external = pUserData->pData;
      pitch = pUserData->linePitch;
    }
    *phBuf = table().add(std::make_shared<BandBuffer>(g, external, pitch));
  });
}

// A region of a band: z and t are 0, the band exists, the rectangle is not
// empty and lies inside the buffer (compared in 64 bits).
void checkRegion(const BandBuffer& b, int z, int t, int band, int x, int y, int width, int height) {
  const Geometry& g = b.geometry();
  require(z == 0 && t == 0, IPL_ERR_OUT_OF_RANGE);
  require(band >= 0 && band < g.bands, IPL_ERR_OUT_OF_RANGE);
  require(x >= 0 && y >= 0 && width >= 1 && height >= 1, IPL_ERR_OUT_OF_RANGE);
  // The sums are formed in 64 bits, so x = INT_MAX with width 1 cannot wrap around and pass the
  // comparison.
  require(int64_t{x} + width <= g.width && int64_t{y} + height <= g.height, IPL_ERR_OUT_OF_RANGE);
}

void checkAccessMode(int accessMode) {
  // The mode is only validated. Neither acquire nor release receives it.
  require(accessMode >= IPL_ACCESS_READ && accessMode <= IPL_ACCESS_READWRITE, IPL_ERR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace px

using px::Failure;
using px::require;

extern "C" {

PX_BASE_API int IPL_BufAlloc(int* phBuf, int width, int height, int nbBands, int zSize, int tSize,
                             int dataType, int reserved, const IPL_UserData* pUserData) {
  // Buffers made here always have IPL_UT_IMAGE usage. Bands, z, t and reserved are checked in
  // allocate.
  return px::allocate(phBuf, px::Geometry{width, height, nbBands, dataType, IPL_UT_IMAGE}, zSize, tSize,
                      reserved, pUserData);
}

PX_BASE_API int IPL_BufAlloc2D(int* phBuf, int width, int height, int dataType, int usageType,
                               const IPL_UserData* pUserData) {
  // A 2D buffer always has one band and z, t and reserved of 1, so only its usage type can vary;
  // allocate then allows IPL_UT_BAYER.
  return px::allocate(phBuf, px::Geometry{width, height, 1, dataType, usageType}, 1, 1, 1, pUserData);
}

PX_BASE_API int IPL_BufFree(int hBuf) {
  return px::guarded([&] { px::table().remove(hBuf); });
}

PX_BASE_API int IPL_BufControl(int hBuf, int controlCode, void* pValue) {
  return px::guarded([&] {
    const std::shared_ptr<px::BandBuffer> b = px::table().find(hBuf);
    require(pValue != nullptr, IPL_ERR_NULL_POINTER);
    // pValue points to an int for bit depth and parity, and to a void* for the data pointer. The
    // setters check the value against the buffer's type and state.
    switch (controlCode) {
      case IPL_BITS_PER_SAMPLE:
        b->setBitsPerSample(*static_cast<const int*>(pValue));
        break;
      case IPL_BAYER_PARITY:
        b->setBayerParity(*static_cast<const int*>(pValue));
        break;
      case IPL_DATA_POINTER:
        // A null void* stored at pValue switches the buffer back to freshly zeroed memory of its
        // own.
        b->setDataPointer(*static_cast<void* const*>(pValue));
        break;
      default:
        throw Failure{IPL_ERR_INVALID_ARGUMENT};
    }
  });
}

PX_BASE_API int IPL_BufInquire(int hBuf, int inquiryCode, int* pResult) {
  return px::guarded([&] {
    const std::shared_ptr<px::BandBuffer> b = px::table().find(hBuf);
    require(pResult != nullptr, IPL_ERR_NULL_POINTER);
    const px::Geometry& g = b->geometry();
    switch (inquiryCode) {
      case IPL_XSIZE:
        *pResult = g.width;
        break;
      case IPL_YSIZE:
        *pResult = g.height;
        break;
      case IPL_ZSIZE:
      case IPL_TSIZE:
        *pResult = 1;
        break;
      case IPL_NB_BANDS:
        *pResult = g.bands;
        break;
      case IPL_DATATYPE:
        *pResult = g.dataType;
        break;
      case IPL_USAGETYPE:
        *pResult = g.usageType;
        break;
      case IPL_BITS_PER_SAMPLE:
        *pResult = b->bitsPerSample();
        break;
      case IPL_BAYER_PARITY:
        *pResult = b->bayerParity();
        break;
      default:
        throw Failure{IPL_ERR_INVALID_ARGUMENT};
    }
  });
}

PX_BASE_API int IPL_PutBufDataEx(int hBuf, int z, int t, int band, int x, int y, int width,
                                 int height, int srcX, int srcRowLength, const void* pSrc,
                                 int dataType) {
  return px::guarded([&] {
    const std::shared_ptr<px::BandBuffer> b = px::table().find(hBuf);
    require(pSrc != nullptr, IPL_ERR_NULL_POINTER);
    px::checkRegion(*b, z, t, band, x, y, width, height);
    require(dataType == b->geometry().dataType, IPL_ERR_TYPE_MISMATCH);
    // The source row must hold srcX + width samples. It is computed in 64 bits, so a large srcX
    // cannot wrap around.
    require(srcX >= 0 && int64_t{srcX} + width <= srcRowLength, IPL_ERR_OUT_OF_RANGE);
    const size_t sample = b->sampleBytes();
    // srcX and srcRowLength count samples and are turned into bytes here. For example, srcX 4 on
    // an IPL_DT_UINT16 buffer skips 8 bytes.
    b->putData(band, x, y, width, height, static_cast<const uint8_t*>(pSrc) + static_cast<size_t>(srcX) * sample,
               static_cast<size_t>(srcRowLength) * sample);
  });
}

PX_BASE_API int IPL_GetPtrEx(int hBuf, int accessMode, int z, int t, int band, int x, int y,
                             int width, int height, int* pLinePitch, void** ppData) {
  return px::guarded([&] {
    const std::shared_ptr<px::BandBuffer> b = px::table().find(hBuf);
    require(pLinePitch != nullptr && ppData != nullptr, IPL_ERR_NULL_POINTER);
    px::checkAccessMode(accessMode);
    px::checkRegion(*b, z, t, band, x, y, width, height);
    int32_t pitch = 0;
    // The returned address points at (x, y) of the band, and acquire records it. IPL_BufFree and
    // IPL_DATA_POINTER then fail with busy until IPL_ReleasePtrEx passes back this exact address.
    // Width and height are only range-checked.
    void* data = b->acquire(band, x, y, pitch);
    *pLinePitch = pitch;
    *ppData = data;
  });
}

PX_BASE_API int IPL_ReleasePtrEx(int hBuf, int accessMode, int z, int t, int band, int x, int y,
                                 int width, int height, void* pData) {
  return px::guarded([&] {
    const std::shared_ptr<px::BandBuffer> b = px::table().find(hBuf);
    require(pData != nullptr, IPL_ERR_NULL_POINTER);
    px::checkAccessMode(accessMode);
    px::checkRegion(*b, z, t, band, x, y, width, height);
    // Only the address is matched. The access mode and region must be valid but need not equal
    // those given to IPL_GetPtrEx.
    b->release(pData);
  });
}

// Reports the outcome of the last IPL_* call made on the calling thread only.
PX_BASE_API int IPL_GetErrorCode(void) { return px::lastError; }

}  // extern "C"
