/*
 * Reads a debug-flags XML document through the expat wrapper. OnPostCreate registers the
 * start-element handler, after which expat calls OnStartElement once per opening tag. Each
 * DebugWriter element in the ktlog format adds its outputfile to ktlogFiles. Only an element whose
 * name equals loggerName, ignoring case, and that has flags overwrites the public fields.
 */
#include "logging/debug_file_parser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace kt {
namespace {

std::string toLower(const char* text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

const char* findAttribute(const std::map<std::string, std::string>& attributes, const char* name) {
  const auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : it->second.c_str();
}

}  // namespace

uint32_t parseBitDigits(const char* text) {
  uint32_t bits = 0;
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < length; ++i) {
    // Counts from the right: "1101" sets bits 0, 2 and 3, giving 13. A 33rd digit wraps back to
    // bit 0.
    if (text[length - 1 - i] == '1') bits |= 1u << (i % 32);
  }
  return bits;
}

uint32_t parseFileFormat(const char* text) {
  const std::string lower = toLower(text);
  if (lower == "text") return 1;
  if (lower == "ktlog") return 2;
  return 0;
}

CDebugFileParser::CDebugFileParser(std::string name) : loggerName(std::move(name)) {}

CDebugFileParser::~CDebugFileParser() = default;

void CDebugFileParser::OnPostCreate() {
  XML_SetStartElementHandler(parser(), &CExpatImpl::startElementEntry);
}

void CDebugFileParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  if (std::strcmp(name, "DebugWriterList") == 0) return;
  if (std::strcmp(name, "DebugWriter") != 0) {
    reportUnrecognizedTag("CDebugFileParser::OnStartElement", name);
    return;
  }
  std::map<std::string, std::string> values;
  // Expat passes name and value pairs ending with a null name. A repeated name keeps its last
  // value.
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) values[a[0]] = a[1];

  const char* format = findAttribute(values, "fileFormat");
  const uint32_t elementFormat = format != nullptr ? parseFileFormat(format) : 0;
  const char* file = findAttribute(values, "outputfile");
  // This runs before the name check, so writers of other loggers are collected too.
  if (elementFormat == 2 && file != nullptr) ktlogFiles.emplace_back(file);

  const char* writerName = findAttribute(values, "name");
  if (writerName == nullptr || toLower(writerName) != toLower(loggerName.c_str())) return;
  const char* flagDigits = findAttribute(values, "flags");
  if (flagDigits == nullptr) return;
  flags = parseBitDigits(flagDigits);
  const char* maskDigits = findAttribute(values, "outputmask");
  outputMask = maskDigits != nullptr ? parseBitDigits(maskDigits) : 2u;
  if (file != nullptr) {
    outputFile = file;
  } else {
    outputMask &= ~4u;
  }
  const char* clear = findAttribute(values, "clearFile");
  // A missing attribute means clear. Text that strtol cannot read gives 0, and so false.
  clearFile = clear == nullptr || std::strtol(clear, nullptr, 10) != 0;
  // A matching element without fileFormat sets 0 here, not the initial 2.
  fileFormat = elementFormat;
  const char* sheet = findAttribute(values, "stylesheet");
  if (sheet != nullptr) styleSheet = sheet;
}

}  // namespace kt
