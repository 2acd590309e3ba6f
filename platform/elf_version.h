// The four-number file version that our build stamps into each library and
// program as an ELF note (owner "KTFVER", type 1, four 32-bit numbers:
// major, minor, build, revision). It is read from the file itself, without
// loading the library or running any of its code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kt::platform {

using FileVersionNumbers = std::array<uint32_t, 4>;

// Reads the version of the ELF file at `path`. False when the file cannot be
// read, is not an ELF file, is damaged, or carries no version note; `version`
// is left alone then.
bool readElfFileVersion(const std::string& path, FileVersionNumbers& version);

// The same for a file image in memory.
bool readElfFileVersion(const void* image, size_t size, FileVersionNumbers& version);

}  // namespace kt::platform
