// Loading shared libraries at run time and finding where modules live.
#pragma once

#include <string>
#include <vector>

namespace kt::platform {

// An opaque handle of a loaded library; null means "not loaded" (and, for
// modulePath, the program itself).
using ModuleHandle = void*;

// Loads the library at `file` (a path, or a plain name for the loader's
// default search), resolving all symbols now and keeping them local. Null on
// failure; `error` then holds the loader's message.
ModuleHandle loadLibrary(const std::string& file, std::string& error);

// Drops one reference taken by loadLibrary.
void unloadLibrary(ModuleHandle module);

// Address of an exported symbol; null when there is none.
void* librarySymbol(ModuleHandle module, const char* name);

// Absolute path of a loaded library's file; of the program itself for a null
// module. Empty when unknown.
std::string modulePath(ModuleHandle module);

// Absolute path of the file (program or library) whose code or data
// contains `address`; empty when the address belongs to none.
std::string moduleFileContaining(const void* address);

// The directories the system loader searches after LD_LIBRARY_PATH and the
// programs' own run paths: the entries of /etc/ld.so.conf (with its
// includes) followed by the built-in ones, each once, in that order.
std::vector<std::string> systemLibraryDirectories();

// Whether `path` names an existing regular file (symbolic links followed).
bool isRegularFile(const std::string& path);

}  // namespace kt::platform
