// A second process for the settings test: opens the first simulated camera,
// loads the stored setting named on the command line into it and prints the
// width it then has ("Width=<n>"). Exit status 0 on success.
#include <cstdio>

#include "gorse/gorse_fixture.h"
#include "ktDeviceManager.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gorse_test::isolateDevices();
  HDMR hDmr = INVALID_ID;
  if (DMR_Init(&hDmr) != 0) return 3;
  int status = 0;
  {
    gorse_test::Camera camera;
    if (!camera.isOpen()) {
      status = 4;
    } else if (DMR_LoadSetting(camera.hDrv(), argv[1], sfFile, sUser) != 0) {
      status = 5;
    } else {
      PHValue v{};
      ValBuffer buffer{PH_VT_INT32, 0, 1, &v};
      if (phPropGetVal(camera.setting("Width"), &buffer, 0, 0) != 0) {
        status = 6;
      } else {
        std::printf("Width=%d\n", v.intValue);
      }
    }
  }
  DMR_Close();
  return status;
}
