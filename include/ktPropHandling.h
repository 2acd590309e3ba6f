/* ktPropHandling: the component tree shared by driver libraries, the device
 * manager and applications.
 *
 * DATA MODEL
 *   The tree is a forest of lists. Each list has up to 0xFFFE entry slots
 *   (indices 0 to 0xFFFD); an occupied slot holds a component: a property, a
 *   method, or a list entry that stands for a child list. Handles (HOBJ) are
 *   32 bits: the list number in the high 16 bits, the slot index in the low
 *   16 bits, so the n-th entry of the list holding h is
 *   (h & 0xFFFF0000) | n. Deleting an entry leaves its slot empty; the
 *   handles of the other entries never change.
 *
 *   A list itself has a handle too: its number in the high 16 bits and
 *   0xFFFF in the low 16 bits (PH_LIST_HANDLE(n)). phListCreate and query
 *   PH_QUERY_LIST hand out such list handles. Wherever a function works on
 *   "a list", it accepts either a list handle or the handle of a list entry
 *   that stands for the list.
 *
 *   Handle 0 is the root of the tree: a list entry that stands for the
 *   top-level list (query PH_QUERY_LIST on handle 0 gives the top-level
 *   list). INVALID_ID (0xFFFFFFFF) names nothing. Any 32-bit value may be
 *   passed as a handle; it is looked up, and a value that names nothing is
 *   answered with an error status (PH_INVALID_LIST_ID when the list does
 *   not exist, PH_COMPONENT_ID_INVALID when the slot is empty).
 *
 *   A list belongs to at most one list entry (phListInsert); a list that
 *   belongs to none is free-standing.
 *
 * STATUS AND LAST ERROR
 *   Every function returns 0 on success or a negative code of
 *   kt_error_codes.h (PH_*) unless its description says otherwise. A
 *   failing call also stores that code and a message as the calling
 *   thread's last error (phGetLastError); successful calls leave it alone.
 *
 * THE FLAG ARGUMENT
 *   Most functions end in an int32 flag. Bit 0 (PH_FLAG_OWNER) marks a call
 *   from the owner of the tree (a driver library or the device manager):
 *   access rights (read, write, modify size) are not checked for it, and
 *   only owner calls may change a component's attributes. Applications
 *   pass 0. Other bits are ignored.
 *
 * TEXTS HANDED OUT
 *   Texts returned as pointers (names, documentation, text values, ...)
 *   belong to the library. They stay valid while the reading thread holds
 *   phLockStrings; without the lock a text stays valid until the same
 *   thread has received 64 further texts. Never free them.
 *
 * THREADS
 *   Every function may be called from any thread. Readers run in parallel;
 *   changes are serialised. Change callbacks and method functions run on
 *   the calling thread with no lock of the library held, so they may call
 *   any function of this library.
 *
 * C99 and C++; all records have fixed layouts (checked below for C++). */
#ifndef KT_PROPHANDLING_H
#define KT_PROPHANDLING_H

#include <stddef.h>
#include <stdint.h>

#include "kt_error_codes.h"
#include "kt_types.h"

#if defined(KT_PROPHANDLING_BUILD)
#define KT_PROPHANDLING_API __attribute__((visibility("default")))
#else
#define KT_PROPHANDLING_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Handles and positions */

/* The handle of list number n itself (as opposed to one of its entries). */
#define PH_LIST_HANDLE(n) ((HOBJ)((((uint32_t)(n)) << 16) | 0xFFFFu))
/* The root handle: the entry that stands for the top-level list. */
#define PH_ROOT ((HOBJ)0)

/* Positions for phListInsert, phPropCreate and phMethCreate (low 16 bits
 * of the in/out position). Any other value is a slot index, which must be
 * free (else PH_LIST_ENTRY_OCCUPIED). */
#define PH_POS_APPEND 0xFFFEu /* after the last occupied slot */
#define PH_POS_ANY 0xFFFFu    /* the first free slot */

/* Flag argument bits. */
#define PH_FLAG_OWNER 0x1

/* ------------------------------------------------------------------------
 * Records */

/* Typed parameter record (16 bytes): type at 0, 4 reserved bytes, value at
 * 8. For PH_PARAM_SIZE only the low 32 bits of the value are read. */
typedef struct CompParam {
  int32_t type;     /* PH_PARAM_* */
  int32_t reserved; /* ignored */
  union {
    int32_t intValue;
    uint32_t uintValue;
    int64_t int64Value;
    double doubleValue;
    void* pointerValue;
    const char* textValue;
    char* bufferValue;
  } value;
} CompParam;

/* CompParam types. */
#define PH_PARAM_INT32 1          /* intValue */
#define PH_PARAM_DOUBLE 2         /* doubleValue */
#define PH_PARAM_POINTER 3        /* pointerValue */
#define PH_PARAM_TEXT 4           /* textValue, or bufferValue for an output buffer */
#define PH_PARAM_SIZE 5           /* uintValue: a count or a size */
#define PH_PARAM_INOUT_INT 6      /* intValue, preset to -1, written by a method */
#define PH_PARAM_INT64 7          /* int64Value */
#define PH_PARAM_OPTION 8         /* uintValue: an option word */
#define PH_PARAM_VISIBILITY 11    /* intValue: a PH_VISIBILITY_* value */
#define PH_PARAM_REPRESENTATION 12 /* intValue: a PH_REPR_* value */

/* Typed value buffer (24 bytes): type at 0, 4 reserved bytes, element count
 * at 8, data pointer at 16. The data holds count elements of 8 bytes each
 * (a PHValue), allocated and freed by the caller. A C++ caller's buffer
 * class with a virtual destructor passes the address of this record. */
typedef struct ValBuffer {
  int32_t type;     /* PH_VT_INT32, _DOUBLE, _POINTER, _STRING or _INT64 */
  int32_t reserved; /* ignored */
  uint64_t count;   /* number of elements at pData */
  void* pData;      /* count 8-byte elements; may be null when count is 0 */
} ValBuffer;

/* One 8-byte element of a ValBuffer. An int32 lives in the low half. */
typedef union PHValue {
  int32_t intValue;
  int64_t int64Value;
  double doubleValue;
  void* pointerValue;
  const char* textValue;
} PHValue;

/* Value types: of ValBuffer records and of properties (phPropCreate). */
#define PH_VT_INT32 1
#define PH_VT_DOUBLE 2
#define PH_VT_POINTER 3
#define PH_VT_STRING 4
#define PH_VT_INT64 5
#define PH_VT_BINARY 6 /* properties only: each value is a block of bytes */

/* ------------------------------------------------------------------------
 * Component attributes */

/* Component types (query PH_QUERY_TYPE). A property's type is
 * PH_CT_PROPERTY | its value type. */
#define PH_CT_PROPERTY 0x10000
#define PH_CT_PROP_INT32 0x10001
#define PH_CT_PROP_DOUBLE 0x10002
#define PH_CT_PROP_POINTER 0x10003
#define PH_CT_PROP_STRING 0x10004
#define PH_CT_PROP_INT64 0x10005
#define PH_CT_PROP_BINARY 0x10006
#define PH_CT_LIST 0x20000
#define PH_CT_METHOD 0x40000

/* Component flags (query PH_QUERY_FLAGS). */
#define PH_CF_READ 0x1          /* values may be read */
#define PH_CF_WRITE 0x2         /* values may be written */
#define PH_CF_MODIFY_SIZE 0x4   /* the value count may change */
#define PH_CF_ALLOW_ANY_VALUE 0x10 /* values outside the dictionary are accepted */
#define PH_CF_NO_SERIALIZE 0x80 /* never written to or read from stored settings */

/* Visibility (query PH_QUERY_VISIBILITY); texts "Beginner", "Expert",
 * "Guru", "Invisible". */
#define PH_VISIBILITY_BEGINNER 0
#define PH_VISIBILITY_EXPERT 1
#define PH_VISIBILITY_GURU 2
#define PH_VISIBILITY_INVISIBLE 3

/* Representation (query PH_QUERY_REPRESENTATION); the texts are the names
 * after PH_REPR_ written in camel case ("Undefined", "Boolean",
 * "PureNumber", "HexNumber", "Linear", "Logarithmic", "IPv4Address",
 * "MACAddress", "FileName", "DirectoryName"). */
#define PH_REPR_UNDEFINED 0
#define PH_REPR_BOOLEAN 1
#define PH_REPR_PURE_NUMBER 2
#define PH_REPR_HEX_NUMBER 3
#define PH_REPR_LINEAR 4
#define PH_REPR_LOGARITHMIC 5
#define PH_REPR_IPV4_ADDRESS 6
#define PH_REPR_MAC_ADDRESS 7
#define PH_REPR_FILE_NAME 8
#define PH_REPR_DIRECTORY_NAME 9

/* Constants of a numeric property (query PH_QUERY_CONSTANT_DEFINED,
 * phCompSetParam PH_QUERY_CONSTANT_DEFINED). Passed as a value index to
 * phPropGetVal, (uint32_t)constant reads the constant itself. */
#define PH_CONST_MAX_VALUE (-1)
#define PH_CONST_MIN_VALUE (-2)
#define PH_CONST_STEP_WIDTH (-3)

/* ------------------------------------------------------------------------
 * Queries of phCompGetParam (and codes of phCompSetParam).
 *
 * Results are written into the caller's result records: the record's type
 * is set and its value filled. "int" means a PH_PARAM_INT32 result, "text"
 * a PH_PARAM_TEXT result pointing to a library-owned text, "handle" an
 * int32 result holding an HOBJ. Texts "written into a buffer" take the
 * buffer size as input record 0 (PH_PARAM_SIZE) and the buffer as result
 * record 0 (PH_PARAM_TEXT, bufferValue); when the text does not fit, the
 * buffer gets the text truncated and terminated and the status is
 * PH_INPUT_BUFFER_TOO_SMALL.
 *
 * "Of a list" means: of the list a list entry or list handle stands for;
 * such queries fail with PH_NOT_A_LIST on properties and methods. */
#define PH_QUERY_LIST 1 /* handle: the list handle of the list h stands for */
#define PH_QUERY_PARENT 3 /* handle: for an entry, the handle of the list holding it;
                            for a list handle, the entry that stands for the list
                            (INVALID_ID for a free-standing list) */
#define PH_QUERY_VAL_COUNT 6 /* int: number of values of a property */
#define PH_QUERY_DICT_SIZE 7 /* int: entries of a property's translation dictionary */
#define PH_QUERY_ENTRY_BY_NAME 8 /* input text name; handle: the entry of that name in the
                                    list named by h's high 16 bits; PH_COMPONENT_NOT_FOUND
                                    when there is none */
#define PH_QUERY_USABLE 9 /* int: 1 when h names an existing component or list, else 0;
                             never fails */
#define PH_QUERY_NAME 11 /* text */
#define PH_QUERY_ENTRY_COUNT 12 /* int: occupied slots of a list */
#define PH_QUERY_NEXT_SIBLING 13 /* handle: the next occupied slot after h in h's list,
                                    INVALID_ID at the end */
#define PH_QUERY_FIRST_SIBLING 14 /* handle: the first occupied slot of h's list (h may be
                                     a list handle), INVALID_ID when the list is empty */
#define PH_QUERY_CHANGED_COUNTER 15 /* int: moves with every change of the component's value
                                       or attributes; a list's counter also moves when
                                       anything below it changes or an entry is added or
                                       removed */
#define PH_QUERY_CONSTANT_DEFINED 17 /* input int PH_CONST_*; int: 1 when that constant is
                                        defined for the property */
#define PH_QUERY_IS_DEFAULT 18 /* int: 1 when every value equals its default */
#define PH_QUERY_PATH 19 /* input text path "A/B/C" ('/' separates names; empty names are
                            skipped); handle: the entry C found by walking the lists from
                            the list h stands for; an empty path gives h itself;
                            PH_COMPONENT_NOT_FOUND when a name is missing */
#define PH_QUERY_FLAGS 20 /* int: PH_CF_* */
#define PH_QUERY_TYPE 21 /* int: PH_CT_* */
#define PH_QUERY_NAME_EXISTS 22 /* input text name; int: 1 when h's list holds an entry of
                                   that name */
#define PH_QUERY_DOC_STRING 24 /* text */
#define PH_QUERY_CONTENT_DESC 25 /* text */
#define PH_QUERY_SELECTED_FEATURES 26 /* phCompSetParam only: the handles (int records) of the
                                         features this feature selects */
#define PH_QUERY_PARAM_LIST 28 /* text: a method's result and parameter letters (the part of
                                  its name after '@', e.g. "iii") */
#define PH_QUERY_FORMAT_STRING 30 /* text: the printf-style format of the values */
#define PH_QUERY_DICT_ENTRY 32 /* input int index; result 0 text: the entry's key; result 1:
                                  its value (int, PH_PARAM_INT64 or PH_PARAM_DOUBLE) */
#define PH_QUERY_ATTR_CHANGED_COUNTER 33 /* int: moves with every change of an attribute */
#define PH_QUERY_FIRST_ENTRY 34 /* handle: the first occupied slot of a list, INVALID_ID when
                                   the list is empty */
#define PH_QUERY_BINARY_SIZE 36 /* input int index; int: bytes of that binary value */
#define PH_QUERY_TYPE_STRING 38 /* the type's name written into a buffer ("List", "Method",
                                   "Int", "Float", "Pointer", "String", "Int64", "Binary") */
#define PH_QUERY_FLAGS_STRING 39 /* the flags' names written into a buffer ("READ", "WRITE",
                                    "MODIFY_SIZE", "ALLOW_ANY_VALUE", "NO_SERIALIZE");
                                    input record 1 (text, may be null) separates them,
                                    default " | "; "NONE" when no flag is set */
#define PH_QUERY_MAX_VAL_COUNT 41 /* int: the most values the property may hold */
#define PH_QUERY_LAST_SIBLING 43 /* handle: the last occupied slot of h's list */
#define PH_QUERY_ELEMENT_COUNT 44 /* int: for a list the number of slots up to and including
                                     the last occupied one; for a property its value count;
                                     for a method its parameter count. Further input records
                                     (option words) are accepted and ignored */
#define PH_QUERY_VISIBILITY 45 /* int: PH_VISIBILITY_* */
#define PH_QUERY_VISIBILITY_STRING 46 /* the visibility's name written into a buffer */
#define PH_QUERY_VISIBILITY_TO_STRING 47 /* any handle; input record 1 PH_PARAM_VISIBILITY: that
                                            visibility's name written into a buffer */
#define PH_QUERY_DISPLAY_NAME 48 /* text */
#define PH_QUERY_BINARY_MAX_SIZE 49 /* int: the largest binary value the property accepts;
                                       PH_INVALID_VALUE_TYPE for a property that holds no
                                       binary values (as for PH_QUERY_BINARY_SIZE) */
#define PH_QUERY_REPRESENTATION 52 /* int: PH_REPR_* */
#define PH_QUERY_REPRESENTATION_STRING 53 /* the representation's name written into a buffer */
#define PH_QUERY_REPRESENTATION_TO_STRING 54 /* any handle; input record 1
                                                PH_PARAM_REPRESENTATION: its name written
                                                into a buffer */
#define PH_QUERY_USER_DATA 60 /* PH_PARAM_INT64: the value given to phListCreate, or a
                                 method's user data */

/* ------------------------------------------------------------------------
 * Callbacks */

/* The only callback type: called after a component changed. */
#define PH_CALLBACK_CHANGED 0

/* A change callback: the callback type, the handle of the component to
 * which the callback is attached and whose change triggered it, and the
 * user parameter given to phCallbackCreate. */
typedef void (*PHCallbackFunction)(int32_t type, HOBJ hObj, void* pUserParam);

/* A callback handle: an opaque pointer-sized value; it is looked up, never
 * dereferenced. */
typedef void* PHCallbackHandle;

/* ------------------------------------------------------------------------
 * Methods */

/* A driver's function behind a method component: the method's handle, the
 * caller's records (PH_PARAM_INOUT_INT records are written by the
 * function), their count and the user data given to phMethCreate. The
 * return value is the method's result. */
typedef int32_t (*PHMethodFunction)(HOBJ hMeth, CompParam* pParams, uint32_t paramCount,
                                    void* pUserData);

/* ------------------------------------------------------------------------
 * Stored settings */

/* Storage flags: one or more of these select where a setting lives. Other
 * bits are ignored; at least one storage bit must be set.
 *   PH_SF_FILE    an XML file. A name that starts with '/' is the file's
 *                 path; any other name is a file in the data directory's
 *                 "Settings/File" folder.
 *   PH_SF_NATIVE  the system's own store for this library: XML files in the
 *                 data directory's "Settings/Native" folder.
 *   PH_SF_RAM     process memory; gone when the process ends.
 *   PH_SF_DEFAULT the default store (what a driver loads at start-up):
 *                 XML files in the data directory's "Settings/Default".
 * Saving writes to every selected storage; loading reads the first selected
 * one that holds the setting, in the order file, native, default, RAM;
 * a setting is available when any selected storage holds it; deleting
 * removes it from every selected storage. */
#define PH_SF_FILE 0x1
#define PH_SF_NATIVE 0x2
#define PH_SF_RAM 0x1000
#define PH_SF_DEFAULT 0x4000

/* Scopes: the data directory's subfolder "Global" or "User". */
#define PH_SCOPE_GLOBAL 0
#define PH_SCOPE_USER 1

/* Search-mode bits of phCompFind. */
#define PH_SM_IGNORE_LISTS 0x1      /* list entries are not reported */
#define PH_SM_IGNORE_METHODS 0x2    /* methods are not reported */
#define PH_SM_PATH 0xC              /* both bits: the name is a path (PH_QUERY_PATH) */
#define PH_SM_IGNORE_PROPERTIES 0x10 /* properties are not reported */

/* Modes of phPropSetVal. */
#define PH_SET_VALUE 1  /* values from the buffer */
#define PH_SET_BINARY 2 /* one binary value: a PH_VT_STRING buffer whose element
                           points to the bytes, and one PH_PARAM_SIZE record with
                           their number */

/* ========================================================================
 * Functions. Unless said otherwise: 0 or a PH_* code; a null pointer where
 * one is needed gives PH_INVALID_INPUT_PARAMETER. */

/* Answers query `query` (PH_QUERY_*) about hObj. pInputs holds inputCount
 * input records (may be null when 0), pResults resultCount result records;
 * too few records give PH_WRONG_PARAM_COUNT, an unknown query
 * PH_UNSUPPORTED_PARAMETER, an input of the wrong type
 * PH_INVALID_INPUT_PARAMETER. */
KT_PROPHANDLING_API int phCompGetParam(HOBJ hObj, int32_t query, const CompParam* pInputs,
                                       uint32_t inputCount, CompParam* pResults,
                                       uint32_t resultCount, int32_t flag);

/* Changes an attribute; `code` is the query number of the attribute:
 *   PH_QUERY_VAL_COUNT (one size record; needs PH_CF_MODIFY_SIZE unless
 *     owner; new values are zero; more than the maximum: PH_VAL_TOO_LARGE),
 *   PH_QUERY_MAX_VAL_COUNT (size), PH_QUERY_BINARY_MAX_SIZE (size),
 *   PH_QUERY_DICT_SIZE (pairs of a text key and a value record of the
 *     property's type; no records removes the dictionary),
 *   PH_QUERY_CONSTANT_DEFINED (an int record PH_CONST_* followed by a value
 *     record; the int record alone removes the constant),
 *   PH_QUERY_IS_DEFAULT (no records: the current values become the default),
 *   PH_QUERY_NAME, PH_QUERY_DOC_STRING, PH_QUERY_CONTENT_DESC,
 *     PH_QUERY_DISPLAY_NAME, PH_QUERY_FORMAT_STRING (one text record),
 *   PH_QUERY_FLAGS, PH_QUERY_VISIBILITY, PH_QUERY_REPRESENTATION (one int),
 *   PH_QUERY_SELECTED_FEATURES (int records holding handles),
 *   PH_QUERY_USER_DATA (one PH_PARAM_INT64 or PH_PARAM_POINTER record).
 * Every code but PH_QUERY_VAL_COUNT needs PH_FLAG_OWNER, else
 * PH_NO_WRITE_RIGHTS. Fires change callbacks. */
KT_PROPHANDLING_API int phCompSetParam(HOBJ hObj, int32_t code, const CompParam* pParams,
                                       uint32_t paramCount, int32_t flag);

/* Sets every value of a property back to its default (and the value count
 * back to the default's count). Needs PH_CF_WRITE unless owner. */
KT_PROPHANDLING_API int phPropRestoreDefault(HOBJ hProp, int32_t flag);

/* Removes the value at index; the later values move down by one. Needs
 * PH_CF_MODIFY_SIZE unless owner; PH_VAL_ID_OUT_OF_BOUNDS for a missing
 * index. */
KT_PROPHANDLING_API int phPropRemoveVal(HOBJ hProp, uint32_t index, int32_t flag);

/* Creates a change callback. pParams: optional records; a PH_PARAM_POINTER
 * record gives the user parameter passed to pFn. The new handle is written
 * to *phCallback. */
KT_PROPHANDLING_API int phCallbackCreate(PHCallbackFunction pFn, const CompParam* pParams,
                                         uint32_t paramCount, PHCallbackHandle* phCallback,
                                         int32_t flag);

/* Deletes a callback and detaches it everywhere. A callback may delete
 * itself while it runs. A call of the callback already running on another
 * thread is not waited for: it finishes after phCallbackDelete returned, so
 * its user parameter must stay valid until that thread's change is over. */
KT_PROPHANDLING_API int phCallbackDelete(PHCallbackHandle hCallback, int32_t flag);

/* Attaches a callback to a component (attaching twice has no further
 * effect) or detaches it (PH_COMPONENT_NOT_FOUND when it was not attached).
 * An attached callback runs once after every change that moves the
 * component's changed counter, after the change and outside every lock, on
 * the thread that made the change. */
KT_PROPHANDLING_API int phCallbackAttach(HOBJ hObj, PHCallbackHandle hCallback, int32_t flag);
KT_PROPHANDLING_API int phCallbackDetach(HOBJ hObj, PHCallbackHandle hCallback, int32_t flag);

/* The features that hObj selects (set with PH_QUERY_SELECTED_FEATURES), or
 * the features that select hObj. *pCount receives their number; pHandles
 * (room for bufCount handles, may be null when bufCount is 0) receives the
 * first bufCount of them. More features than room: PH_INPUT_BUFFER_TOO_SMALL
 * after filling the room. */
KT_PROPHANDLING_API int phCompGetSelectedFeatures(HOBJ hObj, uint32_t bufCount, HOBJ* pHandles,
                                                  uint32_t* pCount, int32_t flag);
KT_PROPHANDLING_API int phCompGetSelectingFeatures(HOBJ hObj, uint32_t bufCount, HOBJ* pHandles,
                                                   uint32_t* pCount, int32_t flag);

/* Creates a free-standing, empty list named pName with PH_CF_* flags and a
 * 64-bit user value (PH_QUERY_USER_DATA); its list handle goes to *phList.
 * PH_CANT_ALLOCATE_NEW_LIST when all 65535 list numbers are in use. */
KT_PROPHANDLING_API int phListCreate(HOBJ* phList, const char* pName, int64_t userData,
                                     uint32_t flags, int32_t flag);

/* Deletes a list with everything below it; the entry that stands for it (if
 * any) is removed from its list. Handle 0 and the top-level list cannot be
 * deleted (PH_UNSUPPORTED_OPERATION). */
KT_PROPHANDLING_API int phListDelete(HOBJ hList, int32_t flag);

/* Deletes one entry; for a list entry, also the list it stands for with
 * everything below it. */
KT_PROPHANDLING_API int phCompDelete(HOBJ hObj, int32_t flag);

/* Searches the list hList stands for and its sub-lists, breadth first, for
 * an entry named pName. maxDepth 1 searches the list's own entries, 2 also
 * those of its sub-lists, and so on; -1 has no limit (other values below 1:
 * PH_INVALID_INPUT_PARAMETER). searchMode: PH_SM_* bits. The entry's handle
 * goes to *phObj; when there is none, *phObj is INVALID_ID and the status
 * is still 0. */
KT_PROPHANDLING_API int phCompFind(HOBJ* phObj, HOBJ hList, const char* pName,
                                   int32_t searchMode, int32_t maxDepth, int32_t flag);

/* Inserts the free-standing list hList into the list hTarget stands for.
 * *pPosition: in, a slot index or PH_POS_APPEND/PH_POS_ANY in the low 16
 * bits; out, the handle of the new entry. PH_COMPONENT_HAS_OWNER_ALREADY
 * for a list that already belongs to an entry, PH_INCOMPATIBLE_COMPONENTS
 * when hTarget lies below hList, PH_COMPONENT_ALREADY_REGISTERED when the
 * target already holds an entry of that name. */
KT_PROPHANDLING_API int phListInsert(HOBJ hTarget, HOBJ hList, HOBJ* pPosition, int32_t flag);

/* Creates a property named pName with value type valType (PH_VT_*), PH_CF_*
 * flags and valCount values (zero, empty text or empty block each; the
 * maximum value count starts at max(valCount, 1), or 0xFFFF with
 * PH_CF_MODIFY_SIZE) in the list hList stands for. pFormat: the format
 * string (null or empty: "%d", "%.3f", "%p", "%s"; none for binary).
 * *pPosition as for phListInsert. The initial values are the default. */
KT_PROPHANDLING_API int phPropCreate(HOBJ hList, const char* pName, int32_t valType,
                                     uint32_t flags, uint32_t valCount, const char* pFormat,
                                     HOBJ* pPosition, int32_t flag);

/* Creates a method in the list hList stands for. pSignature is its name:
 * a name, '@', a result letter ('i' int32, 'v' none) and one letter per
 * parameter ('i' int32, 's' text), e.g. "ImageRequestWaitFor@iii". pFn and
 * pUserData are what phMethCall calls; pDocString may be null. *pPosition
 * as for phListInsert. PH_INVALID_PARAMETER_LIST for a malformed
 * signature, PH_METHOD_PTR_INVALID for a null function. */
KT_PROPHANDLING_API int phMethCreate(HOBJ hList, const char* pSignature, PHMethodFunction pFn,
                                     void* pUserData, const char* pDocString, HOBJ* pPosition,
                                     int32_t flag);

/* Non-zero when hObj names an existing component or list; never fails and
 * leaves the last error alone. */
KT_PROPHANDLING_API int phCompIsValid(HOBJ hObj, int32_t flag);

/* Reads the translation dictionary of a numeric property: pKeys
 * (PH_VT_STRING) receives texts, pValues (the property's value type) the
 * values, each min(count, dictionary size) elements; buffers larger than
 * the dictionary give PH_SIZE_MISMATCH. Buffers with count 0 only check
 * that the dictionary exists (else PH_TRANSLATION_TABLE_NOT_DEFINED). */
KT_PROPHANDLING_API int phPropGetDict(HOBJ hProp, ValBuffer* pKeys, ValBuffer* pValues,
                                      int32_t flag);

/* Reads pBuf->count values starting at index into pBuf. The buffer's type
 * must be the property's value type, PH_VT_INT64 for an int32 property, or
 * PH_VT_STRING for any non-binary property (each value as text: the
 * dictionary key when one matches, else formatted with the format string).
 * index may also be (uint32_t)PH_CONST_* for the property's constant.
 * Needs PH_CF_READ. PH_VAL_ID_OUT_OF_BOUNDS when the values do not exist,
 * PH_INVALID_VALUE_TYPE for another buffer type. */
KT_PROPHANDLING_API int phPropGetVal(HOBJ hProp, ValBuffer* pBuf, uint32_t index, int32_t flag);

/* The value at index as text (as phPropGetSFormatted with pFormat) written
 * into pBuf of bufSize bytes; PH_INPUT_BUFFER_TOO_SMALL (with the text
 * truncated) when it does not fit. */
KT_PROPHANDLING_API int phPropGetValS(HOBJ hProp, const char* pFormat, char* pBuf, size_t bufSize,
                                      uint32_t index, int32_t flag);

/* Writes values starting at index. mode PH_SET_VALUE: pBuf->count values
 * of the buffer's type (int32 and int64 convert to each other and to
 * double within range; a text is parsed, a dictionary key first);
 * PH_SET_BINARY: see there. Writing past the last value grows the property
 * when it has PH_CF_MODIFY_SIZE (or the owner writes) and the maximum
 * allows, else PH_VAL_ID_OUT_OF_BOUNDS. Limits give PH_VAL_TOO_LARGE /
 * PH_VAL_TOO_SMALL, a step mismatch or a value outside the dictionary
 * PH_INVALID_VALUE. Needs PH_CF_WRITE unless owner. On failure nothing
 * changes. Fires change callbacks when a value changed. */
KT_PROPHANDLING_API int phPropSetVal(HOBJ hProp, const ValBuffer* pBuf, uint32_t index,
                                     int32_t mode, const CompParam* pParams, uint32_t paramCount,
                                     int32_t flag);

/* Copies the binary value at index into pBuf of bufSize bytes;
 * PH_INPUT_BUFFER_TOO_SMALL (nothing copied) when it does not fit. */
KT_PROPHANDLING_API int phPropGetBinary(HOBJ hProp, void* pBuf, uint32_t bufSize, uint32_t index,
                                        int32_t flag);

/* As phPropGetBinary, the size travelling through *pBufSize: on return it
 * holds the value's size. A null pBuf only asks for the size (status 0). */
KT_PROPHANDLING_API int phPropGetBinaryEx(HOBJ hProp, void* pBuf, uint32_t* pBufSize,
                                          uint32_t index, int32_t flag);

/* The value at index as text, written into pBuf of *pBufSize bytes. pFormat
 * null or empty: the dictionary key when the value has one, else the
 * property's format string. A format holds at most one conversion, which
 * must suit the value type (d i u x X o c for integers, f F e E g G a A for
 * doubles, p for pointers, s for texts; flags, width and precision are
 * allowed, length modifiers are ignored, "*" is refused; "%%" is a percent sign); other
 * formats give PH_INVALID_INPUT_PARAMETER. When the text does not fit (or
 * pBuf is null), *pBufSize receives the size needed including the zero and
 * the status is PH_INPUT_BUFFER_TOO_SMALL (a non-null buffer gets the text
 * truncated). */
KT_PROPHANDLING_API int phPropGetSFormatted(HOBJ hProp, const char* pFormat, char* pBuf,
                                            size_t* pBufSize, uint32_t index, int32_t flag);

/* Values startIndex to endIndex (inclusive; an end past the last value
 * means the last) each formatted as by phPropGetSFormatted, joined by
 * pDelimiter (null: ","), written as there. mode bit 0: never use
 * dictionary keys. */
KT_PROPHANDLING_API int phPropGetSArrayFormatted(HOBJ hProp, const char* pFormat,
                                                 const char* pDelimiter, char* pBuf,
                                                 size_t* pBufSize, uint32_t startIndex,
                                                 uint32_t endIndex, uint32_t mode, int32_t flag);

/* Calls the method's function with the records and writes its result to
 * *pResult. The records other than PH_PARAM_INOUT_INT must match the
 * signature's parameter letters in order ('i' PH_PARAM_INT32, 's'
 * PH_PARAM_TEXT); fewer than the signature names are passed on (the
 * function decides), more or mismatching ones give
 * PH_INVALID_PARAMETER_LIST. PH_NOT_A_METHOD for another component. */
KT_PROPHANDLING_API int phMethCall(HOBJ hMeth, CompParam* pParams, uint32_t paramCount,
                                   int32_t* pResult, int32_t flag);

/* Calls a method with parameters given as text: pParams is split at every
 * character of pDelimiters (null or empty: " "); null or empty pParams
 * means no parameters. The number of parts must equal the signature's
 * parameter count (else PH_WRONG_PARAM_COUNT); 'i' parts are decimal or
 * 0x-hexadecimal int32 (else PH_INVALID_VALUE). */
KT_PROPHANDLING_API int phMethExecute(HOBJ hMeth, const char* pParams, const char* pDelimiters,
                                      int32_t* pResult, int32_t flag);

/* Saves the list hList stands for, with its sub-lists, as setting pName in
 * the storages selected by storageFlags (PH_SF_*) and scope (PH_SCOPE_*).
 * Saved are the values of properties with read and write rights; lists and
 * properties with PH_CF_NO_SERIALIZE are skipped (a list with it:
 * PH_CANT_SERIALIZE_DATA). Files are replaced atomically. */
KT_PROPHANDLING_API int phSettingSave(HOBJ hList, const char* pName, int32_t storageFlags,
                                      int32_t scope, int32_t flag);

/* Loads setting pName into the list hList stands for: properties are
 * matched by name, lists by name recursively; names the tree lacks are
 * skipped. A malformed, truncated or foreign file gives
 * PH_INVALID_FILE_CONTENT; a value the property refuses gives that
 * property's code. Either way nothing changes: every value is checked
 * before the first one is written. PH_COMPONENT_NOT_FOUND when no selected
 * storage holds the setting. */
KT_PROPHANDLING_API int phSettingLoad(HOBJ hList, const char* pName, int32_t storageFlags,
                                      int32_t scope, int32_t flag);

/* Deletes a stored setting from every selected storage
 * (PH_COMPONENT_NOT_FOUND when none held it), or tells whether one holds it
 * (0 yes, PH_COMPONENT_NOT_FOUND no). */
KT_PROPHANDLING_API int phSettingDelete(const char* pName, int32_t storageFlags, int32_t scope,
                                        int32_t flag);
KT_PROPHANDLING_API int phSettingIsAvailable(const char* pName, int32_t storageFlags,
                                             int32_t scope, int32_t flag);

/* Keep every text handed out to the calling thread valid until the
 * matching phUnlockStrings. Calls nest; they never block. */
KT_PROPHANDLING_API int phLockStrings(int32_t flag);
KT_PROPHANDLING_API int phUnlockStrings(void);

/* The name of an error code ("PH_NOT_A_LIST", "DMR_DEV_NOT_FOUND", ...);
 * a static text, never null. Unknown codes give "UNKNOWN_ERROR_CODE". */
KT_PROPHANDLING_API const char* phErrorCodeToString(int code);

/* The calling thread's last error. *pErrorCode (if not null) receives the
 * code. pBuf null: *pBufSize receives the text's length including the
 * terminating zero, status 0. Otherwise the text is copied into pBuf of
 * *pBufSize bytes; when it does not fit it is truncated, *pBufSize
 * receives the size needed, and the status is PH_INPUT_BUFFER_TOO_SMALL.
 * Never changes the last error itself. */
KT_PROPHANDLING_API int phGetLastError(int* pErrorCode, char* pBuf, size_t* pBufSize);

/* Replaces the calling thread's last error with code and the text `format`
 * exactly as given (null: empty). The text is never used as a format and
 * further arguments are ignored: callers pass finished messages, which may
 * contain '%'. Returns 0. */
KT_PROPHANDLING_API int phSetLastError(int code, const char* format, ...);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(CompParam) == 16, "CompParam is 16 bytes");
static_assert(offsetof(CompParam, type) == 0, "CompParam type at 0");
static_assert(offsetof(CompParam, value) == 8, "CompParam value at 8");
static_assert(sizeof(ValBuffer) == 24, "ValBuffer is 24 bytes");
static_assert(offsetof(ValBuffer, type) == 0, "ValBuffer type at 0");
static_assert(offsetof(ValBuffer, count) == 8, "ValBuffer count at 8");
static_assert(offsetof(ValBuffer, pData) == 16, "ValBuffer data pointer at 16");
static_assert(sizeof(PHValue) == 8, "ValBuffer elements are 8 bytes");
#endif

#endif /* KT_PROPHANDLING_H */
