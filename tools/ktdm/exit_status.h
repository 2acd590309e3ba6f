// The exit statuses of ktdm, as documented in its help text.
#pragma once

namespace ktdm {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,   // any other failure
  kExitUsage = 2,     // bad command line
  kExitNotFound = 3,  // no such device
  kExitBusy = 4,      // the device is in use by another process
};

}  // namespace ktdm
