// Binary values of a property: blocks of bytes read into and written from
// the caller's memory.
#include "components/component_call.h"
#include "ktDeviceManager.h"

using kt::components::objCall;

extern "C" {

int OBJ_GetBinary(HOBJ hObj, void* pBuf, unsigned int bufSize, unsigned int index) {
  return objCall(__func__, {}, [&] { return phPropGetBinary(hObj, pBuf, bufSize, index, 0); });
}

int OBJ_GetBinaryEx(HOBJ hObj, void* pBuf, unsigned int* pBufSize, unsigned int index) {
  return objCall(__func__, {}, [&] { return phPropGetBinaryEx(hObj, pBuf, pBufSize, index, 0); });
}

// The block travels as the one element of a text buffer, its size as a size
// record beside it.
int OBJ_SetBinary(HOBJ hObj, const void* pBuf, unsigned int bufSize, unsigned int index) {
  return objCall(__func__, {}, [&] {
    PHValue element{};
    element.textValue = static_cast<const char*>(pBuf);
    const ValBuffer buffer{PH_VT_STRING, 0, 1, &element};
    const CompParam size = kt::components::sizeRecord(bufSize);
    return phPropSetVal(hObj, &buffer, index, PH_SET_BINARY, &size, 1, 0);
  });
}

int OBJ_GetBinaryBufferSize(HOBJ hObj, unsigned int* pBufSize, unsigned int index) {
  return objCall(__func__, {KT_ARG(pBufSize)}, [&] {
    const CompParam input = kt::components::intRecord(static_cast<int32_t>(index));
    CompParam result{};
    const int status = phCompGetParam(hObj, PH_QUERY_BINARY_SIZE, &input, 1, &result, 1, 0);
    *pBufSize = result.value.uintValue;
    return status;
  });
}

int OBJ_GetBinaryBufferMaxSize(HOBJ hObj, unsigned int* pBufSize) {
  return objCall(__func__, {KT_ARG(pBufSize)}, [&] {
    CompParam result{};
    const int status = phCompGetParam(hObj, PH_QUERY_BINARY_MAX_SIZE, nullptr, 0, &result, 1, 0);
    *pBufSize = result.value.uintValue;
    return status;
  });
}

}  // extern "C"
