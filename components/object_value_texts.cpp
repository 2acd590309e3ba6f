// Values and texts of a component handed out as text: formatted by the
// library, copied into memory the caller releases, or the parameter list of
// a method.
#include <cstdlib>
#include <cstring>
#include <new>

#include "components/component_call.h"
#include "components/string_lock.h"
#include "ktDeviceManager.h"

namespace kt::components {
namespace {

// *pText is written whatever the status. The zeroed record gives a null text when the library
// fills nothing in.
int queryText(HOBJ hObj, int32_t query, const char** pText) {
  CompParam result{};
  const int status = phCompGetParam(hObj, query, nullptr, 0, &result, 1, 0);
  *pText = result.value.textValue;
  return status;
}

// The library-owned text that `mode` selects; the caller holds the string
// lock. Modes without a text give PH_INVALID_INPUT_PARAMETER.
int fetchText(HOBJ hObj, int mode, unsigned int index, const char** pText) {
  switch (mode) {
    case sqObjName: return queryText(hObj, PH_QUERY_NAME, pText);
    case sqObjDocString: return queryText(hObj, PH_QUERY_DOC_STRING, pText);
    case sqListContentDescriptor: return queryText(hObj, PH_QUERY_CONTENT_DESC, pText);
    // Only this mode uses index. It reads the value at index as text through a one-element string
    // buffer.
    case sqPropVal: {
      PHValue element{};
      ValBuffer buffer{PH_VT_STRING, 0, 1, &element};
      const int status = phPropGetVal(hObj, &buffer, index, 0);
      *pText = element.textValue;
      return status;
    }
    case sqPropFormatString: return queryText(hObj, PH_QUERY_FORMAT_STRING, pText);
    case sqMethParamString: return queryText(hObj, PH_QUERY_PARAM_LIST, pText);
    case sqObjDisplayName: return queryText(hObj, PH_QUERY_DISPLAY_NAME, pText);
    default:
      // The message names OBJ_GetSWithInplaceConstruction, the only caller of fetchText.
      return frame::failf(PH_INVALID_INPUT_PARAMETER, "Unsupported value(%d) for calling '%s'", mode,
                          "OBJ_GetSWithInplaceConstruction");
  }
}

}  // namespace
}  // namespace kt::components

using kt::components::objCall;

extern "C" {

int OBJ_GetSFormattedEx(HOBJ hObj, char* pBuf, size_t* pBufSize, const char* pFormat, unsigned int index) {
  return objCall(__func__, {}, [&] { return phPropGetSFormatted(hObj, pFormat, pBuf, pBufSize, index, 0); });
}

int OBJ_GetSFormatted(HOBJ hObj, char* pBuf, size_t bufSize, const char* pFormat, unsigned int index) {
  kt::countCall(__func__);
  // The size goes through a local copy, so any size the library writes back through the pointer
  // stays here and never reaches the caller.
  size_t size = bufSize;
  return OBJ_GetSFormattedEx(hObj, pBuf, &size, pFormat, index);
}

int OBJ_GetSArrayFormattedEx(HOBJ hObj, char* pBuf, size_t* pBufSize, const char* pFormat,
                             const char* pDelimiter, unsigned int startIndex, unsigned int endIndex,
                             unsigned int mode) {
  return objCall(__func__, {}, [&] {
    return phPropGetSArrayFormatted(hObj, pFormat, pDelimiter, pBuf, pBufSize, startIndex, endIndex, mode, 0);
  });
}

int OBJ_GetSArrayFormatted(HOBJ hObj, char* pBuf, size_t bufSize, const char* pFormat, const char* pDelimiter,
                           unsigned int startIndex, unsigned int endIndex, unsigned int mode) {
  kt::countCall(__func__);
  // As in OBJ_GetSFormatted, any size written back lands in the local copy.
  size_t size = bufSize;
  return OBJ_GetSArrayFormattedEx(hObj, pBuf, &size, pFormat, pDelimiter, startIndex, endIndex, mode);
}

int OBJ_GetSWithInplaceConstruction(HOBJ hObj, TOBJ_StringQuery mode, char** ppResult, TStringAllocator allocator,
                                    size_t /*ignoredArg*/, unsigned int index) {
  return objCall(__func__, {KT_ARG(ppResult)}, [&] {
    // The lock is held from the fetch until the copy is made, because the text belongs to the
    // library.
    kt::StringLock lock;
    *ppResult = nullptr;
    const char* text = nullptr;
    const int status = kt::components::fetchText(hObj, mode, index, &text);
    if (status != 0 || text == nullptr) return status;
    // The size includes the terminator: "abc" gives 4.
    const size_t size = std::strlen(text) + 1;
    if (allocator != nullptr) {
      *ppResult = allocator(text, size);
      return status;
    }
    char* copy = static_cast<char*>(std::malloc(size));
    // An allocation failure throws std::bad_alloc out of the lambda instead of returning a status.
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, size);
    *ppResult = copy;
    return status;
  });
}

int OBJ_FreeSMemory(char* p) {
  kt::countCall(__func__);
  // Only memory from the malloc branch of OBJ_GetSWithInplaceConstruction matches this free. free
  // of nullptr does nothing, so nullptr also returns 0.
  std::free(p);
  return 0;
}

int OBJ_GetSParamList(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {KT_ARG(pBuf)}, [&] {
    // A bufSize of 0 is refused before the lock is taken or the library is asked.
    if (bufSize == 0) return kt::components::refuse(PH_INVALID_INPUT_PARAMETER, "'bufSize' must not be 0");
    kt::StringLock lock;
    const char* text = nullptr;
    const int status = kt::components::queryText(hObj, PH_QUERY_PARAM_LIST, &text);
    // On failure, or when there is no text, pBuf is left untouched.
    if (status == 0 && text != nullptr) kt::components::copyTruncated(text, pBuf, bufSize);
    return status;
  });
}

}  // extern "C"
