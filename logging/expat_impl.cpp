#include "logging/expat_impl.h"

#include <string>

#include "platform/debug_output.h"

namespace kt {
namespace {

// Large enough that a debug-flags file or a log-file list is parsed in one
// piece; larger files are fed in several pieces, which expat handles alike.
constexpr int kChunkSize = 64 * 1024;

}  // namespace

CExpatImpl::~CExpatImpl() = default;

void CExpatImpl::OnStartElement(const XML_Char* /*name*/, const XML_Char** /*attributes*/) {}

void CExpatImpl::OnPostCreate() {}

void XMLCALL CExpatImpl::startElementEntry(void* userData, const XML_Char* name,
                                           const XML_Char** attributes) {
  static_cast<CExpatImpl*>(userData)->OnStartElement(name, attributes);
}

void CExpatImpl::reportUnrecognizedTag(const char* where, const XML_Char* name) {
  const std::string text = std::string(where) + ": Unrecognized XML tag: " + name + "\n";
  platform::debugOutput(text.c_str());
}

bool CExpatImpl::create() {
  parser_.reset(XML_ParserCreate(nullptr));
  if (!parser_) return false;
  XML_SetUserData(parser_.get(), this);
  OnPostCreate();
  return true;
}

XML_Error CExpatImpl::parseFile(std::FILE* file) {
  if (file == nullptr) return XML_ERROR_NONE;
  // An empty file is not parsed at all: expat would call it "no element
  // found", while an empty configuration simply configures nothing.
  const int first = std::fgetc(file);
  if (first == EOF) return XML_ERROR_NONE;
  std::ungetc(first, file);
  if (!create()) return XML_ERROR_NO_MEMORY;
  for (;;) {
    void* buffer = XML_GetBuffer(parser_.get(), kChunkSize);
    if (buffer == nullptr) return XML_GetErrorCode(parser_.get());
    const size_t got = std::fread(buffer, 1, kChunkSize, file);
    // fread returns less than asked only at the end of the file or on a read
    // error; either ends the input, and expat reports a cut-off document.
    const bool isFinal = got < static_cast<size_t>(kChunkSize);
    if (XML_ParseBuffer(parser_.get(), static_cast<int>(got), isFinal) == XML_STATUS_ERROR) {
      return XML_GetErrorCode(parser_.get());
    }
    if (isFinal) return XML_ERROR_NONE;
  }
}

}  // namespace kt
