/* Error codes of ktDeviceManager and ktPropHandling: one table, from which
 * the named constants and the name lookups are generated.
 *
 * Every function returns a signed 32-bit code: 0 for success, a negative
 * code on failure.
 *   -2000 to -2099  component-tree codes (PH_*)
 *   -2100 to -2199  device-manager (DMR_*) and device-side (DEV_*) codes
 */
#ifndef KT_ERROR_CODES_H
#define KT_ERROR_CODES_H

/* KT_PH_ERROR_CODES(X): X(name, value) for each component-tree code. */
#define KT_PH_ERROR_CODES(X)                  \
  X(PH_NOT_A_LIST, -2000)                     \
  X(PH_NOT_A_PROPERTY, -2001)                 \
  X(PH_NOT_A_METHOD, -2002)                   \
  X(PH_NO_READ_RIGHTS, -2003)                 \
  X(PH_NO_WRITE_RIGHTS, -2004)                \
  X(PH_NO_MODIFY_SIZE_RIGHTS, -2005)          \
  X(PH_INCOMPATIBLE_COMPONENTS, -2006)        \
  X(PH_UNSUPPORTED_PARAMETER, -2008)          \
  X(PH_SIZE_MISMATCH, -2009)                  \
  X(PH_IMPLEMENTATION_MISSING, -2010)         \
  X(PH_INVALID_VALUE, -2012)                  \
  X(PH_TRANSLATION_TABLE_CORRUPTED, -2013)    \
  X(PH_VAL_ID_OUT_OF_BOUNDS, -2014)           \
  X(PH_TRANSLATION_TABLE_NOT_DEFINED, -2015)  \
  X(PH_INVALID_VALUE_TYPE, -2016)             \
  X(PH_VAL_TOO_LARGE, -2017)                  \
  X(PH_VAL_TOO_SMALL, -2018)                  \
  X(PH_COMPONENT_NOT_FOUND, -2019)            \
  X(PH_INVALID_LIST_ID, -2020)                \
  X(PH_COMPONENT_ID_INVALID, -2021)           \
  X(PH_LIST_ENTRY_OCCUPIED, -2022)            \
  X(PH_COMPONENT_HAS_OWNER_ALREADY, -2023)    \
  X(PH_COMPONENT_ALREADY_REGISTERED, -2024)   \
  X(PH_CANT_ACCESS_DATA, -2025)               \
  X(PH_METHOD_PTR_INVALID, -2026)             \
  X(PH_INVALID_PARAMETER_LIST, -2027)         \
  X(PH_INVALID_INPUT_PARAMETER, -2029)        \
  X(PH_INPUT_BUFFER_TOO_SMALL, -2031)         \
  X(PH_WRONG_PARAM_COUNT, -2032)              \
  X(PH_UNSUPPORTED_OPERATION, -2033)          \
  X(PH_CANT_SERIALIZE_DATA, -2034)            \
  X(PH_INVALID_FILE_CONTENT, -2035)           \
  X(PH_CANT_ALLOCATE_NEW_LIST, -2036)         \
  X(PH_CANT_REGISTER_COMPONENT, -2037)        \
  X(PH_VALIDATION_FAILED, -2038)

/* KT_DMR_ERROR_CODES(X): X(name, value) for each device-manager and
 * device-side code; the names are the texts DMR_ErrorCodeToString returns. */
#define KT_DMR_ERROR_CODES(X)                         \
  X(DMR_DEV_NOT_FOUND, -2100)                         \
  X(DMR_INIT_FAILED, -2101)                           \
  X(DMR_DRV_ALREADY_IN_USE, -2102)                    \
  X(DMR_DEV_CANNOT_OPEN, -2103)                       \
  X(DMR_NOT_INITIALIZED, -2104)                       \
  X(DMR_DRV_CANNOT_OPEN, -2105)                       \
  X(DMR_DEV_REQUEST_QUEUE_EMPTY, -2106)               \
  X(DMR_DEV_REQUEST_CREATION_FAILED, -2107)           \
  X(DMR_INVALID_PARAMETER, -2108)                     \
  X(DMR_EXPORTED_SYMBOL_NOT_FOUND, -2109)             \
  X(DEV_UNKNOWN_ERROR, -2110)                         \
  X(DEV_HANDLE_INVALID, -2111)                        \
  X(DEV_INPUT_PARAM_INVALID, -2112)                   \
  X(DEV_WRONG_INPUT_PARAM_COUNT, -2113)               \
  X(DEV_CREATE_SETTING_FAILED, -2114)                 \
  X(DEV_REQUEST_CANT_BE_UNLOCKED, -2115)              \
  X(DEV_INVALID_REQUEST_NUMBER, -2116)                \
  X(DEV_LOCKED_REQUEST_IN_QUEUE, -2117)               \
  X(DEV_NO_FREE_REQUEST_AVAILABLE, -2118)             \
  X(DEV_WAIT_FOR_REQUEST_FAILED, -2119)               \
  X(DEV_UNSUPPORTED_PARAMETER, -2120)                 \
  X(DEV_INVALID_RTC_NUMBER, -2121)                    \
  X(DMR_INTERNAL_ERROR, -2122)                        \
  X(DMR_INPUT_BUFFER_TOO_SMALL, -2123)                \
  X(DEV_INTERNAL_ERROR, -2124)                        \
  X(DMR_LIBRARY_NOT_FOUND, -2125)                     \
  X(DMR_FUNCTION_NOT_IMPLEMENTED, -2126)              \
  X(DMR_FEATURE_NOT_AVAILABLE, -2127)                 \
  X(DMR_EXECUTION_PROHIBITED, -2128)                  \
  X(DMR_FILE_NOT_FOUND, -2129)                        \
  X(DEV_SENSOR_TYPE_ERROR, -2131)                     \
  X(DMR_CAMERA_DESCRIPTION_INVALID, -2132)            \
  X(DMR_NEWER_LIBRARY_REQUIRED, -2133)                \
  X(DMR_TIMEOUT, -2134)                               \
  X(DMR_WAIT_ABANDONED, -2135)                        \
  X(DMR_EXECUTION_FAILED, -2136)                      \
  X(DEV_REQUEST_ALREADY_IN_USE, -2137)                \
  X(DEV_REQUEST_BUFFER_INVALID, -2138)                \
  X(DEV_REQUEST_BUFFER_MISALIGNED, -2139)             \
  X(DEV_ACCESS_DENIED, -2140)                         \
  X(DMR_PRELOAD_CHECK_FAILED, -2141)                  \
  X(DMR_CAMERA_DESCRIPTION_INVALID_PARAMETER, -2142)  \
  X(DMR_FILE_ACCESS_ERROR, -2143)                     \
  X(DMR_INVALID_QUEUE_SELECTION, -2144)               \
  X(DMR_ACQUISITION_ENGINE_BUSY, -2145)               \
  X(DMR_BUSY, -2146)                                  \
  X(DMR_OUT_OF_MEMORY, -2147)                         \
  X(DMR_LAST_ASSIGNED_ERROR_CODE, -2148)              \
  X(DMR_LAST_VALID_ERROR_CODE, -2199)

/* Turns one table entry into an enumerator followed by a comma: X(PH_NOT_A_LIST, -2000) becomes
   PH_NOT_A_LIST = (-2000),. The parentheses keep the negative value a single operand. Every
   enumerator gets an explicit value, so the order of the table lines changes no code. A value left
   out of a table, such as -2007 or -2130, simply has no name. The macro is undefined right after
   the enum, so only the enum uses it. */
#define KT_ERROR_CODE_ENUMERATOR(name, value) name = (value),

/* The codes as named constants. */
enum TKtErrorCode {
  /* Success belongs to neither table, so it is given here directly. The enumerators are unscoped,
     so every name, DMR_NO_ERROR included, becomes a constant of the enclosing scope that code can
     compare with a returned int. A name used in both tables, or already declared in that scope,
     fails to compile. Two equal values compile without complaint. */
  DMR_NO_ERROR = 0,
  /* Component-tree codes come first, then device-manager codes. The trailing comma that each entry
     leaves is absorbed by KT_ERROR_CODE_DUMMY_LAST_. That enumerator's -2200 lies one below
     DMR_LAST_VALID_ERROR_CODE (-2199), so the enum spans -2200 to 0 and covers every reserved
     value; all of these fit in an int. Adding a code means adding one X line to the fitting table,
     and the enum picks it up without other edits. */
  KT_PH_ERROR_CODES(KT_ERROR_CODE_ENUMERATOR)
  KT_DMR_ERROR_CODES(KT_ERROR_CODE_ENUMERATOR)
  KT_ERROR_CODE_DUMMY_LAST_ = -2200
};

#undef KT_ERROR_CODE_ENUMERATOR

#endif /* KT_ERROR_CODES_H */
