// The library's logger. A writer passes a message on only when the bit of the
// message's debug level is set in its flag mask, and then sends it to the
// system debug output, a log file and standard output, in that order. All
// output of every process that uses the logger is serialised by one named
// mutex, so lines from several processes never interleave.
//
// The configuration comes from the debug-flags file in the log directory: its
// "DebugWriter" element whose "name" matches the writer's logger name sets the
// levels, the outputs and the log file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#if defined(__GNUC__)
#define KT_PRINTF_MEMBER(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define KT_PRINTF_MEMBER(fmtIndex, firstArg)
#endif

namespace kt {

// Debug levels: the bit tested in the flag mask and the level ("df") written
// with the message.
enum LogLevel : uint32_t {
  kLevelConnection = 1,
  kLevelWarning = 2,
  kLevelError = 3,
  kLevelInternalError = 4,
  kLevelInfo = 5,
  kLevelImportant = 31,
};

// Bits of the output mask.
enum LogOutput : uint32_t {
  kOutputStdOut = 0x1,
  kOutputDebug = 0x2,
  kOutputFile = 0x4,
};

// Log file formats, with their extensions ".xml", ".txt" and ".ktlog".
enum LogFileFormat : uint32_t {
  kFormatXml = 0,
  kFormatText = 1,
  kFormatKtLog = 2,
};

class LogMsgWriter {
 public:
  // Reads the writer's configuration from the debug-flags file
  // <log directory>/<debugFileName> (opening the log file it names) and logs
  // the resulting configuration.
  LogMsgWriter(const char* loggerName, const char* debugFileName);
  // Logs the disconnection and finishes the log file: the last process that
  // has an XML log file open writes its closing tag.
  ~LogMsgWriter();
  LogMsgWriter(const LogMsgWriter&) = delete;
  LogMsgWriter& operator=(const LogMsgWriter&) = delete;

  // The level entry points: each formats its printf-style arguments and writes
  // the message when its level is enabled, and does nothing otherwise.
  void logConnection(const char* format, ...) KT_PRINTF_MEMBER(2, 3);
  void logWarning(const char* format, ...) KT_PRINTF_MEMBER(2, 3);
  void logError(const char* format, ...) KT_PRINTF_MEMBER(2, 3);
  void logInternalError(const char* format, ...) KT_PRINTF_MEMBER(2, 3);
  void logInfo(const char* format, ...) KT_PRINTF_MEMBER(2, 3);
  void logImportant(const char* format, ...) KT_PRINTF_MEMBER(2, 3);
  // Like logImportant, but a writer without any output still sends the
  // message to the system debug output.
  void logImportantOrDebug(const char* format, ...) KT_PRINTF_MEMBER(2, 3);

  // Directs the file output to fileName (a full name; relative names are
  // relative to the current directory) in the given format. stylesheet (XML
  // only; null or "none" for no stylesheet instruction) names the stylesheet.
  // clearFile truncates the file, keeping the previous content as
  // "<fileName>.bak", unless another process has the file open. When the file
  // cannot be opened, file output is switched off and the failure is logged.
  void setOutputToFile(const char* fileName, const char* stylesheet, uint32_t fileFormat,
                       bool clearFile);

  // Reads <log directory>/<debugFileName> and applies the "DebugWriter"
  // element of loggerName. A missing file is a warning and leaves the current
  // settings; a malformed file is reported and what was read before the error
  // is applied.
  void processDebugData(const char* loggerName, const char* debugFileName);

  // Logs which outputs and levels are enabled.
  void logCurrentConfiguration();

  // The data directory and the log directory (the data directory followed by
  // "/Logs") as zero-terminated texts. Both return the size needed including
  // the terminating zero, and leave the buffer unchanged when that does not
  // fit into size bytes. getDataDirectory returns 0, leaving the buffer
  // unchanged, when there is no data directory; the log directory is then
  // "/Logs".
  static uint32_t getDataDirectory(char* buffer, size_t size);
  static uint32_t getLogDirectory(char* buffer, size_t size);

  uint32_t getFlags() const { return flags.load(std::memory_order_relaxed); }
  uint32_t getOutputMask() const { return outputMask.load(std::memory_order_relaxed); }
  uint32_t getFileFormat() const { return fileFormat.load(std::memory_order_relaxed); }
  // The name of the current log file; empty when none was chosen.
  std::string getCurrentFileName() const;

 private:
  struct Shared;

  bool enabled(uint32_t level) const { return (getFlags() & (1u << level)) != 0; }
  void writeMessage(uint32_t df, uint32_t mask, const char* format, va_list args);
  void writeFileRecord(uint32_t df, uint32_t ts, uint64_t threadId, const char* message);

  // Bit n enables messages of level n; bit 31 is always set. The three
  // settings are atomic because any thread may log while another one changes
  // the file output.
  std::atomic<uint32_t> flags;
  std::atomic<uint32_t> outputMask;
  std::atomic<uint32_t> fileFormat;
  // Tick count of the previous record written to the file; 0 for none yet.
  // Guarded by the writer's local lock.
  uint32_t lastFileTick = 0;
  std::unique_ptr<Shared> shared;
};

}  // namespace kt
