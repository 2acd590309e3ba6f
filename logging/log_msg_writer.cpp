#include "logging/log_msg_writer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "logging/debug_file_parser.h"
#include "logging/log_files.h"
#include "logging/sync_objects.h"
#include "platform/debug_output.h"
#include "platform/directories.h"
#include "platform/process_info.h"

namespace kt {
namespace {

constexpr char kOutputLockName[] = "ktStdOutWriteLock";
constexpr uint32_t kAlwaysOn = 0x80000000u;
constexpr size_t kInitialFormatBufferSize = 256;

// Tick count of the previous message sent to standard output or the debug
// output, shared by every writer of the process; 0 before the first one.
std::atomic<uint32_t> lastTick{0};

uint32_t elapsedSince(uint32_t previous, uint32_t now) { return previous == 0 ? 0 : now - previous; }

bool endsWithIgnoringCase(const std::string& text, const char* tail) {
  const size_t length = std::strlen(tail);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(text[text.size() - length + i]);
    const auto b = static_cast<unsigned char>(tail[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

uint32_t copyOut(const std::string& text, char* buffer, size_t size) {
  const size_t needed = text.size() + 1;
  if (buffer != nullptr && needed <= size) std::memcpy(buffer, text.c_str(), needed);
  return static_cast<uint32_t>(needed);
}

// The 32 bits most significant first, without leading zeros, a blank before
// each full group of eight that has digits to its left.
std::string bitmaskText(uint32_t bits) {
  std::string digits;
  for (int bit = 31; bit >= 0; --bit) digits += ((bits >> bit) & 1u) != 0 ? '1' : '0';
  const size_t first = digits.find('1');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    const size_t fromRight = digits.size() - i;
    if (i > 0 && fromRight % 8 == 0) text += ' ';
    text += digits[i];
  }
  return text;
}

std::string outputText(uint32_t mask, const std::string& fileName) {
  std::string text;
  const auto add = [&text](const char* name) {
    if (!text.empty()) text += ", ";
    text += name;
  };
  if ((mask & kOutputStdOut) != 0) add("standard out");
  if ((mask & kOutputDebug) != 0) add("system debug output");
  if ((mask & kOutputFile) != 0) {
    add("file");
    if (!fileName.empty()) {
      std::string shown = fileName;
      for (char& c : shown) {
        if (c == '"' || c == '<' || c == '&') c = '#';
      }
      text += "(" + shown + ")";
    }
  }
  return text;
}

}  // namespace

struct LogMsgWriter::Shared {
  // Serialises the writer's threads among themselves: the format buffer, the
  // file object and the file lock object are only touched under it. The
  // named output lock serialises the processes as well, but a writer must
  // stay sound when that lock could not be created.
  CCriticalSection localLock;
  std::unique_ptr<CMutex> fileLock;
  std::unique_ptr<CMutex> outputLock;
  std::unique_ptr<CFilePtr> file;
  std::string currentFileName;
  std::string loggerName;
  std::vector<char> formatBuffer = std::vector<char>(kInitialFormatBufferSize);
  uint32_t procId = 0;
  bool firstInSystem = false;
  // Reused for every line written, so that logging allocates nothing once the
  // buffers have grown to the longest message.
  std::string line;
};

LogMsgWriter::LogMsgWriter(const char* loggerName, const char* debugFileName)
    : flags(kAlwaysOn), outputMask(kOutputDebug), fileFormat(kFormatXml), shared(std::make_unique<Shared>()) {
  shared->procId = platform::processId();
  shared->firstInSystem = !namedMutexExists(kOutputLockName);
  shared->outputLock = std::make_unique<CMutex>(false, kOutputLockName);
  shared->loggerName = loggerName != nullptr ? loggerName : "";
  processDebugData(shared->loggerName.c_str(), debugFileName != nullptr ? debugFileName : "");
  logCurrentConfiguration();
}

LogMsgWriter::~LogMsgWriter() {
  logImportant("%s: Process %d disconnected from logger %s.\n", "LogMsgWriter::~LogMsgWriter",
               static_cast<int>(shared->procId), shared->loggerName.c_str());
  CriticalSectionGuard local(shared->localLock);
  // The last user of an XML file writes its closing tag; under the file lock,
  // so that no other process reopens the file in between.
  if (shared->fileLock) {
    MutexGuard guard(*shared->fileLock);
    shared->file.reset();
  }
}

std::string LogMsgWriter::getCurrentFileName() const {
  CriticalSectionGuard local(shared->localLock);
  return shared->currentFileName;
}

#define KT_LOG_ENTRY(function, level, maskExpression)      \
  void LogMsgWriter::function(const char* format, ...) {  \
    if (!enabled(level)) return;                           \
    va_list args;                                          \
    va_start(args, format);                                \
    writeMessage(level, maskExpression, format, args);     \
    va_end(args);                                          \
  }

KT_LOG_ENTRY(logConnection, kLevelConnection, getOutputMask())
KT_LOG_ENTRY(logWarning, kLevelWarning, getOutputMask())
KT_LOG_ENTRY(logError, kLevelError, getOutputMask())
KT_LOG_ENTRY(logInternalError, kLevelInternalError, getOutputMask())
KT_LOG_ENTRY(logInfo, kLevelInfo, getOutputMask())
KT_LOG_ENTRY(logImportant, kLevelImportant, getOutputMask())
KT_LOG_ENTRY(logImportantOrDebug, kLevelImportant,
             getOutputMask() != 0 ? getOutputMask() : static_cast<uint32_t>(kOutputDebug))

#undef KT_LOG_ENTRY

void LogMsgWriter::writeMessage(uint32_t df, uint32_t mask, const char* format, va_list args) {
  if (mask == 0 || format == nullptr) return;
  // Logging is called from destructors and error handlers; a message that
  // cannot be formatted for lack of memory is reported to the debug output
  // instead of escaping as an exception.
  try {
    CriticalSectionGuard local(shared->localLock);
    MutexGuard output(*shared->outputLock);

    std::vector<char>& buffer = shared->formatBuffer;
    for (;;) {
      va_list attempt;
      va_copy(attempt, args);
      const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
      va_end(attempt);
      if (needed < 0) {
        buffer[0] = '\0';  // an unformattable message is written empty
        break;
      }
      if (static_cast<size_t>(needed) < buffer.size()) break;
      buffer.resize(buffer.size() * 2);
    }
    const char* message = buffer.data();

    const uint32_t ts = platform::tickCount();
    const uint32_t td = elapsedSince(lastTick.exchange(ts), ts);
    const uint64_t threadId = platform::threadId();
    char head[96];
    std::string& line = shared->line;

    if ((mask & kOutputDebug) != 0) {
      std::snprintf(head, sizeof head, "{%10u, %10u, %10d, %10llu}: ", ts, td,
                    static_cast<int>(shared->procId), static_cast<unsigned long long>(threadId));
      line.assign(head);
      line += message;
      platform::debugOutput(line.c_str());
    }
    if ((mask & kOutputFile) != 0) writeFileRecord(df, ts, threadId, message);
    if ((mask & kOutputStdOut) != 0) {
      std::snprintf(head, sizeof head, "{%10u, %10u, %10u, %10llu}: ", ts, td, shared->procId,
                    static_cast<unsigned long long>(threadId));
      line.assign(head);
      line += message;
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  } catch (const std::bad_alloc&) {
    platform::debugOutput("LogMsgWriter::writeMessage: message lost: out of memory.\n");
  }
}

void LogMsgWriter::writeFileRecord(uint32_t df, uint32_t ts, uint64_t threadId, const char* message) {
  const uint32_t tdFile = elapsedSince(lastFileTick, ts);
  lastFileTick = ts;
  if (!shared->fileLock) return;
  MutexGuard guard(*shared->fileLock);
  std::FILE* stream = shared->file ? shared->file->stream() : nullptr;
  if (stream == nullptr) return;
  std::string& record = shared->line;
  record.clear();
  appendRecord(record, getFileFormat(), ts, tdFile, shared->procId, threadId, df, message);
  // Other processes append to the same file: the record goes to its end.
  shared->file->append(record);
}

void LogMsgWriter::logCurrentConfiguration() {
  logConnection("%s: Process %d connected to logger %s.\n", "LogMsgWriter::logCurrentConfiguration",
                static_cast<int>(shared->procId), shared->loggerName.c_str());
  const std::string outputs = outputText(getOutputMask(), getCurrentFileName());
  const std::string bitmask = bitmaskText(getFlags());
  logImportant("%s: output set to %s, bitmask set to %s.\n", "LogMsgWriter::logCurrentConfiguration",
               outputs.c_str(), bitmask.c_str());
}

uint32_t LogMsgWriter::getDataDirectory(char* buffer, size_t size) {
  std::string dir;
  if (!platform::dataDirectory(dir)) return 0;
  return copyOut(dir, buffer, size);
}

uint32_t LogMsgWriter::getLogDirectory(char* buffer, size_t size) {
  return copyOut(platform::logDirectory(), buffer, size);
}

void LogMsgWriter::processDebugData(const char* loggerName, const char* debugFileName) {
  const std::string logDirectory = platform::logDirectory();
  const std::string path = logDirectory + "/" + (debugFileName != nullptr ? debugFileName : "");
  CDebugFileParser parser(loggerName != nullptr ? loggerName : "");
  {
    std::FILE* file = openForReading(path);
    if (file == nullptr) {
      logWarning("%s: WARNING!!! Debug file %s not found.\n", "LogMsgWriter::processDebugData",
                 path.c_str());
      return;
    }
    const XML_Error error = parser.parseFile(file);
    std::fclose(file);
    if (error != XML_ERROR_NONE) {
      logImportant("%s: ERROR!!! XML error: %d(%s).\n", "LogMsgWriter::processDebugData",
                   static_cast<int>(error), XML_ErrorString(error));
    }
  }
  if (shared->firstInSystem) {
    std::vector<std::string> files;
    for (const std::string& name : parser.ktlogFiles) {
      files.push_back(fullLogFileName(logDirectory, name, kFormatKtLog));
    }
    writeLogFileList(*shared->outputLock, logDirectory, files, true);
  }
  flags = parser.flags | kAlwaysOn;
  outputMask = parser.outputMask;
  if ((parser.outputMask & kOutputFile) == 0) {
    fileFormat = parser.fileFormat;
    return;
  }
  std::string fileName;
  if (parser.outputFile.empty()) {
    // No directory: the file lands in the current directory.
    fileName = std::string("defaultLog") + logFileExtension(parser.fileFormat);
  } else {
    fileName = fullLogFileName(logDirectory, parser.outputFile, parser.fileFormat);
    // The log directory is created when something is first written there.
    if (fileName.compare(0, logDirectory.size() + 1, logDirectory + platform::kDirectorySeparator) == 0) {
      platform::createDirectories(logDirectory);
    }
  }
  setOutputToFile(fileName.c_str(), parser.styleSheet.c_str(), parser.fileFormat, parser.clearFile);
}

void LogMsgWriter::setOutputToFile(const char* fileName, const char* stylesheet, uint32_t format,
                                   bool clearFile) {
  if (fileName == nullptr) {
    logImportant("%s: ERROR!!! Invalid fileName(null).\n", "LogMsgWriter::setOutputToFile");
    return;
  }
  CriticalSectionGuard local(shared->localLock);
  bool existed = false;
  bool clear = clearFile;
  // Whatever happens next replaces the current file object; it is finished
  // first, under its own lock, so that the last user of an XML file closes it.
  if (shared->fileLock) {
    MutexGuard guard(*shared->fileLock);
    shared->file.reset();
  }
  if (shared->currentFileName != fileName) {
    const std::string lockName = fileLockName(fileName);
    existed = namedMutexExists(lockName.c_str());
    shared->fileLock = std::make_unique<CMutex>(false, lockName.c_str());
    // A file in use elsewhere is never cleared.
    if (existed) clear = false;
    shared->currentFileName = fileName;
  }
  fileFormat = format;
  const std::string& name = shared->currentFileName;
  std::string messages;

  if (format == kFormatKtLog) {
    if (!existed) {
      const std::string logDirectory = platform::logDirectory();
      const std::string listPath = logDirectory + "/" + kLogFileListName;
      CLogFileListParser list;
      {
        MutexGuard output(*shared->outputLock);
        std::FILE* file = openForReading(listPath);
        if (file == nullptr) {
          logWarning("%s: WARNING!!! log file list(%s) not found.\n", "LogMsgWriter::setOutputToFile",
                     listPath.c_str());
        } else {
          const XML_Error error = list.parseFile(file);
          std::fclose(file);
          if (error != XML_ERROR_NONE) {
            logImportant("%s: ERROR!!! XML error: %d(%s).\n", "LogMsgWriter::setOutputToFile",
                         static_cast<int>(error), XML_ErrorString(error));
          }
        }
      }
      const std::string full = fullLogFileName(logDirectory, name, kFormatKtLog);
      bool listed = false;
      for (const std::string& entry : list.names) listed = listed || entry == full;
      if (!listed && endsWithIgnoringCase(full, ".ktlog")) list.names.push_back(full);
      writeLogFileList(*shared->outputLock, logDirectory, list.names, false);
    }
    {
      MutexGuard guard(*shared->fileLock);
      clear = clear && !isFileUsedByOthers(name);
      messages = backupOnClear(name, clear);
      shared->file = std::make_unique<CFilePtr>(name, clear ? "w" : "a");
    }
  } else {
    const bool isXml = format == kFormatXml;
    uint32_t continuedTick = 0;
    {
      MutexGuard guard(*shared->fileLock);
      // Checked again under the file lock: another process may have opened
      // the file since the lock name was looked up.
      clear = clear && !isFileUsedByOthers(name);
      if (clear) messages = backupOnClear(name, clear);
      // A file that this process alone uses keeps its records: the first
      // user mends only its end (see LogFilePtr), so that no moment exists
      // at which a crash could lose what the file held.
      auto file = std::make_unique<LogFilePtr>(name, clear ? "w" : "a", stylesheet, isXml);
      continuedTick = file->continuedTick();
      shared->file = std::move(file);
    }
    if (continuedTick != 0) lastFileTick = continuedTick;
  }
  if (!messages.empty()) logImportant("%s", messages.c_str());

  if (shared->file->stream() == nullptr) {
    outputMask &= ~static_cast<uint32_t>(kOutputFile);
    logImportant("%s: ERROR!!! Can't create file '%s'. Stopping file output\n",
                 "LogMsgWriter::setOutputToFile", name.c_str());
  } else {
    outputMask |= kOutputFile;
  }
}

}  // namespace kt
