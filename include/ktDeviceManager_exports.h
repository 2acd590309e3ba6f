/* The export table of libktDeviceManager: every exported function with its
 * fixed ordinal, and the ordinals that stay empty.
 *
 * This table is the one place where the library's boundary is listed. The
 * build derives from it the linker's export list (so the library exports
 * exactly these names) and the Windows module-definition file; the tests
 * check the built library against it. Names and ordinals never change:
 * applications bound by ordinal rely on them.
 *
 * KT_DEVICE_MANAGER_EXPORTS(EXPORT, EMPTY) lists the ordinals 1 to 177 in
 * ascending order, one entry each: EXPORT(name, ordinal) for an exported
 * function, EMPTY(ordinal) for an ordinal that no function may take. Keep
 * one entry a line in exactly these two forms; cmake/KtExports.cmake reads
 * them.
 */
#ifndef KT_DEVICE_MANAGER_EXPORTS_H
#define KT_DEVICE_MANAGER_EXPORTS_H

/* Expands to one call of a caller-supplied macro per ordinal, so each consumer decides what an
   entry becomes. The calls sit side by side with no separator, so each macro must emit any comma,
   semicolon or newline it needs. Ordinals 1 to 99 carry DMR_ functions and 100 to 177 OBJ_
   functions; 26 ordinals are empty and 151 are exported. For example, with EXPORT(n, o) defined as
   +1 and EMPTY(o) as +0, the expansion sums to 151. The last entry ends without a backslash, so
   any entry appended after it needs one added to the line before. */
#define KT_DEVICE_MANAGER_EXPORTS(EXPORT, EMPTY) \
  EXPORT(DMR_Init, 1)                                  \
  EXPORT(DMR_Close, 2)                                 \
  EXPORT(DMR_OpenDevice, 3)                            \
  EXPORT(DMR_CloseDevice, 4)                           \
  EXPORT(DMR_GetDeviceInfo, 5)                         \
  EXPORT(DMR_GetDevice, 6)                             \
  EXPORT(DMR_GetDeviceCount, 7)                        \
  EXPORT(DMR_GetDriverHandle, 8)                       \
  EXPORT(DMR_UpdateDeviceList, 9)                      \
  EXPORT(DMR_GetDeviceInfoEx, 10)                      \
  EMPTY(11)                                            \
  EXPORT(DMR_GetVersion, 12)                           \
  EXPORT(DMR_GetLastError, 13)                         \
  EXPORT(DMR_GetDeviceWithStringID, 14)                \
  EMPTY(15)                                            \
  EMPTY(16)                                            \
  EMPTY(17)                                            \
  EMPTY(18)                                            \
  EMPTY(19)                                            \
  EMPTY(20)                                            \
  EMPTY(21)                                            \
  EMPTY(22)                                            \
  EMPTY(23)                                            \
  EMPTY(24)                                            \
  EMPTY(25)                                            \
  EMPTY(26)                                            \
  EMPTY(27)                                            \
  EMPTY(28)                                            \
  EMPTY(29)                                            \
  EMPTY(30)                                            \
  EMPTY(31)                                            \
  EMPTY(32)                                            \
  EMPTY(33)                                            \
  EXPORT(DMR_IsVideoStreamPaused, 34)                  \
  EXPORT(DMR_PauseVideoStream, 35)                     \
  EXPORT(DMR_ResumeVideoStream, 36)                    \
  EXPORT(DMR_InitVideoStreamAPI, 37)                   \
  EXPORT(DMR_ImageRequestSaveToVideoStream, 38)        \
  EXPORT(DMR_SaveImageBufferToVideoStream, 39)         \
  EXPORT(DMR_OpenVideoStream, 40)                      \
  EXPORT(DMR_CloseVideoStream, 41)                     \
  EXPORT(DMR_LoadImageBuffer, 42)                      \
  EXPORT(DMR_SaveImageBuffer, 43)                      \
  EXPORT(DMR_ImageRequestSave, 44)                     \
  EXPORT(DMR_IsSettingAvailable, 45)                   \
  EXPORT(DMR_DeleteSetting, 46)                        \
  EXPORT(DMR_ImageRequestResultQueueElementCount, 47)  \
  EXPORT(DMR_AcquisitionStart, 48)                     \
  EXPORT(DMR_AcquisitionStop, 49)                      \
  EXPORT(DMR_CreateSetting, 50)                        \
  EXPORT(DMR_CreateRequestControl, 51)                 \
  EXPORT(DMR_DeleteList, 52)                           \
  EXPORT(DMR_FindList, 53)                             \
  EXPORT(DMR_ImageRequestReset, 54)                    \
  EXPORT(DMR_ImageRequestSingle, 55)                   \
  EXPORT(DMR_ImageRequestUnlock, 56)                   \
  EXPORT(DMR_ImageRequestWaitFor, 57)                  \
  EXPORT(DMR_LoadSetting, 58)                          \
  EXPORT(DMR_LoadSettingFromDefault, 59)               \
  EXPORT(DMR_SaveSetting, 60)                          \
  EXPORT(DMR_SaveSettingToDefault, 61)                 \
  EXPORT(DMR_SaveSystemToDefault, 62)                  \
  EXPORT(DMR_UpdateDigitalInputs, 63)                  \
  EXPORT(DMR_SetDeviceID, 64)                          \
  EXPORT(DMR_UpdateFirmware, 65)                       \
  EXPORT(DMR_GetImageRequestBuffer, 66)                \
  EXPORT(DMR_GetImageRequestInfo, 67)                  \
  EXPORT(DMR_GetImageRequestResult, 68)                \
  EXPORT(DMR_GetImageRequestParamS, 69)                \
  EXPORT(DMR_AllocImageRequestBufferDesc, 70)          \
  EXPORT(DMR_CopyImageRequestBufferDesc, 71)           \
  EXPORT(DMR_ReleaseImageRequestBufferDesc, 72)        \
  EXPORT(DMR_GetTorvexRequestBuffer, 73)               \
  EXPORT(DMR_GetImageRequestBufferData, 74)            \
  EXPORT(DMR_GetImageRequestBufferChannelData, 75)     \
  EXPORT(DMR_GetImageRequestBufferImageData, 76)       \
  EXPORT(DMR_SetImageRequestBufferImageData, 77)       \
  EXPORT(DMR_LoadRTCtrProgram, 78)                     \
  EXPORT(DMR_SaveRTCtrProgram, 79)                     \
  EXPORT(DMR_GetTorvexRequestBufferEx, 80)             \
  EMPTY(81)                                            \
  EMPTY(82)                                            \
  EMPTY(83)                                            \
  EXPORT(DMR_AllocImageBuffer, 84)                     \
  EXPORT(DMR_ReleaseImageBuffer, 85)                   \
  EXPORT(DMR_CopyImageBuffer, 86)                      \
  EXPORT(DMR_CreateUserDataEntry, 87)                  \
  EXPORT(DMR_DeleteUserDataEntry, 88)                  \
  EXPORT(DMR_WriteUserDataToHardware, 89)              \
  EXPORT(DMR_ExportCameraDescription, 90)              \
  EXPORT(DMR_ImportCameraDescription, 91)              \
  EXPORT(DMR_CopyCameraDescription, 92)                \
  EXPORT(DMR_GetImageRequestInfoEx, 93)                \
  EXPORT(DMR_GetImageRequestResultEx, 94)              \
  EXPORT(DMR_ErrorCodeToString, 95)                    \
  EMPTY(96)                                            \
  EMPTY(97)                                            \
  EXPORT(DMR_BuildTorvexImage, 98)                     \
  EXPORT(DMR_ImageRequestConfigure, 99)                \
  EXPORT(OBJ_CheckHandle, 100)                         \
  EXPORT(OBJ_GetChangedCounter, 101)                   \
  EXPORT(OBJ_GetContentDesc, 102)                      \
  EXPORT(OBJ_GetDocString, 103)                        \
  EXPORT(OBJ_GetFlags, 104)                            \
  EXPORT(OBJ_GetName, 105)                             \
  EXPORT(OBJ_GetType, 106)                             \
  EXPORT(OBJ_IsDefault, 107)                           \
  EXPORT(OBJ_RestoreDefault, 108)                      \
  EXPORT(OBJ_GetValCount, 109)                         \
  EXPORT(OBJ_SetValCount, 110)                         \
  EXPORT(OBJ_GetHandle, 111)                           \
  EXPORT(OBJ_GetFirstSibling, 112)                     \
  EXPORT(OBJ_GetNextSibling, 113)                      \
  EXPORT(OBJ_GetFirstChild, 114)                       \
  EXPORT(OBJ_GetParent, 115)                           \
  EXPORT(OBJ_SetF, 116)                                \
  EXPORT(OBJ_GetF, 117)                                \
  EXPORT(OBJ_GetFDictEntries, 118)                     \
  EXPORT(OBJ_SetI, 119)                                \
  EXPORT(OBJ_GetI, 120)                                \
  EXPORT(OBJ_GetIDictEntries, 121)                     \
  EXPORT(OBJ_SetP, 122)                                \
  EXPORT(OBJ_GetP, 123)                                \
  EXPORT(OBJ_SetS, 124)                                \
  EXPORT(OBJ_GetS, 125)                                \
  EXPORT(OBJ_GetSFormatted, 126)                       \
  EXPORT(OBJ_GetSArrayFormatted, 127)                  \
  EXPORT(OBJ_IsConstantDefined, 128)                   \
  EXPORT(OBJ_RemoveVal, 129)                           \
  EXPORT(OBJ_GetDictSize, 130)                         \
  EXPORT(OBJ_GetFormatString, 131)                     \
  EXPORT(OBJ_GetElementCount, 132)                     \
  EXPORT(OBJ_Execute, 133)                             \
  EXPORT(OBJ_GetSParamList, 134)                       \
  EXPORT(OBJ_GetSWithInplaceConstruction, 135)         \
  EXPORT(OBJ_GetHandleEx, 136)                         \
  EXPORT(OBJ_GetFDictEntry, 137)                       \
  EXPORT(OBJ_GetIDictEntry, 138)                       \
  EXPORT(OBJ_GetChangedCounterAttr, 139)               \
  EXPORT(OBJ_GetBinary, 140)                           \
  EXPORT(OBJ_SetBinary, 141)                           \
  EXPORT(OBJ_GetBinaryBufferMaxSize, 142)              \
  EXPORT(OBJ_FreeSMemory, 143)                         \
  EXPORT(OBJ_GetFlagsS, 144)                           \
  EXPORT(OBJ_GetTypeS, 145)                            \
  EXPORT(OBJ_SetI64, 146)                              \
  EXPORT(OBJ_GetMaxValCount, 147)                      \
  EXPORT(OBJ_GetI64, 148)                              \
  EXPORT(OBJ_GetI64DictEntry, 149)                     \
  EXPORT(OBJ_GetI64DictEntries, 150)                   \
  EXPORT(OBJ_GetLastSibling, 151)                      \
  EXPORT(OBJ_GetSFormattedEx, 152)                     \
  EXPORT(OBJ_GetSArrayFormattedEx, 153)                \
  EXPORT(OBJ_IsSettingAvailable, 154)                  \
  EXPORT(OBJ_DeleteSetting, 155)                       \
  EXPORT(OBJ_GetVisibility, 156)                       \
  EXPORT(OBJ_GetVisibilityS, 157)                      \
  EXPORT(OBJ_VisibilityToString, 158)                  \
  EXPORT(OBJ_SetIArray, 159)                           \
  EXPORT(OBJ_GetIArray, 160)                           \
  EXPORT(OBJ_SetI64Array, 161)                         \
  EXPORT(OBJ_GetI64Array, 162)                         \
  EXPORT(OBJ_SetFArray, 163)                           \
  EXPORT(OBJ_GetFArray, 164)                           \
  EXPORT(OBJ_GetDisplayName, 165)                      \
  EXPORT(OBJ_GetSelectedFeatures, 166)                 \
  EXPORT(OBJ_GetSelectingFeatures, 167)                \
  EXPORT(OBJ_GetBinaryBufferSize, 168)                 \
  EXPORT(OBJ_CreateCallback, 169)                      \
  EXPORT(OBJ_DeleteCallback, 170)                      \
  EXPORT(OBJ_AttachCallback, 171)                      \
  EXPORT(OBJ_DetachCallback, 172)                      \
  EXPORT(OBJ_GetRepresentation, 173)                   \
  EXPORT(OBJ_GetRepresentationS, 174)                  \
  EXPORT(OBJ_RepresentationToString, 175)              \
  EMPTY(176)                                           \
  EXPORT(OBJ_GetBinaryEx, 177)

#endif /* KT_DEVICE_MANAGER_EXPORTS_H */
