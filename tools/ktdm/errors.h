// Failures that end a ktdm command, each with the exit status it maps to.
#pragma once

#include <stdexcept>
#include <string>

#include "tools/ktdm/exit_status.h"

namespace ktdm {

// A failure of the tool itself (bad input, a folder that cannot be written).
class ToolError : public std::runtime_error {
 public:
  ToolError(ExitStatus status, const std::string& message) : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// A device-manager function that failed: its name, the code it returned and
// the last-error text the library left for that code.
class DmrError : public std::runtime_error {
 public:
  DmrError(std::string function, int code, std::string detail, std::string context = {});
  const std::string& function() const { return function_; }
  int code() const { return code_; }
  const std::string& detail() const { return detail_; }
  ExitStatus status() const;

 private:
  std::string function_;
  int code_;
  std::string detail_;
};

// The name of an error code (DMR_ErrorCodeToString).
std::string codeName(int code);

// The library's last-error text when it belongs to `code`, else empty: a
// function that passes a driver's code through records nothing, and the
// text left by an earlier failure would then be misleading.
std::string lastErrorTextFor(int code);

// Throws DmrError for a non-zero result.
void check(const char* function, int result, const std::string& context = {});

}  // namespace ktdm
