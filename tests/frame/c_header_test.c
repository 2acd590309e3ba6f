/* Uses the public header from C99 the way an application does: the header
 * must compile warning-free as C, its records must have the same layout as
 * on the C++ side, and the library must be callable from C. */
#include <stdio.h>
#include <string.h>

#include "ktDeviceManager.h"
#include "ktDriver.h" /* a driver library's view, in the same program */

/* Layout checks from the C compiler's point of view. */
typedef char deviceInfoIs124Bytes[(sizeof(TDMR_DeviceInfo) == 124) ? 1 : -1];
typedef char deviceIdAt120[(offsetof(TDMR_DeviceInfo, deviceID) == 120) ? 1 : -1];
typedef char requestInfoIs72Bytes[(sizeof(RequestInfo) == 72) ? 1 : -1];
typedef char gainAt24[(offsetof(RequestInfo, gain_dB) == 24) ? 1 : -1];
typedef char missingDataAt64[(offsetof(RequestInfo, missingData_pc) == 64) ? 1 : -1];
typedef char requestResultIs8Bytes[(sizeof(RequestResult) == 8) ? 1 : -1];
typedef char channelDataIs8204Bytes[(sizeof(ChannelData) == 8204) ? 1 : -1];
typedef char imageBufferIs48Bytes[(sizeof(ImageBuffer) == 48) ? 1 : -1];
typedef char channelArrayAt40[(offsetof(ImageBuffer, pChannelData) == 40) ? 1 : -1];

static int failures = 0;

static void expectText(const char* what, const char* actual, const char* expected) {
  if (actual == NULL || strcmp(actual, expected) != 0) {
    fprintf(stderr, "%s: got '%s', expected '%s'\n", what, actual ? actual : "(null)", expected);
    ++failures;
  }
}

int main(void) {
  int code = 0;
  size_t size = 0;
  char message[256];

  expectText("DMR_GetVersion(0)", DMR_GetVersion(0), "2.50.1.3768");
  expectText("DMR_ErrorCodeToString(DMR_NO_ERROR)", DMR_ErrorCodeToString(DMR_NO_ERROR),
             "DMR_NO_ERROR");
  expectText("DMR_ErrorCodeToString(DMR_DEV_NOT_FOUND)", DMR_ErrorCodeToString(DMR_DEV_NOT_FOUND),
             "DMR_DEV_NOT_FOUND");

  /* The two-call pattern of the last error. */
  if (DMR_GetLastError(&code, NULL, &size) != DMR_NO_ERROR || size == 0 || size > sizeof(message)) {
    fprintf(stderr, "DMR_GetLastError size query failed (size %lu)\n", (unsigned long)size);
    ++failures;
  } else if (DMR_GetLastError(&code, message, &size) != DMR_NO_ERROR) {
    fprintf(stderr, "DMR_GetLastError text query failed\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
