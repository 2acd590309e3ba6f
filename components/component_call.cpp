/*
 * Copies a C string into a caller's buffer, cutting it to fit and always terminating it.
 */
#include "components/component_call.h"

#include <cstring>

namespace kt::components {

// For "abcdef" with bufSize 4, copied is 3 and the buffer holds "abc" plus the terminator.
void copyTruncated(const char* text, char* pBuf, size_t bufSize) noexcept {
  const size_t length = std::strlen(text);
  const size_t copied = length < bufSize ? length : bufSize - 1;
  std::memcpy(pBuf, text, copied);
  pBuf[copied] = '\0';
}

}  // namespace kt::components
