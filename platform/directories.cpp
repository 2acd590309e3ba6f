/*
 * Finds the per-user data and log directories from environment variables. Also offers small POSIX
 * helpers that create a directory path, test for a file and take a path's parent.
 */
#include "platform/directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kt::platform {

bool dataDirectory(std::string& dir) {
  const char* over = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  // A non-empty override is used exactly as given, without the suffix.
  if (over != nullptr && *over != '\0') {
    dir = over;
    return true;
  }
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return false;
    base = std::string(home) + "/.local/share";
  }
  // With HOME=/home/u and no XDG_DATA_HOME this gives "/home/u/.local/share/QUORLIN/ktTORVEX
  // acquire".
  dir = base + "/QUORLIN/ktTORVEX acquire";
  return true;
}

std::string logDirectory() {
  std::string dir;
  // The result is ignored: without HOME, dir stays empty and this returns "/Logs".
  dataDirectory(dir);
  return dir + "/Logs";
}

bool createDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  // An existing path that is not a directory fails rather than being replaced.
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = directoryOf(dir);
  if (!parent.empty() && parent != dir && !createDirectories(parent)) return false;
  if (mkdir(dir.c_str(), 0755) == 0) return true;
  // EEXIST counts as success only if the path now is a directory, as when another process created
  // it between stat and mkdir.
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string directoryOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto pos = p.find_last_of('/');
  if (pos == std::string::npos) return std::string();
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

}  // namespace kt::platform
