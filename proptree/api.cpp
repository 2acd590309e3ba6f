// The exported functions. Each checks its pointers, hands the work to the
// tree or the settings store inside guarded(), which turns a failure into
// the status code and the thread's last error, and fires the callbacks a
// change triggered once no lock is held any more.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ktPropHandling.h"
#include "proptree/component_tree.h"
#include "proptree/ph_error.h"
#include "proptree/setting_document.h"
#include "proptree/settings_store.h"
#include "proptree/string_pool.h"

using kt::ph::ComponentTree;
using kt::ph::Error;
using kt::ph::fail;
using kt::ph::formatText;
using kt::ph::Notifications;
using kt::ph::requirePointer;

namespace {

// Called from guarded's catch blocks, so nothing may escape. setLastError can throw when the
// message cannot be allocated, and that exception is swallowed here.
void recordFailure(int code, const char* message) noexcept {
  try {
    kt::ph::setLastError(code, message);
  } catch (...) {
    // Without memory for the text the code alone is all that can be kept.
  }
}

// Only failures touch the thread's last error; a successful call returns the body's value and
// leaves the last recorded error as it was. An Error keeps its own code, while memory exhaustion
// and any other exception both map to PH_CANT_ACCESS_DATA.
template <typename Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const Error& error) {
    recordFailure(error.code, error.message.c_str());
    return error.code;
  } catch (const std::bad_alloc&) {
    recordFailure(PH_CANT_ACCESS_DATA, "Out of memory");
    return PH_CANT_ACCESS_DATA;
  } catch (...) {
    recordFailure(PH_CANT_ACCESS_DATA, "Internal error: unexpected exception");
    return PH_CANT_ACCESS_DATA;
  }
}

ComponentTree& tree() { return ComponentTree::instance(); }

// Tests only the owner bit, so a flag carrying other bits as well still counts as owner.
bool isOwner(int32_t flag) { return (flag & PH_FLAG_OWNER) != 0; }

// Runs a change and then the callbacks it triggered.
template <typename Change>
void changeAndNotify(Change&& change) {
  // Callbacks are collected while the change runs and fired after it returns. When the change
  // throws, fire is never reached, so a failed change notifies no one and the exception goes on to
  // guarded.
  Notifications notifications;
  change(notifications);
  notifications.fire(tree().callbacks());
}

// Reverses phCallbackCreate, which stores the numeric callback id in the pointer value of the
// handle.
kt::ph::CallbackId callbackIdOf(PHCallbackHandle handle) {
  return static_cast<kt::ph::CallbackId>(reinterpret_cast<uintptr_t>(handle));
}

// Writes text into a caller's buffer of *pBufSize bytes (see
// phPropGetSFormatted).
void writeSizedText(const std::string& text, char* pBuf, size_t* pBufSize) {
  // needed counts the terminator. For example, "abc" in a 2-byte buffer gets "a" plus '\0',
  // *pBufSize becomes 4 and the call fails; a null pBuf only learns the size and also fails. fail
  // throws, so the full copy below runs only when the text fits.
  const size_t needed = text.size() + 1;
  if (pBuf == nullptr || *pBufSize < needed) {
    if (pBuf != nullptr && *pBufSize > 0) {
      std::memcpy(pBuf, text.data(), *pBufSize - 1);
      pBuf[*pBufSize - 1] = '\0';
    }
    *pBufSize = needed;
    fail(PH_INPUT_BUFFER_TOO_SMALL, formatText("Input buffer too small: %zu bytes needed", needed));
  }
  std::memcpy(pBuf, text.c_str(), needed);
}

// letters holds the result letter followed by one letter per parameter. In/out integer records
// consume no letter. With letters "iis", the records INT32, INOUT_INT, TEXT match; a record beyond
// the last letter meets '\0' and fails. Fewer records than letters are not rejected here.
void checkMethodRecords(const std::string& letters, const CompParam* pParams, uint32_t paramCount) {
  if (pParams == nullptr && paramCount > 0) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pParams'(NULL)");
  size_t next = 1;  // letters[0] is the result letter
  for (uint32_t i = 0; i < paramCount; ++i) {
    const int32_t type = pParams[i].type;
    if (type == PH_PARAM_INOUT_INT) continue;
    const char expected = next < letters.size() ? letters[next] : '\0';
    const bool fits = (expected == 'i' && type == PH_PARAM_INT32) || (expected == 's' && type == PH_PARAM_TEXT);
    if (!fits) {
      fail(PH_INVALID_PARAMETER_LIST,
           formatText("Parameter record %u (type %d) does not match the method's parameters '%s'", i, type,
                      letters.c_str() + 1));
    }
    ++next;
  }
}

}  // namespace

extern "C" {

int phCompGetParam(HOBJ hObj, int32_t query, const CompParam* pInputs, uint32_t inputCount, CompParam* pResults,
                   uint32_t resultCount, int32_t /*flag*/) {
  return guarded([&] {
    tree().query(hObj, query, pInputs, inputCount, pResults, resultCount);
    return 0;
  });
}

int phCompSetParam(HOBJ hObj, int32_t code, const CompParam* pParams, uint32_t paramCount, int32_t flag) {
  return guarded([&] {
    changeAndNotify([&](Notifications& n) { tree().setParam(hObj, code, pParams, paramCount, isOwner(flag), n); });
    return 0;
  });
}

int phPropRestoreDefault(HOBJ hProp, int32_t flag) {
  return guarded([&] {
    changeAndNotify([&](Notifications& n) { tree().restoreDefault(hProp, isOwner(flag), n); });
    return 0;
  });
}

int phPropRemoveVal(HOBJ hProp, uint32_t index, int32_t flag) {
  return guarded([&] {
    changeAndNotify([&](Notifications& n) { tree().removeValue(hProp, index, isOwner(flag), n); });
    return 0;
  });
}

int phCallbackCreate(PHCallbackFunction pFn, const CompParam* pParams, uint32_t paramCount,
                     PHCallbackHandle* phCallback, int32_t /*flag*/) {
  return guarded([&] {
    if (pFn == nullptr) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pFn'(NULL)");
    requirePointer(phCallback, "phCallback");
    if (pParams == nullptr && paramCount > 0) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pParams'(NULL)");
    void* userParam = nullptr;
    for (uint32_t i = 0; i < paramCount; ++i) {
      if (pParams[i].type == PH_PARAM_POINTER) {
        userParam = pParams[i].value.pointerValue;
        break;
      }
    }
    // Only the first pointer record becomes the user parameter; later ones are ignored and without
    // one it stays null.
    const kt::ph::CallbackId id = tree().callbacks().create(pFn, userParam);
    *phCallback = reinterpret_cast<PHCallbackHandle>(static_cast<uintptr_t>(id));
    return 0;
  });
}

int phCallbackDelete(PHCallbackHandle hCallback, int32_t /*flag*/) {
  return guarded([&] {
    const kt::ph::CallbackId id = callbackIdOf(hCallback);
    // An unknown id fails before anything is detached; a known one is removed first and then
    // detached from every object.
    if (!tree().callbacks().remove(id)) fail(PH_INVALID_INPUT_PARAMETER, "Invalid callback handle");
    tree().detachEverywhere(id);
    return 0;
  });
}

int phCallbackAttach(HOBJ hObj, PHCallbackHandle hCallback, int32_t /*flag*/) {
  return guarded([&] {
    tree().attach(hObj, callbackIdOf(hCallback));
    return 0;
  });
}

int phCallbackDetach(HOBJ hObj, PHCallbackHandle hCallback, int32_t /*flag*/) {
  return guarded([&] {
    tree().detach(hObj, callbackIdOf(hCallback));
    return 0;
  });
}

namespace {

// *pCount always receives the full number of features, even when the buffer is too small. For
// example, room for 2 with 5 features copies 2, sets 5 and fails. A null pHandles is accepted only
// with bufCount 0, where nothing is copied.
int copyFeatures(HOBJ hObj, bool selecting, uint32_t bufCount, HOBJ* pHandles, uint32_t* pCount) {
  return guarded([&] {
    requirePointer(pCount, "pCount");
    if (pHandles == nullptr && bufCount > 0) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pHandles'(NULL)");
    const std::vector<HOBJ> features = tree().features(hObj, selecting);
    *pCount = static_cast<uint32_t>(features.size());
    std::copy_n(features.begin(), std::min<size_t>(bufCount, features.size()), pHandles);
    if (features.size() > bufCount) {
      fail(PH_INPUT_BUFFER_TOO_SMALL, formatText("Room for %u handles, %zu needed", bufCount, features.size()));
    }
    return 0;
  });
}

}  // namespace

int phCompGetSelectedFeatures(HOBJ hObj, uint32_t bufCount, HOBJ* pHandles, uint32_t* pCount, int32_t /*flag*/) {
  return copyFeatures(hObj, false, bufCount, pHandles, pCount);
}

int phCompGetSelectingFeatures(HOBJ hObj, uint32_t bufCount, HOBJ* pHandles, uint32_t* pCount, int32_t /*flag*/) {
  return copyFeatures(hObj, true, bufCount, pHandles, pCount);
}

int phListCreate(HOBJ* phList, const char* pName, int64_t userData, uint32_t flags, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(phList, "phList");
    // Creating a list goes straight to the tree, outside changeAndNotify, so it fires no
    // callbacks.
    requirePointer(pName, "pName");
    *phList = tree().createList(pName, userData, flags);
    return 0;
  });
}

int phListDelete(HOBJ hList, int32_t /*flag*/) {
  return guarded([&] {
    changeAndNotify([&](Notifications& n) { tree().deleteList(hList, n); });
    return 0;
  });
}

int phCompDelete(HOBJ hObj, int32_t /*flag*/) {
  return guarded([&] {
    changeAndNotify([&](Notifications& n) { tree().deleteComponent(hObj, n); });
    return 0;
  });
}

int phCompFind(HOBJ* phObj, HOBJ hList, const char* pName, int32_t searchMode, int32_t maxDepth, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(phObj, "phObj");
    requirePointer(pName, "pName");
    *phObj = tree().find(hList, pName, searchMode, maxDepth);
    return 0;
  });
}

int phListInsert(HOBJ hTarget, HOBJ hList, HOBJ* pPosition, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pPosition, "pPosition");
    // *pPosition is read as the insertion position and then overwritten with the position the tree
    // returns; the same holds for property and method creation below.
    changeAndNotify([&](Notifications& n) { *pPosition = tree().insertList(hTarget, hList, *pPosition, n); });
    return 0;
  });
}

int phPropCreate(HOBJ hList, const char* pName, int32_t valType, uint32_t flags, uint32_t valCount,
                 const char* pFormat, HOBJ* pPosition, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pName, "pName");
    requirePointer(pPosition, "pPosition");
    changeAndNotify([&](Notifications& n) {
      *pPosition = tree().createProperty(hList, pName, valType, flags, valCount, pFormat != nullptr ? pFormat : "",
                                         *pPosition, n);
    });
    return 0;
  });
}

int phMethCreate(HOBJ hList, const char* pSignature, PHMethodFunction pFn, void* pUserData, const char* pDocString,
                 HOBJ* pPosition, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pSignature, "pSignature");
    requirePointer(pPosition, "pPosition");
    changeAndNotify([&](Notifications& n) {
      *pPosition = tree().createMethod(hList, pSignature, pFn, pUserData, pDocString != nullptr ? pDocString : "",
                                       *pPosition, n);
    });
    return 0;
  });
}

// Not run through guarded: it answers only 1 or 0 and never records a last error.
int phCompIsValid(HOBJ hObj, int32_t /*flag*/) {
  try {
    return tree().isValid(hObj) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int phPropGetDict(HOBJ hProp, ValBuffer* pKeys, ValBuffer* pValues, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pKeys, "pKeys");
    requirePointer(pValues, "pValues");
    tree().getDictionary(hProp, *pKeys, *pValues);
    return 0;
  });
}

int phPropGetVal(HOBJ hProp, ValBuffer* pBuf, uint32_t index, int32_t flag) {
  return guarded([&] {
    requirePointer(pBuf, "pBuf");
    tree().getValues(hProp, *pBuf, index, isOwner(flag));
    return 0;
  });
}

int phPropGetValS(HOBJ hProp, const char* pFormat, char* pBuf, size_t bufSize, uint32_t index, int32_t flag) {
  return guarded([&] {
    requirePointer(pBuf, "pBuf");
    // bufSize is copied so that the caller's value is never written back. The buffer is still
    // filled with truncated text when it is too small, and here pBuf may not be null.
    const std::string text = tree().valueText(hProp, pFormat != nullptr ? pFormat : "", index, isOwner(flag));
    size_t size = bufSize;
    writeSizedText(text, pBuf, &size);
    return 0;
  });
}

int phPropSetVal(HOBJ hProp, const ValBuffer* pBuf, uint32_t index, int32_t mode, const CompParam* pParams,
                 uint32_t paramCount, int32_t flag) {
  return guarded([&] {
    requirePointer(pBuf, "pBuf");
    if (mode == PH_SET_VALUE) {
      changeAndNotify([&](Notifications& n) { tree().setValues(hProp, *pBuf, index, isOwner(flag), n); });
      return 0;
    }
    if (mode != PH_SET_BINARY) fail(PH_INVALID_INPUT_PARAMETER, formatText("Unsupported mode %d", mode));
    // In binary mode, the first element of the buffer is a PHValue whose textValue is taken as the
    // address of the bytes, and the byte count comes from the first parameter record's uintValue.
    if (pBuf->type != PH_VT_STRING || pBuf->count < 1 || pBuf->pData == nullptr) {
      fail(PH_INVALID_INPUT_PARAMETER, "Binary data is passed as a one-element text buffer pointing to the bytes");
    }
    if (paramCount < 1 || pParams == nullptr || pParams[0].type != PH_PARAM_SIZE) {
      fail(PH_WRONG_PARAM_COUNT, "Binary data needs one size record");
    }
    PHValue element;
    // The first element is copied out of pData rather than read through a cast pointer.
    std::memcpy(&element, pBuf->pData, sizeof element);
    const uint32_t size = pParams[0].value.uintValue;
    changeAndNotify([&](Notifications& n) { tree().setBinary(hProp, element.textValue, size, index, isOwner(flag), n); });
    return 0;
  });
}

int phPropGetBinary(HOBJ hProp, void* pBuf, uint32_t bufSize, uint32_t index, int32_t flag) {
  return guarded([&] {
    const kt::ph::Blob blob = tree().binaryValue(hProp, index, isOwner(flag));
    // A too-small buffer fails without copying anything and without reporting the size. An empty
    // value needs no buffer at all, so pBuf may be null then.
    if (blob->size() > bufSize) {
      fail(PH_INPUT_BUFFER_TOO_SMALL, formatText("Input buffer too small: %zu bytes needed", blob->size()));
    }
    if (!blob->empty()) {
      requirePointer(pBuf, "pBuf");
      std::memcpy(pBuf, blob->data(), blob->size());
    }
    return 0;
  });
}

int phPropGetBinaryEx(HOBJ hProp, void* pBuf, uint32_t* pBufSize, uint32_t index, int32_t flag) {
  return guarded([&] {
    requirePointer(pBufSize, "pBufSize");
    const kt::ph::Blob blob = tree().binaryValue(hProp, index, isOwner(flag));
    const uint32_t size = static_cast<uint32_t>(blob->size());
    // A null pBuf is a size query that succeeds. A short buffer gets the needed size written back
    // along with the failure, and a successful copy writes back the exact size.
    if (pBuf == nullptr) {
      *pBufSize = size;
      return 0;
    }
    if (*pBufSize < size) {
      *pBufSize = size;
      fail(PH_INPUT_BUFFER_TOO_SMALL, formatText("Input buffer too small: %u bytes needed", size));
    }
    if (size > 0) std::memcpy(pBuf, blob->data(), size);
    *pBufSize = size;
    return 0;
  });
}

int phPropGetSFormatted(HOBJ hProp, const char* pFormat, char* pBuf, size_t* pBufSize, uint32_t index, int32_t flag) {
  return guarded([&] {
    requirePointer(pBufSize, "pBufSize");
    // Unlike phPropGetValS, a null pBuf is allowed here; it reports the needed size and returns
    // PH_INPUT_BUFFER_TOO_SMALL.
    writeSizedText(tree().valueText(hProp, pFormat != nullptr ? pFormat : "", index, isOwner(flag)), pBuf, pBufSize);
    return 0;
  });
}

int phPropGetSArrayFormatted(HOBJ hProp, const char* pFormat, const char* pDelimiter, char* pBuf, size_t* pBufSize,
                             uint32_t startIndex, uint32_t endIndex, uint32_t mode, int32_t flag) {
  return guarded([&] {
    requirePointer(pBufSize, "pBufSize");
    // A missing delimiter defaults to ",", and a missing format to empty text.
    const std::string text = tree().arrayText(hProp, pFormat != nullptr ? pFormat : "",
                                              pDelimiter != nullptr ? pDelimiter : ",", startIndex, endIndex, mode,
                                              isOwner(flag));
    writeSizedText(text, pBuf, pBufSize);
    return 0;
  });
}

int phMethCall(HOBJ hMeth, CompParam* pParams, uint32_t paramCount, int32_t* pResult, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pResult, "pResult");
    // The binding is fetched and checked before the call, and the function receives the caller's
    // records as they are, so in/out integers can be written back.
    const kt::ph::MethodBinding binding = tree().method(hMeth);
    checkMethodRecords(binding.letters, pParams, paramCount);
    // The function runs without any lock of the library held, so that it
    // may change the tree itself.
    *pResult = binding.function(hMeth, pParams, paramCount, binding.userData);
    return 0;
  });
}

int phMethExecute(HOBJ hMeth, const char* pParams, const char* pDelimiters, int32_t* pResult, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pResult, "pResult");
    const kt::ph::MethodBinding binding = tree().method(hMeth);
    // Each character of delimiters separates on its own, and neighbouring delimiters yield empty
    // parts. For example, "1,,2" with "," gives the three parts "1", "" and "2". Null or empty
    // pParams gives no parts, and a trailing delimiter adds an empty last part.
    const std::string delimiters = pDelimiters != nullptr && *pDelimiters != '\0' ? pDelimiters : " ";
    std::vector<std::string> parts;
    if (pParams != nullptr && *pParams != '\0') {
      const std::string text = pParams;
      size_t begin = 0;
      for (;;) {
        const size_t end = text.find_first_of(delimiters, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
      }
    }
    // Dropping the result letter leaves one letter per parameter, and the number of parts must
    // match it exactly.
    const std::string parameterLetters = binding.letters.substr(1);
    if (parts.size() != parameterLetters.size()) {
      fail(PH_WRONG_PARAM_COUNT, formatText("Method needs %zu parameters, %zu given", parameterLetters.size(), parts.size()));
    }
    std::vector<CompParam> records(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parameterLetters[i] == 's') {
        records[i].type = PH_PARAM_TEXT;
        // The text pointers refer into parts, which lives until the method has returned.
        records[i].value.textValue = parts[i].c_str();
        continue;
      }
      // A one-value int32 property is used only to parse the text as a property value would be,
      // and its parse error is turned into PH_INVALID_VALUE naming the part.
      kt::ph::Property parser(PH_VT_INT32, 0, 1);
      records[i].type = PH_PARAM_INT32;
      try {
        records[i].value.intValue = static_cast<int32_t>(parser.storageNumber(parts[i]).i);
      } catch (const Error&) {
        fail(PH_INVALID_VALUE, formatText("Parameter %zu ('%s') is not an integer", i, parts[i].c_str()));
      }
    }
    *pResult = binding.function(hMeth, records.data(), static_cast<uint32_t>(records.size()), binding.userData);
    return 0;
  });
}

int phSettingSave(HOBJ hList, const char* pName, int32_t storageFlags, int32_t scope, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pName, "pName");
    // The list is snapshotted and serialised to XML under pName before the store writes the
    // document.
    const std::string document = kt::ph::settingToXml(tree().snapshot(hList), pName);
    kt::ph::SettingsStore::instance().save(pName, storageFlags, scope, document);
    return 0;
  });
}

int phSettingLoad(HOBJ hList, const char* pName, int32_t storageFlags, int32_t scope, int32_t flag) {
  return guarded([&] {
    requirePointer(pName, "pName");
    // Loading and parsing finish before changeAndNotify, so a missing or malformed setting fails
    // before the tree is touched.
    const kt::ph::SettingNode setting =
        kt::ph::settingFromXml(kt::ph::SettingsStore::instance().load(pName, storageFlags, scope));
    changeAndNotify([&](Notifications& n) { tree().applySetting(hList, setting, isOwner(flag), n); });
    return 0;
  });
}

int phSettingDelete(const char* pName, int32_t storageFlags, int32_t scope, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pName, "pName");
    kt::ph::SettingsStore::instance().remove(pName, storageFlags, scope);
    return 0;
  });
}

int phSettingIsAvailable(const char* pName, int32_t storageFlags, int32_t scope, int32_t /*flag*/) {
  return guarded([&] {
    requirePointer(pName, "pName");
    // Absence is reported as PH_COMPONENT_NOT_FOUND and recorded as the last error.
    if (!kt::ph::SettingsStore::instance().isAvailable(pName, storageFlags, scope)) {
      fail(PH_COMPONENT_NOT_FOUND, std::string("Setting '") + pName + "' not found in the selected storages");
    }
    return 0;
  });
}

// Not guarded; it always returns 0.
int phLockStrings(int32_t /*flag*/) {
  kt::ph::lockStrings();
  return 0;
}

int phUnlockStrings(void) {
  return guarded([&] {
    // unlockStrings returns false when there is no matching lock to undo.
    if (!kt::ph::unlockStrings()) fail(PH_UNSUPPORTED_OPERATION, "phUnlockStrings without a matching phLockStrings");
    return 0;
  });
}

const char* phErrorCodeToString(int code) { return kt::ph::errorCodeName(code); }

int phGetLastError(int* pErrorCode, char* pBuf, size_t* pBufSize) {
  // Reports failures by status only: recording them would destroy the very
  // record the caller asks for.
  if (pBufSize == nullptr) return PH_INVALID_INPUT_PARAMETER;
  // pErrorCode is optional; only pBufSize is required.
  if (pErrorCode != nullptr) *pErrorCode = kt::ph::lastErrorCode();
  const std::string& text = kt::ph::lastErrorText();
  const size_t needed = text.size() + 1;
  // A null pBuf is a size query that succeeds. A short buffer is filled with truncated text and
  // gets the needed size, as writeSizedText does, but the status is returned instead of thrown.
  if (pBuf == nullptr) {
    *pBufSize = needed;
    return 0;
  }
  if (*pBufSize < needed) {
    if (*pBufSize > 0) {
      std::memcpy(pBuf, text.data(), *pBufSize - 1);
      pBuf[*pBufSize - 1] = '\0';
    }
    *pBufSize = needed;
    return PH_INPUT_BUFFER_TOO_SMALL;
  }
  std::memcpy(pBuf, text.c_str(), needed);
  return 0;
}

int phSetLastError(int code, const char* format, ...) {
  // The text is stored as it is, never used as a format: callers pass
  // finished messages that may contain '%'.
  try {
    // A null format is stored as empty text, and any further arguments are ignored. A failure to
    // store is returned as PH_CANT_ACCESS_DATA.
    kt::ph::setLastError(code, format != nullptr ? format : "");
    return 0;
  } catch (...) {
    return PH_CANT_ACCESS_DATA;
  }
}

}  // extern "C"
