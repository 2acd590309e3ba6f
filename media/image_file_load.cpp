// DMR_LoadImageBuffer: an image file into a new image buffer.
#include <memory>

#include "frame/api_frame.h"
#include "ktDeviceManager.h"
#include "media/freeimage_adapter.h"
#include "media/freeimage_image_builder.h"

extern "C" {

KT_DMR_API int DMR_LoadImageBuffer(ImageBuffer** ppBuffer, const char* pFileName, TImageFileFormat format) {
  (void)format;  // the file's type is taken from its content
  const char* const function = __func__;
  return kt::frame::call(function, {KT_ARG(ppBuffer)}, kt::frame::DeviceManagerShape{}, [&]() -> int {
    if (*ppBuffer != nullptr) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'*ppBuffer' must be 0");
    if (pFileName == nullptr) return kt::frame::answerNullPointer(function, "pFileName");
    const std::shared_ptr<kt::FreeImageAdapter> adapter = kt::imageFileAdapter();
    if (!adapter) return kt::frame::fail(DEV_INTERNAL_ERROR, "Internal error! Cannot allocate FreeImage adapter");
    return kt::FreeImageImageBuilder(*adapter).loadImageBuffer(ppBuffer, pFileName);
  });
}

}  // extern "C"
