// Brings camera images into a pixel format that the video streams encode.
#pragma once

#include "ktDeviceManager.h"

namespace ktdm {

// True when video streams take `pixelFormat` as it is.
bool videoTakesFormat(int pixelFormat);

// True when toYuv422Planar converts `pixelFormat`.
bool canConvertForVideo(int pixelFormat);

// Converts `src` into `dst`, a YUV422Planar buffer of the same size made by
// DMR_AllocImageBuffer (BT.601, limited range, chroma averaged over each
// pair of pixels). Returns false for a format it does not convert or sizes
// that differ.
bool toYuv422Planar(const ImageBuffer& src, ImageBuffer& dst);

}  // namespace ktdm
