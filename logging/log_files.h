// Log files: their three formats, the named objects through which several
// processes share one file, and the list "files.ktloglist" of ktlog files in
// the log directory.
//
// An XML log file stays well-formed while several processes append to it: the
// first process to open it writes the header, the last one to close it writes
// the closing tag, and a process that opens a file nobody else has open
// rewrites it as one header followed by the old records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "logging/expat_impl.h"

namespace kt {

class CMutex;
class CSemaphore;

constexpr char kXmlDeclarationLine[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n";
constexpr char kXmlClosingTag[] = "</ktTORVEX_duruvezLogFile>";
constexpr char kLogFileListName[] = "files.ktloglist";

// ".xml", ".txt" or ".ktlog"; the XML extension for an unknown format.
const char* logFileExtension(uint32_t fileFormat);

// Appends text with '&', '"' and '<' replaced by their entities.
void appendEscaped(std::string& out, const char* text);

// The stylesheet instruction; empty when stylesheet is null or "none".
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
// guards the file and the semaphore that counts the processes using it.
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

// An open log file stream, closed on destruction.
class CFilePtr {
 public:
  CFilePtr(const std::string& fileName, const char* mode);
  virtual ~CFilePtr();
  CFilePtr(const CFilePtr&) = delete;
  CFilePtr& operator=(const CFilePtr&) = delete;

  // Null when the file could not be opened.
  std::FILE* stream() const { return file_; }

 private:
  std::FILE* file_;
};

// A log file shared by processes: every process that has it open holds one
// unit of the file's users semaphore. The first opener of an XML file writes
// the header, the last closer the closing tag. Callers hold the file's lock
// around construction and destruction.
class LogFilePtr : public CFilePtr {
 public:
  // Writes the header when this is the first user of an XML file, then
  // prefixText (may be empty), and flushes.
  LogFilePtr(const std::string& fileName, const char* mode, const char* stylesheet, bool isXml,
             const std::string& prefixText);
  ~LogFilePtr() override;

 private:
  const bool isXml;
  std::unique_ptr<CSemaphore> usersSem;
  // Whether this object took its unit of usersSem (and so must give it back).
  bool holdsUnit_ = false;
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
