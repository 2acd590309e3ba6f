// Helper process of the call-statistics tests: a program that uses
// libktDeviceManager like an application. It reads one command a line and
// answers each with one line, so the test knows what has happened:
//   version  calls DMR_GetVersion(0)
//   name     calls DMR_ErrorCodeToString(0)
//   count    calls DMR_GetDeviceCount(NULL), a call the frame rejects
//   ready    calls nothing; its answer shows that the library is loaded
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
    } else if (command == "ready") {
      std::cout << "ready" << std::endl;
    } else if (command == "count") {
      std::cout << DMR_GetDeviceCount(NULL) << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
