// Bad input at the exported boundary: every OBJ_* function with a pointer
// argument, called with a null pointer in each of them in turn, over a
// tree where the call would otherwise succeed. Pointers that may be null
// give success and leave the last error alone; the others are refused,
// by this library with the parameter's name, or by the component-tree
// library with its own message where the call passes the pointer on.
#include <cstdio>
#include <string>

#include "components/object_tree_fixture.h"
#include "frame/null_pointer_cases.h"

namespace {

using kt_test::NullPointerCase;
using kt_test::ObjectTreeTest;

// A method function that ignores its parameters and returns 5; the "Five@i" method built on it
// lets OBJ_Execute run with null pParams.
int32_t noParameters(HOBJ, CompParam*, uint32_t, void*) { return 5; }
void ignoreChange(int32_t, HOBJ, void*) {}

// No members of its own; the test uses the tree that ObjectTreeTest builds.
class ObjNullPointers : public ObjectTreeTest {};

// A case refused by this library: PH_INVALID_INPUT_PARAMETER, with the parameter's spelled name in
// the message. For example, NAMED(OBJ_GetType, pType, …) expects "Invalid value for
// 'pType'(NULL)". The lambda captures by reference, so the call is made later, when the table is
// checked, not when the table is built.
#define NAMED(function, parameter, call) \
  {#function, #parameter, [&] { return call; }, PH_INVALID_INPUT_PARAMETER, "Invalid value for '" #parameter "'(NULL)"}
// A null that is permitted: status 0 and no expected message, so the last error must stay as it
// was.
#define ALLOWED(function, parameter, call) {#function, #parameter, [&] { return call; }, 0, nullptr}
// A refusal by the component-tree library, whose code and message differ per call and so are given
// in full.
#define LIBRARY(function, parameter, call, code, message) {#function, #parameter, [&] { return call; }, code, message}

TEST_F(ObjNullPointers, AreAnsweredWithTheirCodeAndMessage) {
  // A double record for gain's dictionary, paired with the text record "Low" below.
  CompParam low{};
  low.type = PH_PARAM_DOUBLE;
  low.value.doubleValue = 1.5;
  const CompParam gains[] = {textRecord("Low"), low};
  // gain gets a dictionary built from "Low" and 1.5, so the float dictionary calls on gain have
  // something to return.
  ASSERT_EQ(phCompSetParam(gain, PH_QUERY_DICT_SIZE, gains, 2, PH_FLAG_OWNER), 0);
  // The in/out handle starts as PH_POS_APPEND; phMethCreate writes the new method's handle back
  // into it.
  HOBJ noParams = PH_POS_APPEND;
  ASSERT_EQ(phMethCreate(list, "Five@i", noParameters, nullptr, nullptr, &noParams, PH_FLAG_OWNER), 0);
  // gain becomes a selected feature of exposure, so the selected-feature calls on exposure and the
  // selecting-feature calls on gain each have one handle to report. That one handle is the "1
  // needed" in the count-only case.
  const CompParam selected = intRecord(static_cast<int32_t>(gain));
  ASSERT_EQ(phCompSetParam(exposure, PH_QUERY_SELECTED_FEATURES, &selected, 1, PH_FLAG_OWNER), 0);

  // Targets for the pointers that stay valid in each case, so that only the one null pointer can
  // make a call fail.
  int i = 0;
  unsigned int u = 0;
  int64_t i64 = 0;
  double f = 0;

  HOBJ h = 0;
  char text[64];
  char key[16];
  // One key buffer for the dictionary-entries calls, which are asked for exactly one entry.
  char* keys[1] = {key};
  // The in/out size for the formatted Ex calls starts as the real size of text.
  size_t size = sizeof(text);
  unsigned char bytes[16];
  // The in/out byte count for OBJ_GetBinaryEx starts as the real size of bytes.
  unsigned int byteCount = sizeof(bytes);
  // Receives the string that OBJ_GetSWithInplaceConstruction hands out when no allocator is given;
  // the same case frees it with OBJ_FreeSMemory.
  char* handedOut = nullptr;
  // Created and deleted within the pUserParam case. The two statuses are added; as every code is
  // zero or negative, the sum is zero only when both calls succeed.
  CallbackHandle callback = nullptr;
  HOBJ features[2];
  char attachedText[80];
  // OBJ_DetachCallback's refusal names the component in eight hex digits, so the expected text is
  // built from gain's handle in the same format.
  std::snprintf(attachedText, sizeof(attachedText), "The callback is not attached to component 0x%08x", gain);
  const std::string notAttached = attachedText;

  // Every case but the null pointer under test is a call that would otherwise succeed. Some
  // refusals ask for a size instead: a null pBuf to OBJ_GetSFormatted gives
  // PH_INPUT_BUFFER_TOO_SMALL with the byte count needed. The cases that add two calls succeed
  // only when both do.
  const NullPointerCase cases[] = {
      NAMED(OBJ_GetType, pType, OBJ_GetType(exposure, nullptr)),
      NAMED(OBJ_GetFlags, pFlags, OBJ_GetFlags(exposure, nullptr)),
      NAMED(OBJ_GetVisibility, pVisibility, OBJ_GetVisibility(exposure, nullptr)),
      NAMED(OBJ_GetRepresentation, pRepresentation, OBJ_GetRepresentation(exposure, nullptr)),
      NAMED(OBJ_GetChangedCounter, pChangedCounter, OBJ_GetChangedCounter(exposure, nullptr)),
      NAMED(OBJ_GetChangedCounterAttr, pChangedCounter, OBJ_GetChangedCounterAttr(exposure, nullptr)),
      NAMED(OBJ_IsDefault, pResult, OBJ_IsDefault(exposure, nullptr)),
      NAMED(OBJ_IsConstantDefined, pResult, OBJ_IsConstantDefined(exposure, PH_CONST_MAX_VALUE, nullptr)),
      NAMED(OBJ_GetDictSize, pDictSize, OBJ_GetDictSize(mode, nullptr)),
      NAMED(OBJ_GetElementCount, pElementCount, OBJ_GetElementCount(list, nullptr)),
      NAMED(OBJ_GetValCount, pValCount, OBJ_GetValCount(offsets, nullptr)),
      NAMED(OBJ_GetMaxValCount, pValCount, OBJ_GetMaxValCount(offsets, nullptr)),
      NAMED(OBJ_GetFirstSibling, phFirstSibling, OBJ_GetFirstSibling(gain, nullptr)),
      NAMED(OBJ_GetNextSibling, phNextSibling, OBJ_GetNextSibling(gain, nullptr)),
      NAMED(OBJ_GetLastSibling, phLastSibling, OBJ_GetLastSibling(gain, nullptr)),
      NAMED(OBJ_GetParent, phParent, OBJ_GetParent(gain, nullptr)),
      NAMED(OBJ_GetFirstChild, phFirstChild, OBJ_GetFirstChild(settings, nullptr)),
      NAMED(OBJ_GetHandle, phObj, OBJ_GetHandle(list, "Gain_dB", nullptr)),
      NAMED(OBJ_GetHandle, pPathAndPropName, OBJ_GetHandle(list, nullptr, &h)),
      NAMED(OBJ_GetHandleEx, phObj, OBJ_GetHandleEx(list, "Gain_dB", nullptr, 0, -1)),
      NAMED(OBJ_GetHandleEx, pObjName, OBJ_GetHandleEx(list, nullptr, &h, 0, -1)),
      NAMED(OBJ_GetName, pBuf, OBJ_GetName(gain, nullptr, 64)),
      NAMED(OBJ_GetDocString, pBuf, OBJ_GetDocString(label, nullptr, 64)),
      NAMED(OBJ_GetContentDesc, pBuf, OBJ_GetContentDesc(settings, nullptr, 64)),
      NAMED(OBJ_GetFormatString, pBuf, OBJ_GetFormatString(gain, nullptr, 64)),
      NAMED(OBJ_GetDisplayName, pBuf, OBJ_GetDisplayName(label, nullptr, 64)),
      NAMED(OBJ_GetTypeS, pBuf, OBJ_GetTypeS(gain, nullptr, 64)),
      NAMED(OBJ_GetVisibilityS, pBuf, OBJ_GetVisibilityS(gain, nullptr, 64)),
      NAMED(OBJ_GetRepresentationS, pBuf, OBJ_GetRepresentationS(gain, nullptr, 64)),
      ALLOWED(OBJ_GetFlagsS, pText, OBJ_GetFlagsS(gain, nullptr, text, sizeof(text))),
      NAMED(OBJ_GetFlagsS, pBuf, OBJ_GetFlagsS(gain, ",", nullptr, 64)),
      NAMED(OBJ_VisibilityToString, pBuf, OBJ_VisibilityToString(0, nullptr, 64)),
      NAMED(OBJ_RepresentationToString, pBuf, OBJ_RepresentationToString(0, nullptr, 64)),
      NAMED(OBJ_GetI, pVal, OBJ_GetI(exposure, nullptr, 0)),
      NAMED(OBJ_GetI64, pVal, OBJ_GetI64(frameCount, nullptr, 0)),
      NAMED(OBJ_GetF, pVal, OBJ_GetF(gain, nullptr, 0)),
      NAMED(OBJ_GetP, pVal, OBJ_GetP(context, nullptr, 0)),
      NAMED(OBJ_GetS, pVal, OBJ_GetS(label, nullptr, 64, 0)),
      ALLOWED(OBJ_SetP, val, OBJ_SetP(context, nullptr, 0)),
      LIBRARY(OBJ_SetS, val, OBJ_SetS(label, nullptr, 0), PH_INVALID_INPUT_PARAMETER,
              "Invalid value for a text element(NULL)"),
      NAMED(OBJ_GetIArray, pVal, OBJ_GetIArray(offsets, nullptr, 1, 0)),
      NAMED(OBJ_GetI64Array, pVal, OBJ_GetI64Array(offsets, nullptr, 1, 0)),
      NAMED(OBJ_GetFArray, pVal, OBJ_GetFArray(gain, nullptr, 1, 0)),
      NAMED(OBJ_SetIArray, pVal, OBJ_SetIArray(offsets, nullptr, 1, 0)),
      NAMED(OBJ_SetI64Array, pVal, OBJ_SetI64Array(frameCount, nullptr, 1, 0)),
      NAMED(OBJ_SetFArray, pVal, OBJ_SetFArray(gain, nullptr, 1, 0)),
      ALLOWED(OBJ_GetIDictEntry, pTranslationString, OBJ_GetIDictEntry(mode, nullptr, 16, &i, 0)),
      ALLOWED(OBJ_GetIDictEntry, pValue, OBJ_GetIDictEntry(mode, key, sizeof(key), nullptr, 0)),
      ALLOWED(OBJ_GetI64DictEntry, pTranslationString, OBJ_GetI64DictEntry(mode, nullptr, 16, &i64, 0)),
      ALLOWED(OBJ_GetI64DictEntry, pValue, OBJ_GetI64DictEntry(mode, key, sizeof(key), nullptr, 0)),
      ALLOWED(OBJ_GetFDictEntry, pTranslationString, OBJ_GetFDictEntry(gain, nullptr, 16, &f, 0)),
      ALLOWED(OBJ_GetFDictEntry, pValue, OBJ_GetFDictEntry(gain, key, sizeof(key), nullptr, 0)),
      ALLOWED(OBJ_GetIDictEntries, ppTranslationStrings, OBJ_GetIDictEntries(mode, nullptr, 16, &i, 1)),
      ALLOWED(OBJ_GetIDictEntries, pValues, OBJ_GetIDictEntries(mode, keys, sizeof(key), nullptr, 1)),
      ALLOWED(OBJ_GetI64DictEntries, ppTranslationStrings, OBJ_GetI64DictEntries(mode, nullptr, 16, &i64, 1)),
      ALLOWED(OBJ_GetI64DictEntries, pValues, OBJ_GetI64DictEntries(mode, keys, sizeof(key), nullptr, 1)),
      ALLOWED(OBJ_GetFDictEntries, ppTranslationStrings, OBJ_GetFDictEntries(gain, nullptr, 16, &f, 1)),
      ALLOWED(OBJ_GetFDictEntries, pValues, OBJ_GetFDictEntries(gain, keys, sizeof(key), nullptr, 1)),
      LIBRARY(OBJ_GetBinary, pBuf, OBJ_GetBinary(blob, nullptr, 16, 0), PH_INVALID_INPUT_PARAMETER,
              "Invalid value for 'pBuf'(NULL)"),
      ALLOWED(OBJ_GetBinaryEx, pBuf, OBJ_GetBinaryEx(blob, nullptr, &byteCount, 0)),
      LIBRARY(OBJ_GetBinaryEx, pBufSize, OBJ_GetBinaryEx(blob, bytes, nullptr, 0), PH_INVALID_INPUT_PARAMETER,
              "Invalid value for 'pBufSize'(NULL)"),
      LIBRARY(OBJ_SetBinary, pBuf, OBJ_SetBinary(blob, nullptr, 4, 0), PH_INVALID_INPUT_PARAMETER,
              "Invalid value for the binary data(NULL)"),
      NAMED(OBJ_GetBinaryBufferSize, pBufSize, OBJ_GetBinaryBufferSize(blob, nullptr, 0)),
      NAMED(OBJ_GetBinaryBufferMaxSize, pBufSize, OBJ_GetBinaryBufferMaxSize(blob, nullptr)),
      // No buffer asks for the size needed.
      LIBRARY(OBJ_GetSFormatted, pBuf, OBJ_GetSFormatted(exposure, nullptr, 64, nullptr, 0),
              PH_INPUT_BUFFER_TOO_SMALL, "Input buffer too small: 5 bytes needed"),
      ALLOWED(OBJ_GetSFormatted, pFormat, OBJ_GetSFormatted(exposure, text, sizeof(text), nullptr, 0)),
      LIBRARY(OBJ_GetSFormattedEx, pBufSize, OBJ_GetSFormattedEx(exposure, text, nullptr, nullptr, 0),
              PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pBufSize'(NULL)"),
      LIBRARY(OBJ_GetSArrayFormatted, pBuf, OBJ_GetSArrayFormatted(offsets, nullptr, 64, nullptr, ",", 0, 9, 0),
              PH_INPUT_BUFFER_TOO_SMALL, "Input buffer too small: 8 bytes needed"),
      ALLOWED(OBJ_GetSArrayFormatted, pDelimiter,
              OBJ_GetSArrayFormatted(offsets, text, sizeof(text), "%d", nullptr, 0, 9, 0)),
      LIBRARY(OBJ_GetSArrayFormattedEx, pBufSize,
              OBJ_GetSArrayFormattedEx(offsets, text, nullptr, nullptr, nullptr, 0, 9, 0), PH_INVALID_INPUT_PARAMETER,
              "Invalid value for 'pBufSize'(NULL)"),
      ALLOWED(OBJ_GetSArrayFormattedEx, pFormat,
              OBJ_GetSArrayFormattedEx(offsets, text, &size, nullptr, nullptr, 0, 9, 0)),
      NAMED(OBJ_GetSWithInplaceConstruction, ppResult,
            OBJ_GetSWithInplaceConstruction(gain, sqObjName, nullptr, nullptr, 0, 0)),
      ALLOWED(OBJ_GetSWithInplaceConstruction, allocator,
              (OBJ_GetSWithInplaceConstruction(gain, sqObjName, &handedOut, nullptr, 0, 0) +
               OBJ_FreeSMemory(handedOut))),
      ALLOWED(OBJ_FreeSMemory, p, OBJ_FreeSMemory(nullptr)),
      NAMED(OBJ_GetSParamList, pBuf, OBJ_GetSParamList(add, nullptr, 64)),
      NAMED(OBJ_CreateCallback, pCallbackFn, OBJ_CreateCallback(ctChanged, nullptr, nullptr, &callback)),
      NAMED(OBJ_CreateCallback, phCallback, OBJ_CreateCallback(ctChanged, ignoreChange, nullptr, nullptr)),
      ALLOWED(OBJ_CreateCallback, pUserParam,
              (OBJ_CreateCallback(ctChanged, ignoreChange, nullptr, &callback) + OBJ_DeleteCallback(callback))),
      LIBRARY(OBJ_DeleteCallback, hCallback, OBJ_DeleteCallback(nullptr), PH_INVALID_INPUT_PARAMETER,
              "Invalid callback handle"),
      LIBRARY(OBJ_AttachCallback, hCallback, OBJ_AttachCallback(gain, nullptr), PH_INVALID_INPUT_PARAMETER,
              "Invalid callback handle"),
      LIBRARY(OBJ_DetachCallback, hCallback, OBJ_DetachCallback(gain, nullptr), PH_COMPONENT_NOT_FOUND,
              notAttached.c_str()),
      NAMED(OBJ_IsSettingAvailable, pName, OBJ_IsSettingAvailable(nullptr, sfRAM, sUser)),
      NAMED(OBJ_DeleteSetting, pName, OBJ_DeleteSetting(nullptr, sfRAM, sUser)),
      ALLOWED(OBJ_Execute, pParams, OBJ_Execute(noParams, nullptr, " ", &i)),
      ALLOWED(OBJ_Execute, pDelimiters, OBJ_Execute(add, "1 2", nullptr, &i)),
      ALLOWED(OBJ_Execute, pResult, OBJ_Execute(add, "1 2", " ", nullptr)),
      LIBRARY(OBJ_GetSelectedFeatures, pFeatures, OBJ_GetSelectedFeatures(exposure, 2, nullptr, &u),
              PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pHandles'(NULL)"),
      // Without room the call only counts.
      LIBRARY(OBJ_GetSelectedFeatures, pFeatures, OBJ_GetSelectedFeatures(exposure, 0, nullptr, &u),
              PH_INPUT_BUFFER_TOO_SMALL, "Room for 0 handles, 1 needed"),
      LIBRARY(OBJ_GetSelectedFeatures, pFeatureCount, OBJ_GetSelectedFeatures(exposure, 2, features, nullptr),
              PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pCount'(NULL)"),
      LIBRARY(OBJ_GetSelectingFeatures, pFeatures, OBJ_GetSelectingFeatures(gain, 2, nullptr, &u),
              PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pHandles'(NULL)"),
      LIBRARY(OBJ_GetSelectingFeatures, pFeatureCount, OBJ_GetSelectingFeatures(gain, 2, features, nullptr),
              PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pCount'(NULL)"),
  };
  // The table goes to the shared checker from frame/null_pointer_cases.h, which runs each call and
  // compares its status and message with the case.
  kt_test::expectNullPointerAnswers(cases);

}

}  // namespace
