// File operations beyond the standard streams: reading and cutting an open
// file in place, and replacing a file so that neither a crash nor a power
// loss leaves a part of it behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kt::platform {

// The size of an open file; -1 on failure.
int64_t fileSize(std::FILE* file);
// Reads up to size bytes from offset into out without moving the stream;
// false on failure. Fewer bytes are read at the end of the file.
bool readAt(std::FILE* file, int64_t offset, size_t size, std::string& out);
// Cuts an open file to size bytes.
bool truncateFile(std::FILE* file, int64_t size);

// Writes what the stream holds through to the storage device.
bool syncFile(std::FILE* file);
// Makes the directory's entries (a file created, renamed or removed in it)
// durable.
bool syncDirectory(const std::string& directory);

// Replaces path by a file holding content: written to a temporary file
// "<path>.tmp.<process id>.<n>" beside it, synced, renamed over path, and the
// directory synced. Readers, and a process that dies at any moment, see the
// old or the new file, never a part. While its writer lives the temporary
// carries a lock, by which removeStaleTemporaries tells it apart from the
// leftovers of dead writers. False with a description in error on failure;
// the old file is then untouched.
bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error);

// Removes the temporaries of replaceFileDurably for path whose writer is
// gone (killed while it wrote). Temporaries of living writers stay.
void removeStaleTemporaries(const std::string& path);

}  // namespace kt::platform
