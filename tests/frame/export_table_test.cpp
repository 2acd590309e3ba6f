// The export table, and the built library's boundary checked against it:
// the library exports table names with C linkage and nothing else, and the
// Windows module-definition file carries the table's ordinals.
#include <elf.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ktDeviceManager.h"
#include "ktDeviceManager_exports.h"

namespace {

struct TableEntry {
  const char* name;  // null for an empty ordinal
  int ordinal;
};

#define KT_TABLE_EXPORT(name, ordinal) {#name, ordinal},
#define KT_TABLE_EMPTY(ordinal) {nullptr, ordinal},
const TableEntry kTable[] = {KT_DEVICE_MANAGER_EXPORTS(KT_TABLE_EXPORT, KT_TABLE_EMPTY)};
#undef KT_TABLE_EXPORT
#undef KT_TABLE_EMPTY

// Every name of the table must be declared in the public header; this does
// not compile otherwise.
#define KT_DECLARED(name, ordinal) static_assert(sizeof(&name) > 0, #name " is declared");
#define KT_NOTHING(ordinal)
KT_DEVICE_MANAGER_EXPORTS(KT_DECLARED, KT_NOTHING)
#undef KT_DECLARED
#undef KT_NOTHING

std::map<std::string, int> tableNames() {
  std::map<std::string, int> names;
  for (const TableEntry& e : kTable) {
    if (e.name != nullptr) names[e.name] = e.ordinal;
  }
  return names;
}

TEST(ExportTable, HoldsEveryOrdinalOnceInOrder) {
  ASSERT_EQ(std::size(kTable), 177u);
  for (size_t i = 0; i < std::size(kTable); ++i) EXPECT_EQ(kTable[i].ordinal, static_cast<int>(i) + 1);
}

TEST(ExportTable, Has151UniqueNames74DeviceManagerAnd77ComponentFunctions) {
  int dmr = 0;
  int obj = 0;
  std::set<std::string> seen;
  for (const TableEntry& e : kTable) {
    if (e.name == nullptr) continue;
    EXPECT_TRUE(seen.insert(e.name).second) << e.name << " listed twice";
    if (std::strncmp(e.name, "DMR_", 4) == 0) ++dmr;
    if (std::strncmp(e.name, "OBJ_", 4) == 0) ++obj;
  }
  EXPECT_EQ(seen.size(), 151u);
  EXPECT_EQ(dmr, 74);
  EXPECT_EQ(obj, 77);
}

TEST(ExportTable, LeavesExactlyTheReservedOrdinalsEmpty) {
  std::set<int> expected = {11, 81, 82, 83, 96, 97, 176};
  for (int o = 15; o <= 33; ++o) expected.insert(o);
  std::set<int> empty;
  for (const TableEntry& e : kTable) {
    if (e.name == nullptr) empty.insert(e.ordinal);
  }
  EXPECT_EQ(empty, expected);
}

TEST(ExportTable, FixedOrdinalsOfSelectedFunctions) {
  const std::map<std::string, int> names = tableNames();
  const std::pair<const char*, int> fixed[] = {
      {"DMR_Init", 1},        {"DMR_GetVersion", 12},          {"DMR_GetLastError", 13},
      {"DMR_ErrorCodeToString", 95}, {"DMR_BuildTorvexImage", 98}, {"DMR_ImageRequestConfigure", 99},
      {"OBJ_CheckHandle", 100}, {"OBJ_RepresentationToString", 175}, {"OBJ_GetBinaryEx", 177},
  };
  for (const auto& f : fixed) {
    ASSERT_EQ(names.count(f.first), 1u) << f.first;
    EXPECT_EQ(names.at(f.first), f.second) << f.first;
  }
}

struct DynamicSymbol {
  std::string name;
  unsigned type;
  unsigned binding;
};

// The symbols a shared library defines for others: the global and weak
// entries of its dynamic symbol table that are not undefined.
std::vector<DynamicSymbol> definedDynamicSymbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return {};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    std::memcpy(&sections[i], image.data() + header.e_shoff + i * header.e_shentsize, sizeof(Elf64_Shdr));
  }
  std::vector<DynamicSymbol> symbols;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strings = sections.at(s.sh_link);
    for (size_t offset = s.sh_entsize; offset + sizeof(Elf64_Sym) <= s.sh_size; offset += s.sh_entsize) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + s.sh_offset + offset, sizeof(sym));
      const unsigned binding = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
      symbols.push_back({image.data() + strings.sh_offset + sym.st_name, ELF64_ST_TYPE(sym.st_info), binding});
    }
  }
  return symbols;
}

TEST(ExportedSymbols, AreTableFunctionsWithCLinkageAndNothingElse) {
  const std::vector<DynamicSymbol> symbols = definedDynamicSymbols(KT_DEVICE_MANAGER_FILE);
  ASSERT_FALSE(symbols.empty()) << "no dynamic symbols read from " << KT_DEVICE_MANAGER_FILE;
  const std::map<std::string, int> names = tableNames();
  std::set<std::string> exported;
  for (const DynamicSymbol& s : symbols) {
    // A C++ name would arrive mangled ("_Z...") and never match the table.
    EXPECT_EQ(names.count(s.name), 1u) << s.name << " is exported but not in the table";
    EXPECT_EQ(s.type, static_cast<unsigned>(STT_FUNC)) << s.name;
    EXPECT_EQ(s.binding, static_cast<unsigned>(STB_GLOBAL)) << s.name;
    exported.insert(s.name);
  }
  // The functions built so far are exported.
  for (const char* name : {"DMR_ErrorCodeToString", "DMR_GetLastError", "DMR_GetVersion"}) {
    EXPECT_EQ(exported.count(name), 1u) << name << " is not exported";
  }
}

TEST(ModuleDefinitionFile, ListsTheTableWithItsOrdinals) {
  std::ifstream file(KT_DEVICE_MANAGER_DEF);
  ASSERT_TRUE(file) << KT_DEVICE_MANAGER_DEF;
  std::map<std::string, int> listed;
  std::string line;
  bool exportsSeen = false;
  std::string library;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == ';') continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "LIBRARY") {
      words >> library;
    } else if (first == "EXPORTS") {
      exportsSeen = true;
    } else if (exportsSeen) {
      std::string ordinal;
      words >> ordinal;
      ASSERT_EQ(ordinal.substr(0, 1), "@") << line;
      EXPECT_TRUE(listed.emplace(first, std::stoi(ordinal.substr(1))).second) << first << " twice";
    }
  }
  EXPECT_EQ(library, "ktDeviceManager");
  EXPECT_EQ(listed, tableNames());
}

// A caller may pass any int where an enumeration is declared, and the
// functions answer unnamed values with an error code. The value must arrive
// intact on the C++ side, where an enumeration without a fixed underlying
// type cannot hold it.
template <typename Enum>
void expectEveryIntArrives(const char* name) {
  for (const int value : {-1, 7, 100, 0x8000, INT_MIN, INT_MAX}) {
    // Stored and loaded again the way a callee reads an argument it spills.
    volatile Enum received = static_cast<Enum>(value);
    const Enum loaded = received;
    EXPECT_EQ(static_cast<int>(loaded), value) << name;
  }
}

TEST(PublicHeader, EnumerationArgumentsHoldEveryIntValue) {
  expectEveryIntArrives<TDMR_DeviceInfoType>("TDMR_DeviceInfoType");
  expectEveryIntArrives<TDMR_ListType>("TDMR_ListType");
  expectEveryIntArrives<TImageBufferPixelFormat>("TImageBufferPixelFormat");
  expectEveryIntArrives<TImageRequestParam>("TImageRequestParam");
  expectEveryIntArrives<TScope>("TScope");
  expectEveryIntArrives<TVideoCodec>("TVideoCodec");
  expectEveryIntArrives<TImageFileFormat>("TImageFileFormat");
  expectEveryIntArrives<TCallbackType>("TCallbackType");
  expectEveryIntArrives<TOBJ_StringQuery>("TOBJ_StringQuery");
}

}  // namespace
