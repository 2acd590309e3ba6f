// A small adapter over one expat parser: a subclass overrides the element
// handler it needs and registers it with the parser in its post-create hook.
#pragma once

#include <expat.h>

#include <cstdio>
#include <memory>

namespace kt {

class CExpatImpl {
 public:
  CExpatImpl() = default;
  virtual ~CExpatImpl();
  CExpatImpl(const CExpatImpl&) = delete;
  CExpatImpl& operator=(const CExpatImpl&) = delete;

  // Called for every start tag once the subclass has registered
  // startElementEntry; name and attributes (name/value pairs ending with a
  // null) are UTF-8.
  virtual void OnStartElement(const XML_Char* name, const XML_Char** attributes);

  // Parses the whole stream from its current position. An empty stream is
  // not parsed at all and counts as success. Returns expat's error code
  // (XML_ERROR_NONE on success); the handlers have seen every element before
  // the error.
  XML_Error parseFile(std::FILE* file);

 protected:
  // Runs once the parser exists, with this object set as its user data.
  virtual void OnPostCreate();

  XML_Parser parser() const { return parser_.get(); }

  // The start-element handler to register: forwards the event to
  // OnStartElement of the object set as the parser's user data.
  static void XMLCALL startElementEntry(void* userData, const XML_Char* name,
                                        const XML_Char** attributes);

  // Writes "<where>: Unrecognized XML tag: <name>" as one line straight to
  // the system debug output: a tag a reader does not know is only a hint for
  // whoever edits the file, not a logger message.
  static void reportUnrecognizedTag(const char* where, const XML_Char* name);

 private:
  struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
  };

  // Creates the parser (no encoding forced, no namespace processing); false
  // when expat cannot allocate one.
  bool create();

  std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
};

}  // namespace kt
