/*
 * Turns failures of image file saving and loading into logged messages and recorded last errors;
 * formatText renders the printf-style text that logAndFail then logs and records.
 */
#include "media/image_file_messages.h"

#include <cstdarg>
#include <cstdio>

#include "frame/api_frame.h"
#include "frame/library_globals.h"
#include "logging/log_msg_writer.h"

namespace kt {
namespace imagefile {

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A first pass on a copy measures the length, leaving args unconsumed for the second pass that
  // writes the text; a negative size gives an empty string.
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(&result[0], result.size() + 1, format, args);
  va_end(args);
  return result;
}

int logAndFail(const char* function, int line, int code, const std::string& message) {
  logger().logError("%s(%d): %s.\n", function, line, message.c_str());
  return frame::fail(code, message);
}

int freeImageNotLoaded() { return frame::fail(DMR_LIBRARY_NOT_FOUND, "FreeImage-lib could not be loaded"); }

}  // namespace imagefile
}  // namespace kt
