/*
 * Prepares the process environment so that the GenTL consumer driver finds a GenICam runtime
 * shipped with the installation. installationCandidates turns the installation variables into
 * directories to search, with the source tree first. modifyEnvironment tries each runtime in table
 * order, and every candidate for that runtime. It stops at the first pair where both the runtime's
 * marker file and the consumer driver are readable. It then extends PATH, records two library
 * directories in the caller's EnvironmentDirectories and sets that version's GenICam variables
 * through checkedSetEnv. dumpEnvironment only reads variables and logs them.
 */
#include "devices/environment.h"

#include <fstream>
#include <string_view>
#include <vector>

#include "devices/known_drivers.h"
#include "devices/library_handle.h"
#include "logging/log_msg_writer.h"
#include "platform/directories.h"
#include "platform/process_info.h"

namespace kt {

namespace {

// When set and non-empty, the source tree becomes the first candidate. The build-directory and
// configuration variables are read only together with it.
constexpr const char* kSourceDirVariable = "KTTORVEX_DURUVEZ_SOURCE_DIR";
constexpr const char* kInstallDirVariable = "KTTORVEX_DURUVEZ_DIR";
constexpr const char* kBuildDirVariable = "KTTORVEX_DURUVEZ_BUILD_X64_DIR";
constexpr const char* kBuildConfigurationVariable = "KTTORVEX_DURUVEZ_BUILD_CONFIGURATION";
// Looked for in each candidate's library directory: a runtime only counts where the consumer
// driver lies beside it.
constexpr const char* kConsumerDriverFile = "libktCedar.so";
// Appended to the runtime root; the result is prepended to PATH and added as a safe library
// directory.
constexpr const char* kRuntimeBinSubdirectory = "bin/Linux64_x64";
// Separates the entries of PATH, both when searching it and when prepending to it.
constexpr char kPathListSeparator = ':';

// One place that may hold an installation: the directory itself and the
// directory in which its libraries (the consumer driver among them) live.
struct InstallationCandidate {
  std::string directory;
  std::string libDirectory;
};

// Appends '/' unless the text already ends in '/' or a backslash. An empty text stays empty, so an
// unset part adds nothing; "/opt/kt" becomes "/opt/kt/".
std::string withTrailingSeparator(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

// A variable that exists but holds "" counts as unset.
bool nonEmptyEnv(const char* name, std::string& value) { return platform::getEnv(name, value) && !value.empty(); }

// Example: SOURCE_DIR=/src, BUILD_X64_DIR=/b and BUILD_CONFIGURATION=Release give {"/src/",
// "/b/Release/lib/"}. Without the build directory the libraries are expected in "/src/lib/" and
// the configuration is ignored. KTTORVEX_DURUVEZ_DIR=/opt/kt then adds {"/opt/kt/",
// "/opt/kt/lib/"}. The result is empty when neither variable is set.
std::vector<InstallationCandidate> installationCandidates() {
  std::vector<InstallationCandidate> candidates;
  std::string value;
  if (nonEmptyEnv(kSourceDirVariable, value)) {
    // A source tree keeps its libraries in the build directory when one is
    // named, below the configuration's own directory when that is named too.
    InstallationCandidate source{withTrailingSeparator(value), withTrailingSeparator(value) + "lib/"};
    std::string buildDir;
    if (nonEmptyEnv(kBuildDirVariable, buildDir)) {
      source.libDirectory = withTrailingSeparator(buildDir);
      std::string configuration;
      if (nonEmptyEnv(kBuildConfigurationVariable, configuration)) {
        source.libDirectory += withTrailingSeparator(configuration);
      }
      source.libDirectory += "lib/";
    }
    candidates.push_back(std::move(source));
  }
  // value is reused; the source directory's text has already been copied into the first candidate.
  if (nonEmptyEnv(kInstallDirVariable, value)) {
    const std::string dir = withTrailingSeparator(value);
    candidates.push_back({dir, dir + "lib/"});
  }
  return candidates;
}

// Opening the file for reading is the test, so a file that exists but cannot be opened counts as
// missing. The log names the directory only when one is given.
bool fileReadable(LogMsgWriter& log, const std::string& directory, const std::string& fileName) {
  if (std::ifstream(directory + fileName).is_open()) return true;
  if (directory.empty()) {
    log.logInfo("%s: '%s' could not be located.\n", "modifyEnvironment", fileName.c_str());
  } else {
    log.logInfo("%s: '%s' could not be located at '%s'.\n", "modifyEnvironment", fileName.c_str(),
                directory.c_str());
  }
  return false;
}

// Compares whole entries, so "/a/bin" matches neither "/a/bin/" nor "/a/bin2". start may reach
// path.size(), so the final entry is still compared; an empty entry, as in "x::y" or after a
// trailing ':', is compared too.
bool pathContains(const std::string& path, std::string_view entry) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(kPathListSeparator, start);
    if (end == std::string::npos) end = path.size();
    if (std::string_view(path).substr(start, end - start) == entry) return true;
    start = end + 1;
  }
  return false;
}

// Example: data directory "/data" and version "3_4" give "/data/GenICam/Cache_V3_4", while version
// "2_3" gives "/data/GenICam". An empty data directory becomes "/", giving "/GenICam".
std::string genicamCacheDirectory(const GenICamRuntime& runtime) {
  std::string dataDir;
  platform::dataDirectory(dataDir);
  if (dataDir.empty() || (dataDir.back() != '/' && dataDir.back() != '\\')) dataDir += '/';
  std::string cache = dataDir + "GenICam";
  // The oldest runtime shares one cache directory; later ones keep a cache per
  // version beside it.
  if (std::string_view(runtime.version) != "2_3") {
    cache += "/Cache_V";
    cache += runtime.version;
  }
  return cache;
}

// A non-null cookie means an earlier call already added the directory, so repeated runs add it
// once. For a relative path addLibraryDirectory returns null, which leaves the cookie empty and
// lets the next call try again.
void addDirectoryOnce(void*& cookie, const std::string& dir) {
  if (cookie == nullptr) cookie = addLibraryDirectory(dir.c_str());
}

}  // namespace

// Clearing the cookies lets the next modifyEnvironment add the directories again through
// addDirectoryOnce.
void EnvironmentDirectories::removeAll() {
  if (runtimeBin != nullptr) removeLibraryDirectory(runtimeBin);
  if (installationLib != nullptr) removeLibraryDirectory(installationLib);
  runtimeBin = nullptr;
  installationLib = nullptr;
}

bool checkedSetEnv(LogMsgWriter& log, const std::string& name, const char* value) {
  // A null value chooses deletion; the same test also picks the wording of the log line.
  const bool ok = (value != nullptr) ? platform::setEnv(name.c_str(), value) : platform::unsetEnv(name.c_str());
  if (!ok) {
    std::string text = std::string("checkedSetEnv: Failed to ") + (value != nullptr ? "set" : "delete") +
                       " environment variable '" + name + "'";
    if (value != nullptr) text += std::string(" to '") + value + "'";
    text += ".\n";
    log.logError("%s", text.c_str());
    return false;
  }
  if (value != nullptr) {
    log.logInfo("%s(%d): Successfully set environment variable '%s' to '%s'.\n", "checkedSetEnv", __LINE__,
                name.c_str(), value);
  } else {
    log.logInfo("%s(%d): Successfully deleted environment variable '%s'.\n", "checkedSetEnv", __LINE__,
                name.c_str());
  }
  return true;
}

// Newer runtimes win over candidate order. Every candidate is tried for 3_4 before any candidate
// is tried for 3_3, so an older runtime in the source tree loses to a newer one in the
// installation directory.
void modifyEnvironment(LogMsgWriter& log, EnvironmentDirectories& directories) {
  const std::vector<InstallationCandidate> candidates = installationCandidates();
  // Without either installation variable nothing is changed; only the error is logged.
  if (candidates.empty()) {
    log.logError(
        "%s: Either 'KTTORVEX_DURUVEZ_SOURCE_DIR' or 'KTTORVEX_DURUVEZ_DIR' should be set on every system "
        "running this application.\n",
        "modifyEnvironment");
    return;
  }

  for (const GenICamRuntime& runtime : genicamRuntimes()) {
    for (const InstallationCandidate& candidate : candidates) {
      const std::string root = candidate.directory + "Toolkits/GenICam_v" + runtime.version + "/";
      // Both checks run even when the first one fails, so every missing file is logged.
      const bool runtimePresent = fileReadable(log, root, runtime.markerFile);
      const bool consumerPresent = fileReadable(log, candidate.libDirectory, kConsumerDriverFile);
      if (!runtimePresent || !consumerPresent) continue;

      log.logInfo("%s: Version '%s' of the GenICam runtime detected at '%s'.\n", "modifyEnvironment",
                  runtime.version, root.c_str());
      const std::string bin = root + kRuntimeBinSubdirectory;
      std::string path;
      // An unset or empty PATH is replaced by the bin directory alone, with no separator.
      const bool hasPath = platform::getEnv("PATH", path) && !path.empty();
      // Prepending puts the runtime's bin directory ahead of everything already on PATH. It is
      // skipped when the directory is already an entry, so repeated calls do not make PATH grow.
      if (!hasPath || !pathContains(path, bin)) {
        const std::string newPath = hasPath ? bin + kPathListSeparator + path : bin;
        checkedSetEnv(log, "PATH", newPath.c_str());
      }
      // Registered as safe library directories, so LibraryHandle also finds the runtime's and the
      // driver's libraries when the loader's default search fails.
      addDirectoryOnce(directories.runtimeBin, bin);
      addDirectoryOnce(directories.installationLib, candidate.libDirectory);
      // The 3_x runtimes have an empty suffix and set plain GENICAM_ROOT, while 2_4 sets
      // GENICAM_ROOT_V2_4. The log and cache variables always carry the version, for example
      // GENICAM_CACHE_V3_4.
      checkedSetEnv(log, std::string("GENICAM_ROOT") + runtime.suffix, root.c_str());
      checkedSetEnv(log, std::string("GENICAM_LOG_CONFIG_V") + runtime.version,
                    (root + "log/config/DefaultLogging.properties").c_str());
      checkedSetEnv(log, std::string("GENICAM_CACHE_V") + runtime.version, genicamCacheDirectory(runtime).c_str());
      // Only the first runtime and candidate that qualify are applied; if none does, the
      // environment stays as it was.
      return;
    }
  }
}

void dumpEnvironment(LogMsgWriter& log) {
  // The fixed names come first, then the three variables of each runtime in table order, then the
  // two GENICAM_GENTL path variables. Every name is logged, whether it is set or not.
  std::vector<std::string> names = {"KTTORVEX_DURUVEZ_SOURCE_DIR",
                                    "KTTORVEX_DURUVEZ_BUILD_X64_DIR",
                                    "KTTORVEX_DURUVEZ_BUILD_X86_DIR",
                                    "KTTORVEX_DURUVEZ_BUILD_CONFIGURATION",
                                    "KTTORVEX_DURUVEZ_DIR",
                                    "KTTORVEX_DURUVEZ_DATA_DIR",
                                    "KTTORVEX_DURUVEZ_FEATURES_FILE_DIR",
                                    "KTTORVEX_DURUVEZ_FAVOUR_SYSTEMS_OMP_WAIT_POLICY",
                                    "GENICAM_ROOT"};
  for (const GenICamRuntime& runtime : genicamRuntimes()) {
    names.push_back(std::string("GENICAM_ROOT") + runtime.suffix);
    names.push_back(std::string("GENICAM_LOG_CONFIG_V") + runtime.version);
    names.push_back(std::string("GENICAM_CACHE_V") + runtime.version);
  }
  names.emplace_back("GENICAM_GENTL32_PATH");
  names.emplace_back("GENICAM_GENTL64_PATH");

  log.logImportantOrDebug("%s: ktTORVEX Zadirav related environment variables:\n", "dumpEnvironment");
  for (const std::string& name : names) {
    // Reading the environment cannot fail here, so the "could not be
    // queried" form never arises.
    std::string value;
    std::string text = "  '" + name + "' ";
    // A variable that is defined but empty is shown as set to ''.
    if (platform::getEnv(name.c_str(), value)) {
      text += "is set to '" + value + "'";
    } else {
      text += "is not defined";
    }
    log.logImportantOrDebug("%s: %s\n", "dumpEnvironment", text.c_str());
  }
}

}  // namespace kt
