// DMR_ImageRequestSave: the image of a request to an image file.
#include "frame/api_frame.h"
#include "ktDeviceManager.h"

extern "C" {

KT_DMR_API int DMR_ImageRequestSave(HDRV hDrv, int requestNr, const char* pFileName, TImageFileFormat format) {
  return kt::frame::call(__func__, {}, kt::frame::DeviceManagerShape{}, [&]() -> int {
    ImageBuffer* pBuffer = nullptr;
    const int result = DMR_GetImageRequestBuffer(hDrv, requestNr, &pBuffer);
    if (result != DMR_NO_ERROR) return result;
    const int saved = DMR_SaveImageBuffer(pBuffer, pFileName, format);
    DMR_ReleaseImageRequestBufferDesc(&pBuffer);
    return saved;
  });
}

}  // extern "C"
