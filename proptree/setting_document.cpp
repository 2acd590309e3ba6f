/*
 * Turns a SettingNode tree into the XML document described in the header and back again.
 * settingToXml writes the root element with the format version and setting name, then writeNode
 * recurses over lists and properties, escaping text and falling back to hexadecimal for names and
 * values that XML cannot carry. settingFromXml hands the whole text to one expat parser in a
 * single call; SettingParser's callbacks keep a stack of element names and a stack of open nodes
 * and check each element against its parent. The first deviation is recorded and stops the parse,
 * and parse() then throws PH_INVALID_FILE_CONTENT with that reason.
 */
#include "proptree/setting_document.h"

#include <expat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ktPropHandling.h"
#include "proptree/hex_text.h"
#include "proptree/ph_error.h"

namespace kt::ph {

namespace {

constexpr const char* kRootElement = "ktSetting";
constexpr const char* kFormatVersion = "1";
// Deeper documents are refused rather than followed.
constexpr size_t kMaxDepth = 200;

struct TypeName {
  int32_t valType;
  const char* name;
};
// Used in both directions: writing maps a type to its name, reading maps a name back; a type
// missing here is written as "Unknown" and is then refused when read.
constexpr TypeName kTypeNames[] = {{PH_VT_INT32, "Int"},       {PH_VT_DOUBLE, "Float"},  {PH_VT_POINTER, "Pointer"},
                                   {PH_VT_STRING, "String"},   {PH_VT_INT64, "Int64"},   {PH_VT_BINARY, "Binary"}};

// Tab, line feed and carriage return become character references because an XML parser would
// otherwise turn them into spaces in attribute values or fold line ends in content, and the text
// would not read back unchanged.
void appendEscaped(std::string& out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// Whether XML 1.0 can carry the text: valid UTF-8 without control
// characters other than tab, line feed and carriage return.
bool xmlCanCarry(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // XML 1.0 cannot carry these control bytes even as character references, so such text has to
      // go to hexadecimal.
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t codePoint = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      codePoint = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      codePoint = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      codePoint = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, this rejects overlong encodings: C0 80 decodes to 0, which is
    // below 0x80, so it is refused.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Code points above 0x10FFFF (F4 90 80 80 gives 0x110000), UTF-16 surrogates and U+FFFE/U+FFFF
    // are not allowed in XML either.
    if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
        codePoint == 0xFFFE || codePoint == 0xFFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

[[noreturn]] void invalidContent(const std::string& why) {
  fail(PH_INVALID_FILE_CONTENT, "Invalid setting file content: " + why);
}

// Names are bytes chosen by drivers and applications (a legacy code page,
// control characters): one that XML cannot carry is written in hexadecimal
// as hexName, so that the file stays well-formed and can be read back.
void appendNameAttribute(std::string& out, const std::string& name) {
  if (xmlCanCarry(name)) {
    out += "name=\"";
    appendEscaped(out, name);
  } else {
    // The hexadecimal text needs no escaping, so it is appended as it is.
    out += "hexName=\"" + hexText(name.data(), name.size());
  }
  out += '"';
}

// Indents two spaces per level. Values follow each other without whitespace, and count is the
// number actually written, so the reader can check it against the Value elements it collects.
void writeNode(std::string& out, const SettingNode& node, size_t depth) {
  const std::string indent(depth * 2, ' ');
  if (node.isList) {
    out += indent + "<List ";
    appendNameAttribute(out, node.name);
    out += ">\n";
    for (const SettingNode& child : node.children) writeNode(out, child, depth + 1);
    out += indent + "</List>\n";
    return;
  }
  out += indent + "<Property ";
  appendNameAttribute(out, node.name);
  out += " type=\"";
  out += valueTypeName(node.valType);
  out += "\" count=\"" + std::to_string(node.values.size()) + "\">";
  for (const std::string& value : node.values) {
    if (xmlCanCarry(value)) {
      out += "<Value>";
      appendEscaped(out, value);
    } else {
      out += "<Value encoding=\"hex\">" + hexText(value.data(), value.size());
    }
    out += "</Value>";
  }
  out += "</Property>\n";
}

// Builds SettingNodes from expat's events; any deviation from the expected
// shape ends the parse.
class SettingParser {
 public:
  // The callbacks cast the user data back to this object, so it must stay in place for the whole
  // parse.
  SettingParser() : parser_(XML_ParserCreate("UTF-8"), XML_ParserFree) {
    if (parser_ == nullptr) fail(PH_CANT_ACCESS_DATA, "Cannot create an XML parser");
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &SettingParser::onStart, &SettingParser::onEnd);
    XML_SetCharacterDataHandler(parser_.get(), &SettingParser::onText);
  }

  SettingNode parse(const std::string& xml) {
    // XML_Parse takes an int length, so larger texts are refused before the cast.
    if (xml.size() > static_cast<size_t>(INT32_MAX)) invalidContent("file too large");
    // The whole document is passed at once and marked final, so every event has arrived when this
    // returns.
    const XML_Status status = XML_Parse(parser_.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // A stop from a handler also makes XML_Parse fail; its own reason is more precise than expat's
    // error string, so it is reported first.
    if (!error_.empty()) invalidContent(error_);
    if (status != XML_STATUS_OK) {
      invalidContent(formatText("%s at line %lu", XML_ErrorString(XML_GetErrorCode(parser_.get())),
                                static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_.get()))));
    }
    // A well-formed document with the right root but no List is still refused.
    if (!sawRoot_ || !sawList_) invalidContent("not a setting of this library");
    return std::move(root_);
  }

 private:
  static const char* attribute(const XML_Char** attributes, const char* name) {
    // Expat passes alternating names and values ending with a null pointer.
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
      if (std::string(attributes[i]) == name) return attributes[i + 1];
    }
    return nullptr;
  }

  // The element's name, from name or from hexName; false (after stopping
  // the parse) when it has neither or a bad one.
  bool nameOf(const XML_Char** attributes, std::string& name) {
    // When both are present, name wins over hexName.
    if (const char* plain = attribute(attributes, "name")) {
      name = plain;
      return true;
    }
    const char* hex = attribute(attributes, "hexName");
    if (hex == nullptr) {
      stop("element without a name");
      return false;
    }
    name = fromHexOrStop(hex);
    // fromHexOrStop records an error for bad hexadecimal text, so this reports whether the decoded
    // name can be used.
    return error_.empty();
  }

  void stop(const std::string& why) {
    // Only the first reason is kept; later stops just repeat the stop request.
    if (error_.empty()) error_ = why;
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  void start(const std::string& element, const XML_Char** attributes) {
    // Once an error is recorded, any further events are ignored.
    if (!error_.empty()) return;
    // Checked before the push, so at most kMaxDepth elements are ever open.
    if (elements_.size() >= kMaxDepth) return stop("nesting too deep");
    const std::string parent = elements_.empty() ? std::string() : elements_.back();
    elements_.push_back(element);
    // No parent means the root element, which must be ktSetting with exactly version "1".
    if (parent.empty()) {
      const char* version = attribute(attributes, "version");
      if (element != kRootElement || version == nullptr || std::string(version) != kFormatVersion) {
        return stop("not a setting of this library");
      }
      sawRoot_ = true;
      return;
    }
    if (element == "List" && (parent == "List" || parent == kRootElement)) {
      std::string name;
      if (!nameOf(attributes, name)) return;
      // The single top-level List becomes root_ itself rather than a child, so a second one is
      // refused.
      if (parent == kRootElement) {
        if (sawList_) return stop("more than one list");
        sawList_ = true;
        root_.name = name;
        open_.push_back(&root_);
        return;
      }
      SettingNode child;
      child.name = name;
      open_.back()->children.push_back(std::move(child));
      // Only the innermost open node's children ever grow, and a previous sibling is popped before
      // the next is added, so pointers held in open_ stay valid across push_back.
      open_.push_back(&open_.back()->children.back());
      return;
    }
    if (element == "Property" && parent == "List") {
      std::string name;
      if (!nameOf(attributes, name)) return;
      const char* type = attribute(attributes, "type");
      const char* count = attribute(attributes, "count");
      if (type == nullptr || count == nullptr) return stop("incomplete property");
      SettingNode property;
      property.isList = false;
      property.name = name;
      for (const TypeName& entry : kTypeNames) {
        if (std::string(type) == entry.name) property.valType = entry.valType;
      }
      // valType stays at its default 0 when no table name matches.
      if (property.valType == 0) return stop(std::string("unknown type '") + type + "'");
      char* end = nullptr;
      // One counter is enough because properties do not nest; it is compared when the Property
      // closes.
      expectedCount_ = std::strtoul(count, &end, 10);
      if (end == count || *end != '\0') return stop("bad value count");
      open_.back()->children.push_back(std::move(property));
      open_.push_back(&open_.back()->children.back());
      return;
    }
    if (element == "Value" && parent == "Property") {
      const char* encoding = attribute(attributes, "encoding");
      if (encoding != nullptr && std::string(encoding) != "hex") return stop("unknown value encoding");
      // Only "hex" or no encoding at all is accepted.
      hexValue_ = encoding != nullptr;
      // Character data may arrive in several pieces, so text() appends until the Value closes.
      text_.clear();
      collecting_ = true;
      return;
    }
    stop("unexpected element '" + element + "'");
  }

  void end() {
    if (!error_.empty()) return;
    const std::string element = elements_.back();
    elements_.pop_back();
    if (element == "Value") {
      collecting_ = false;
      // Hex values are stored decoded, so values always hold the raw bytes.
      open_.back()->values.push_back(hexValue_ ? fromHexOrStop(text_) : text_);
    } else if (element == "Property") {
      // The number of Value elements must equal the declared count, e.g. count="2" with one Value
      // is refused.
      if (open_.back()->values.size() != expectedCount_) return stop("value count does not match");
      open_.pop_back();
    } else if (element == "List") {
      open_.pop_back();
    }
  }

  std::string fromHexOrStop(const std::string& hex) {
    std::string bytes;
    if (!bytesFromHex(hex, bytes)) stop("bad hexadecimal text");
    return bytes;
  }

  void text(const XML_Char* data, int length) {
    // Text outside a Value, such as indentation, is dropped.
    if (collecting_) text_.append(data, static_cast<size_t>(length));
  }

  static void XMLCALL onStart(void* self, const XML_Char* element, const XML_Char** attributes) {
    static_cast<SettingParser*>(self)->start(element, attributes);
  }
  static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<SettingParser*>(self)->end(); }
  static void XMLCALL onText(void* self, const XML_Char* data, int length) {
    static_cast<SettingParser*>(self)->text(data, length);
  }

  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser_;
  SettingNode root_;
  std::vector<std::string> elements_;
  std::vector<SettingNode*> open_;  // the list and property elements being read
  std::string error_;
  std::string text_;
  unsigned long expectedCount_ = 0;
  bool collecting_ = false;
  bool hexValue_ = false;
  bool sawRoot_ = false;
  bool sawList_ = false;
};

}  // namespace

const char* valueTypeName(int32_t valType) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.valType == valType) return entry.name;
  }
  return "Unknown";
}

std::string settingToXml(const SettingNode& root, const std::string& settingName) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ktSetting version=\"";
  out += kFormatVersion;
  out += "\" ";
  appendNameAttribute(out, settingName);
  out += ">\n";
  writeNode(out, root, 1);
  out += "</ktSetting>\n";
  return out;
}

// Each call uses a new parser, so nothing carries over between documents.
SettingNode settingFromXml(const std::string& xml) { return SettingParser().parse(xml); }

}  // namespace kt::ph
