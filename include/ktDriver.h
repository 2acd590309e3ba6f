/* The interface between ktDeviceManager and a driver library.
 *
 * A driver library is a shared library named lib<BaseName>.so that exports
 * the six functions below with C linkage. The device manager loads the known
 * driver libraries in DMR_Init, tells each its entry in the "Drivers" list
 * (DriverSetParam), lets it enumerate its devices into the "Devices" list
 * (DriverEnum), opens and closes devices through it (DriverInit,
 * DriverClose) and asks it a few questions (DriverGetParam). Every function
 * returns 0 on success or a negative error code (kt_error_codes.h).
 *
 * Each device entry a driver adds to "Devices" is a list holding at least
 * the text properties "DriverLib" (the library's base name), "Serial",
 * "Product" and "Family" and the integer properties "DeviceID" and
 * "FirmwareVersion"; it may add the text "ManufacturerSpecificInformation".
 * The library's file version is stamped into it as an ELF note (see
 * cmake/KtFileVersion.cmake); a library without one is refused.
 */
#ifndef KT_DRIVER_H
#define KT_DRIVER_H

#include <stdint.h>

#include "ktPropHandling.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KT_DRIVER_EXPORT __attribute__((visibility("default")))
#else
#define KT_DRIVER_EXPORT
#endif

/* The handle passed to DriverGetParam and DriverSetParam for the library as
 * a whole rather than one of its devices. */
#define KT_DRIVER_LIBRARY_HANDLE ((HOBJ)0xFFFFFFFFu)

/* Parameter numbers of DriverGetParam (get) and DriverSetParam (set). */
enum TDriverParameter {
  /* get: status 0 when the library is ready to enumerate again */
  dpReadyToEnumerate = 0,
  /* set: one PH_PARAM_INOUT_INT record holding the library's entry in "Drivers" */
  dpDriversEntry = 2,
  /* get: one result record, non-zero when the library keeps track of device
   * use itself (then the device manager creates no device mutex) */
  dpReportsInUse = 3,
  /* get: for the device named by one PH_PARAM_INOUT_INT input record, one
   * result record, non-zero when the device is in use */
  dpDeviceInUse = 4
};

/* Adds one entry per detected device to the list hDevices. */
typedef int (*PFN_DriverEnum)(HOBJ hDevices);
/* Forgets the enumeration; the library's device entries may be removed. */
typedef int (*PFN_DriverEnumClose)(void);
/* Opens the device hDev; *pHDrv receives the root list of its driver tree. */
typedef int (*PFN_DriverInit)(HOBJ hDev, HOBJ* pHDrv);
/* Closes the device opened under hDrv. */
typedef int (*PFN_DriverClose)(HOBJ hDrv);
typedef int (*PFN_DriverGetParam)(HOBJ handle, int32_t parameter, const CompParam* pInputs, uint32_t inputCount,
                                  CompParam* pResults, uint32_t resultCount);
typedef int (*PFN_DriverSetParam)(HOBJ handle, int32_t parameter, const CompParam* pInputs, uint32_t inputCount);

/* The declarations a driver library defines. */
KT_DRIVER_EXPORT int DriverEnum(HOBJ hDevices);
KT_DRIVER_EXPORT int DriverEnumClose(void);
KT_DRIVER_EXPORT int DriverInit(HOBJ hDev, HOBJ* pHDrv);
KT_DRIVER_EXPORT int DriverClose(HOBJ hDrv);
KT_DRIVER_EXPORT int DriverGetParam(HOBJ handle, int32_t parameter, const CompParam* pInputs, uint32_t inputCount,
                                    CompParam* pResults, uint32_t resultCount);
KT_DRIVER_EXPORT int DriverSetParam(HOBJ handle, int32_t parameter, const CompParam* pInputs, uint32_t inputCount);

#ifdef __cplusplus
}
#endif

#endif /* KT_DRIVER_H */
