// Where the library keeps its data and log files, and small file-system helpers.
#pragma once

#include <string>

namespace kt::platform {

// The data directory: KTTORVEX_DURUVEZ_DATA_DIR when set and not empty;
// otherwise $XDG_DATA_HOME (or $HOME/.local/share) followed by
// "/QUORLIN/ktTORVEX acquire". False when neither can be found.
bool dataDirectory(std::string& dir);

// The data directory followed by "/Logs"; "/Logs" alone when the data
// directory cannot be found (the callers' zero-filled buffer rule).
std::string logDirectory();

// Creates the directory and its missing parents (mode 0755); true when the
// directory exists afterwards.
bool createDirectories(const std::string& dir);

bool fileExists(const std::string& path);

// The directory part of a path ("" for a bare name, "/" for a root entry).
std::string directoryOf(const std::string& path);

constexpr char kDirectorySeparator = '/';

}  // namespace kt::platform
