// DMR_SaveImageBuffer: an image buffer to an image file.
#include <memory>

#include "frame/api_frame.h"
#include "ktDeviceManager.h"
#include "media/freeimage_adapter.h"
#include "media/freeimage_image_builder.h"

extern "C" {

// Rejects a buffer without pixel data, or with a width or height below 1, before FreeImage is
// reached, so saveImageBuffer is only called for a buffer of at least one pixel; `format` goes to
// it unchanged.
KT_DMR_API int DMR_SaveImageBuffer(const ImageBuffer* pBuffer, const char* pFileName, TImageFileFormat format) {
  const char* const function = __func__;
  return kt::frame::call(function, {KT_ARG(pBuffer), KT_ARG(pFileName)}, kt::frame::DeviceManagerShape{},
                         [&]() -> int {
                           // Each check returns its failure code at once, so each later check runs
                           // only after the earlier ones have passed.
                           if (pBuffer->vpData == nullptr) {
                             return kt::frame::answerNullPointer(function, "pBuffer->vpData");
                           }
                           if (pBuffer->iWidth < 1) {
                             return kt::frame::failf(DEV_INPUT_PARAM_INVALID,
                                                     "Invalid value for 'pBuffer->iWidth'(%d): must be at least 1",
                                                     pBuffer->iWidth);
                           }
                           if (pBuffer->iHeight < 1) {
                             return kt::frame::failf(DEV_INPUT_PARAM_INVALID,
                                                     "Invalid value for 'pBuffer->iHeight'(%d): must be at least 1",
                                                     pBuffer->iHeight);
                           }
                           // A null adapter is reported as an internal error, not as a missing
                           // library.
                           const std::shared_ptr<kt::FreeImageAdapter> adapter = kt::imageFileAdapter();
                           if (!adapter) {
                             return kt::frame::fail(DEV_INTERNAL_ERROR,
                                                    "Internal error! Cannot allocate FreeImage adapter");
                           }
                           // The builder is a temporary that refers to the adapter, which the
                           // local shared_ptr keeps alive until the save returns.
                           return kt::FreeImageImageBuilder(*adapter).saveImageBuffer(pBuffer, pFileName, format);
                         });
}

}  // extern "C"
