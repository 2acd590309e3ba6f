// Helper process for the lock tests: holds kernel objects on command.
// One command a line on standard input, one answer a line on standard output
// (see the table in main). Names travel in hex so that any bytes survive.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "logging/sync_objects.h"
#include "platform/child_process.h"
#include "platform/kernel_objects.h"

namespace {

std::string nameArg(const std::string& hex) { return hex == "-" ? std::string() : kt::test::fromHex(hex); }

const char* namePtr(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

}  // namespace

int main() {
  std::map<int, std::unique_ptr<kt::CMutex>> mutexes;
  std::map<int, std::unique_ptr<kt::CSemaphore>> semaphores;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string answer = "?";
    int slot = 0;
    if (cmd == "root") {
      std::string hex;
      in >> hex;
      kt::platform::setKernelObjectRootForTest(nameArg(hex));
      answer = "ok";
    } else if (cmd == "mutex") {
      std::string hex;
      int owner = 0;
      in >> slot >> hex >> owner;
      const std::string name = nameArg(hex);
      mutexes[slot] = std::make_unique<kt::CMutex>(owner != 0, namePtr(name));
      answer = mutexes[slot]->handle() != nullptr ? "ok" : "null";
    } else if (cmd == "lock") {
      uint32_t timeout = 0;
      in >> slot >> timeout;
      answer = std::to_string(mutexes.at(slot)->lock(timeout));
    } else if (cmd == "threadlock") {
      // Locks on a thread that then ends without unlocking.
      uint32_t timeout = 0;
      in >> slot >> timeout;
      kt::CMutex& m = *mutexes.at(slot);
      int32_t result = -1;
      std::thread([&] { result = m.lock(timeout); }).join();
      answer = std::to_string(result);
    } else if (cmd == "unlock") {
      in >> slot;
      answer = mutexes.at(slot)->unlock() ? "1" : "0";
    } else if (cmd == "close") {
      in >> slot;
      mutexes.erase(slot);
      semaphores.erase(slot);
      answer = "ok";
    } else if (cmd == "sem") {
      std::string hex;
      int32_t initial = 0;
      int32_t maximum = 0;
      in >> slot >> hex >> initial >> maximum;
      const std::string name = nameArg(hex);
      semaphores[slot] = std::make_unique<kt::CSemaphore>(initial, maximum, namePtr(name));
      answer = semaphores[slot]->handle() != nullptr ? "ok" : "null";
    } else if (cmd == "semlock") {
      uint32_t timeout = 0;
      in >> slot >> timeout;
      answer = std::to_string(semaphores.at(slot)->lock(timeout));
    } else if (cmd == "semunlock") {
      int32_t count = 0;
      in >> slot >> count;
      int32_t previous = -1;
      answer = semaphores.at(slot)->unlock(count, &previous) ? "1 " + std::to_string(previous) : "0";
    } else if (cmd == "exists") {
      std::string hex;
      in >> hex;
      answer = kt::namedMutexExists(nameArg(hex).c_str()) ? "1" : "0";
    } else if (cmd == "exit") {
      // Ends the process with whatever it holds, as a crashing program would.
      int code = 0;
      in >> code;
      std::fflush(stdout);
      std::_Exit(code);
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
