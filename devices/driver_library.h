// The driver libraries: loading and checking one library, registering every
// known library in the "Drivers" list, and the per-driver device lists.
#pragma once

#include <string>

#include "devices/device_manager.h"
#include "ktDriver.h"
#include "devices/known_drivers.h"
#include "devices/library_handle.h"
#include "kt_types.h"

namespace kt {

class DriverLibAccess {
 public:
  // Loads the library of the row and binds its six entry points. Throws
  // ENewerDriverRequired when its file version is below the row's minimum
  // (a library without a version always is) and EExportedSymbolNotFound for
  // the first missing export. A library that does not load leaves every
  // entry point null.
  explicit DriverLibAccess(const KnownDriver& row);
  virtual ~DriverLibAccess();
  DriverLibAccess(const DriverLibAccess&) = delete;
  DriverLibAccess& operator=(const DriverLibAccess&) = delete;

  const std::string& baseName() const { return baseName_; }
  bool isLoaded() const { return library_.isLoaded(); }

  PFN_DriverClose pDriverClose_ = nullptr;
  PFN_DriverEnum pDriverEnum_ = nullptr;
  PFN_DriverEnumClose pDriverEnumClose_ = nullptr;
  PFN_DriverInit pDriverInit_ = nullptr;
  PFN_DriverGetParam pDriverGetParam_ = nullptr;
  PFN_DriverSetParam pDriverSetParam_ = nullptr;

  // DriverGetParam for the library as a whole with no input and one int
  // result; the driver's status is returned and the value written to *pValue.
  int getLibraryParam(int32_t parameter, int32_t* pValue) const;

 private:
  std::string baseName_;
  LibraryHandle library_;
};

// The file name under which a driver's base name is loaded ("ktAlder" is
// loaded as "libktAlder.so"), without the extension that LibraryHandle adds.
std::string driverLibraryName(const char* baseName);

// Tries every known driver in table order: fills the "Drivers" list with an
// entry per driver that was found or is reported, puts the usable ones into
// the table and lets each enumerate its devices into "Devices". Failures of
// single libraries are recorded in their entries; failures of the component
// tree throw.
void registerDrivers(DriverLibraryTable& table, HOBJ driversList, HOBJ devicesList);

// Rebuilds the "Devices" list below each driver's entry in "Drivers": one
// text property per device of that driver holding its serial.
void updateDriverDeviceLists(HOBJ driversList, HOBJ devicesList);

}  // namespace kt
