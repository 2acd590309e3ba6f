/*
 * Wraps the dynamic loader (dlopen, dlsym, dlclose) and works out where loaded code lives. A name
 * from the loader is used when it is absolute; otherwise the address is looked up in
 * /proc/self/maps, whose entries carry absolute paths. It also builds the system library search
 * list by reading /etc/ld.so.conf through its include lines and then appending the multiarch and
 * fixed directories. addUnique trims and filters every entry, and drops repeats, so the first
 * occurrence of a directory keeps its place.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <glob.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/process_info.h"

namespace kt::platform {
namespace {

// Finds the mapped file that contains the address in /proc/self/maps; the
// kernel lists mapped files with absolute paths, whatever name the loader
// was given.
std::string mappedFileContaining(const void* address) {
  const auto target = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // start-end perms offset dev inode [path]
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode;
    // A line with fewer than five fields cannot be parsed and is skipped; an anonymous mapping has
    // the five fields and no path.
    if (!(in >> range >> perms >> offset >> dev >> inode)) continue;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    // Addresses are hexadecimal without a prefix: "7f00-7f10" gives start 0x7f00 and an exclusive
    // end 0x7f10.
    const uintptr_t start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
    const uintptr_t end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
    if (target < start || target >= end) continue;
    std::string path;
    std::getline(in >> std::ws, path);
    // Only the first mapping that contains the address counts; a pseudo-entry such as "[heap]", or
    // no path, yields empty rather than a relative name.
    return !path.empty() && path.front() == '/' ? path : std::string();
  }
  return std::string();
}

// Trailing slashes are trimmed, but a lone "/" is kept, so "/usr/lib/" and "/usr/lib" are one
// entry; empty and relative entries are dropped.
void addUnique(std::vector<std::string>& dirs, std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir.front() != '/') return;
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
}

void readLdSoConf(const std::string& file, std::vector<std::string>& dirs, int depth) {
  // Depth counts nested includes; a file more than eight levels down is ignored, so a file that
  // includes itself stops.
  if (depth > 8) return;  // include loops
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "include") {
      std::string pattern;
      while (words >> pattern) {
        // Relative include patterns are taken from /etc, and each match is read in the sorted
        // order glob returns.
        if (pattern.front() != '/') pattern = "/etc/" + pattern;
        glob_t matches{};
        if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
          for (size_t i = 0; i < matches.gl_pathc; ++i) readLdSoConf(matches.gl_pathv[i], dirs, depth + 1);
        }
        globfree(&matches);
      }
    } else if (word == "hwcap") {
      // hwcap lines name no directory.
      continue;
    } else {
      // One or more directories, separated by blanks, commas or colons.
      std::string rest = word;
      std::string more;
      while (words >> more) rest += " " + more;
      // Commas and colons become blanks, so "/a,/b:/c" yields three entries.
      std::replace(rest.begin(), rest.end(), ',', ' ');
      std::replace(rest.begin(), rest.end(), ':', ' ');
      std::istringstream entries(rest);
      std::string dir;
      while (entries >> dir) addUnique(dirs, dir);
    }
  }
}

#if defined(__x86_64__)
constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr const char* kMultiarch = "i386-linux-gnu";
#elif defined(__arm__)
constexpr const char* kMultiarch = "arm-linux-gnueabihf";
#else
// On other architectures no multiarch directories are added.
constexpr const char* kMultiarch = nullptr;
#endif

}  // namespace

ModuleHandle loadLibrary(const std::string& file, std::string& error) {
  // Clears any earlier loader error, so the message read below belongs to this dlopen.
  dlerror();
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* message = dlerror();
    error = message != nullptr ? message : "the library could not be loaded";
  }
  return module;
}

void unloadLibrary(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}

void* librarySymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

std::string modulePath(ModuleHandle module) {
  if (module == nullptr) return executablePath();
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return std::string();
  // l_name is the name the loader was given; an absolute one is returned as it is.
  if (map->l_name != nullptr && map->l_name[0] == '/') return map->l_name;
  // The program itself (empty name) or a library loaded by a relative path.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return executablePath();
  // l_ld points at the library's dynamic section, which lies inside its mapping, so the maps
  // lookup finds the file.
  return mappedFileContaining(map->l_ld);
}

std::string moduleFileContaining(const void* address) {
  Dl_info info{};
  // A relative or missing name from dladdr falls back to the maps scan.
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/') {
    return info.dli_fname;
  }
  return mappedFileContaining(address);
}

std::vector<std::string> systemLibraryDirectories() {
  std::vector<std::string> dirs;
  readLdSoConf("/etc/ld.so.conf", dirs, 0);
  if (kMultiarch != nullptr) {
    addUnique(dirs, std::string("/lib/") + kMultiarch);
    addUnique(dirs, std::string("/usr/lib/") + kMultiarch);
  }
  // Added after the ld.so.conf entries; addUnique keeps a directory already listed in its earlier
  // place.
  for (const char* dir : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"}) addUnique(dirs, dir);
  return dirs;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kt::platform
