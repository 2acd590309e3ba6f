// Helper process of the call-statistics tests: a program that uses
// libktDeviceManager like an application. It reads one command a line and
// answers each with one line, so the test knows what has happened:
//   version  calls DMR_GetVersion(0)
//   name     calls DMR_ErrorCodeToString(0)
// It ends at the end of its input; unloading the library then writes the
// call statistics.
#include <iostream>
#include <string>

#include "ktDeviceManager.h"

int main() {
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "version") {
      std::cout << DMR_GetVersion(0) << std::endl;
    } else if (command == "name") {
      std::cout << DMR_ErrorCodeToString(0) << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
