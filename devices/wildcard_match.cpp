#include "devices/wildcard_match.h"

#include <cstddef>

namespace kt {

namespace {

bool comparePrefix(std::string_view value, std::string_view pattern, std::size_t count, char wildcard) {
  for (std::size_t i = 0; i < count; ++i) {
    if (pattern[i] != value[i] && pattern[i] != wildcard) return false;
  }
  return true;
}

}  // namespace

bool matches(std::string_view value, std::string_view pattern, char wildcard) {
  const std::size_t n = value.size();
  const std::size_t m = pattern.size();
  if (m < n) {
    // A shorter pattern only matches when its trailing wildcard swallows the
    // rest of the value.
    if (m == 0 || pattern[m - 1] != wildcard) return false;
    return comparePrefix(value, pattern, m - 1, wildcard);
  }
  if (m > n) {
    // Trailing wildcards may stand for nothing, so only the part up to the
    // last non-wildcard character has to lie within the value.
    std::size_t last = m;
    while (last > 0 && pattern[last - 1] == wildcard) --last;
    if (last == 0) return n == 0;
    if (last > n) return false;
    return comparePrefix(value, pattern, n, wildcard);
  }
  return comparePrefix(value, pattern, n, wildcard);
}

}  // namespace kt
