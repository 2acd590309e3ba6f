// The exported descriptor functions that need no device: allocating,
// copying and releasing image-buffer descriptors.
#include "acquisition/image_buffer_memory.h"
#include "frame/api_frame.h"
#include "ktDeviceManager.h"

using kt::frame::DeviceManagerShape;

extern "C" {

// The descriptor is zeroed, so a channelCount of 0 or less leaves a null channel array and a count
// of 0.
KT_DMR_API int DMR_AllocImageRequestBufferDesc(ImageBuffer** ppBuffer, int channelCount) {
  return kt::frame::call(__func__, {KT_ARG(ppBuffer)}, DeviceManagerShape{}, [&]() -> int {
    ImageBuffer* buffer = kt::newDescriptor();
    if (channelCount > 0) {
      try {
        buffer->pChannelData = kt::newChannelArray(channelCount);
      } catch (...) {
        kt::freeDescriptor(buffer);
        throw;
      }
      buffer->iChannelCount = channelCount;
    }
    *ppBuffer = buffer;
    return DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_CopyImageRequestBufferDesc(const ImageBuffer* pSrc, ImageBuffer** ppDst, int flags) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    // flags is checked before the pointers, so non-zero flags are refused even with null
    // arguments.
    if (flags != 0) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'flags' must be 0");
    if (const int result = kt::frame::checkPointers(__func__, {KT_ARG(pSrc), KT_ARG(ppDst)})) return result;
    // The channel records are read from here; a count without records is
    // refused before anything is allocated.
    if (pSrc->iChannelCount > 0 && pSrc->pChannelData == nullptr) {
      return kt::frame::answerNullPointer(__func__, "pSrc->pChannelData");
    }
    // Only the descriptor and its channel records are copied; the pixel pointer is shared with
    // pSrc.
    kt::copyDescriptor(*pSrc, ppDst);
    return DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_ReleaseImageRequestBufferDesc(ImageBuffer** ppBuffer) {
  return kt::frame::call(__func__, {KT_ARG(ppBuffer)}, DeviceManagerShape{}, [&]() -> int {
    if (*ppBuffer == nullptr) return kt::frame::answerNullPointer(__func__, "*ppBuffer");
    // Only the descriptor and its channel array are freed; the pixel data stays with whoever
    // allocated it.
    kt::freeDescriptor(*ppBuffer);
    *ppBuffer = nullptr;
    return DMR_NO_ERROR;
  });
}

}  // extern "C"
