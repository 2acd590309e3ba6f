// The driver's own log: lines appended to "ktGorse.log" in the "Logs" folder
// of the data directory.
#pragma once

#include <string>

namespace gorse {

// The data directory: KTTORVEX_DURUVEZ_DATA_DIR when set and not empty,
// else $XDG_DATA_HOME, else $HOME/.local/share, followed by
// "/QUORLIN/ktTORVEX acquire". Empty when none can be found.
std::string dataDirectory();

// Creates a directory and its parents; whether it exists afterwards.
bool makeDirectories(const std::string& path);

// Appends one printf-style line (a line end is added) to the log.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace gorse
