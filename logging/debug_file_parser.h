// Reader of the debug-flags file: finds the "DebugWriter" element of one
// logger and collects the ktlog files that any writer names.
//
//   <DebugWriterList>
//     <DebugWriter name="ktDeviceManager" flags="101010" outputmask="110"
//                  outputfile="STDLOGDIR/ktDeviceManager" fileFormat="xml"
//                  clearFile="1" stylesheet="ktTORVEX_duruvezLogFile.xsl" />
//   </DebugWriterList>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/expat_impl.h"

namespace kt {

// The stylesheet named in XML log files unless the configuration says otherwise.
constexpr char kDefaultStyleSheet[] = "ktTORVEX_duruvezLogFile.xsl";

// Reads a bit mask written as digits, least significant bit last: the
// character at position i from the right sets bit i modulo 32 when it is
// '1'; any other character leaves the bit as it is.
uint32_t parseBitDigits(const char* text);

// "text" gives the text format, "ktlog" the ktlog format, anything else
// (compared in lower case) the XML format.
uint32_t parseFileFormat(const char* text);

class CDebugFileParser : public CExpatImpl {
 public:
  explicit CDebugFileParser(std::string loggerName);
  ~CDebugFileParser() override;

  // Applies one element; a later matching "DebugWriter" overwrites what an
  // earlier one set.
  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;

  // What the matching element set (the initial values when none matched).
  const std::string loggerName;
  std::string outputFile;
  std::string styleSheet = kDefaultStyleSheet;
  uint32_t fileFormat = 2;
  uint32_t flags = 0;
  uint32_t outputMask = 0;
  bool clearFile = false;
  // The "outputfile" of every writer in the ktlog format, whatever its name.
  std::vector<std::string> ktlogFiles;

 protected:
  void OnPostCreate() override;
};

}  // namespace kt
