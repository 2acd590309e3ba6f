// Attributes of a component: type, flags, visibility, representation,
// change counters, value counts, and the texts the library keeps for it or
// formats from its attributes.
#include <cstring>

#include "components/component_call.h"
#include "components/string_lock.h"
#include "ktDeviceManager.h"

namespace kt::components {
namespace {

// One query without inputs whose 32-bit result goes to *pOut. The result
// record starts zeroed, so a failed query leaves 0 rather than stack
// contents behind.
template <typename T>
int queryInto(HOBJ hObj, int32_t query, T* pOut) {
  CompParam result{};
  const int status = phCompGetParam(hObj, query, nullptr, 0, &result, 1, 0);
  *pOut = static_cast<T>(result.value.intValue);
  return status;
}

// Unlike queryInto, the value is taken from the record only when the status is 0. Any other status
// stores T{}, even if the library wrote something into the record.
template <typename T>
int queryIntoOrZero(HOBJ hObj, int32_t query, T* pOut) {
  CompParam result{};
  const int status = phCompGetParam(hObj, query, nullptr, 0, &result, 1, 0);
  *pOut = status == 0 ? static_cast<T>(result.value.intValue) : T{};
  return status;
}

// A text the library keeps for the component, copied into the caller's
// buffer. A text that does not fit is delivered truncated together with
// PH_INPUT_BUFFER_TOO_SMALL; a buffer of 0 bytes receives nothing.
int copyComponentText(HOBJ hObj, int32_t query, char* pBuf, size_t bufSize) {
  // The lock object lives until return, so the query and the copy of the library-owned text both
  // happen while it is held.
  StringLock lock;
  CompParam result{};
  int status = phCompGetParam(hObj, query, nullptr, 0, &result, 1, 0);
  const char* text = result.value.textValue;
  // A failed query, or a successful one that yields no text, returns at once and leaves pBuf
  // untouched. For example, status 0 with a null text returns 0 and pBuf keeps its old contents.
  if (status != 0 || text == nullptr) return status;
  // The check uses >= because the terminator needs a byte. A 5-character text needs bufSize 6;
  // with bufSize 5 the status becomes PH_INPUT_BUFFER_TOO_SMALL, yet the code below still runs.
  if (std::strlen(text) >= bufSize) status = refuse(PH_INPUT_BUFFER_TOO_SMALL, "Input buffer too small");
  // This check follows the size check, so a null pBuf returns PH_INVALID_INPUT_PARAMETER even when
  // the size check had already set PH_INPUT_BUFFER_TOO_SMALL.
  if (pBuf == nullptr) return refuse(PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pBuf'(NULL)");
  if (bufSize > 0) copyTruncated(text, pBuf, bufSize);
  return status;
}

// A text the library formats straight into the caller's buffer: the size
// record first, then an optional second input record.
int formatIntoBuffer(HOBJ hObj, int32_t query, char* pBuf, size_t bufSize, const CompParam* second) {
  // The array always holds two records. The count passed below is 1 or 2, so the zeroed second
  // record is sent only when a second input was given.
  const CompParam inputs[2] = {sizeRecord(sizeRecordValue(bufSize)), second != nullptr ? *second : CompParam{}};
  // The result record carries the caller's buffer, so the library writes the text straight into
  // pBuf. Nothing is copied here and no string lock is taken, unlike copyComponentText.
  CompParam result = bufferRecord(pBuf);
  return phCompGetParam(hObj, query, inputs, second != nullptr ? 2 : 1, &result, 1, 0);
}

}  // namespace
}  // namespace kt::components

using kt::components::copyComponentText;
using kt::components::formatIntoBuffer;
using kt::components::objCall;
using kt::components::queryInto;
using kt::components::queryIntoOrZero;

extern "C" {

// Each integer getter down to OBJ_GetMaxValCount has the same shape: objCall receives the output
// pointer through KT_ARG, and the lambda runs one query and stores its 32-bit result.
int OBJ_GetType(HOBJ hObj, int* pType) {
  return objCall(__func__, {KT_ARG(pType)}, [&] { return queryInto(hObj, PH_QUERY_TYPE, pType); });
}

int OBJ_GetFlags(HOBJ hObj, int* pFlags) {
  return objCall(__func__, {KT_ARG(pFlags)}, [&] { return queryInto(hObj, PH_QUERY_FLAGS, pFlags); });
}

int OBJ_GetVisibility(HOBJ hObj, int* pVisibility) {
  return objCall(__func__, {KT_ARG(pVisibility)},
                 [&] { return queryInto(hObj, PH_QUERY_VISIBILITY, pVisibility); });
}

int OBJ_GetRepresentation(HOBJ hObj, int* pRepresentation) {
  return objCall(__func__, {KT_ARG(pRepresentation)},
                 [&] { return queryInto(hObj, PH_QUERY_REPRESENTATION, pRepresentation); });
}

// The two change counters differ only in the query sent: PH_QUERY_CHANGED_COUNTER here and
// PH_QUERY_ATTR_CHANGED_COUNTER in OBJ_GetChangedCounterAttr. Both are read as unsigned values.
int OBJ_GetChangedCounter(HOBJ hObj, unsigned int* pChangedCounter) {
  return objCall(__func__, {KT_ARG(pChangedCounter)},
                 [&] { return queryInto(hObj, PH_QUERY_CHANGED_COUNTER, pChangedCounter); });
}

int OBJ_GetChangedCounterAttr(HOBJ hObj, unsigned int* pChangedCounter) {
  return objCall(__func__, {KT_ARG(pChangedCounter)},
                 [&] { return queryInto(hObj, PH_QUERY_ATTR_CHANGED_COUNTER, pChangedCounter); });
}

int OBJ_IsDefault(HOBJ hObj, int* pResult) {
  return objCall(__func__, {KT_ARG(pResult)}, [&] { return queryInto(hObj, PH_QUERY_IS_DEFAULT, pResult); });
}

int OBJ_IsConstantDefined(HOBJ hObj, int constant, int* pResult) {
  return objCall(__func__, {KT_ARG(pResult)}, [&] {
    // The constant to test is the single input record of the query.
    const CompParam input = kt::components::intRecord(constant);
    CompParam result{};
    const int status = phCompGetParam(hObj, PH_QUERY_CONSTANT_DEFINED, &input, 1, &result, 1, 0);
    *pResult = result.value.intValue;
    return status;
  });
}

int OBJ_GetDictSize(HOBJ hObj, unsigned int* pDictSize) {
  return objCall(__func__, {KT_ARG(pDictSize)}, [&] { return queryInto(hObj, PH_QUERY_DICT_SIZE, pDictSize); });
}

int OBJ_GetElementCount(HOBJ hObj, unsigned int* pElementCount) {
  return objCall(__func__, {KT_ARG(pElementCount)},
                 [&] { return queryInto(hObj, PH_QUERY_ELEMENT_COUNT, pElementCount); });
}

// Both value counts use queryIntoOrZero, so any failing query reports 0 values.
int OBJ_GetValCount(HOBJ hObj, unsigned int* pValCount) {
  return objCall(__func__, {KT_ARG(pValCount)},
                 [&] { return queryIntoOrZero(hObj, PH_QUERY_VAL_COUNT, pValCount); });
}

int OBJ_GetMaxValCount(HOBJ hObj, unsigned int* pValCount) {
  return objCall(__func__, {KT_ARG(pValCount)},
                 [&] { return queryIntoOrZero(hObj, PH_QUERY_MAX_VAL_COUNT, pValCount); });
}

int OBJ_SetValCount(HOBJ hObj, unsigned int valCount) {
  return objCall(__func__, {}, [&] {
    // The new count travels as a size record under the same query id, PH_QUERY_VAL_COUNT, that
    // OBJ_GetValCount reads. objCall gets no pointer arguments here.
    const CompParam record = kt::components::sizeRecord(valCount);
    return phCompSetParam(hObj, PH_QUERY_VAL_COUNT, &record, 1, 0);
  });
}

// The copied texts go through copyComponentText, which checks pBuf itself. That is why objCall
// gets no pointer arguments here, unlike the formatted getters from OBJ_GetTypeS on, which pass
// pBuf through KT_ARG.
int OBJ_GetName(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {}, [&] { return copyComponentText(hObj, PH_QUERY_NAME, pBuf, bufSize); });
}

int OBJ_GetDocString(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {}, [&] { return copyComponentText(hObj, PH_QUERY_DOC_STRING, pBuf, bufSize); });
}

int OBJ_GetContentDesc(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {}, [&] { return copyComponentText(hObj, PH_QUERY_CONTENT_DESC, pBuf, bufSize); });
}

int OBJ_GetFormatString(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {}, [&] { return copyComponentText(hObj, PH_QUERY_FORMAT_STRING, pBuf, bufSize); });
}

int OBJ_GetDisplayName(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {}, [&] { return copyComponentText(hObj, PH_QUERY_DISPLAY_NAME, pBuf, bufSize); });
}

int OBJ_GetTypeS(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {KT_ARG(pBuf)},
                 [&] { return formatIntoBuffer(hObj, PH_QUERY_TYPE_STRING, pBuf, bufSize, nullptr); });
}

int OBJ_GetVisibilityS(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {KT_ARG(pBuf)},
                 [&] { return formatIntoBuffer(hObj, PH_QUERY_VISIBILITY_STRING, pBuf, bufSize, nullptr); });
}

int OBJ_GetRepresentationS(HOBJ hObj, char* pBuf, size_t bufSize) {
  return objCall(__func__, {KT_ARG(pBuf)},
                 [&] { return formatIntoBuffer(hObj, PH_QUERY_REPRESENTATION_STRING, pBuf, bufSize, nullptr); });
}

// pText separates the flags' names; null selects the library's separator.
int OBJ_GetFlagsS(HOBJ hObj, const char* pText, char* pBuf, size_t bufSize) {
  return objCall(__func__, {KT_ARG(pBuf)}, [&] {
    // The separator becomes the second input record, after the size record that formatIntoBuffer
    // puts first.
    const CompParam separator = kt::components::textRecord(pText);
    return formatIntoBuffer(hObj, PH_QUERY_FLAGS_STRING, pBuf, bufSize, &separator);
  });
}

// No component is involved here. The handle is INVALID_ID, and the visibility travels as the
// second input record, typed PH_PARAM_VISIBILITY, with the library formatting its text into pBuf.
int OBJ_VisibilityToString(int visibility, char* pBuf, size_t bufSize) {
  return objCall(__func__, {KT_ARG(pBuf)}, [&] {
    CompParam value{};
    value.type = PH_PARAM_VISIBILITY;
    value.value.intValue = visibility;
    return formatIntoBuffer(INVALID_ID, PH_QUERY_VISIBILITY_TO_STRING, pBuf, bufSize, &value);
  });
}

int OBJ_RepresentationToString(int representation, char* pBuf, size_t bufSize) {
  return objCall(__func__, {KT_ARG(pBuf)}, [&] {
    CompParam value{};
    // This is the same scheme as OBJ_VisibilityToString, with the record typed
    // PH_PARAM_REPRESENTATION.
    value.type = PH_PARAM_REPRESENTATION;
    value.value.intValue = representation;
    return formatIntoBuffer(INVALID_ID, PH_QUERY_REPRESENTATION_TO_STRING, pBuf, bufSize, &value);
  });
}

}  // extern "C"
