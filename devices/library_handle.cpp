#include "devices/library_handle.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/directories.h"
#include "platform/elf_version.h"
#include "platform/process_info.h"

namespace kt {
namespace {

struct LibraryDirectory {
  std::string path;
};

// The added library directories, in the order added. The entries' addresses
// are the cookies handed out.
struct LibraryDirectories {
  std::mutex mutex;
  std::vector<std::unique_ptr<LibraryDirectory>> entries;
};

// Created on first use and never destroyed: static objects of other parts
// may still load libraries while the process exits.
LibraryDirectories& libraryDirectories() {
  alignas(LibraryDirectories) static unsigned char storage[sizeof(LibraryDirectories)];
  static LibraryDirectories* const instance = new (storage) LibraryDirectories();
  return *instance;
}

std::vector<std::string> addedDirectories() {
  LibraryDirectories& dirs = libraryDirectories();
  std::lock_guard<std::mutex> guard(dirs.mutex);
  std::vector<std::string> paths;
  for (const auto& entry : dirs.entries) paths.push_back(entry->path);
  return paths;
}

// Any object of this module will do: its address tells which file the
// module was loaded from.
const char kModuleAnchor = 0;

std::string ownDirectory() {
  return platform::directoryOf(platform::moduleFileContaining(&kModuleAnchor));
}

std::string programDirectory() { return platform::directoryOf(platform::executablePath()); }

void appendUnique(std::vector<std::string>& list, const std::string& dir) {
  if (!dir.empty() && std::find(list.begin(), list.end(), dir) == list.end()) list.push_back(dir);
}

std::string joinPath(const std::string& dir, const std::string& file) {
  return !dir.empty() && dir.back() == '/' ? dir + file : dir + "/" + file;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string libraryFileName(const std::string& name, bool appendExtension) {
  static const std::string kExtension = ".so";
  return appendExtension && !endsWith(name, kExtension) ? name + kExtension : name;
}

LibraryHandle::LibraryHandle(const std::string& name, bool appendExtension)
    : name_(libraryFileName(name, appendExtension)) {
  if (name_.empty()) {
    loadError_ = "no library name given";
    return;
  }
  std::string error;
  module_ = platform::loadLibrary(name_, error);
  if (module_ != nullptr) return;
  if (name_.find('/') != std::string::npos) {
    loadError_ = error;
    return;
  }
  std::vector<std::string> safeDirs = addedDirectories();
  appendUnique(safeDirs, programDirectory());
  appendUnique(safeDirs, ownDirectory());
  for (const std::string& dir : safeDirs) {
    const std::string path = joinPath(dir, name_);
    if (!platform::isRegularFile(path)) continue;
    std::string attemptError;
    module_ = platform::loadLibrary(path, attemptError);
    if (module_ != nullptr) return;
    // A file that is there but does not load says more than "not found".
    error = attemptError;
  }
  loadError_ = error;
}

LibraryHandle::~LibraryHandle() { platform::unloadLibrary(module_); }

void* LibraryHandle::symbol(const char* exportName) const {
  if (module_ == nullptr) return nullptr;
  return platform::librarySymbol(module_, exportName);
}

std::array<uint32_t, 4> LibraryHandle::fileVersion() {
  CriticalSectionGuard guard(lock_);
  if (!versionRead_ && module_ != nullptr) {
    versionRead_ = true;
    platform::readElfFileVersion(platform::modulePath(module_), version_);
  }
  return version_;
}

std::string LibraryHandle::fileVersionText(const std::string& separator) {
  const std::array<uint32_t, 4> v = fileVersion();
  std::string text;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) text += separator;
    text += std::to_string(v[i]);
  }
  return text;
}

std::string modulePath(platform::ModuleHandle module) { return platform::modulePath(module); }

bool locateLibrary(const std::string& name, bool appendExtension) {
  const std::string file = libraryFileName(name, appendExtension);
  if (file.empty()) return false;
  if (file.find('/') != std::string::npos) return platform::isRegularFile(file);

  std::vector<std::string> dirs;
  appendUnique(dirs, programDirectory());
  for (const std::string& dir : addedDirectories()) appendUnique(dirs, dir);
  std::string searchPath;
  if (platform::getEnv("LD_LIBRARY_PATH", searchPath)) {
    // As for the loader, an empty entry means the current directory.
    size_t start = 0;
    for (;;) {
      const size_t end = searchPath.find(':', start);
      const std::string entry = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
      appendUnique(dirs, entry.empty() ? std::string(".") : entry);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const std::string& dir : platform::systemLibraryDirectories()) appendUnique(dirs, dir);

  return std::any_of(dirs.begin(), dirs.end(),
                     [&](const std::string& dir) { return platform::isRegularFile(joinPath(dir, file)); });
}

void* addLibraryDirectory(const std::string& path) {
  // Only absolute paths: a relative one would be resolved against whatever
  // the working directory is when a library is loaded later.
  if (path.empty() || path.front() != '/') return nullptr;
  LibraryDirectories& dirs = libraryDirectories();
  std::lock_guard<std::mutex> guard(dirs.mutex);
  dirs.entries.push_back(std::make_unique<LibraryDirectory>(LibraryDirectory{path}));
  return dirs.entries.back().get();
}

void removeLibraryDirectory(void* cookie) {
  if (cookie == nullptr) return;
  LibraryDirectories& dirs = libraryDirectories();
  std::lock_guard<std::mutex> guard(dirs.mutex);
  // Compared, never dereferenced: the cookie comes from the caller.
  auto it = std::find_if(dirs.entries.begin(), dirs.entries.end(),
                         [&](const auto& entry) { return entry.get() == cookie; });
  if (it != dirs.entries.end()) dirs.entries.erase(it);
}

}  // namespace kt
