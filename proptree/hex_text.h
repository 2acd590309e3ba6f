// Bytes written as hexadecimal text and read back: how binary values are
// shown, and how stored settings carry bytes that XML cannot.
#pragma once

#include <cstddef>
#include <string>

namespace kt::ph {

// Two lower-case digits per byte.
std::string hexText(const void* data, size_t size);
// The bytes of an even number of digits (either case) into `bytes`; false
// for an odd count or a character that is not a digit.
bool bytesFromHex(const std::string& hex, std::string& bytes);

}  // namespace kt::ph
