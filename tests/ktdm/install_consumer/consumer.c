/* An application outside the project: it includes the installed header and
 * links the installed library, and checks what it sees. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ktDeviceManager.h>

/* Links the installed library as an outside program would. It initialises it, compares the device
   count and version with argv[2] and argv[1], and closes it, failing with a stderr line on the
   first mismatch. count starts at 12345, so if DMR_GetDeviceCount leaves it untouched the
   comparison fails unless 12345 devices were expected. */
int main(int argc, char** argv) {
  const char* expectedVersion = argc > 1 ? argv[1] : "";
  const unsigned int expectedDevices = argc > 2 ? (unsigned int)strtoul(argv[2], NULL, 10) : 0;
  HDMR hDmr = INVALID_ID;
  unsigned int count = 12345;
  int status = DMR_Init(&hDmr);
  if (status != DMR_NO_ERROR) {
    fprintf(stderr, "DMR_Init: %s\n", DMR_ErrorCodeToString(status));
    return 1;
  }
  status = DMR_GetDeviceCount(&count);
  if (status != DMR_NO_ERROR || count != expectedDevices) {
    fprintf(stderr, "DMR_GetDeviceCount: %s, %u devices, expected %u\n", DMR_ErrorCodeToString(status), count,
            expectedDevices);
    return 1;
  }
  if (strcmp(DMR_GetVersion(0), expectedVersion) != 0) {
    fprintf(stderr, "version %s, expected %s\n", DMR_GetVersion(0), expectedVersion);
    return 1;
  }
  if (DMR_Close() != DMR_NO_ERROR) return 1;
  printf("consumer: version %s, %u devices\n", DMR_GetVersion(0), count);
  return 0;
}
