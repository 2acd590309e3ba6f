/* An image library that lacks most of the calls the image builder binds. */
#include "px_base.h"

PX_BASE_API int IPL_BufAlloc(int* phBuf, int width, int height, int nbBands, int zSize, int tSize, int dataType,
                             int reserved, const IPL_UserData* pUserData) {
  (void)width, (void)height, (void)nbBands, (void)zSize, (void)tSize, (void)dataType, (void)reserved,
      (void)pUserData;
  if (phBuf) *phBuf = -1;
  return 0;
}
