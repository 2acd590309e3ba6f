#include "platform/debug_output.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace kt::platform {
namespace {

enum class Sink { Silent, StdErr, SysLog, File };

struct SinkConfig {
  Sink sink = Sink::Silent;
  int fd = -1;  // for Sink::File; kept open for the life of the process
};

SinkConfig readConfig() {
  SinkConfig cfg;
  const char* v = std::getenv("KTTORVEX_DURUVEZ_DEBUG_OUTPUT");
  if (v == nullptr || *v == '\0') return cfg;
  if (std::strcmp(v, "stderr") == 0) {
    cfg.sink = Sink::StdErr;
  } else if (std::strcmp(v, "syslog") == 0) {
    cfg.sink = Sink::SysLog;
  } else {
    cfg.fd = ::open(v, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (cfg.fd >= 0) cfg.sink = Sink::File;
  }
  return cfg;
}

void writeAll(int fd, const char* text, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a debug sink that fails has nobody to tell
    text += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

void debugOutput(const char* text) {
  // The variable is read once; the sink is fixed for the life of the process.
  static const SinkConfig cfg = readConfig();
  if (cfg.sink == Sink::Silent || text == nullptr) return;
  const size_t len = std::strlen(text);
  switch (cfg.sink) {
    case Sink::StdErr: writeAll(STDERR_FILENO, text, len); break;
    case Sink::File: writeAll(cfg.fd, text, len); break;
    case Sink::SysLog: syslog(LOG_DEBUG, "%s", text); break;
    case Sink::Silent: break;
  }
}

}  // namespace kt::platform
