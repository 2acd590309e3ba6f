// The six entry points every driver library exports, as the device manager
// calls them. A driver library defines them with C linkage under exactly
// these names.
#pragma once

#include <cstdint>

#include "ktPropHandling.h"

namespace kt {

// Handle passed to DriverGetParam and DriverSetParam for the library as a
// whole rather than one of its devices.
constexpr HOBJ kDriverLibraryHandle = 0xFFFFFFFFu;

// Parameter numbers of DriverGetParam and DriverSetParam.
enum DriverParameter : int32_t {
  // Get: whether the library is ready to enumerate again (status 0: yes).
  kDriverParamReadyToEnumerate = 0,
  // Set: one PH_PARAM_INOUT_INT record holding the library's entry in "Drivers".
  kDriverParamDriversEntry = 2,
  // Get: non-zero when the library keeps track of device use itself.
  kDriverParamReportsInUse = 3,
  // Get: for the device named by one PH_PARAM_INOUT_INT input record,
  // non-zero when it is in use.
  kDriverParamDeviceInUse = 4,
};

// Adds one entry per detected device to the list hDevices.
using DriverEnumFunction = int (*)(HOBJ hDevices);
// Forgets the enumeration.
using DriverEnumCloseFunction = int (*)();
// Opens the device hDev; *pHDrv receives the root list of its driver tree.
using DriverInitFunction = int (*)(HOBJ hDev, HOBJ* pHDrv);
// Closes the device opened under hDrv.
using DriverCloseFunction = int (*)(HOBJ hDrv);
using DriverGetParamFunction = int (*)(HOBJ handle, int32_t parameter, const CompParam* pInputs,
                                       uint32_t inputCount, CompParam* pResults, uint32_t resultCount);
using DriverSetParamFunction = int (*)(HOBJ handle, int32_t parameter, const CompParam* pInputs,
                                       uint32_t inputCount);

}  // namespace kt
