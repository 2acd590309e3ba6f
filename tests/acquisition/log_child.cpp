// A process whose log the buffer tests read: asks for buffers whose widths
// the packed formats refuse, so that the refusals are logged.
#include "ktDeviceManager.h"

int main() {
  ImageBuffer* buffer = nullptr;
  const int mono12 = DMR_AllocImageBuffer(&buffer, ibpfMono12Packed_V1, 641, 4);
  const int yuv411 = DMR_AllocImageBuffer(&buffer, ibpfYUV411_UYYVYY_Packed, 642, 4);
  return mono12 == DMR_INVALID_PARAMETER && yuv411 == DMR_INVALID_PARAMETER && buffer == nullptr ? 0 : 1;
}
