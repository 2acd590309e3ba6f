// The exported functions of the image builder.
#include <memory>
#include <new>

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
