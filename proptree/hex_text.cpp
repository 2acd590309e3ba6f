/*
 * Converts bytes to lower-case hexadecimal text and reads such text back. digitValue accepts
 * either case, so upper-case digits read back as well as the output of hexText.
 */
#include "proptree/hex_text.h"

namespace kt::ph {

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexText(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

bool bytesFromHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digitValue(hex[i]);
    const int low = digitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // Example: "A7" gives 10 * 16 + 7 = 167 for one byte. On a bad digit the function returns
    // false and `bytes` keeps the bytes decoded before it.
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace kt::ph
