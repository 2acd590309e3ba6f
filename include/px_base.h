/* px_base: a small library of band images.
 *
 * A buffer is an image of one or more bands (planes) of equal size whose
 * samples are all of one data type. The library names each buffer by a
 * positive integer handle; -1 names no buffer. ktDeviceManager hands captured
 * images to applications as such buffers (DMR_BuildTorvexImage,
 * DMR_GetTorvexRequestBuffer); this header is what an application needs to
 * read them.
 *
 * Conventions of every call:
 *  - The result is non-zero on success and 0 on failure. After a failure
 *    IPL_GetErrorCode() gives the reason (one of IPL_ERR_*), kept per thread
 *    until the next call of this library on the same thread.
 *  - Every handle is looked up; an unknown or freed handle fails with
 *    IPL_ERR_INVALID_HANDLE. Every pointer and range is checked; nothing is
 *    written through a pointer of a call that fails, except that an output
 *    handle is set to -1.
 *  - Calls may be made from any thread. Two threads writing the same samples
 *    of one buffer at the same time is the application's matter.
 *
 * Memory layout. Band b, line y, sample x of a buffer lies at
 *   base + (b * height * pitch + y * pitch + x) * sample size
 * where `pitch` is the line pitch in samples (at least the width). The
 * library chooses the pitch of the memory it allocates (lines may be padded);
 * a buffer over application memory (IPL_UserData) has the pitch given there.
 * Use IPL_GetPtrEx to learn the address and the pitch of a band:
 *
 *   int pitch = 0; void* p = NULL;
 *   if (IPL_GetPtrEx(h, IPL_ACCESS_READ, 0, 0, band, 0, 0, w, hgt, &pitch, &p)) {
 *     const uint8_t* line = (const uint8_t*)p + (size_t)y * pitch;  (8-bit)
 *     ...
 *     IPL_ReleasePtrEx(h, IPL_ACCESS_READ, 0, 0, band, 0, 0, w, hgt, p);
 *   }
 */
#ifndef PX_BASE_H
#define PX_BASE_H

#include <stdint.h>

#if defined(__GNUC__)
#define PX_BASE_API __attribute__((visibility("default")))
#else
#define PX_BASE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Data types of the samples. */
#define IPL_DT_UINT8 2  /* 8-bit unsigned */
#define IPL_DT_UINT16 4 /* 16-bit unsigned, in the machine's byte order */
#define IPL_DT_INT32 6  /* 32-bit */

/* Usage types. */
#define IPL_UT_IMAGE 1  /* a plain image */
#define IPL_UT_BAYER 15 /* a one-band Bayer mosaic image */

/* Inquiry codes of IPL_BufInquire. */
#define IPL_XSIZE 0     /* width in samples */
#define IPL_YSIZE 1     /* height in lines */
#define IPL_ZSIZE 2     /* depth: always 1 */
#define IPL_TSIZE 3     /* frames: always 1 */
#define IPL_NB_BANDS 4  /* number of bands */
#define IPL_DATATYPE 5  /* IPL_DT_* */
#define IPL_USAGETYPE 6 /* IPL_UT_* */

/* Control codes of IPL_BufControl. IPL_BufInquire answers the two int codes
 * as well. */
#define IPL_BITS_PER_SAMPLE 21 /* int: significant bits of a sample, 1 to 8 x the sample size */
#define IPL_BAYER_PARITY 207   /* int 0 to 3: colour of the first pixel; Bayer buffers only */
#define IPL_DATA_POINTER 208   /* void*: application memory to use from now on, see below */

/* Access modes of IPL_GetPtrEx and IPL_ReleasePtrEx. */
#define IPL_ACCESS_READ 1
#define IPL_ACCESS_WRITE 2
#define IPL_ACCESS_READWRITE 3

/* Error codes of IPL_GetErrorCode. */
#define IPL_ERR_NONE 0
#define IPL_ERR_NULL_POINTER 1    /* a required pointer was NULL */
#define IPL_ERR_INVALID_HANDLE 2  /* no buffer has this handle */
#define IPL_ERR_INVALID_ARGUMENT 3 /* a size, type, code or mode that is not allowed */
#define IPL_ERR_OUT_OF_MEMORY 4
#define IPL_ERR_OUT_OF_RANGE 5    /* a region, band or value outside the buffer's bounds */
#define IPL_ERR_TYPE_MISMATCH 6   /* the data type differs from the buffer's */
#define IPL_ERR_BUSY 7            /* pointers into the buffer are still handed out */
#define IPL_ERR_NOT_HANDED_OUT 8  /* IPL_ReleasePtrEx of a pointer that is not handed out */

/* Application memory for a buffer (the last argument of IPL_BufAlloc and
 * IPL_BufAlloc2D). The library never frees nor reallocates it; the
 * application keeps it alive until the buffer is freed or given other memory
 * with IPL_DATA_POINTER. The bands lie one after the other as described
 * above. */
typedef struct IPL_UserData {
  int32_t linePitch; /* line pitch in samples; -1: the width (lines contiguous) */
  uint32_t flags;    /* IPL_UD_EXTERNAL_MEMORY */
  void* pData;       /* the first sample of band 0 */
} IPL_UserData;
#define IPL_UD_EXTERNAL_MEMORY 0x200000u

/* A buffer of `nbBands` bands of width x height samples. zSize, tSize and
 * `reserved` must be 1. `usageType` IPL_UT_BAYER needs one band. With
 * pUserData NULL the library allocates the memory (zeroed); otherwise the
 * buffer uses the application memory described there. On success *phBuf
 * holds the new handle; on failure -1. */
PX_BASE_API int IPL_BufAlloc(int* phBuf, int width, int height, int nbBands, int zSize, int tSize,
                             int dataType, int reserved, const IPL_UserData* pUserData);
/* One band: IPL_BufAlloc with one band of the given usage type. */
PX_BASE_API int IPL_BufAlloc2D(int* phBuf, int width, int height, int dataType, int usageType,
                               const IPL_UserData* pUserData);
/* Frees the buffer (and memory the library allocated for it, never
 * application memory). Fails with IPL_ERR_BUSY while pointers of
 * IPL_GetPtrEx are not released. */
PX_BASE_API int IPL_BufFree(int hBuf);

/* Sets a property: pValue points to an int for IPL_BITS_PER_SAMPLE and
 * IPL_BAYER_PARITY, and to a void* for IPL_DATA_POINTER. IPL_DATA_POINTER
 * points the buffer at new application memory laid out as the old one with
 * contiguous lines (pitch = width), freeing memory the library had
 * allocated; a NULL data pointer gives the buffer memory of its own again
 * (zeroed). Not while pointers are handed out (IPL_ERR_BUSY). */
PX_BASE_API int IPL_BufControl(int hBuf, int controlCode, void* pValue);
/* Reads a property into *pResult: an inquiry code, IPL_BITS_PER_SAMPLE or
 * IPL_BAYER_PARITY (-1 for a buffer that is not a Bayer image). */
PX_BASE_API int IPL_BufInquire(int hBuf, int inquiryCode, int* pResult);

/* Copies width x height samples into band `band` at (x, y) of the buffer
 * from pSrc: line r of the source starts srcRowLength x r samples after
 * pSrc, and its first copied sample is sample srcX of that line. `dataType`
 * must be the buffer's. z and t must be 0; srcRowLength must be at least
 * srcX + width. */
PX_BASE_API int IPL_PutBufDataEx(int hBuf, int z, int t, int band, int x, int y, int width,
                                 int height, int srcX, int srcRowLength, const void* pSrc,
                                 int dataType);

/* Hands out the address of sample (x, y) of band `band` in *ppData and the
 * band's line pitch in samples in *pLinePitch, for the region of width x
 * height samples at (x, y), which must lie inside the buffer. z and t must
 * be 0; accessMode is one of IPL_ACCESS_*. Release each pointer handed out
 * with IPL_ReleasePtrEx and the same arguments. */
PX_BASE_API int IPL_GetPtrEx(int hBuf, int accessMode, int z, int t, int band, int x, int y,
                             int width, int height, int* pLinePitch, void** ppData);
PX_BASE_API int IPL_ReleasePtrEx(int hBuf, int accessMode, int z, int t, int band, int x, int y,
                                 int width, int height, void* pData);

/* The reason of this thread's last failed call; IPL_ERR_NONE after a
 * successful one. */
PX_BASE_API int IPL_GetErrorCode(void);

#ifdef __cplusplus
}
#endif

#endif /* PX_BASE_H */
