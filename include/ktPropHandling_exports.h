/* The export table of libktPropHandling: every function the library
 * publishes, with its ordinal. This table is the single source of truth:
 * the build derives the linker's version script (the library exports these
 * names and nothing else) and the Windows module-definition file from it,
 * and a test compares the library's dynamic symbols with it.
 *
 * KT_PROPHANDLING_EXPORTS(X) expands X(name, ordinal) once per function.
 * Keep one entry per line: the build script reads the lines "X(name, n)". */
#ifndef KT_PROPHANDLING_EXPORTS_H
#define KT_PROPHANDLING_EXPORTS_H

#define KT_PROPHANDLING_EXPORTS(X)       \
  X(phCompGetParam, 2)                   \
  X(phPropRestoreDefault, 4)             \
  X(phCompSetParam, 7)                   \
  X(phCallbackDelete, 21)                \
  X(phCallbackAttach, 22)                \
  X(phCallbackDetach, 23)                \
  X(phCompGetSelectedFeatures, 26)       \
  X(phCompGetSelectingFeatures, 27)      \
  X(phCallbackCreate, 28)                \
  X(phListCreate, 102)                   \
  X(phListDelete, 104)                   \
  X(phCompDelete, 105)                   \
  X(phCompFind, 107)                     \
  X(phListInsert, 109)                   \
  X(phPropCreate, 110)                   \
  X(phCompIsValid, 114)                  \
  X(phPropGetDict, 204)                  \
  X(phPropGetVal, 205)                   \
  X(phPropGetValS, 206)                  \
  X(phPropRemoveVal, 207)                \
  X(phPropSetVal, 208)                   \
  X(phPropGetBinary, 210)                \
  X(phPropGetSFormatted, 212)            \
  X(phPropGetSArrayFormatted, 213)       \
  X(phPropGetBinaryEx, 214)              \
  X(phMethCall, 250)                     \
  X(phMethExecute, 251)                  \
  X(phSettingDelete, 300)                \
  X(phLockStrings, 301)                  \
  X(phUnlockStrings, 302)                \
  X(phErrorCodeToString, 307)            \
  X(phSettingIsAvailable, 308)           \
  X(phGetLastError, 310)                 \
  X(phSetLastError, 311)                 \
  X(phMethCreate, 400)                   \
  X(phSettingSave, 401)                  \
  X(phSettingLoad, 402)

#endif /* KT_PROPHANDLING_EXPORTS_H */
