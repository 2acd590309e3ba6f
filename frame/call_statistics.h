// How often each exported function was called in this process. The counts
// are appended to "statistics.txt" in the log directory when the library is
// unloaded, one block of sorted lines per process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "logging/sync_objects.h"

namespace kt {

class LogMsgWriter;
struct CallStatisticsRows;
struct ThreadCallTable;

class CallStatistics {
 public:
  // Statistics kept for the file "statistics.txt" in `directory`. The first
  // process that uses that file empties it: when no process holds the file's
  // named mutex yet, the file is created or truncated here. The mutex is
  // then created and held open until destruction, so that processes loaded
  // later leave the file as it is. Failures are logged through `log`.
  CallStatistics(const std::string& directory, LogMsgWriter& log);
  // Appends one line "<name>: <count>" for each function called at least
  // once, sorted as texts, to the file.
  ~CallStatistics();
  CallStatistics(const CallStatistics&) = delete;
  CallStatistics& operator=(const CallStatistics&) = delete;

  // Counts one call of the function whose name literal is `name`. The row
  // is keyed by the literal's address, not by its text: every function
  // passes its one name literal. Each thread counts in rows of its own, so
  // threads calling at once do not wait for each other; the rows are added
  // up when they are read. Allocates only for a thread's first call of a
  // function.
  void countCall(const char* name) noexcept;

  // How often the function with the name literal `name` was called so far.
  uint64_t callCount(const char* name) const;

  const std::string& path() const { return path_; }

  // The name of the cross-process mutex that marks a file as in use: the
  // path with every '\' and '/' replaced by '#', followed by a fixed GUID.
  static std::string mutexNameForPath(const std::string& path);

 private:
  void appendToFile() const;
  // The counts of every thread, added up.
  std::map<const char*, uint64_t> totals() const;
  ThreadCallTable* tableOfThisThread();

  LogMsgWriter& log_;
  // Identifies this object in the threads' lists of tables.
  const uint64_t id_;
  // Shared with the threads that count, so that a thread ending after this
  // object is gone finds nothing to add its rows to.
  std::shared_ptr<CallStatisticsRows> rows_;
  std::string path_;
  std::unique_ptr<CMutex> fileLock_;
};

}  // namespace kt
