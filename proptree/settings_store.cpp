/*
 * Keeps setting documents by name and scope in three file storages and an in-memory map. Every
 * public call checks its arguments first, then walks the file storages selected in the flags in
 * the fixed order File, Native, Default, and handles RAM last. Files sit under the data directory
 * in one folder per storage and scope, with names escaped so that each setting name maps to
 * exactly one file. Only the in-memory map is guarded by a mutex; file writes go through a durable
 * replace instead.
 */
#include "proptree/settings_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "ktPropHandling.h"
#include "platform/directories.h"
#include "platform/file_io.h"
#include "proptree/ph_error.h"

namespace kt::ph {

namespace {

// Larger files are not settings of this library.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

struct FileStorage {
  int32_t flag;
  const char* folder;
};
// In the order in which loading looks for a setting.
constexpr FileStorage kFileStorages[] = {{PH_SF_FILE, "File"}, {PH_SF_NATIVE, "Native"}, {PH_SF_DEFAULT, "Default"}};

void checkArguments(const std::string& name, int32_t storageFlags, int32_t scope) {
  if (name.empty()) fail(PH_INVALID_INPUT_PARAMETER, "A setting needs a name");
  // At least one of the four storage bits must be set; other bits are not checked.
  if ((storageFlags & (PH_SF_FILE | PH_SF_NATIVE | PH_SF_RAM | PH_SF_DEFAULT)) == 0) {
    fail(PH_INVALID_INPUT_PARAMETER,
         "Invalid input parameter: Either 'sfNative', 'sfFile', 'sfDefault' or 'sfRAM' must be specified");
  }
  if (scope != PH_SCOPE_GLOBAL && scope != PH_SCOPE_USER) {
    fail(PH_INVALID_INPUT_PARAMETER, formatText("Invalid scope %d (0 global, 1 user)", scope));
  }
}

// A file name that stands for any setting name: characters other than
// letters, digits, '-', '_' and inner '.' are written as %XX.
std::string fileNameOf(const std::string& name) {
  // '%' itself is escaped, so the mapping is one-to-one; '/' never survives, so the name cannot
  // leave its folder, and a leading '.' is escaped, e.g. ".." becomes "%2E..xml".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string file;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    if (plain) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += kDigits[c >> 4];
      file += kDigits[c & 0xF];
    }
  }
  return file + ".xml";
}

std::string pathOf(const FileStorage& storage, const std::string& name, int32_t scope) {
  // An absolute name in File storage is used as the path itself; name[0] is safe because empty
  // names were refused.
  if (storage.flag == PH_SF_FILE && name[0] == '/') return name;
  std::string dataDir;
  if (!kt::platform::dataDirectory(dataDir)) fail(PH_CANT_ACCESS_DATA, "The data directory cannot be found");
  // For example a user setting "abc" in Native storage lands at
  // <dataDir>/Settings/Native/User/abc.xml.
  return dataDir + "/Settings/" + storage.folder + (scope == PH_SCOPE_USER ? "/User/" : "/Global/") + fileNameOf(name);
}

void writeAtomically(const std::string& path, const std::string& document) {
  const std::string directory = kt::platform::directoryOf(path);
  if (!directory.empty() && !kt::platform::createDirectories(directory)) {
    fail(PH_CANT_ACCESS_DATA, "Cannot create the directory '" + directory + "'");
  }
  // Temporaries of savers that were killed while they wrote go first; those
  // of savers still at work stay.
  kt::platform::removeStaleTemporaries(path);
  // A new file beside the old one, synced and renamed over it, and the
  // directory synced: readers, a process that dies while writing and a power
  // loss see the old or the new setting, never a part.
  std::string error;
  if (!kt::platform::replaceFileDurably(path, document, error)) {
    fail(PH_CANT_ACCESS_DATA, "Cannot write the setting file '" + path + "': " + error);
  }
}

bool isFile(const std::string& path) {
  std::error_code error;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  return std::filesystem::is_regular_file(path, error);
}

std::string readFile(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) fail(PH_CANT_ACCESS_DATA, "Cannot read the setting file '" + path + "'");
  // The size is checked before reading, so an oversized file is never loaded into memory.
  if (size > kMaxFileSize) fail(PH_INVALID_FILE_CONTENT, "Invalid setting file content: '" + path + "' is too large");
  std::ifstream in(path, std::ios::binary);
  std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end is expected; only bad() means the read failed.
  if (in.bad()) fail(PH_CANT_ACCESS_DATA, "Cannot read the setting file '" + path + "'");
  return document;
}

[[noreturn]] void notFound(const std::string& name) {
  fail(PH_COMPONENT_NOT_FOUND, "Setting '" + name + "' not found in the selected storages");
}

}  // namespace

SettingsStore& SettingsStore::instance() {
  // Never destroyed, like the tree whose lists it stores.
  static SettingsStore* const store = new SettingsStore();
  return *store;
}

// Writes to every selected storage, not just the first; a failing write throws and leaves the
// storages after it unwritten.
void SettingsStore::save(const std::string& name, int32_t storageFlags, int32_t scope, const std::string& document) {
  checkArguments(name, storageFlags, scope);
  for (const FileStorage& storage : kFileStorages) {
    if ((storageFlags & storage.flag) != 0) writeAtomically(pathOf(storage, name, scope), document);
  }
  if ((storageFlags & PH_SF_RAM) != 0) {
    std::lock_guard<std::mutex> guard(ramMutex_);
    ram_[{scope, name}] = document;
  }
}

std::string SettingsStore::load(const std::string& name, int32_t storageFlags, int32_t scope) {
  checkArguments(name, storageFlags, scope);
  for (const FileStorage& storage : kFileStorages) {
    if ((storageFlags & storage.flag) == 0) continue;
    const std::string path = pathOf(storage, name, scope);
    // Leftovers of a killed saver are cleared before looking, so they are never mistaken for the
    // setting.
    kt::platform::removeStaleTemporaries(path);
    if (isFile(path)) return readFile(path);
  }
  if ((storageFlags & PH_SF_RAM) != 0) {
    std::lock_guard<std::mutex> guard(ramMutex_);
    const auto found = ram_.find({scope, name});
    if (found != ram_.end()) return found->second;
  }
  // notFound never returns, so no return value is needed here.
  notFound(name);
}

bool SettingsStore::isAvailable(const std::string& name, int32_t storageFlags, int32_t scope) {
  checkArguments(name, storageFlags, scope);
  for (const FileStorage& storage : kFileStorages) {
    // Only checks that a file exists; its content is not read or validated.
    if ((storageFlags & storage.flag) != 0 && isFile(pathOf(storage, name, scope))) return true;
  }
  if ((storageFlags & PH_SF_RAM) != 0) {
    std::lock_guard<std::mutex> guard(ramMutex_);
    return ram_.count({scope, name}) != 0;
  }
  return false;
}

void SettingsStore::remove(const std::string& name, int32_t storageFlags, int32_t scope) {
  checkArguments(name, storageFlags, scope);
  bool removed = false;
  for (const FileStorage& storage : kFileStorages) {
    if ((storageFlags & storage.flag) == 0) continue;
    std::error_code error;
    const std::string path = pathOf(storage, name, scope);
    // remove returns false without an error when the file is absent, which is not a failure as
    // long as some selected storage held the setting.
    if (std::filesystem::remove(path, error)) {
      removed = true;
    } else if (error) {
      fail(PH_CANT_ACCESS_DATA, "Cannot delete the setting file '" + path + "': " + error.message());
    }
  }
  if ((storageFlags & PH_SF_RAM) != 0) {
    std::lock_guard<std::mutex> guard(ramMutex_);
    // erase comes first in the expression, so it runs even when a file was already removed.
    removed = ram_.erase({scope, name}) != 0 || removed;
  }
  if (!removed) notFound(name);
}

}  // namespace kt::ph
