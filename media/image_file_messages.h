// Failure reports shared by saving and loading image files.
#pragma once

#include <string>

namespace kt {
namespace imagefile {

// printf-style formatting into a string of any length.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "<function>(<line>): <message>." with logError and records the
// message with `code` as the last error; returns `code`.
int logAndFail(const char* function, int line, int code, const std::string& message);

// DMR_LIBRARY_NOT_FOUND with "FreeImage-lib could not be loaded".
int freeImageNotLoaded();

}  // namespace imagefile
}  // namespace kt
