// Log files: their three formats, the named objects through which several
// processes share one file, and the list "files.ktloglist" of ktlog files in
// the log directory.
//
// An XML log file stays well-formed while several processes append to it: the
// first process to open it writes the header, the last one to close it writes
// the closing tag, and a process that opens a file nobody else has open keeps
// the old records and continues after the last complete one. The processes
// that use a file are counted by the kernel, so a process that dies, however
// it dies, is no longer counted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "logging/expat_impl.h"
#include "platform/kernel_objects.h"

namespace kt {

class CMutex;

constexpr char kXmlDeclarationLine[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n";
constexpr char kXmlClosingTag[] = "</ktTORVEX_duruvezLogFile>";
constexpr char kLogFileListName[] = "files.ktloglist";

// ".xml", ".txt" or ".ktlog"; the XML extension for an unknown format.
const char* logFileExtension(uint32_t fileFormat);

// Appends text with '&', '"' and '<' replaced by their entities and the
// control characters that XML does not allow (all below 0x20 except tab,
// line feed and carriage return) written as "\x" and two hex digits, so that
// any text keeps the document well-formed.
void appendEscaped(std::string& out, const char* text);

// The stylesheet instruction, the name escaped like a message; empty when
// stylesheet is null or "none".
std::string xmlStyleSheetLine(const char* stylesheet);
// The start tag of the root element, naming the file.
std::string xmlRootLine(const std::string& fileName);
// Declaration, stylesheet instruction and start tag.
std::string xmlHeader(const std::string& fileName, const char* stylesheet);

// Appends one message record in the given format: an element for XML and
// ktlog (message escaped), a line prefix and the message as it is for text.
void appendRecord(std::string& out, uint32_t fileFormat, uint32_t ts, uint32_t td, uint32_t procId,
                  uint64_t threadId, uint32_t df, const char* message);

// Names of the named objects derived from a log file name: the mutex that
// guards the file and the users object that counts the processes using it.
std::string fileLockName(const std::string& fileName);
std::string usersSemaphoreName(const std::string& fileName);

// Replaces the first "STDLOGDIR" in fileName by the log directory followed by
// a directory separator (a separator that followed the token is absorbed,
// whether written '/' or '\'), then appends the format's extension unless the
// name already ends with it.
std::string fullLogFileName(const std::string& logDirectory, const std::string& fileName,
                            uint32_t fileFormat);

// Whether some other process (or another writer of this one) has the file open
// through a LogFilePtr.
bool isFileUsedByOthers(const std::string& fileName);

// Before a file is cleared: moves it to "<fileName>.bak", replacing an older
// backup. Does nothing unless clearFile is set and nobody else uses the file.
// Returns the failures as text, empty when all went well.
std::string backupOnClear(const std::string& fileName, bool clearFile);

// Opens a file for reading; null when it does not exist, cannot be read or is
// a directory.
std::FILE* openForReading(const std::string& path);

// Rewrites "<directory>/files.ktloglist" under outputLock: the names reduced to
// their last component, sorted by byte value without duplicates; with
// onlyExisting, names whose file does not exist are left out. Creates the
// directory when needed. False when the list cannot be written.
bool writeLogFileList(CMutex& outputLock, const std::string& directory,
                      const std::vector<std::string>& names, bool onlyExisting);

// What a process that reopens an XML log file alone keeps of the old content:
// every complete record, in order, without headers, closing tags or records
// cut off by a writer that was killed while writing them.
std::string xmlRecordsOf(const std::string& content);

// The tick count of the last record in content ("ts=" value); 0 when none.
uint32_t lastTickOf(const std::string& content);

// Makes an open XML log file end with a whole record, or with its header when
// it holds no record: cuts off a record that a killed writer left unfinished,
// and a closing tag. An empty file, or one without a whole header or record,
// gets header in place of what it holds. Reads only the end of the file
// (and its beginning when there is no record). False when the file cannot be
// read or cut.
bool endXmlWithWholeRecord(std::FILE* file, const std::string& header);

// The tick count of the last record of an open log file; 0 when none. Reads
// from the end only as far as needed.
uint32_t lastTickOfFile(std::FILE* file);

// An open log file stream, closed on destruction.
class CFilePtr {
 public:
  CFilePtr(const std::string& fileName, const char* mode);
  virtual ~CFilePtr();
  CFilePtr(const CFilePtr&) = delete;
  CFilePtr& operator=(const CFilePtr&) = delete;

  // Null when the file could not be opened.
  std::FILE* stream() const { return file_; }

  // Appends one record at the end of the file, where other processes may
  // have written meanwhile.
  virtual void append(const std::string& record);

 protected:
  // Opens the file again (after it was replaced on disk).
  void reopen(const std::string& fileName, const char* mode);

 private:
  std::FILE* file_;
};

// A log file shared by processes: every LogFilePtr of the file is one of its
// users (platform::SharedUsers). The first user of an XML file writes the
// header, or, when earlier processes left content, keeps every complete
// record and continues after the last one; the last user writes the closing
// tag. Callers hold the file's lock around construction, append and
// destruction.
class LogFilePtr : public CFilePtr {
 public:
  // mode "w" clears the file, "a" keeps it (both open it for reading too). A kept XML file whose header is
  // not this one (another stylesheet) is rewritten once, through a
  // temporary file renamed over it, as this header followed by its records.
  LogFilePtr(const std::string& fileName, const char* mode, const char* stylesheet, bool isXml);
  ~LogFilePtr() override;

  // XML: first cuts off what a writer killed while writing left at the end.
  void append(const std::string& record) override;

  // The tick count of the last record that a first user found in a kept
  // file; 0 otherwise.
  uint32_t continuedTick() const { return continuedTick_; }

 private:
  void prepareKeptXml(const std::string& fileName);

  const bool isXml;
  const std::string header_;
  std::unique_ptr<platform::SharedUsers> users_;
  uint32_t continuedTick_ = 0;
};

// Reader of "files.ktloglist".
class CLogFileListParser : public CExpatImpl {
 public:
  CLogFileListParser();
  ~CLogFileListParser() override;
  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;

  std::vector<std::string> names;

 protected:
  void OnPostCreate() override;
};

}  // namespace kt
