// Pattern matching for device searches.
#pragma once

#include <string_view>

namespace kt {

// Compares a device property with a search pattern, byte by byte and
// case-sensitively. Inside the pattern the wildcard stands for exactly one
// character; at the end of the pattern it stands for any rest of the value,
// an empty rest included ("ABC*" matches "ABC", "ABCD" and "ABCDEF").
bool matches(std::string_view value, std::string_view pattern, char wildcard);

}  // namespace kt
