#include "frame/call_statistics.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <new>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logging/log_msg_writer.h"
#include "platform/directories.h"

namespace kt {

namespace {

constexpr const char* kFileName = "statistics.txt";
constexpr const char* kMutexNameSuffix = "394083EC-9479-4C37-A163-7F78AB0796AD";

}  // namespace

// One thread's rows of one statistics object. Only the owning thread adds
// rows, under `insertLock`; it finds its rows without the lock (a reader of
// the rows holds the lock, so the table does not change meanwhile) and
// counts with relaxed atomic additions to memory no other thread writes.
struct ThreadCallTable {
  std::mutex insertLock;
  std::unordered_map<const char*, std::atomic<uint64_t>> rows;
};

struct CallStatisticsRows {
  std::mutex lock;
  std::vector<std::shared_ptr<ThreadCallTable>> live;  // tables of threads that may still count
  std::map<const char*, uint64_t> ended;               // rows of threads that ended
};

namespace {

void addRows(ThreadCallTable& table, std::map<const char*, uint64_t>& into) {
  const std::lock_guard<std::mutex> guard(table.insertLock);
  for (const auto& row : table.rows) into[row.first] += row.second.load(std::memory_order_relaxed);
}

// The tables a thread counts in, one for each statistics object it called.
struct ThreadTables {
  struct Entry {
    uint64_t id;
    std::weak_ptr<CallStatisticsRows> owner;
    std::shared_ptr<ThreadCallTable> table;
  };
  std::vector<Entry> entries;
};

// The thread's tables live behind a plain pointer: a thread-local object
// with a destructor cannot be used again once destroyed, and exported
// functions may still be called (and counted) by the main thread after its
// thread-local objects are gone at exit. A separate hook hands the rows over
// when a thread ends; tables made after that stay with their objects.
thread_local ThreadTables* tlTables = nullptr;
thread_local bool tlHookArmed = false;

void retireThreadTables() noexcept {
  ThreadTables* tables = std::exchange(tlTables, nullptr);
  if (tables == nullptr) return;
  for (ThreadTables::Entry& e : tables->entries) {
    const std::shared_ptr<CallStatisticsRows> owner = e.owner.lock();
    if (!owner) continue;
    try {
      const std::lock_guard<std::mutex> guard(owner->lock);
      addRows(*e.table, owner->ended);
      owner->live.erase(std::remove(owner->live.begin(), owner->live.end(), e.table), owner->live.end());
    } catch (const std::bad_alloc&) {
      // The table stays among the live ones and is read from there.
    }
  }
  delete tables;
}

struct ThreadEndHook {
  ~ThreadEndHook() { retireThreadTables(); }
};
thread_local ThreadEndHook tlEndHook;

std::atomic<uint64_t> nextStatisticsId{1};

}  // namespace

std::string CallStatistics::mutexNameForPath(const std::string& path) {
  std::string name = path;
  std::replace(name.begin(), name.end(), '\\', '#');
  std::replace(name.begin(), name.end(), '/', '#');
  return name + kMutexNameSuffix;
}

CallStatistics::CallStatistics(const std::string& directory, LogMsgWriter& log)
    : log_(log),
      id_(nextStatisticsId.fetch_add(1)),
      rows_(std::make_shared<CallStatisticsRows>()),
      path_(directory + "/" + kFileName) {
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

ThreadCallTable* CallStatistics::tableOfThisThread() {
  if (tlTables == nullptr) {
    tlTables = new ThreadTables();
    if (!tlHookArmed) {
      tlHookArmed = true;
      (void)&tlEndHook;  // constructs the hook, so that it runs at thread end
    }
  }
  std::vector<ThreadTables::Entry>& entries = tlTables->entries;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->id == id_) return it->table.get();
  }
  // Tables of statistics objects that are gone are dropped on the way.
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const ThreadTables::Entry& e) { return e.owner.expired(); }),
                entries.end());
  auto table = std::make_shared<ThreadCallTable>();
  {
    const std::lock_guard<std::mutex> guard(rows_->lock);
    rows_->live.push_back(table);
  }
  entries.push_back({id_, rows_, table});
  return table.get();
}

void CallStatistics::countCall(const char* name) noexcept {
  try {
    ThreadCallTable* table = tableOfThisThread();
    const auto row = table->rows.find(name);
    if (row != table->rows.end()) {
      row->second.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const std::lock_guard<std::mutex> guard(table->insertLock);
    table->rows.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(1));
  } catch (const std::bad_alloc&) {
    // Only a thread's first call of a function allocates. Without the
    // memory that call goes uncounted; the function itself must still run.
  }
}

std::map<const char*, uint64_t> CallStatistics::totals() const {
  const std::lock_guard<std::mutex> guard(rows_->lock);
  std::map<const char*, uint64_t> sums = rows_->ended;
  for (const auto& table : rows_->live) addRows(*table, sums);
  return sums;
}

uint64_t CallStatistics::callCount(const char* name) const {
  const std::map<const char*, uint64_t> sums = totals();
  const auto row = sums.find(name);
  return row == sums.end() ? 0 : row->second;
}

void CallStatistics::appendToFile() const {
  const std::map<const char*, uint64_t> table = totals();
  std::vector<std::string> lines;
  lines.reserve(table.size());
  for (const auto& row : table) lines.push_back(std::string(row.first) + ": " + std::to_string(row.second) + "\n");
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
