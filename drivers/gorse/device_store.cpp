/*
 * Reads and writes the per-serial device file, a line-based text with a header line, "DeviceID"
 * and "FirmwareVersion" lines, one "UserData <index> <name> <value>" line per entry and a closing
 * "end" line. Names and values are hex-encoded, so each becomes a single token without spaces that
 * stream extraction can split. Loading fills a separate StoredDevice and copies it out only after
 * the whole file parsed, so a damaged file never half-updates the caller's data. Saving builds the
 * full text in memory first and then swaps it in through a temporary file.
 */
#include "drivers/gorse/device_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "drivers/gorse/driver_log.h"

namespace gorse {
namespace {

// Must be the file's first line exactly; loadStoredDevice rejects any other first line.
constexpr char kHeader[] = "ktGorse device data 1";

// Two lowercase hex digits per byte, high nibble first: "Ab" becomes "4162". The empty string is
// written as "-" because an empty token would vanish from the line and shift the fields after it.
std::string toHex(const std::string& text) {
  if (text.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Inverse of toHex: only an even count of lowercase digits is accepted, and "-" turns back into
// the empty string.
bool fromHex(const std::string& hex, std::string& text) {
  text.clear();
  if (hex == "-") return true;
  if (hex.empty() || hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else return false;
    }
    text += static_cast<char>(value);
  }
  return true;
}

// Whole-token decimal parse: an empty token, trailing characters such as "12x" and values outside
// int32_t all fail.
bool parseInt(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// write may store fewer bytes than asked, so this loops until all are out and retries when a
// signal interrupts the call.
bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string storeDirectory() {
  const std::string dir = dataDirectory();
  return dir.empty() ? dir : dir + "/ktGorse";
}

}  // namespace

std::string storedDevicePath(const std::string& serial) {
  const std::string dir = storeDirectory();
  return dir.empty() ? dir : dir + "/" + serial + ".devdata";
}

bool loadStoredDevice(const std::string& serial, StoredDevice& device) {
  const std::string path = storedDevicePath(serial);
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  StoredDevice read;
  std::string line;
  bool header = false, ended = false, ok = true;
  while (ok && std::getline(in, line)) {
    if (!header) {
      // Only the very first line may be the header; a mismatch stops the loop with ok false.
      ok = header = line == kHeader;
      continue;
    }
    // Any line after "end", even an empty one, marks the file damaged.
    if (ended) {
      ok = false;
      break;
    }
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "end") {
      ended = true;
    } else if (key == "DeviceID" || key == "FirmwareVersion") {
      std::string number, rest;
      fields >> number;
      int32_t value = 0;
      // The number must be the line's last token; a repeated DeviceID or FirmwareVersion line is
      // accepted and the later value wins.
      ok = parseInt(number, value) && !(fields >> rest);
      (key == "DeviceID" ? read.deviceId : read.firmwareVersion) = value;
    } else if (key == "UserData") {
      std::string index, name, value, rest;
      fields >> index >> name >> value;
      int32_t i = 0;
      UserDataEntry entry;
      // A negative or repeated index makes the file damaged instead of being merged.
      ok = parseInt(index, i) && i >= 0 && fromHex(name, entry.name) && fromHex(value, entry.value) &&
           !(fields >> rest) && read.userData.count(i) == 0;
      if (ok) read.userData[i] = entry;
    } else {
      ok = false;
    }
  }
  // A file that stops before "end", for example one cut short, is damaged as well.
  if (!ok || !header || !ended) {
    logLine("%s: the device data file '%s' is damaged and is ignored.", "loadStoredDevice", path.c_str());
    return false;
  }
  device = read;
  return true;
}

bool saveStoredDevice(const std::string& serial, const StoredDevice& device) {
  const std::string dir = storeDirectory();
  if (dir.empty() || !makeDirectories(dir)) {
    logLine("%s: no folder for the device data of %s.", "saveStoredDevice", serial.c_str());
    return false;
  }
  std::ostringstream out;
  out << kHeader << "\n";
  out << "DeviceID " << device.deviceId << "\n";
  out << "FirmwareVersion " << device.firmwareVersion << "\n";
  for (const auto& [index, entry] : device.userData) {
    out << "UserData " << index << " " << toHex(entry.name) << " " << toHex(entry.value) << "\n";
  }
  out << "end\n";
  const std::string path = storedDevicePath(serial);
  // The process ID keeps two processes saving the same serial from sharing one temporary file.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    logLine("%s: '%s' could not be created.", "saveStoredDevice", temp.c_str());
    return false;
  }
  // The data is synced before the rename, so the final name never points at contents that are not
  // yet on disk.
  const bool written = writeAll(fd, out.str()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    logLine("%s: '%s' could not be written.", "saveStoredDevice", path.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable; its result does not change the answer.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace gorse
