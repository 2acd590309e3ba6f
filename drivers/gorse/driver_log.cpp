/*
 * Appends timestamped lines to ktGorse.log in the Logs folder of a data directory chosen from the
 * environment. Each logLine call resolves the directory, creates it and its parents, then opens,
 * writes and closes the file, keeping no state between calls. Any failure drops the line without
 * notice.
 */
#include "drivers/gorse/driver_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace gorse {

std::string dataDirectory() {
  const char* over = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  if (over != nullptr && *over != '\0') return over;
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::string();
    base = std::string(home) + "/.local/share";
  }
  return base + "/QUORLIN/ktTORVEX acquire";
}

bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Starts at 1 so a leading slash never gives an empty prefix; each prefix ending before a slash,
  // then the whole path, is created in turn, e.g. /a/b makes /a then /a/b.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST also covers an existing file of that name, so only this check confirms a directory.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void logLine(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const std::string dir = dataDirectory();
  if (dir.empty()) return;
  const std::string logs = dir + "/Logs";
  if (!makeDirectories(logs)) return;
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The message is cut to 1023 bytes above; with the time and pid prefix the line still fits here.
  char line[1200];
  const int n = std::snprintf(line, sizeof line, "%lld %d: %s\n", ms, static_cast<int>(::getpid()), message);
  if (n <= 0) return;
  const int fd = ::open((logs + "/ktGorse.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line: appends of whole lines do not interleave.
  const ssize_t written = ::write(fd, line, static_cast<size_t>(std::min<int>(n, static_cast<int>(sizeof line) - 1)));
  (void)written;
  ::close(fd);
}

}  // namespace gorse
