// Executing method components and asking which features a feature selects
// or is selected by.
#include "components/component_call.h"
#include "ktDeviceManager.h"

using kt::components::objCall;

extern "C" {

int OBJ_Execute(HOBJ hMeth, const char* pParams, const char* pDelimiters, int* pResult) {
  return objCall(__func__, {}, [&] {
    // The method's result starts at 0 and is copied out only when pResult is non-null, even when
    // the status is non-zero.
    int32_t result = 0;
    const int status = phMethExecute(hMeth, pParams, pDelimiters, &result, 0);
    if (pResult != nullptr) *pResult = result;
    return status;
  });
}

int OBJ_GetSelectedFeatures(HOBJ hObj, unsigned int bufferSize, HOBJ* pFeatures, unsigned int* pFeatureCount) {
  // bufferSize, pFeatures and pFeatureCount go straight to the library; objCall checks no pointers
  // here.
  return objCall(__func__, {},
                 [&] { return phCompGetSelectedFeatures(hObj, bufferSize, pFeatures, pFeatureCount, 0); });
}

int OBJ_GetSelectingFeatures(HOBJ hObj, unsigned int bufferSize, HOBJ* pFeatures, unsigned int* pFeatureCount) {
  return objCall(__func__, {},
                 [&] { return phCompGetSelectingFeatures(hObj, bufferSize, pFeatures, pFeatureCount, 0); });
}

}  // extern "C"
