// The exported functions of the image builder.
#include <memory>
#include <new>

#include "acquisition/request.h"
#include "acquisition/request_access.h"
#include "devices/media_objects.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "ktDeviceManager.h"
#include "logging/log_msg_writer.h"
#include "media/torvex_image_builder.h"

namespace kt {
namespace {

// A kt::Ekt leaving a build is logged and recorded with its message, under
// DMR_INTERNAL_ERROR.
struct BuildShape {
  int handle(const char* function, const Ekt& e) const noexcept {
    logger().logError("%s: %s(%d).\n", function, e.getMessage().c_str(), e.getErrorCode());
    return frame::fail(DMR_INTERNAL_ERROR, e.getMessage());
  }
};

// The builder of this process, created on first use; null (with the last
// error set) when it cannot be created.
std::shared_ptr<TorvexImageBuilder> imageBuilder() {
  try {
    return mediaObjects().getOrCreate<TorvexImageBuilder>(MediaSlot::imageBuilder,
                                                          [] { return std::make_shared<TorvexImageBuilder>(); });
  } catch (const std::bad_alloc&) {
    frame::fail(DEV_INTERNAL_ERROR, "Internal error");
    return nullptr;
  }
}

}  // namespace
}  // namespace kt

extern "C" {

KT_DMR_API int DMR_BuildTorvexImage(const ImageBuffer* pBuffer, int* phDstBuf, unsigned int flags, void* pReserved,
                                    size_t reservedSize) {
  return kt::frame::call(__func__, {}, kt::BuildShape{}, [&] {
    if (pReserved != nullptr) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'pReserved' must be 0");
    if (reservedSize != 0) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'reservedSize' must be 0");
    const std::shared_ptr<kt::TorvexImageBuilder> builder = kt::imageBuilder();
    if (!builder) return static_cast<int>(DEV_INTERNAL_ERROR);
    return builder->buildImage(pBuffer, -1, phDstBuf, flags);
  });
}

}  // extern "C"

namespace kt {
namespace {

// The image of request `requestNr` of the opened device hDrv, built with the
// request's Bayer parity.
int buildFromRequest(const char* function, HOBJ hDrv, int requestNr, int* phDstBuf, unsigned int flags) {
  return frame::call(function, {}, frame::DeviceFunctionShape{}, [&] {
    return withRequest(hDrv, requestNr, [&](Request& request) {
      const ImageBuffer& image = request.image();
      const int parity = request.bayerMosaicParity();
      const std::shared_ptr<TorvexImageBuilder> builder = imageBuilder();
      if (!builder) return static_cast<int>(DEV_INTERNAL_ERROR);
      return builder->buildImage(&image, parity, phDstBuf, flags);
    });
  });
}

}  // namespace
}  // namespace kt

extern "C" {

KT_DMR_API int DMR_GetTorvexRequestBufferEx(HDRV hDrv, int requestNr, int* phDstBuf, unsigned int flags) {
  return kt::buildFromRequest(__func__, hDrv, requestNr, phDstBuf, flags);
}

KT_DMR_API int DMR_GetTorvexRequestBuffer(HDRV hDrv, int requestNr, int* phDstBuf) {
  return kt::buildFromRequest(__func__, hDrv, requestNr, phDstBuf, 0);
}

}  // extern "C"
