// A second process for the cross-process device tests. It reads one command a
// line from standard input and answers with one line:
//   init            -> the result of DMR_Init
//   open <serial>   -> the result of opening that device
//   close           -> the result of closing the device opened last
//   inuse <serial>  -> the result of DMR_GetDeviceInfoEx type 1 and the value
//   quit            -> the result of DMR_Close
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
    } else if (command == "quit") {
      std::cout << DMR_Close() << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
