/*
 * Checks readElfFileVersion on files and on memory buffers. It runs over stamped and unstamped
 * libraries, non-ELF and truncated files, and synthetic images of each class, byte order, note
 * location and alignment, which ImageWriter and buildImage produce. It also runs over copies of
 * the real library that have been damaged. Each check preloads the output with a sentinel, so on
 * failure the test also proves that the reader left the output untouched.
 */
#include "platform/elf_version.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_info.h"

namespace {

namespace fs = std::filesystem;
using kt::platform::FileVersionNumbers;
using kt::platform::readElfFileVersion;

// kStamped is the version expected from KT_VERSIONED_LIBRARY; kUntouched is the sentinel written
// into the output before each read.
const FileVersionNumbers kStamped{2, 50, 1, 3768};
const FileVersionNumbers kUntouched{7, 7, 7, 7};

// Reads the whole file; a missing file gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A per-process subdirectory keeps concurrent runs apart; the environment variable overrides the
// temporary directory as the root.
fs::path scratchDir() {
  const char* data = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  fs::path dir = fs::path(data != nullptr ? data : fs::temp_directory_path().string()) /
                 ("elf-" + std::to_string(kt::platform::processId()));
  fs::create_directories(dir);
  return dir;
}

TEST(ElfFileVersion, ReadsTheStampedLibrariesAndNothingFromOthers) {
  static const struct {
    const char* path;
    FileVersionNumbers version;
  } kStampedLibraries[] = {
      {KT_VERSIONED_LIBRARY, kStamped},
      {KT_ZERO_PADDED_LIBRARY, {2, 50, 1, 100}},  // stamped as "02.050.01.0100"
  };
  FileVersionNumbers v = kUntouched;
  for (const auto& stamped : kStampedLibraries) {
    SCOPED_TRACE(stamped.path);
    // Reset on each pass, so a value left by the previous library cannot hide a failed read.
    v = kUntouched;
    ASSERT_TRUE(readElfFileVersion(stamped.path, v));
    EXPECT_EQ(v, stamped.version);
  }

  const fs::path dir = scratchDir();
  // The ELF magic is followed by no valid header; the list also has an empty file, a directory and
  // a missing path.
  std::ofstream(dir / "text.so") << "\x7f" "ELF but then nothing that makes sense";
  std::ofstream(dir / "empty.so");
  const std::string notStamped[] = {
      KT_UNVERSIONED_LIBRARY, (dir / "text.so").string(), (dir / "empty.so").string(), dir.string(),
      "/nonexistent-kt-dir/lib.so",
  };
  for (const std::string& path : notStamped) {
    SCOPED_TRACE(path);
    v = kUntouched;
    EXPECT_FALSE(readElfFileVersion(path, v));
    EXPECT_EQ(v, kUntouched) << "left alone on failure";
  }
}

TEST(ElfFileVersion, TruncatedFileOnDiskHasNoVersion) {
  const std::vector<uint8_t> image = readFile(KT_VERSIONED_LIBRARY);
  // The image must be longer than the 200-byte cut, so the file really is a truncated library.
  ASSERT_GT(image.size(), 256u);
  const fs::path cut = scratchDir() / "truncated.so";
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 200);
  FileVersionNumbers v = kUntouched;
  EXPECT_FALSE(readElfFileVersion(cut.string(), v));
  EXPECT_EQ(v, kUntouched);
}

// ---------------------------------------------------------------------------
// Synthetic images: both classes, both byte orders, note found through
// program headers or section headers, 4- and 8-byte note alignment.

class ImageWriter {
 public:
  // The buffer starts zero-filled; at() throws on out-of-range offsets, so a layout mistake fails
  // loudly.
  ImageWriter(size_t size, bool bigEndian) : bytes_(size, 0), bigEndian_(bigEndian) {}
  void put(size_t offset, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      // Little-endian byte i takes bits 8i and up; big-endian reverses the order, so width 4 and
      // 0x01020304 write 01 02 03 04.
      const int shift = 8 * (bigEndian_ ? width - 1 - i : i);
      bytes_.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> shift);
    }
  }
  void putText(size_t offset, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) bytes_.at(offset + i) = static_cast<uint8_t>(text[i]);
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  bool bigEndian_;
};

struct ImageSpec {
  const char* label;
  bool is64;
  bool bigEndian;
  bool viaSections;
  uint32_t alignment;
};

// alignUp(19, 8) is 24 and alignUp(20, 4) is 20.
size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

std::vector<uint8_t> buildImage(const ImageSpec& s, const FileVersionNumbers& version) {
  // Notes start at 0x100 and the header table at 0x200, inside a 0x300-byte image.
  constexpr size_t kNotes = 0x100;
  constexpr size_t kTable = 0x200;
  ImageWriter w(0x300, s.bigEndian);
  w.putText(0, "\x7f" "ELF", 4);
  // These are the e_ident class (1 for 32-bit, 2 for 64-bit), data encoding (1 for LSB, 2 for MSB)
  // and version bytes.
  w.put(4, s.is64 ? 2 : 1, 1);
  w.put(5, s.bigEndian ? 2 : 1, 1);
  w.put(6, 1, 1);

  // A foreign note first, so that the reader must walk past it.
  size_t pos = kNotes;
  // The foreign note has namesz 4, descsz 20, type 3 and the name "GNU" with its NUL.
  w.put(pos, 4, 4);
  w.put(pos + 4, 20, 4);
  w.put(pos + 8, 3, 4);
  w.putText(pos + 12, "GNU", 4);
  // This skips the padded name and descriptor. With alignment 4, pos = 0x110 + 20 = 0x124; with 8,
  // pos = 0x110 + 24 = 0x128.
  pos = alignUp(pos + 12 + 4, s.alignment) + alignUp(20, s.alignment);
  // Our note has namesz 7 (six letters plus NUL), descsz 16 (four 4-byte numbers) and type 1.
  w.put(pos, 7, 4);
  w.put(pos + 4, 16, 4);
  w.put(pos + 8, 1, 4);
  w.putText(pos + 12, "KTFVER", 7);
  // The name ends at pos + 19, so alignment 4 gives 0x138 and alignment 8 gives 0x140.
  pos = alignUp(pos + 12 + 7, s.alignment);
  for (size_t i = 0; i < 4; ++i) w.put(pos + 4 * i, version[i], 4);
  // The size runs through the end of our descriptor: with alignment 4 it is 0x138 + 16 - 0x100 =
  // 72.
  const size_t notesSize = pos + 16 - kNotes;

  const int wordSize = s.is64 ? 8 : 4;
  if (!s.viaSections) {
    // This fills one PT_NOTE program header at kTable; the field offsets differ between the 64-
    // and 32-bit layouts.
    w.put(s.is64 ? 32 : 28, kTable, wordSize);      // e_phoff
    w.put(s.is64 ? 54 : 42, s.is64 ? 56 : 32, 2);   // e_phentsize
    w.put(s.is64 ? 56 : 44, 1, 2);                  // e_phnum
    w.put(kTable, PT_NOTE, 4);
    w.put(kTable + (s.is64 ? 8 : 4), kNotes, wordSize);       // p_offset
    w.put(kTable + (s.is64 ? 32 : 16), notesSize, wordSize);  // p_filesz
    w.put(kTable + (s.is64 ? 48 : 28), s.alignment, wordSize);
  } else {
    const size_t entry = s.is64 ? 64 : 40;
    w.put(s.is64 ? 40 : 32, kTable, wordSize);  // e_shoff
    w.put(s.is64 ? 58 : 46, entry, 2);          // e_shentsize
    // Entry 0 stays all zero as the null section, and the SHT_NOTE entry is the second one, at
    // kTable + entry.
    w.put(s.is64 ? 60 : 48, 2, 2);              // e_shnum: the null section and ours
    const size_t sh = kTable + entry;
    w.put(sh + 4, SHT_NOTE, 4);
    w.put(sh + (s.is64 ? 24 : 16), kNotes, wordSize);     // sh_offset
    w.put(sh + (s.is64 ? 32 : 20), notesSize, wordSize);  // sh_size
    w.put(sh + (s.is64 ? 48 : 32), s.alignment, wordSize);
  }
  return w.take();
}

TEST(ElfFileVersion, ReadsEveryClassByteOrderAndPlace) {
  static const ImageSpec kSpecs[] = {
      {"64-bit little-endian, segment", true, false, false, 4},
      {"64-bit little-endian, 8-aligned segment", true, false, false, 8},
      {"64-bit big-endian, section", true, true, true, 4},
      {"32-bit little-endian, segment", false, false, false, 4},
      {"32-bit big-endian, segment", false, true, false, 4},
      {"32-bit little-endian, 8-aligned section", false, false, true, 8},
  };
  // Distinct bytes in 0x01020304 expose byte-order mistakes, while 0xFFFFFFFE and 0 cover both
  // ends of the unsigned range.
  const FileVersionNumbers expected{0x01020304, 5, 0xFFFFFFFE, 0};
  for (const ImageSpec& s : kSpecs) {
    SCOPED_TRACE(s.label);
    const std::vector<uint8_t> image = buildImage(s, expected);
    FileVersionNumbers v = kUntouched;
    ASSERT_TRUE(readElfFileVersion(image.data(), image.size(), v));
    EXPECT_EQ(v, expected);
  }
}

// ---------------------------------------------------------------------------
// Damaged copies of the real stamped library.

// Where the parts of the real image lie that the reader looks at.
struct RealImage {
  std::vector<uint8_t> bytes;
  const Elf64_Ehdr* header() const { return reinterpret_cast<const Elf64_Ehdr*>(bytes.data()); }
  size_t noteOffset = 0;  // start of our note (its name-size field)
  // These are the half-open byte ranges that the reader may use: the header, both tables and each
  // note segment or section.
  std::vector<std::pair<size_t, size_t>> relevant;  // [begin, end) ranges

  bool touchesRelevant(size_t offset) const {
    for (const auto& r : relevant) {
      if (offset >= r.first && offset < r.second) return true;
    }
    return false;
  }
};

RealImage loadRealImage() {
  RealImage img;
  img.bytes = readFile(KT_VERSIONED_LIBRARY);
  // Other formats leave noteOffset at 0, which SetUp treats as a reason to skip.
  if (img.bytes.size() < sizeof(Elf64_Ehdr) || img.bytes[EI_CLASS] != ELFCLASS64 ||
      img.bytes[EI_DATA] != ELFDATA2LSB) {
    return img;  // the checks below are written for this machine's format
  }
  const Elf64_Ehdr* h = img.header();
  img.relevant.push_back({0, sizeof(Elf64_Ehdr)});
  img.relevant.push_back({h->e_phoff, h->e_phoff + size_t{h->e_phnum} * h->e_phentsize});
  img.relevant.push_back({h->e_shoff, h->e_shoff + size_t{h->e_shnum} * h->e_shentsize});
  for (size_t i = 0; i < h->e_phnum; ++i) {
    Elf64_Phdr ph;
    // memcpy is used because a table offset need not be aligned for Elf64_Phdr.
    std::memcpy(&ph, img.bytes.data() + h->e_phoff + i * h->e_phentsize, sizeof ph);
    if (ph.p_type == PT_NOTE) img.relevant.push_back({ph.p_offset, ph.p_offset + ph.p_filesz});
  }
  for (size_t i = 0; i < h->e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, img.bytes.data() + h->e_shoff + i * h->e_shentsize, sizeof sh);
    if (sh.sh_type == SHT_NOTE) img.relevant.push_back({sh.sh_offset, sh.sh_offset + sh.sh_size});
  }
  // sizeof kOwner counts the NUL, so the match covers all seven name bytes; the 12-byte note
  // header lies before the name, and the first match is the one used.
  static const char kOwner[] = "KTFVER";
  for (size_t i = 12; i + sizeof kOwner <= img.bytes.size(); ++i) {
    if (std::memcmp(img.bytes.data() + i, kOwner, sizeof kOwner) == 0) {
      img.noteOffset = i - 12;
      break;
    }
  }
  return img;
}

class DamagedImage : public ::testing::Test {
 protected:
  void SetUp() override {
    img_ = loadRealImage();
    if (img_.noteOffset == 0) GTEST_SKIP() << "the stamped library is not a 64-bit little-endian ELF file";
  }
  // Reads a copy with `damage` applied.
  template <class F>
  bool readDamaged(F damage, FileVersionNumbers& v) const {
    // The damage goes to a copy, so every case starts from the pristine image.
    std::vector<uint8_t> copy = img_.bytes;
    damage(copy);
    v = kUntouched;
    return readElfFileVersion(copy.data(), copy.size(), v);
  }
  template <class T>
  static void poke(std::vector<uint8_t>& bytes, size_t offset, T value) {
    // Writes the value's bytes in host order at any alignment.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }

  RealImage img_;
};

TEST_F(DamagedImage, EveryTruncationYieldsTheVersionOrNothing) {
  // The note's end is its 12-byte header, plus the 7-byte name padded to 8, plus the 16-byte
  // descriptor.
  const size_t noteEnd = img_.noteOffset + 12 + 8 + 16;
  size_t firstFound = 0;
  for (size_t length = 0; length <= img_.bytes.size();
       length += (length < 8192 || (length > noteEnd - 64 && length < noteEnd + 64)) ? 1 : 61) {
    FileVersionNumbers v = kUntouched;
    // A copy of exactly `length` bytes, so that the sanitizer sees any read
    // past its end.
    std::vector<uint8_t> prefix(img_.bytes.begin(), img_.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    if (readElfFileVersion(prefix.data(), prefix.size(), v)) {
      EXPECT_EQ(v, kStamped) << "length " << length;
      if (firstFound == 0) firstFound = length;
    } else {
      EXPECT_EQ(v, kUntouched) << "length " << length;
    }
  }
  // A version may appear only once the whole descriptor is within the prefix.
  EXPECT_GE(firstFound, noteEnd) << "a version read from bytes that are not there";
  FileVersionNumbers v = kUntouched;
  EXPECT_TRUE(readElfFileVersion(img_.bytes.data(), img_.bytes.size(), v));
}

TEST_F(DamagedImage, DamagedTablesAndNotes) {
  const size_t size = img_.bytes.size();
  const size_t note = img_.noteOffset;
  // The version must survive when only the program headers are unusable, because the section table
  // still leads to the note; an e_phnum of 0xFFFF is PN_XNUM.
  const struct {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool found;
  } kCases[] = {
      {"program headers beyond the end; sections remain",
       [&](auto& b) { poke<uint64_t>(b, offsetof(Elf64_Ehdr, e_phoff), size + 1); }, true},
      {"program header offset that overflows",
       [&](auto& b) { poke<uint64_t>(b, offsetof(Elf64_Ehdr, e_phoff), ~uint64_t{0} - 8); }, true},
      {"both tables beyond the end",
       [&](auto& b) {
         poke<uint64_t>(b, offsetof(Elf64_Ehdr, e_phoff), size);
         poke<uint64_t>(b, offsetof(Elf64_Ehdr, e_shoff), size);
       },
       false},
      {"extended program header count", [&](auto& b) { poke<uint16_t>(b, offsetof(Elf64_Ehdr, e_phnum), 0xFFFF); },
       true},
      {"entries too small for their kind",
       [&](auto& b) {
         // Entry sizes smaller than the header structures must make both tables unusable.
         poke<uint16_t>(b, offsetof(Elf64_Ehdr, e_phentsize), 1);
         poke<uint16_t>(b, offsetof(Elf64_Ehdr, e_shentsize), 1);
       },
       false},
      {"huge name size", [&](auto& b) { poke<uint32_t>(b, note, 0xFFFFFFF0u); }, false},
      {"huge descriptor size", [&](auto& b) { poke<uint32_t>(b, note + 4, 0x7FFFFFFFu); }, false},
      {"descriptor of another size", [&](auto& b) { poke<uint32_t>(b, note + 4, 12); }, false},
      {"another note type", [&](auto& b) { poke<uint32_t>(b, note + 8, 2); }, false},
      {"another owner", [&](auto& b) { b[note + 12] = 'X'; }, false},
      {"unknown class", [&](auto& b) { b[EI_CLASS] = 3; }, false},
      {"unknown byte order", [&](auto& b) { b[EI_DATA] = 0; }, false},
      {"not ELF", [&](auto& b) { b[1] = 'e'; }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    FileVersionNumbers v = kUntouched;
    EXPECT_EQ(readDamaged(c.damage, v), c.found);
    EXPECT_EQ(v, c.found ? kStamped : kUntouched);
  }
}

TEST_F(DamagedImage, RandomDamageOutsideWhatTheReaderUsesChangesNothing) {
  // Random single-byte damage, concentrated on the headers and notes. Damage
  // there may cost the version but must never crash or read outside the
  // copy (the sanitizer build watches); damage anywhere else must not
  // change the result.
  uint64_t state = 0x9E3779B97F4A7C15u;
  // A fixed-seed xorshift makes the damage the same on every run.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const size_t size = img_.bytes.size();
  int checkedUnrelated = 0;
  for (int round = 0; round < 4000; ++round) {
    size_t offset;
    // One quarter of the picks land anywhere, one quarter in the note, and half in the first 4096
    // bytes (or the whole file, if it is shorter).
    const uint64_t pick = next() % 4;
    if (pick == 0) {
      offset = next() % size;
    } else if (pick == 1) {
      // 36 is the note's length: 12 + 8 + 16.
      offset = img_.noteOffset + next() % 36;
    } else {
      offset = next() % std::min<size_t>(size, 4096);
    }
    const auto value = static_cast<uint8_t>(next());
    FileVersionNumbers v = kUntouched;
    // OR-ing in 1 makes the XOR value non-zero, so the byte always changes.
    const bool found = readDamaged([&](auto& b) { b[offset] ^= value | 1; }, v);
    // Damage outside the used ranges must give exactly kStamped; damage inside them may lose the
    // version, but it must not touch the output.
    if (!img_.touchesRelevant(offset)) {
      ++checkedUnrelated;
      EXPECT_TRUE(found) << "offset " << offset;
      EXPECT_EQ(v, kStamped) << "offset " << offset;
    } else if (!found) {
      EXPECT_EQ(v, kUntouched) << "offset " << offset;
    }
  }
  // This makes sure the sample tested enough offsets outside the used ranges for the check to mean
  // something.
  EXPECT_GT(checkedUnrelated, 100) << "the damage should often miss the parts that matter";
}

}  // namespace
