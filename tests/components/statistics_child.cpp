// Helper process of the component statistics test: an application that
// makes a fixed set of OBJ_* calls when told ("calls"), answers "done", and
// ends at the end of its input; unloading the library then writes the call
// statistics.
#include <iostream>
#include <string>

#include "ktDeviceManager.h"

int main() {
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command != "calls") {
      std::cout << "unknown command" << std::endl;
      continue;
    }
    char text[16];
    size_t size = sizeof(text);
    // The two plain forms each also run their Ex form.
    OBJ_GetSFormatted(INVALID_ID, text, sizeof(text), nullptr, 0);
    OBJ_GetSArrayFormatted(INVALID_ID, text, sizeof(text), nullptr, nullptr, 0, 1, 0);
    OBJ_GetSArrayFormatted(INVALID_ID, text, sizeof(text), nullptr, nullptr, 0, 1, 0);
    OBJ_GetSFormattedEx(INVALID_ID, text, &size, nullptr, 0);
    // Refused calls are counted too.
    OBJ_GetI(INVALID_ID, nullptr, 0);
    OBJ_CreateCallback(static_cast<TCallbackType>(1), nullptr, nullptr, nullptr);
    OBJ_FreeSMemory(nullptr);
    std::cout << "done" << std::endl;
  }
  return 0;
}
