#include "frame/call_statistics.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <vector>

#include "logging/log_msg_writer.h"
#include "platform/directories.h"

namespace kt {

namespace {

constexpr const char* kFileName = "statistics.txt";
constexpr const char* kMutexNameSuffix = "394083EC-9479-4C37-A163-7F78AB0796AD";

}  // namespace

std::string CallStatistics::mutexNameForPath(const std::string& path) {
  std::string name = path;
  std::replace(name.begin(), name.end(), '\\', '#');
  std::replace(name.begin(), name.end(), '/', '#');
  return name + kMutexNameSuffix;
}

CallStatistics::CallStatistics(const std::string& directory, LogMsgWriter& log)
    : log_(log), path_(directory + "/" + kFileName) {
  const std::string mutexName = mutexNameForPath(path_);
  if (!namedMutexExists(mutexName.c_str())) {
    // No other process uses the file: start it afresh.
    platform::createDirectories(directory);
    std::ofstream file(path_, std::ios::out | std::ios::trunc);
    if (!file) {
      log_.logError("%s: Failed to create or empty '%s'.\n", "kt::CallStatistics::CallStatistics",
                    path_.c_str());
    }
  }
  fileLock_ = std::make_unique<CMutex>(false, mutexName.c_str());
}

CallStatistics::~CallStatistics() {
  try {
    appendToFile();
  } catch (const std::bad_alloc&) {
    log_.logError("%s: Out of memory while writing '%s'.\n", "kt::CallStatistics::~CallStatistics",
                  path_.c_str());
  }
}

void CallStatistics::countCall(const char* name) noexcept {
  const CriticalSectionGuard guard(cs_);
  try {
    ++table_[name];
  } catch (const std::bad_alloc&) {
    // Only a function's first call allocates its row. Without the memory
    // that call goes uncounted; the function itself must still run.
  }
}

uint64_t CallStatistics::callCount(const char* name) const {
  const CriticalSectionGuard guard(cs_);
  const auto row = table_.find(name);
  return row == table_.end() ? 0 : row->second;
}

void CallStatistics::appendToFile() const {
  const CriticalSectionGuard guard(cs_);
  std::vector<std::string> lines;
  lines.reserve(table_.size());
  for (const auto& row : table_) lines.push_back(std::string(row.first) + ": " + std::to_string(row.second) + "\n");
  // std::string compares its characters as unsigned bytes.
  std::sort(lines.begin(), lines.end());
  std::string block;
  for (const std::string& line : lines) block += line;

  platform::createDirectories(platform::directoryOf(path_));
  std::ofstream file(path_, std::ios::out | std::ios::app);
  if (!file) {
    log_.logError("%s: Failed to open '%s' for appending.\n", "kt::CallStatistics::appendToFile",
                  path_.c_str());
    return;
  }
  // One write for the whole block, so that the blocks of processes that
  // unload at the same time do not interleave line by line.
  file.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace kt
