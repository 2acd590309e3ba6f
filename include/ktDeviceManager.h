/* ktDeviceManager: one C interface to image-acquisition devices.
 *
 * This is the header an application includes. It declares every exported
 * function, the error codes, the handle types and the records that cross the
 * library boundary. It is plain C99 and may be included from C++.
 *
 * Conventions of every function:
 *  - The result is a signed 32-bit error code: 0 (DMR_NO_ERROR) on success, a
 *    negative code of kt_error_codes.h on failure. Only DMR_ErrorCodeToString
 *    and DMR_GetVersion return a text.
 *  - A failing DMR_* function leaves a message behind that DMR_GetLastError
 *    reads back together with the code it returned. Successful calls leave the
 *    last error as it was.
 *  - A NULL pointer where a function needs one is answered at once with
 *    DMR_INVALID_PARAMETER (-2108) by DMR_* functions and with
 *    PH_INVALID_INPUT_PARAMETER (-2029) by OBJ_* functions, and the message
 *    names the parameter as declared here, e.g. "Invalid value for
 *    'pDevCnt'(NULL)".
 *  - Device-manager functions that need the device list answer
 *    DMR_NOT_INITIALIZED (-2104) before DMR_Init.
 *  - Every function may be called from any thread.
 *
 * Records and texts made by the library are released only by the matching
 * release function of this header.
 */
#ifndef KT_DEVICE_MANAGER_H
#define KT_DEVICE_MANAGER_H

#include <stddef.h>
#include <stdint.h>

#include "kt_error_codes.h"
#include "kt_types.h"

#if defined(_WIN32)
#if defined(KT_BUILDING_DEVICE_MANAGER)
#define KT_DMR_API __declspec(dllexport)
#else
#define KT_DMR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KT_DMR_API __attribute__((visibility("default")))
#else
#define KT_DMR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Handles                                                                  */
/* ------------------------------------------------------------------------ */

/* The "Devices" list that DMR_Init hands out. */
typedef HOBJ HDMR;
/* A detected device: its entry in the "Devices" list. */
typedef HOBJ HDEV;
/* An opened device: the handle of its driver interface. */
typedef HOBJ HDRV;
/* A list of a device's component tree. */
typedef HOBJ HLIST;
/* An open video stream. */
typedef struct KtVideoStream* HVIDEOSTREAM;
/* A change callback (see OBJ_CreateCallback). */
typedef void* CallbackHandle;

/* ------------------------------------------------------------------------ */
/* Enumerations                                                             */
/* ------------------------------------------------------------------------ */

/* Every enumeration travels as a 32-bit int, and a caller may pass a value
 * that has no name (the functions answer such values with an error code).
 * C enumerations hold any such value; C++ ones only when their underlying
 * type is fixed, so on the C++ side it is fixed to int. */
#ifdef __cplusplus
#define KT_ENUM_INT : int
#else
#define KT_ENUM_INT
#endif

/* Bits of the searchMode argument of DMR_GetDevice and
 * DMR_GetDeviceWithStringID. Bits 0-7 select the property the pattern is
 * compared with; bit 15 selects the device by its device ID among the
 * matches instead of by its position. */
typedef enum TDMR_DeviceSearchMode KT_ENUM_INT {
  dmdsmSerial = 1,
  dmdsmFamily = 2,
  dmdsmProduct = 3,
  dmdsmUseDevID = 0x8000
} TDMR_DeviceSearchMode;

/* What DMR_GetDeviceInfoEx delivers. */
typedef enum TDMR_DeviceInfoType KT_ENUM_INT {
  dmditDeviceInfoStructure = 0, /* a TDMR_DeviceInfo record */
  dmditDeviceIsInUse = 1,       /* a 32-bit value: 1 when the device is in use */
  dmditDeviceDriverHandle = 2   /* the 32-bit handle of the device's entry in "Drivers" */
} TDMR_DeviceInfoType;

/* List types of DMR_FindList and DMR_DeleteList. */
typedef enum TDMR_ListType KT_ENUM_INT {
  ltSetting = 0,
  ltRequest = 1,
  ltRequestCtrl = 2,
  ltInfo = 3,
  ltStatistics = 4,
  ltSystem = 5,
  ltIOSubSystem = 6,
  ltRTCtrProgram = 7,
  ltCameraDescriptions = 8,
  ltDeviceSpecificData = 9,
  ltImageMemoryManager = 12,
  ltDriverLibrary = 13
} TDMR_ListType;

/* Pixel formats of an ImageBuffer. */
typedef enum TImageBufferPixelFormat KT_ENUM_INT {
  ibpfAuto = -1,
  ibpfRaw = 0,
  ibpfMono8 = 1,
  ibpfMono16 = 2,
  ibpfRGBx888Packed = 3,
  ibpfYUV422Packed = 4,
  ibpfRGBx888Planar = 5,
  ibpfMono10 = 6,
  ibpfMono12 = 7,
  ibpfMono14 = 8,
  ibpfRGB888Packed = 9,
  ibpfYUV444Planar = 10,
  ibpfMono32 = 11,
  ibpfYUV422Planar = 12,
  ibpfRGB101010Packed = 13,
  ibpfRGB121212Packed = 14,
  ibpfRGB141414Packed = 15,
  ibpfRGB161616Packed = 16,
  ibpfYUV422_UYVYPacked = 17,
  ibpfMono12Packed_V2 = 18,
  ibpfYUV422_10Packed = 20,
  ibpfYUV422_UYVY_10Packed = 21,
  ibpfBGR888Packed = 22,
  ibpfBGR101010Packed_V2 = 23,
  ibpfYUV444_UYVPacked = 24,
  ibpfYUV444_UYV_10Packed = 25,
  ibpfYUV444Packed = 26,
  ibpfYUV444_10Packed = 27,
  ibpfMono12Packed_V1 = 28,
  ibpfYUV411_UYYVYY_Packed = 29,
  ibpfRGB888Planar = 30
} TImageBufferPixelFormat;

/* Request parameters readable as text with DMR_GetImageRequestParamS. */
typedef enum TImageRequestParam KT_ENUM_INT {
  rqpPixelFormat = 0,
  rqpResult = 1,
  rqpState = 2,
  rqpCameraOutputUsed = 3
} TImageRequestParam;

/* Scope of a stored setting. */
typedef enum TScope KT_ENUM_INT {
  sGlobal = 0,
  sUser = 1
} TScope;

/* Storage flags of stored settings: where a setting lives. */
typedef enum TStorageFlag KT_ENUM_INT {
  sfFile = 0x1,      /* an XML file */
  sfNative = 0x2,    /* the system's own store */
  sfRAM = 0x1000,    /* process memory */
  sfDefault = 0x4000 /* the default store */
} TStorageFlag;

/* Video codecs of DMR_OpenVideoStream. */
typedef enum TVideoCodec KT_ENUM_INT {
  vcMPEG2 = 2,  /* file extension ".m2v" */
  vcH264 = 27,  /* file extension ".mp4" */
  vcH265 = 173  /* file extension ".mp4" */
} TVideoCodec;

/* Image file formats of DMR_SaveImageBuffer and DMR_ImageRequestSave. */
typedef enum TImageFileFormat KT_ENUM_INT {
  iffAuto = -1, /* taken from the file name */
  iffBMP = 1,
  iffJPEG = 2,
  iffPNG = 13,
  iffTIFF = 18
} TImageFileFormat;

/* Callback types of OBJ_CreateCallback. */
typedef enum TCallbackType KT_ENUM_INT {
  ctChanged = 0 /* the component changed */
} TCallbackType;

/* The texts OBJ_GetSWithInplaceConstruction can hand out. */
typedef enum TOBJ_StringQuery KT_ENUM_INT {
  sqObjName = 0,
  sqObjDocString = 1,
  sqListContentDescriptor = 2,
  sqPropVal = 3,
  sqPropFormatString = 4,
  sqMethParamString = 5,
  sqObjDisplayName = 6
} TOBJ_StringQuery;

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/* Device information (DMR_GetDeviceInfo, DMR_GetDeviceInfoEx type 0), 124
 * bytes. Texts are zero-terminated and truncated to fit. */
typedef struct TDMR_DeviceInfo {
  char serial[38];
  char family[38];
  char product[38];
  char reserved[2];
  int32_t firmwareVersion;
  int32_t deviceID;
} TDMR_DeviceInfo;

/* What the driver recorded about a filled request, 72 bytes; the first 32
 * bytes are the short form that DMR_GetImageRequestInfo fills. Values the
 * driver does not publish stay at -1 (0.0 for missingData_pc). */
typedef struct RequestInfo {
  int32_t frameID;
  int32_t frameNr;
  int32_t exposeStart_us;
  int32_t exposeTime_us;
  int32_t transferDelay_us;
  double gain_dB;
  int32_t timeStamp_us;
  double imageAverage;
  int32_t videoChannel;
  int32_t cameraOutputUsed;
  int32_t lineCounter;
  double missingData_pc;
} RequestInfo;

/* Result and state of a request, 8 bytes. */
typedef struct RequestResult {
  int32_t result;
  int32_t requestState;
} RequestResult;

/* One colour channel of an image buffer, 8204 bytes. */
typedef struct ChannelData {
  int32_t iChannelOffset; /* byte offset of the channel's first pixel from vpData */
  int32_t iLinePitch;     /* bytes from one line of the channel to the next */
  int32_t iPixelPitch;    /* bytes from one pixel of the channel to the next */
  char szChannelDesc[8192];
} ChannelData;

/* Image-buffer descriptor, 48 bytes. Descriptors are made by this library
 * and released only by DMR_ReleaseImageRequestBufferDesc or, for buffers
 * from DMR_AllocImageBuffer and DMR_CopyImageBuffer, DMR_ReleaseImageBuffer. */
typedef struct ImageBuffer {
  int32_t iBytesPerPixel;
  int32_t iHeight;
  int32_t iWidth;
  int32_t iPixelFormat; /* a TImageBufferPixelFormat */
  int32_t iDataSize;    /* bytes of pixel data */
  void* vpData;
  int32_t iChannelCount;
  ChannelData* pChannelData; /* iChannelCount records, or NULL for none */
} ImageBuffer;

/* The function a change callback calls: the callback type (a TCallbackType),
 * the component that changed and the pointer given to OBJ_CreateCallback. */
typedef void (*CBfn)(int32_t type, HOBJ hObj, void* pUserParam);

/* Makes the caller's own copy of a text for OBJ_GetSWithInplaceConstruction:
 * size bytes including the terminating zero; returns where the copy is. */
typedef char* (*TStringAllocator)(const char* pText, size_t size);

/* ------------------------------------------------------------------------ */
/* Error codes, last error, version                                         */
/* ------------------------------------------------------------------------ */

/* The name of a code: "DMR_NO_ERROR" for 0, the DMR_* / DEV_* name for a
 * named device-manager code, otherwise the component-tree library's text.
 * The text is static; do not free it. Needs no DMR_Init. */
KT_DMR_API const char* DMR_ErrorCodeToString(int errorCode);

/* The last error: its code goes to *pErrorCode and its message to pBuf.
 * Call it twice: first with pBuf NULL to learn the size needed (including the
 * terminating zero) in *pBufSize, then with a buffer of that size. */
KT_DMR_API int DMR_GetLastError(int* pErrorCode, char* pBuf, size_t* pBufSize);

/* Version texts. query 0: the version of this library ("2.50.1.3768").
 * query 1: the file version of the component-tree library as read by the
 * first DMR_Init ("LIBRARY-NOT-FOUND" when it could not be read; empty
 * before DMR_Init). Other queries: "UNKNOWN QUERY(<query>)", valid until the
 * calling thread's next unknown query. */
KT_DMR_API const char* DMR_GetVersion(int query);

/* ------------------------------------------------------------------------ */
/* Initialisation and devices                                               */
/* ------------------------------------------------------------------------ */

/* Loads the drivers and detects the devices; reference counted. *pHDmr
 * receives the "Devices" list. DMR_INIT_FAILED when initialisation failed. */
KT_DMR_API int DMR_Init(HDMR* pHDmr);
/* Ends one DMR_Init; the last one closes every open device and unloads the
 * drivers. DMR_NOT_INITIALIZED without a matching DMR_Init. */
KT_DMR_API int DMR_Close(void);

/* Finds a device. searchMode: TDMR_DeviceSearchMode. pSearchString is
 * compared with the selected property; the wildcard character, passed as
 * one further argument, stands for one character, or at the end of the
 * pattern for any rest. devNr is the index among the matches, or with
 * dmdsmUseDevID the device ID to look for. DMR_DEV_NOT_FOUND when nothing
 * matches, DEV_INPUT_PARAM_INVALID for an invalid search mode. */
KT_DMR_API int DMR_GetDevice(HDEV* pHDev, int searchMode, const char* pSearchString,
                             unsigned int devNr, ...);
/* As DMR_GetDevice, with a text device ID compared with the device's ID
 * (meaningful with dmdsmUseDevID); the wildcard follows as one further
 * argument. */
KT_DMR_API int DMR_GetDeviceWithStringID(HDEV* pHDev, int searchMode, const char* pSearchString,
                                         const char* pDevID, ...);
/* The number of detected devices. */
KT_DMR_API int DMR_GetDeviceCount(unsigned int* pDevCnt);
/* Asks every driver to detect its devices again; both arguments must be 0
 * (DEV_INPUT_PARAM_INVALID otherwise). */
KT_DMR_API int DMR_UpdateDeviceList(int reserved, int reserved2);
/* Fills the information record of the devNr-th device: infoSize bytes of
 * pInfo are cleared, then at most sizeof(TDMR_DeviceInfo) bytes copied.
 * DMR_DEV_NOT_FOUND when there is no such device. */
KT_DMR_API int DMR_GetDeviceInfo(unsigned int devNr, TDMR_DeviceInfo* pInfo, size_t infoSize);
/* Information of one kind about a device (TDMR_DeviceInfoType). *pInfoSize
 * holds the size of pInfo and receives the size of the information; pInfo
 * NULL asks for the size only. DMR_INPUT_BUFFER_TOO_SMALL when pInfo is too
 * small, PH_INVALID_INPUT_PARAMETER for an unknown type. */
KT_DMR_API int DMR_GetDeviceInfoEx(HDEV hDev, TDMR_DeviceInfoType infoType, void* pInfo,
                                   size_t* pInfoSize);

/* Opens a device; *pHDrv receives the driver handle. DMR_DRV_ALREADY_IN_USE
 * when another process (or this one) has the device open,
 * DMR_DRV_CANNOT_OPEN when the driver fails to open it. */
KT_DMR_API int DMR_OpenDevice(HDEV hDev, HDRV* pHDrv);
/* Closes an opened device; note the order of the handles. */
KT_DMR_API int DMR_CloseDevice(HDRV hDrv, HDEV hDev);
/* The current driver handle of a device; INVALID_ID when it is not open. */
KT_DMR_API int DMR_GetDriverHandle(HDEV hDev, HDRV* pHDrv);

/* Device maintenance; these work on devices that are not open.
 * DMR_FEATURE_NOT_AVAILABLE when the device does not offer the function;
 * otherwise the device's own result. */
KT_DMR_API int DMR_SetDeviceID(HDEV hDev, int newID);
KT_DMR_API int DMR_UpdateFirmware(HDEV hDev);
/* *pEntryIndex (may be NULL) receives the index of the new entry. */
KT_DMR_API int DMR_CreateUserDataEntry(HDEV hDev, int* pEntryIndex);
KT_DMR_API int DMR_DeleteUserDataEntry(HDEV hDev, int entryIndex);
KT_DMR_API int DMR_WriteUserDataToHardware(HDEV hDev);

/* ------------------------------------------------------------------------ */
/* Lists of an opened device                                                */
/* ------------------------------------------------------------------------ */

/* Finds a list of the device's tree (TDMR_ListType), or with pName the entry
 * of that name in it; index selects the program of ltRTCtrProgram.
 * ltDriverLibrary searches pName among the driver libraries and ignores hDrv.
 * *pHList receives the handle. */
KT_DMR_API int DMR_FindList(HDRV hDrv, const char* pName, TDMR_ListType type, unsigned int index,
                            HLIST* pHList);
/* Deletes the setting (ltSetting) or request control (ltRequestCtrl) named
 * pName; "Base" cannot be deleted. */
KT_DMR_API int DMR_DeleteList(HDRV hDrv, const char* pName, TDMR_ListType type);

/* ------------------------------------------------------------------------ */
/* Image requests                                                           */
/* ------------------------------------------------------------------------ */

/* Results of these functions are the driver's; negative values are error
 * codes. DMR_DEV_NOT_FOUND for a hDrv that is not open,
 * DMR_FEATURE_NOT_AVAILABLE when the driver lacks the function. */
KT_DMR_API int DMR_AcquisitionStart(HDRV hDrv);
KT_DMR_API int DMR_AcquisitionStop(HDRV hDrv);
/* Queues one request; *pUsedRequestNr (may be NULL) receives its number. */
KT_DMR_API int DMR_ImageRequestSingle(HDRV hDrv, int requestCtrlNr, int* pUsedRequestNr);
/* Waits up to waitTimeout ms for a filled request of resultQueue;
 * *pReadyRequestNr receives its number. */
KT_DMR_API int DMR_ImageRequestWaitFor(HDRV hDrv, int waitTimeout, int resultQueue,
                                       int* pReadyRequestNr);
/* Hands a request back to the driver. */
KT_DMR_API int DMR_ImageRequestUnlock(HDRV hDrv, int requestNumber);
KT_DMR_API int DMR_ImageRequestReset(HDRV hDrv, int requestCtrlNr, int resetMode);
/* *pQueueCount receives the number of results waiting in resultQueue. */
KT_DMR_API int DMR_ImageRequestResultQueueElementCount(HDRV hDrv, int resultQueue,
                                                       int* pQueueCount);
/* reserved must be 0 and pReserved NULL (DEV_INPUT_PARAM_INVALID). */
KT_DMR_API int DMR_ImageRequestConfigure(HDRV hDrv, int requestNumber, int reserved,
                                         void* pReserved);

/* Request data. DEV_INVALID_REQUEST_NUMBER for a request that does not
 * exist. */
KT_DMR_API int DMR_GetImageRequestResult(HDRV hDrv, int requestNumber, RequestResult* pResult);
/* Copies at most resultSize bytes; reserved and reserved2 must be 0. */
KT_DMR_API int DMR_GetImageRequestResultEx(HDRV hDrv, int requestNumber, RequestResult* pResult,
                                           size_t resultSize, int reserved, int reserved2);
/* Fills the first 32 bytes of *pInfo. */
KT_DMR_API int DMR_GetImageRequestInfo(HDRV hDrv, int requestNumber, RequestInfo* pInfo);
/* Copies at most infoSize bytes; reserved and reserved2 must be 0. */
KT_DMR_API int DMR_GetImageRequestInfoEx(HDRV hDrv, int requestNumber, RequestInfo* pInfo,
                                         size_t infoSize, int reserved, int reserved2);
/* One request parameter as text into pBuf of bufSize bytes.
 * DMR_INPUT_BUFFER_TOO_SMALL when it does not fit. */
KT_DMR_API int DMR_GetImageRequestParamS(HDRV hDrv, int requestNumber, TImageRequestParam param,
                                         char* pBuf, size_t bufSize);

/* ------------------------------------------------------------------------ */
/* Image buffers                                                            */
/* ------------------------------------------------------------------------ */

/* Describes the request's image in *ppBuffer: a descriptor is allocated when
 * *ppBuffer is NULL, otherwise the given one is reused. vpData points into
 * the driver's memory. Release with DMR_ReleaseImageRequestBufferDesc. */
KT_DMR_API int DMR_GetImageRequestBuffer(HDRV hDrv, int requestNumber, ImageBuffer** ppBuffer);
/* Single values of the request's image; NULL pointers are skipped. */
KT_DMR_API int DMR_GetImageRequestBufferData(HDRV hDrv, int requestNumber, int* pBytesPerPixel,
                                             int* pChannelCount, int* pHeight, int* pWidth,
                                             int* pDataSize, int* pPixelFormat, void** ppData);
/* One channel of the request's image; NULL pointers are skipped, the
 * description is truncated to channelDescSize bytes. */
KT_DMR_API int DMR_GetImageRequestBufferChannelData(HDRV hDrv, int requestNumber, int channelNr,
                                                    int* pChannelOffset, int* pLinePitch,
                                                    int* pPixelPitch, char* pChannelDesc,
                                                    int channelDescSize);
/* Copies a rectangle of the request's image into pBuf (bufSize bytes), rows
 * packed. DMR_INPUT_BUFFER_TOO_SMALL when pBuf is too small,
 * DMR_INVALID_PARAMETER for a rectangle outside the image. */
KT_DMR_API int DMR_GetImageRequestBufferImageData(HDRV hDrv, int requestNumber, int xOffset,
                                                  int yOffset, int copyWidth, int copyHeight,
                                                  void* pBuf, size_t bufSize);
/* Copies a rectangle from pImageData (rows packed) into the request's image. */
KT_DMR_API int DMR_SetImageRequestBufferImageData(HDRV hDrv, int requestNumber, int xOffset,
                                                  int yOffset, int copyWidth, int copyHeight,
                                                  const void* pImageData);
/* A zeroed descriptor with channelCount zeroed channel records. */
KT_DMR_API int DMR_AllocImageRequestBufferDesc(ImageBuffer** ppBuffer, int channelCount);
/* Copies a descriptor and its channel records (not the pixel data) into
 * *ppDst, allocating it when NULL; flags must be 0. */
KT_DMR_API int DMR_CopyImageRequestBufferDesc(const ImageBuffer* pSrc, ImageBuffer** ppDst,
                                              int flags);
/* Frees a descriptor (never its pixel data) and sets *ppBuffer to NULL. */
KT_DMR_API int DMR_ReleaseImageRequestBufferDesc(ImageBuffer** ppBuffer);

/* An image buffer of its own for the format and size, pixel data not
 * initialised. Release with DMR_ReleaseImageBuffer. */
KT_DMR_API int DMR_AllocImageBuffer(ImageBuffer** ppBuffer, TImageBufferPixelFormat pixelFormat,
                                    int width, int height);
/* A deep copy: descriptor, channel records and pixel data; flags must be 0. */
KT_DMR_API int DMR_CopyImageBuffer(const ImageBuffer* pSrc, ImageBuffer** ppDst, int flags);
/* Frees the pixel data and the descriptor of a buffer from
 * DMR_AllocImageBuffer or DMR_CopyImageBuffer and sets *ppBuffer to NULL. */
KT_DMR_API int DMR_ReleaseImageBuffer(ImageBuffer** ppBuffer);

/* ------------------------------------------------------------------------ */
/* Settings, I/O, device-side programs, camera descriptions                 */
/* ------------------------------------------------------------------------ */

/* Create a setting or request control named pName derived from pParentName;
 * *pNewHandle (may be NULL) receives the new list. */
KT_DMR_API int DMR_CreateSetting(HDRV hDrv, const char* pName, const char* pParentName,
                                 HLIST* pNewHandle);
KT_DMR_API int DMR_CreateRequestControl(HDRV hDrv, const char* pName, const char* pParentName,
                                        HLIST* pNewHandle);
/* Load or save a setting; storageFlags and scope go to the driver. */
KT_DMR_API int DMR_LoadSetting(HDRV hDrv, const char* pName, int storageFlags, TScope scope);
KT_DMR_API int DMR_SaveSetting(HDRV hDrv, const char* pName, int storageFlags, TScope scope);
KT_DMR_API int DMR_LoadSettingFromDefault(HDRV hDrv);
/* Only sUser is accepted as scope (DEV_INPUT_PARAM_INVALID otherwise). */
KT_DMR_API int DMR_SaveSettingToDefault(HDRV hDrv, TScope scope);
KT_DMR_API int DMR_SaveSystemToDefault(HDRV hDrv, TScope scope);
/* Stored settings, without a device: delete one (with its hierarchy entry),
 * or learn whether it exists (0 when it does). */
KT_DMR_API int DMR_DeleteSetting(const char* pName, int storageFlags, TScope scope);
KT_DMR_API int DMR_IsSettingAvailable(const char* pName, int storageFlags, TScope scope);
/* Refreshes the digital inputs; 0 also for a device without inputs. */
KT_DMR_API int DMR_UpdateDigitalInputs(HDRV hDrv);
/* Load or save a real-time-controller program (DEV_INVALID_RTC_NUMBER for a
 * handle that is not one of the device's programs). */
KT_DMR_API int DMR_LoadRTCtrProgram(HDRV hDrv, HOBJ hProgram);
KT_DMR_API int DMR_SaveRTCtrProgram(HDRV hDrv, HOBJ hProgram);
/* Camera descriptions (DMR_CAMERA_DESCRIPTION_INVALID for a handle that is
 * not one of the device's descriptions). */
KT_DMR_API int DMR_CopyCameraDescription(HDRV hDrv, HOBJ hCameraDescription, const char* pNewName);
KT_DMR_API int DMR_ExportCameraDescription(HDRV hDrv, HOBJ hCameraDescription);
KT_DMR_API int DMR_ImportCameraDescription(HDRV hDrv, HOBJ hCameraDescription);

/* ------------------------------------------------------------------------ */
/* Video streams, image files, image-library buffers                        */
/* ------------------------------------------------------------------------ */

/* Loads the video libraries; pReserved must be NULL and reserved 0. */
KT_DMR_API int DMR_InitVideoStreamAPI(void* pReserved, int reserved);
/* Opens a video file (the codec's extension is appended when missing);
 * quality_pc 0 to 100, bitrate in kbit/s (MPEG-2 only). */
KT_DMR_API int DMR_OpenVideoStream(const char* pFileName, int width, int height, TVideoCodec codec,
                                   unsigned int quality_pc, unsigned int bitrate,
                                   HVIDEOSTREAM* pHVideoStream);
/* Finishes the file and closes the stream. */
KT_DMR_API int DMR_CloseVideoStream(HVIDEOSTREAM hVideoStream);
KT_DMR_API int DMR_PauseVideoStream(HVIDEOSTREAM hVideoStream);
KT_DMR_API int DMR_ResumeVideoStream(HVIDEOSTREAM hVideoStream);
/* 0 while the stream is paused, DMR_NOT_INITIALIZED while it is not. */
KT_DMR_API int DMR_IsVideoStreamPaused(HVIDEOSTREAM hVideoStream);
/* Appends one image captured at timestamp_us. */
KT_DMR_API int DMR_SaveImageBufferToVideoStream(HVIDEOSTREAM hVideoStream,
                                                const ImageBuffer* pBuffer, int64_t timestamp_us);
/* Appends the image of a request. */
KT_DMR_API int DMR_ImageRequestSaveToVideoStream(HDRV hDrv, int requestNr,
                                                 HVIDEOSTREAM hVideoStream);

/* Writes an image buffer to an image file (FreeImage, loaded at run time).
 * format iffBMP, iffJPEG, iffPNG or iffTIFF chooses the file's type; iffAuto
 * and other values take it from the file name. BMP and JPEG files (chosen by
 * format, or by name with iffAuto) get 8 bits per channel; PNG and TIFF keep
 * 16 for deeper formats; YUV formats are converted to RGB. The first line of
 * the buffer is the top of the image. Returns 0, or:
 *   DMR_INVALID_PARAMETER     pBuffer, pFileName or pBuffer->vpData is NULL;
 *   DEV_INPUT_PARAM_INVALID   width or height below 1, a pixel format that
 *                             cannot be saved (ibpfAuto, ibpfRaw, ibpfMono32,
 *                             unknown values), or a buffer whose channel
 *                             records, line pitch or data size do not hold
 *                             its image;
 *   DMR_LIBRARY_NOT_FOUND     FreeImage cannot be loaded (tried again on the
 *                             next call);
 *   DMR_INTERNAL_ERROR        the file could not be written, or its type
 *                             cannot hold the image's depth. */
KT_DMR_API int DMR_SaveImageBuffer(const ImageBuffer* pBuffer, const char* pFileName,
                                   TImageFileFormat format);
/* Reads an image file into a new buffer (the file's type is detected;
 * format is not used). Release with DMR_ReleaseImageBuffer. 8-bit files give
 * ibpfMono8 (palette images their indices), 16-bit grey ibpfMono16, 24-bit
 * ibpfRGB888Packed, 32-bit ibpfRGBx888Packed, 48-bit ibpfRGB161616Packed.
 * Returns 0, or DMR_INVALID_PARAMETER (ppBuffer or pFileName NULL),
 * DEV_INPUT_PARAM_INVALID (*ppBuffer not NULL), DMR_FILE_ACCESS_ERROR (not
 * readable), DEV_UNSUPPORTED_PARAMETER (any other depth or kind),
 * DMR_LIBRARY_NOT_FOUND, or DMR_AllocImageBuffer's refusal of the size. */
KT_DMR_API int DMR_LoadImageBuffer(ImageBuffer** ppBuffer, const char* pFileName,
                                   TImageFileFormat format);
/* Writes the image of a request to an image file: DMR_GetImageRequestBuffer's
 * errors as it returns them, then DMR_SaveImageBuffer's. */
KT_DMR_API int DMR_ImageRequestSave(HDRV hDrv, int requestNr, const char* pFileName,
                                    TImageFileFormat format);

/* Builds a buffer of the image-processing library from an image buffer;
 * *phDstBuf names the buffer (-1: none yet). flags: 0x1 uses the source data
 * as the buffer's memory where the format allows it, 0x2 reuses the buffer
 * *phDstBuf names. */
KT_DMR_API int DMR_BuildTorvexImage(const ImageBuffer* pBuffer, int* phDstBuf, unsigned int flags,
                                    void* pReserved, size_t reservedSize);
/* The same for the image of a request. */
KT_DMR_API int DMR_GetTorvexRequestBufferEx(HDRV hDrv, int requestNr, int* phDstBuf,
                                            unsigned int flags);
KT_DMR_API int DMR_GetTorvexRequestBuffer(HDRV hDrv, int requestNr, int* phDstBuf);

/* ------------------------------------------------------------------------ */
/* Component objects                                                        */
/* ------------------------------------------------------------------------ */

/* OBJ_* functions return the component-tree library's status unchanged (0 on
 * success); a NULL output pointer gives PH_INVALID_INPUT_PARAMETER. */

/* mode 1: whether hObj names a component (PH_INVALID_LIST_ID otherwise);
 * mode 2: whether it names a usable component (PH_COMPONENT_ID_INVALID
 * otherwise). */
KT_DMR_API int OBJ_CheckHandle(HOBJ hObj, int mode);

/* Attributes of a component. */
KT_DMR_API int OBJ_GetType(HOBJ hObj, int* pType);
KT_DMR_API int OBJ_GetFlags(HOBJ hObj, int* pFlags);
KT_DMR_API int OBJ_GetVisibility(HOBJ hObj, int* pVisibility);
KT_DMR_API int OBJ_GetRepresentation(HOBJ hObj, int* pRepresentation);
KT_DMR_API int OBJ_GetChangedCounter(HOBJ hObj, unsigned int* pChangedCounter);
KT_DMR_API int OBJ_GetChangedCounterAttr(HOBJ hObj, unsigned int* pChangedCounter);
KT_DMR_API int OBJ_IsDefault(HOBJ hObj, int* pResult);
KT_DMR_API int OBJ_IsConstantDefined(HOBJ hObj, int constant, int* pResult);
KT_DMR_API int OBJ_GetDictSize(HOBJ hObj, unsigned int* pDictSize);
KT_DMR_API int OBJ_GetElementCount(HOBJ hObj, unsigned int* pElementCount);
/* *pValCount receives 0 when the call fails. */
KT_DMR_API int OBJ_GetValCount(HOBJ hObj, unsigned int* pValCount);
KT_DMR_API int OBJ_GetMaxValCount(HOBJ hObj, unsigned int* pValCount);
KT_DMR_API int OBJ_SetValCount(HOBJ hObj, unsigned int valCount);

/* Navigation. */
KT_DMR_API int OBJ_GetFirstSibling(HOBJ hObj, HOBJ* phFirstSibling);
KT_DMR_API int OBJ_GetNextSibling(HOBJ hObj, HOBJ* phNextSibling);
KT_DMR_API int OBJ_GetLastSibling(HOBJ hObj, HOBJ* phLastSibling);
KT_DMR_API int OBJ_GetParent(HOBJ hObj, HOBJ* phParent);
KT_DMR_API int OBJ_GetFirstChild(HOBJ hObj, HOBJ* phFirstChild);
/* Finds a component by name; the part before the last '/' is a path below
 * hList. *phObj is INVALID_ID when nothing is found. */
KT_DMR_API int OBJ_GetHandle(HOBJ hList, const char* pPathAndPropName, HOBJ* phObj);
/* Finds a component with the library's search mode and depth; searchMode
 * with both bits 0xC set treats pObjName as a path. */
KT_DMR_API int OBJ_GetHandleEx(HOBJ hList, const char* pObjName, HOBJ* phObj,
                               unsigned int searchMode, int maxSearchDepth);

/* Texts of a component, copied into pBuf of bufSize bytes.
 * PH_INPUT_BUFFER_TOO_SMALL when the text does not fit; pBuf then receives
 * the truncated text. */
KT_DMR_API int OBJ_GetName(HOBJ hObj, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_GetDocString(HOBJ hObj, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_GetContentDesc(HOBJ hObj, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_GetFormatString(HOBJ hObj, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_GetDisplayName(HOBJ hObj, char* pBuf, size_t bufSize);
/* Texts formatted by the component-tree library into pBuf. */
KT_DMR_API int OBJ_GetTypeS(HOBJ hObj, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_GetVisibilityS(HOBJ hObj, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_GetRepresentationS(HOBJ hObj, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_GetFlagsS(HOBJ hObj, const char* pText, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_VisibilityToString(int visibility, char* pBuf, size_t bufSize);
KT_DMR_API int OBJ_RepresentationToString(int representation, char* pBuf, size_t bufSize);

/* Single values at index. */
KT_DMR_API int OBJ_GetI(HOBJ hObj, int* pVal, unsigned int index);
KT_DMR_API int OBJ_GetI64(HOBJ hObj, int64_t* pVal, unsigned int index);
KT_DMR_API int OBJ_GetF(HOBJ hObj, double* pVal, unsigned int index);
KT_DMR_API int OBJ_GetP(HOBJ hObj, void** pVal, unsigned int index);
/* Copies the value into pVal of bufSize bytes, truncated without error. */
KT_DMR_API int OBJ_GetS(HOBJ hObj, char* pVal, size_t bufSize, unsigned int index);
KT_DMR_API int OBJ_SetI(HOBJ hObj, int val, unsigned int index);
KT_DMR_API int OBJ_SetI64(HOBJ hObj, int64_t val, unsigned int index);
KT_DMR_API int OBJ_SetF(HOBJ hObj, double val, unsigned int index);
KT_DMR_API int OBJ_SetP(HOBJ hObj, void* val, unsigned int index);
KT_DMR_API int OBJ_SetS(HOBJ hObj, const char* val, unsigned int index);

/* valCount values from index on; valCount must not be 0. */
KT_DMR_API int OBJ_GetIArray(HOBJ hObj, int* pVal, unsigned int valCount, unsigned int index);
KT_DMR_API int OBJ_GetI64Array(HOBJ hObj, int64_t* pVal, unsigned int valCount,
                               unsigned int index);
KT_DMR_API int OBJ_GetFArray(HOBJ hObj, double* pVal, unsigned int valCount, unsigned int index);
KT_DMR_API int OBJ_SetIArray(HOBJ hObj, const int* pVal, unsigned int valCount,
                             unsigned int index);
KT_DMR_API int OBJ_SetI64Array(HOBJ hObj, const int64_t* pVal, unsigned int valCount,
                               unsigned int index);
KT_DMR_API int OBJ_SetFArray(HOBJ hObj, const double* pVal, unsigned int valCount,
                             unsigned int index);

/* One entry of a translation table: its text into pTranslationString of
 * bufSize bytes and its value into *pValue; NULL outputs are skipped. */
KT_DMR_API int OBJ_GetIDictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize, int* pValue,
                                 unsigned int index);
KT_DMR_API int OBJ_GetI64DictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize,
                                   int64_t* pValue, unsigned int index);
KT_DMR_API int OBJ_GetFDictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize,
                                 double* pValue, unsigned int index);
/* The first count entries of a translation table; each text goes into
 * ppTranslationStrings[i] of bufSize bytes. */
KT_DMR_API int OBJ_GetIDictEntries(HOBJ hObj, char** ppTranslationStrings, size_t bufSize,
                                   int* pValues, unsigned int count);
KT_DMR_API int OBJ_GetI64DictEntries(HOBJ hObj, char** ppTranslationStrings, size_t bufSize,
                                     int64_t* pValues, unsigned int count);
KT_DMR_API int OBJ_GetFDictEntries(HOBJ hObj, char** ppTranslationStrings, size_t bufSize,
                                   double* pValues, unsigned int count);

/* Binary data. */
KT_DMR_API int OBJ_GetBinary(HOBJ hObj, void* pBuf, unsigned int bufSize, unsigned int index);
/* *pBufSize holds the size of pBuf and receives the size of the data. */
KT_DMR_API int OBJ_GetBinaryEx(HOBJ hObj, void* pBuf, unsigned int* pBufSize, unsigned int index);
KT_DMR_API int OBJ_SetBinary(HOBJ hObj, const void* pBuf, unsigned int bufSize,
                             unsigned int index);
KT_DMR_API int OBJ_GetBinaryBufferSize(HOBJ hObj, unsigned int* pBufSize, unsigned int index);
KT_DMR_API int OBJ_GetBinaryBufferMaxSize(HOBJ hObj, unsigned int* pBufSize);

/* Values formatted as text by the component-tree library. The Ex forms take
 * the buffer size by pointer and report the size needed through it. */
KT_DMR_API int OBJ_GetSFormatted(HOBJ hObj, char* pBuf, size_t bufSize, const char* pFormat,
                                 unsigned int index);
KT_DMR_API int OBJ_GetSFormattedEx(HOBJ hObj, char* pBuf, size_t* pBufSize, const char* pFormat,
                                   unsigned int index);
KT_DMR_API int OBJ_GetSArrayFormatted(HOBJ hObj, char* pBuf, size_t bufSize, const char* pFormat,
                                      const char* pDelimiter, unsigned int startIndex,
                                      unsigned int endIndex, unsigned int mode);
KT_DMR_API int OBJ_GetSArrayFormattedEx(HOBJ hObj, char* pBuf, size_t* pBufSize,
                                        const char* pFormat, const char* pDelimiter,
                                        unsigned int startIndex, unsigned int endIndex,
                                        unsigned int mode);

/* A text of the component (TOBJ_StringQuery) in memory handed to the caller:
 * *ppResult receives a copy made by allocator, or without an allocator one
 * that OBJ_FreeSMemory releases. ignoredArg is not used. */
KT_DMR_API int OBJ_GetSWithInplaceConstruction(HOBJ hObj, TOBJ_StringQuery mode, char** ppResult,
                                               TStringAllocator allocator, size_t ignoredArg,
                                               unsigned int index);
/* Releases a text from OBJ_GetSWithInplaceConstruction; NULL is allowed. */
KT_DMR_API int OBJ_FreeSMemory(char* p);
/* The parameter list of a method, truncated to bufSize bytes without error. */
KT_DMR_API int OBJ_GetSParamList(HOBJ hObj, char* pBuf, size_t bufSize);

KT_DMR_API int OBJ_RemoveVal(HOBJ hObj, unsigned int index);
KT_DMR_API int OBJ_RestoreDefault(HOBJ hObj);

/* Change callbacks: only ctChanged can be created. */
KT_DMR_API int OBJ_CreateCallback(TCallbackType type, CBfn pCallbackFn, void* pUserParam,
                                  CallbackHandle* phCallback);
KT_DMR_API int OBJ_DeleteCallback(CallbackHandle hCallback);
KT_DMR_API int OBJ_AttachCallback(HOBJ hObj, CallbackHandle hCallback);
KT_DMR_API int OBJ_DetachCallback(HOBJ hObj, CallbackHandle hCallback);

/* Stored settings; storageFlags must select exactly one storage
 * (PH_INVALID_INPUT_PARAMETER otherwise). */
KT_DMR_API int OBJ_IsSettingAvailable(const char* pName, int storageFlags, TScope scope);
KT_DMR_API int OBJ_DeleteSetting(const char* pName, int storageFlags, TScope scope);

/* Calls a method with its parameters as text separated by pDelimiters;
 * *pResult (may be NULL) receives the method's own result. */
KT_DMR_API int OBJ_Execute(HOBJ hMeth, const char* pParams, const char* pDelimiters, int* pResult);

/* The features that hObj selects, or that select hObj: up to bufferSize
 * handles into pFeatures, their number into *pFeatureCount. */
KT_DMR_API int OBJ_GetSelectedFeatures(HOBJ hObj, unsigned int bufferSize, HOBJ* pFeatures,
                                       unsigned int* pFeatureCount);
KT_DMR_API int OBJ_GetSelectingFeatures(HOBJ hObj, unsigned int bufferSize, HOBJ* pFeatures,
                                        unsigned int* pFeatureCount);

#ifdef __cplusplus
} /* extern "C" */

/* The records' layouts are part of the interface: applications and other
 * builds of this library must agree on every byte. */
static_assert(sizeof(int) == 4, "int must be 32 bits wide");
static_assert(sizeof(TDMR_DeviceSearchMode) == 4 && sizeof(TDMR_DeviceInfoType) == 4 &&
                  sizeof(TDMR_ListType) == 4 && sizeof(TImageBufferPixelFormat) == 4 &&
                  sizeof(TImageRequestParam) == 4 && sizeof(TScope) == 4 && sizeof(TStorageFlag) == 4 &&
                  sizeof(TVideoCodec) == 4 && sizeof(TImageFileFormat) == 4 &&
                  sizeof(TCallbackType) == 4 && sizeof(TOBJ_StringQuery) == 4,
              "enumerations travel as 32-bit ints");
static_assert(sizeof(TDMR_DeviceInfo) == 124, "TDMR_DeviceInfo layout");
static_assert(offsetof(TDMR_DeviceInfo, serial) == 0, "TDMR_DeviceInfo layout");
static_assert(offsetof(TDMR_DeviceInfo, family) == 38, "TDMR_DeviceInfo layout");
static_assert(offsetof(TDMR_DeviceInfo, product) == 76, "TDMR_DeviceInfo layout");
static_assert(offsetof(TDMR_DeviceInfo, reserved) == 114, "TDMR_DeviceInfo layout");
static_assert(offsetof(TDMR_DeviceInfo, firmwareVersion) == 116, "TDMR_DeviceInfo layout");
static_assert(offsetof(TDMR_DeviceInfo, deviceID) == 120, "TDMR_DeviceInfo layout");

static_assert(sizeof(RequestInfo) == 72, "RequestInfo layout");
static_assert(offsetof(RequestInfo, frameID) == 0, "RequestInfo layout");
static_assert(offsetof(RequestInfo, frameNr) == 4, "RequestInfo layout");
static_assert(offsetof(RequestInfo, exposeStart_us) == 8, "RequestInfo layout");
static_assert(offsetof(RequestInfo, exposeTime_us) == 12, "RequestInfo layout");
static_assert(offsetof(RequestInfo, transferDelay_us) == 16, "RequestInfo layout");
static_assert(offsetof(RequestInfo, gain_dB) == 24, "RequestInfo layout");
static_assert(offsetof(RequestInfo, timeStamp_us) == 32, "RequestInfo layout");
static_assert(offsetof(RequestInfo, imageAverage) == 40, "RequestInfo layout");
static_assert(offsetof(RequestInfo, videoChannel) == 48, "RequestInfo layout");
static_assert(offsetof(RequestInfo, cameraOutputUsed) == 52, "RequestInfo layout");
static_assert(offsetof(RequestInfo, lineCounter) == 56, "RequestInfo layout");
static_assert(offsetof(RequestInfo, missingData_pc) == 64, "RequestInfo layout");

static_assert(sizeof(RequestResult) == 8, "RequestResult layout");
static_assert(offsetof(RequestResult, result) == 0, "RequestResult layout");
static_assert(offsetof(RequestResult, requestState) == 4, "RequestResult layout");

static_assert(sizeof(ChannelData) == 8204, "ChannelData layout");
static_assert(offsetof(ChannelData, iChannelOffset) == 0, "ChannelData layout");
static_assert(offsetof(ChannelData, iLinePitch) == 4, "ChannelData layout");
static_assert(offsetof(ChannelData, iPixelPitch) == 8, "ChannelData layout");
static_assert(offsetof(ChannelData, szChannelDesc) == 12, "ChannelData layout");

/* The descriptor holds two pointers; its layout is fixed for 64-bit builds. */
static_assert(sizeof(void*) == 8, "ImageBuffer's layout is defined for 64-bit builds");
static_assert(sizeof(ImageBuffer) == 48, "ImageBuffer layout");
static_assert(offsetof(ImageBuffer, iBytesPerPixel) == 0, "ImageBuffer layout");
static_assert(offsetof(ImageBuffer, iHeight) == 4, "ImageBuffer layout");
static_assert(offsetof(ImageBuffer, iWidth) == 8, "ImageBuffer layout");
static_assert(offsetof(ImageBuffer, iPixelFormat) == 12, "ImageBuffer layout");
static_assert(offsetof(ImageBuffer, iDataSize) == 16, "ImageBuffer layout");
static_assert(offsetof(ImageBuffer, vpData) == 24, "ImageBuffer layout");
static_assert(offsetof(ImageBuffer, iChannelCount) == 32, "ImageBuffer layout");
static_assert(offsetof(ImageBuffer, pChannelData) == 40, "ImageBuffer layout");
#endif /* __cplusplus */

#endif /* KT_DEVICE_MANAGER_H */
