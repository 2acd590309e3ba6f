// Loading other shared libraries at run time by name, binding their exports,
// reading their file versions, and the process's additional library
// directories.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "logging/sync_objects.h"
#include "platform/dynamic_library.h"

namespace kt {

// One loaded library. The constructor loads it and the destructor unloads it
// once; other handles to the same library keep it loaded.
class LibraryHandle {
 public:
  // Loads `name`, with ".so" appended when appendExtension is set and the
  // name does not already end in ".so" (case-sensitive: "x.SO" becomes
  // "x.SO.so"). Versioned names such as "libavcodec.so.59" are complete
  // names; callers load them with appendExtension false.
  //
  // A name that contains '/' is a path and is loaded from there only.
  // Otherwise the loader's default search comes first; when it fails, the
  // name is tried in the safe directories in turn: the directories added
  // with addLibraryDirectory (in the order added), the program's directory
  // and the directory this library was loaded from. Failure is not an
  // exception: isLoaded() is false and loadError() tells why.
  LibraryHandle(const std::string& name, bool appendExtension);
  ~LibraryHandle();
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;

  bool isLoaded() const { return module_ != nullptr; }
  // The name as requested, with the extension appended where asked for.
  const std::string& libraryName() const { return name_; }
  // The loader's message for a failed load; empty after success.
  const std::string& loadError() const { return loadError_; }
  // The address of an export; null when the library is not loaded or has no
  // such export.
  void* symbol(const char* exportName) const;

  // Major, minor, build and revision of the loaded library's file, read once
  // from the file. All 0xFFFFFFFF when the library is not loaded or its file
  // carries no version.
  std::array<uint32_t, 4> fileVersion();
  // The four numbers in decimal, joined by `separator`.
  std::string fileVersionText(const std::string& separator);

  platform::ModuleHandle module() const { return module_; }

 private:
  std::string name_;
  platform::ModuleHandle module_ = nullptr;
  std::array<uint32_t, 4> version_{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  bool versionRead_ = false;
  std::string loadError_;
  CCriticalSection lock_;  // guards the lazy version read
};

// The full path of a loaded module; of the program for a null module.
std::string modulePath(platform::ModuleHandle module);

// Whether a library file of that name lies in one of the places the loader
// would look: the program's directory, the added library directories, every
// directory of LD_LIBRARY_PATH in order, and the system library directories.
// A name with '/' is checked as a path. Tells a library that is not installed
// from one that is present but cannot be loaded.
bool locateLibrary(const std::string& name, bool appendExtension);

// Adds a directory to the safe directories that LibraryHandle searches and
// returns a cookie for removeLibraryDirectory; null (nothing added) when the
// path is not absolute.
void* addLibraryDirectory(const std::string& path);
// Removes a directory added before; an unknown or null cookie is ignored.
void removeLibraryDirectory(void* cookie);

// The name a LibraryHandle loads for `name` (the extension rule above).
std::string libraryFileName(const std::string& name, bool appendExtension);

}  // namespace kt
