// A second process for the cross-process device tests. It reads one command a
// line from standard input and answers with one line:
//   init            -> the result of DMR_Init
//   open <serial>   -> the result of opening that device
//   close           -> the result of closing the device opened last
//   inuse <serial>  -> the result of DMR_GetDeviceInfoEx type 1 and the value
//   quit            -> the result of DMR_Close
//   openmsg <serial> -> the result of opening that device and the last error
//                      message ("<code> <message>")
//   cycle <serial> <ms>
//                   -> opens and closes that device again and again for
//                      <ms> milliseconds: "<opened> <refused> <other>", the
//                      opens that succeeded, those refused as in use, and
//                      every other result of an open or a close
//   initcycle <ms>  -> DMR_Init and DMR_Close again and again for <ms>
//                      milliseconds: the number of calls that failed
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "ktDeviceManager.h"

namespace {

HDEV deviceBySerial(const std::string& serial) {
  HDEV hDev = INVALID_ID;
  DMR_GetDevice(&hDev, dmdsmSerial, serial.c_str(), 0, '*');
  return hDev;
}

std::string lastErrorMessage() {
  int code = 0;
  size_t size = 0;
  if (DMR_GetLastError(&code, nullptr, &size) != 0 || size == 0) return std::string();
  std::string text(size, '\0');
  if (DMR_GetLastError(&code, &text[0], &size) != 0) return std::string();
  text.resize(size - 1);
  return text;
}

bool before(std::chrono::steady_clock::time_point end) { return std::chrono::steady_clock::now() < end; }

std::chrono::steady_clock::time_point deadlineIn(const std::string& ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(ms.empty() ? "0" : ms));
}

}  // namespace

int main() {
  HDEV openDevice = INVALID_ID;
  HDRV openDriver = INVALID_ID;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    std::string argument;
    in >> command >> argument;
    if (command == "init") {
      HDMR hDmr = 0;
      std::cout << DMR_Init(&hDmr) << std::endl;
    } else if (command == "open") {
      openDevice = deviceBySerial(argument);
      std::cout << DMR_OpenDevice(openDevice, &openDriver) << std::endl;
    } else if (command == "close") {
      std::cout << DMR_CloseDevice(openDriver, openDevice) << std::endl;
    } else if (command == "inuse") {
      int32_t value = -1;
      size_t size = sizeof(value);
      const int result = DMR_GetDeviceInfoEx(deviceBySerial(argument), dmditDeviceIsInUse, &value, &size);
      std::cout << result << " " << value << std::endl;
    } else if (command == "openmsg") {
      openDevice = deviceBySerial(argument);
      const int result = DMR_OpenDevice(openDevice, &openDriver);
      std::cout << result << " " << (result != 0 ? lastErrorMessage() : std::string()) << std::endl;
    } else if (command == "cycle") {
      std::string ms;
      in >> ms;
      const HDEV hDev = deviceBySerial(argument);
      long opened = 0, refused = 0, other = 0;
      for (const auto end = deadlineIn(ms); before(end);) {
        HDRV hDrv = INVALID_ID;
        const int result = DMR_OpenDevice(hDev, &hDrv);
        if (result == DMR_DRV_ALREADY_IN_USE) {
          ++refused;
        } else if (result != 0) {
          ++other;
        } else {
          ++opened;
          if (DMR_CloseDevice(hDrv, hDev) != 0) ++other;
        }
      }
      std::cout << opened << " " << refused << " " << other << std::endl;
    } else if (command == "initcycle") {
      long failed = 0;
      for (const auto end = deadlineIn(argument); before(end);) {
        HDMR hDmr = 0;
        if (DMR_Init(&hDmr) != 0) ++failed;
        if (DMR_Close() != 0) ++failed;
      }
      std::cout << failed << std::endl;
    } else if (command == "quit") {
      std::cout << DMR_Close() << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
