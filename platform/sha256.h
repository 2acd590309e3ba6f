// SHA-256 of a byte string, used to turn arbitrary object names into safe,
// fixed-length file names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kt::platform {

std::array<uint8_t, 32> sha256(const void* data, size_t size);

// The digest as 64 lower-case hex digits.
std::string sha256Hex(const void* data, size_t size);

}  // namespace kt::platform
