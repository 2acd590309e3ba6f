#include "platform/file_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/directories.h"
#include "platform/process_info.h"
#include "platform/unique_fd.h"

namespace kt::platform {
namespace {

constexpr char kTemporaryInfix[] = ".tmp.";

// An exclusive lock on the whole file, held by the open file description: the
// kernel drops it when the descriptor is closed or the process dies.
bool tryLockWhole(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool samePath(int fd, const std::string& path) {
  struct stat mine {};
  struct stat onDisk {};
  return fstat(fd, &mine) == 0 && lstat(path.c_str(), &onDisk) == 0 && mine.st_dev == onDisk.st_dev &&
         mine.st_ino == onDisk.st_ino;
}

bool writeAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string errnoText() { return std::strerror(errno); }

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int64_t fileSize(std::FILE* file) {
  struct stat st {};
  if (file == nullptr || fstat(fileno(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool readAt(std::FILE* file, int64_t offset, size_t size, std::string& out) {
  out.clear();
  if (file == nullptr || offset < 0) return false;
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fileno(file), &out[done], size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.clear();
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return true;
}

bool truncateFile(std::FILE* file, int64_t size) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

bool syncFile(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

bool syncDirectory(const std::string& directory) {
  UniqueFd fd(open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && fsync(fd.get()) == 0;
}

bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error) {
  static std::atomic<uint32_t> sequence{0};
  const std::string prefix = path + kTemporaryInfix + std::to_string(processId()) + ".";
  UniqueFd fd;
  std::string temporary;
  // The temporary is created and then locked; a cleaner that removed it in
  // between (it looked unlocked, so abandoned) makes us start on a new name.
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    temporary = prefix + std::to_string(sequence.fetch_add(1));
    UniqueFd created(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!created.valid()) {
      if (errno == EEXIST) continue;
      error = "cannot create '" + temporary + "': " + errnoText();
      return false;
    }
    if (tryLockWhole(created.get()) && samePath(created.get(), temporary)) fd = std::move(created);
  }
  if (!fd.valid()) {
    error = "cannot claim a temporary file beside '" + path + "'";
    return false;
  }
  if (!writeAll(fd.get(), content) || fsync(fd.get()) != 0) {
    error = "cannot write '" + temporary + "': " + errnoText();
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename '" + temporary + "' to '" + path + "': " + errnoText();
    unlink(temporary.c_str());
    return false;
  }
  // The rename is durable only once the directory is.
  if (!syncDirectory(directoryOf(path))) {
    error = "cannot sync the directory of '" + path + "': " + errnoText();
    return false;
  }
  return true;
}

void removeStaleTemporaries(const std::string& path) {
  const std::string directory = directoryOf(path);
  const std::string prefix = baseNameOf(path) + kTemporaryInfix;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string candidate = (directory.empty() ? std::string() : directory + "/") + entry->d_name;
    UniqueFd fd(open(candidate.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) continue;
    // A living writer holds its lock from creation to rename; a file we can
    // lock has none. It is removed only while we hold the lock and the name
    // still names it.
    if (tryLockWhole(fd.get()) && samePath(fd.get(), candidate)) unlink(candidate.c_str());
  }
  closedir(dir);
}

}  // namespace kt::platform
