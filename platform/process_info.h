// Clock, process and thread identity, user and system names, environment.
#pragma once

#include <cstdint>
#include <string>

namespace kt::platform {

// Milliseconds since an unspecified start (system boot), monotonic,
// truncated to 32 bits: it wraps after about 49.7 days.
uint32_t tickCount();

uint32_t processId();

// The kernel's id of the calling thread.
uint64_t threadId();

// Name of the process's effective user; empty when it cannot be found.
std::string userName();

// The operating system's name and release, for example "Linux 6.1.0-18-amd64".
std::string systemDescription();

// Reads an environment variable; false when it is not set.
bool getEnv(const char* name, std::string& value);
// Sets (overwrites) an environment variable; false on failure.
bool setEnv(const char* name, const char* value);
bool unsetEnv(const char* name);

// Full path of the running program; empty when unknown.
std::string executablePath();

}  // namespace kt::platform
