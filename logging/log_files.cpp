#include "logging/log_files.h"

#include <cerrno>
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "logging/sync_objects.h"
#include "platform/debug_output.h"
#include "platform/directories.h"
#include "platform/file_io.h"

namespace kt {
namespace {

constexpr char kUsersSemaphoreSuffix[] = "E1181EB1-E598-46ab-B2EB-FA5B9B2FBF03";
constexpr char kStdLogDirToken[] = "STDLOGDIR";
constexpr char kRecordStart[] = "<logmsg ";
// Ends every XML record. A message cannot contain it: its double quotes are
// escaped.
constexpr char kRecordEnd[] = "\" />\n";

// Ends the root element's start tag, the last line of the header. A record
// cannot contain it: its double quotes are escaped, and its own quotes are
// followed by blanks or " />".
constexpr char kHeaderEnd[] = "\">\n";
constexpr char kRootStart[] = "<ktTORVEX_duruvezLogFile ";
// How much of a file's end is read at a time when looking for a record.
constexpr size_t kTailChunk = 64 * 1024;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// The last non-empty component of a name, split at '/' and '\'.
std::string lastComponent(const std::string& name) {
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == '/' || name[end - 1] == '\\')) --end;
  size_t begin = end;
  while (begin > 0 && name[begin - 1] != '/' && name[begin - 1] != '\\') --begin;
  return name.substr(begin, end - begin);
}

bool isControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

bool needsEscape(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '&' || c == '"' || c == '<' || isControl(c)) return true;
  }
  return false;
}

// Log files are opened for reading as well ("a+", "w+"): their end is read
// before it is mended.
bool writeText(std::FILE* file, const std::string& text) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fflush(file) == 0 && written;
}

}  // namespace

const char* logFileExtension(uint32_t fileFormat) {
  switch (fileFormat) {
    case 1: return ".txt";
    case 2: return ".ktlog";
    default: return ".xml";
  }
}

void appendEscaped(std::string& out, const char* text) {
  if (!needsEscape(text)) {
    out += text;
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      default:
        if (isControl(c)) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
  }
}

std::string xmlStyleSheetLine(const char* stylesheet) {
  if (stylesheet == nullptr || std::strcmp(stylesheet, "none") == 0) return std::string();
  std::string line = "<?xml-stylesheet href=\"";
  appendEscaped(line, stylesheet);
  line += "\" type=\"text/xsl\"?>\n";
  return line;
}

std::string xmlRootLine(const std::string& fileName) {
  // The name is escaped like a message: a file name may hold any of the
  // characters that would end the attribute or start markup.
  std::string line = "<ktTORVEX_duruvezLogFile name=\"";
  appendEscaped(line, fileName.c_str());
  line += "\">\n";
  return line;
}

std::string xmlHeader(const std::string& fileName, const char* stylesheet) {
  return kXmlDeclarationLine + xmlStyleSheetLine(stylesheet) + xmlRootLine(fileName);
}

void appendRecord(std::string& out, uint32_t fileFormat, uint32_t ts, uint32_t td, uint32_t procId,
                  uint64_t threadId, uint32_t df, const char* message) {
  char head[160];
  if (fileFormat == 1) {
    std::snprintf(head, sizeof head, "ts=\"%10u\" td=\"%10u\" procId=\"%10d\" threadId=\"%10llu\" df=\"%2d\":",
                  ts, td, static_cast<int>(procId), static_cast<unsigned long long>(threadId),
                  static_cast<int>(df));
    out += head;
    out += message;
    return;
  }
  std::snprintf(head, sizeof head, "<logmsg ts=\"%u\" td=\"%u\" procId=\"%d\" threadId=\"%llu\" df=\"%d\" msg=\"",
                ts, td, static_cast<int>(procId), static_cast<unsigned long long>(threadId),
                static_cast<int>(df));
  out += head;
  appendEscaped(out, message);
  out += kRecordEnd;
}

std::string fileLockName(const std::string& fileName) {
  std::string name = fileName;
  for (char& c : name) {
    if (c == '\\' || c == '/') c = '#';
  }
  return name;
}

std::string usersSemaphoreName(const std::string& fileName) {
  return fileLockName(fileName) + kUsersSemaphoreSuffix;
}

std::string fullLogFileName(const std::string& logDirectory, const std::string& fileName,
                            uint32_t fileFormat) {
  std::string name = fileName;
  const size_t token = name.find(kStdLogDirToken);
  if (token != std::string::npos) {
    size_t rest = token + sizeof kStdLogDirToken - 1;
    // Configuration files written elsewhere say "STDLOGDIR\name"; the
    // separator of this platform takes the place of whichever was written.
    if (rest < name.size() && (name[rest] == '/' || name[rest] == '\\')) ++rest;
    name = name.substr(0, token) + logDirectory + platform::kDirectorySeparator + name.substr(rest);
  }
  const std::string extension = logFileExtension(fileFormat);
  if (!endsWith(name, extension)) name += extension;
  return name;
}

bool isFileUsedByOthers(const std::string& fileName) {
  return platform::SharedUsers::inUse(usersSemaphoreName(fileName).c_str());
}

std::FILE* openForReading(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return nullptr;
  return std::fopen(path.c_str(), "r");
}

std::string backupOnClear(const std::string& fileName, bool clearFile) {
  if (!clearFile || isFileUsedByOthers(fileName)) return std::string();
  std::string messages;
  char text[2048];
  const std::string backup = fileName + ".bak";
  if (std::FILE* old = openForReading(backup)) {
    std::fclose(old);
    if (std::remove(backup.c_str()) != 0) {
      const int code = errno;
      std::snprintf(text, sizeof text, "Failed to delete file '%s'. errno: %s(%d).", backup.c_str(),
                    errnoText(code).c_str(), code);
      messages += text;
    }
  }
  if (std::FILE* current = openForReading(fileName)) {
    std::fclose(current);
    if (std::rename(fileName.c_str(), backup.c_str()) != 0) {
      const int code = errno;
      std::snprintf(text, sizeof text, "Failed to rename file '%s' to '%s'. errno: %s(%d).",
                    fileName.c_str(), backup.c_str(), errnoText(code).c_str(), code);
      messages += text;
    }
  }
  return messages;
}

bool writeLogFileList(CMutex& outputLock, const std::string& directory,
                      const std::vector<std::string>& names, bool onlyExisting) {
  // Sorted by byte value (std::string compares bytes as unsigned), each name
  // once; a name is listed when any of the files reduced to it exists.
  std::map<std::string, bool> listed;
  for (const std::string& name : names) {
    const std::string base = lastComponent(name);
    if (base.empty()) continue;
    bool& exists = listed[base];
    exists = exists || !onlyExisting || platform::fileExists(name);
  }
  const std::string path = directory + "/" + kLogFileListName;
  MutexGuard guard(outputLock);
  platform::createDirectories(directory);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    const std::string text = "writeLogFileList: cannot write '" + path + "': " + errnoText(errno) + "\n";
    platform::debugOutput(text.c_str());
    return false;
  }
  std::string content = "<logfiles>\n";
  for (const auto& [base, exists] : listed) {
    if (!exists) continue;
    content += "  <logfile name=\"";
    appendEscaped(content, base.c_str());
    content += "\" />\n";
  }
  content += "</logfiles>";
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

std::string xmlRecordsOf(const std::string& content) {
  // Every record starts with kRecordStart and ends with kRecordEnd, and
  // neither text can occur inside a record (its '<' and '"' are escaped).
  // Whatever lies between one record's end and the next record's start is a
  // header, a closing tag or the remains of a record cut off by a killed
  // writer; a cut-off record is recognised by the next start (or the end of
  // the content) coming before its end.
  std::string records;
  size_t start = content.find(kRecordStart);
  while (start != std::string::npos) {
    const size_t next = content.find(kRecordStart, start + 1);
    const size_t end = content.find(kRecordEnd, start);
    if (end != std::string::npos && (next == std::string::npos || end < next)) {
      records.append(content, start, end + sizeof kRecordEnd - 1 - start);
    }
    start = next;
  }
  return records;
}

uint32_t lastTickOf(const std::string& content) {
  const size_t pos = content.rfind("ts=\"");
  if (pos == std::string::npos) return 0;
  size_t i = pos + 4;
  while (i < content.size() && content[i] == ' ') ++i;
  uint32_t value = 0;
  for (; i < content.size() && content[i] >= '0' && content[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(content[i] - '0');
  }
  return value;
}

bool endXmlWithWholeRecord(std::FILE* file, const std::string& header) {
  const int64_t size = platform::fileSize(file);
  if (size < 0) return false;
  std::string chunk;
  if (size > 0) {
    // The usual case: the file ends with a record or with the header.
    const int64_t tail = std::min<int64_t>(size, sizeof kRecordEnd - 1);
    if (!platform::readAt(file, size - tail, static_cast<size_t>(tail), chunk)) return false;
    if (endsWith(chunk, kRecordEnd) || endsWith(chunk, kHeaderEnd)) return true;
    // Back to the end of the last whole record. Chunks overlap by the length
    // of the mark, so that a mark across two chunks is found.
    for (int64_t end = size; end > 0;) {
      const int64_t start = end > static_cast<int64_t>(kTailChunk) ? end - static_cast<int64_t>(kTailChunk) : 0;
      const int64_t stop = std::min<int64_t>(size, end + static_cast<int64_t>(sizeof kRecordEnd) - 2);
      if (!platform::readAt(file, start, static_cast<size_t>(stop - start), chunk)) return false;
      const size_t mark = chunk.rfind(kRecordEnd);
      if (mark != std::string::npos) {
        return platform::truncateFile(file, start + static_cast<int64_t>(mark + sizeof kRecordEnd - 1));
      }
      end = start;
    }
    // No record: keep a whole header.
    if (!platform::readAt(file, 0, kTailChunk, chunk)) return false;
    const size_t root = chunk.find(kRootStart);
    const size_t headerEnd = root == std::string::npos ? root : chunk.find(kHeaderEnd, root);
    if (chunk.rfind(kXmlDeclarationLine, 0) == 0 && headerEnd != std::string::npos) {
      return platform::truncateFile(file, static_cast<int64_t>(headerEnd + sizeof kHeaderEnd - 1));
    }
    // Nothing worth keeping: not even a header.
    if (!platform::truncateFile(file, 0)) return false;
  }
  return writeText(file, header);
}

uint32_t lastTickOfFile(std::FILE* file) {
  const int64_t size = platform::fileSize(file);
  std::string chunk;
  for (int64_t span = 4096; size > 0; span *= 16) {
    const int64_t start = size > span ? size - span : 0;
    if (!platform::readAt(file, start, static_cast<size_t>(size - start), chunk)) return 0;
    if (chunk.find("ts=\"") != std::string::npos || start == 0) return lastTickOf(chunk);
  }
  return 0;
}

CFilePtr::CFilePtr(const std::string& fileName, const char* mode) : file_(nullptr) { reopen(fileName, mode); }

CFilePtr::~CFilePtr() {
  if (file_ != nullptr) std::fclose(file_);
}

void CFilePtr::reopen(const std::string& fileName, const char* mode) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(fileName.c_str(), mode);
  // Unbuffered, so that each record reaches the file in one write: a writer
  // killed between two records never leaves half a record behind.
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
}

void CFilePtr::append(const std::string& record) {
  if (file_ != nullptr) writeText(file_, record);
}

LogFilePtr::LogFilePtr(const std::string& fileName, const char* mode, const char* stylesheet, bool xml)
    : CFilePtr(fileName, std::strchr(mode, 'a') != nullptr ? "a+" : "w+"), isXml(xml), header_(xml ? xmlHeader(fileName, stylesheet) : std::string()) {
  bool first = false;
  users_ = platform::SharedUsers::join(usersSemaphoreName(fileName).c_str(), &first);
  std::FILE* file = stream();
  if (file == nullptr || !first) return;
  const bool kept = std::strchr(mode, 'a') != nullptr;
  if (isXml) {
    if (kept) {
      prepareKeptXml(fileName);
    } else {
      writeText(file, header_);
    }
  }
  if (kept && stream() != nullptr) continuedTick_ = lastTickOfFile(stream());
}

void LogFilePtr::prepareKeptXml(const std::string& fileName) {
  std::FILE* file = stream();
  const int64_t size = platform::fileSize(file);
  std::string head;
  if (size <= 0 || (platform::readAt(file, 0, header_.size(), head) && head == header_)) {
    // Only the end needs mending: a closing tag, or a record cut off.
    endXmlWithWholeRecord(file, header_);
    return;
  }
  // Another header (another stylesheet, or no header at all): the file is
  // read once and replaced as this header followed by its records. Until
  // the rename the old file stays as it is.
  std::string content;
  if (!platform::readAt(file, 0, static_cast<size_t>(size), content)) return;
  std::string error;
  if (!platform::replaceFileDurably(fileName, header_ + xmlRecordsOf(content), error)) {
    platform::debugOutput(("LogFilePtr: cannot rewrite the log file: " + error + "\n").c_str());
    endXmlWithWholeRecord(file, header_);
    return;
  }
  reopen(fileName, "a+");
}

void LogFilePtr::append(const std::string& record) {
  std::FILE* file = stream();
  if (file == nullptr) return;
  // Records are written under the file's lock; a record that does not end
  // the file whole was cut off by a writer that died holding the lock.
  if (isXml) endXmlWithWholeRecord(file, header_);
  writeText(file, record);
}

LogFilePtr::~LogFilePtr() {
  if (!users_) return;
  std::FILE* file = stream();
  if (users_->leave() && file != nullptr && isXml) {
    endXmlWithWholeRecord(file, header_);
    writeText(file, kXmlClosingTag);
  }
}

CLogFileListParser::CLogFileListParser() = default;

CLogFileListParser::~CLogFileListParser() = default;

void CLogFileListParser::OnPostCreate() {
  XML_SetStartElementHandler(parser(), &CExpatImpl::startElementEntry);
}

void CLogFileListParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  if (std::strcmp(name, "logfiles") == 0) return;
  if (std::strcmp(name, "logfile") != 0) {
    reportUnrecognizedTag("CLogFileListParser::OnStartElement", name);
    return;
  }
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    if (std::strcmp(a[0], "name") == 0) {
      names.emplace_back(a[1]);
      return;
    }
  }
}

}  // namespace kt
