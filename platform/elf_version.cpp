/*
 * Reads the version note from an ELF file, or from an image in memory, without loading it. Both
 * entry points wrap their bytes in a ByteSource whose read checks bounds against its size.
 * readVersion then uses the identification bytes to pick the 32- or 64-bit field layout and the
 * byte order. It scans note program headers first and note sections second, and passes each note
 * area to findVersionNote. The result goes into a local array and reaches the caller only on
 * success.
 */
#include "platform/elf_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

// Every offset, size and count below comes from the file and is checked
// before use: a damaged or hostile file yields "no version", never a read
// outside the file.
namespace kt::platform {
namespace {

constexpr uint32_t kPtNote = 4;
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kVersionNoteType = 1;
constexpr char kVersionNoteOwner[] = "KTFVER";  // with its zero: 7 bytes
// Tables and note areas larger than this are not what we look for.
constexpr uint64_t kMaxReadSize = 1u << 20;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `length` bytes at `offset`; false when they are not all there.
  virtual bool read(uint64_t offset, uint64_t length, void* out) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, uint64_t length, void* out) const override {
    // offset is checked first so that size_ - offset cannot wrap; with size 100 and offset 90, a
    // length of 20 fails because 20 > 10.
    if (data_ == nullptr || offset > size_ || length > size_ - offset) return false;
    std::memcpy(out, data_ + offset, static_cast<size_t>(length));
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, uint64_t length, void* out) const override {
    if (offset > size_ || length > size_ - offset) return false;
    auto* dst = static_cast<uint8_t*>(out);
    while (length > 0) {
      // pread may return fewer bytes than asked; the loop goes on from where it stopped, retries
      // on EINTR, and fails on end of file (0) or an error.
      const ssize_t n = pread(fd_, dst, static_cast<size_t>(length), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      dst += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

// Decodes integers in the file's byte order.
class Decoder {
 public:
  explicit Decoder(bool bigEndian) : bigEndian_(bigEndian) {}
  uint64_t get(const uint8_t* p, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      // Bytes 01 02 decode to 0x0201 little-endian and to 0x0102 big-endian.
      const int shift = 8 * (bigEndian_ ? bytes - 1 - i : i);
      v |= static_cast<uint64_t>(p[i]) << shift;
    }
    return v;
  }
  uint32_t u16(const uint8_t* p) const { return static_cast<uint32_t>(get(p, 2)); }
  uint32_t u32(const uint8_t* p) const { return static_cast<uint32_t>(get(p, 4)); }
  uint64_t u64(const uint8_t* p) const { return get(p, 8); }

 private:
  bool bigEndian_;
};

// phSize and shSize are the standard entry sizes, used as the smallest acceptable declared entry
// size so that every field read lies inside its entry.
struct Layout {
  bool is64;
  // Where the fields of interest sit in the file, program and section headers.
  size_t headerSize, phoff, shoff, phentsize, phnum, shentsize, shnum;
  size_t phSize, pType, pOffset, pFilesz, pAlign;
  size_t shSize, shType, shOffset, shSizeField, shAlign;
};

// Offsets follow the ELF header layouts; for example e_phoff sits at 28 in a 32-bit header and at
// 32 in a 64-bit one.
constexpr Layout kElf32{false, 52, 28, 32, 42, 44, 46, 48, 32, 0, 4, 16, 28, 40, 4, 16, 20, 32};
constexpr Layout kElf64{true, 64, 32, 40, 54, 56, 58, 60, 56, 0, 8, 32, 48, 64, 4, 24, 32, 48};

// alignUp(13, 4) is 16 and alignUp(16, 4) stays 16; alignment is always 4 or 8 here.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Walks the notes of one note area.
bool findVersionNote(const std::vector<uint8_t>& area, uint64_t alignment, const Decoder& d,
                     FileVersionNumbers& version) {
  const uint64_t size = area.size();
  uint64_t pos = 0;
  // Each note is a 12-byte header (name size, descriptor size, type), then the name, then the
  // descriptor, each padded to the alignment. With 4-byte alignment the version note takes 12 + 8
  // (7 name bytes padded) + 16 = 36 bytes.
  while (size - pos >= 12) {
    const uint64_t nameSize = d.u32(&area[pos]);
    const uint64_t descSize = d.u32(&area[pos + 4]);
    const uint32_t type = d.u32(&area[pos + 8]);
    pos += 12;
    // Sizes are compared against the bytes left rather than added to pos, so a huge size from the
    // file cannot overflow.
    if (nameSize > size - pos) return false;
    const uint64_t nameAt = pos;
    pos = alignUp(pos + nameSize, alignment);
    if (pos > size || descSize > size - pos) return false;
    const uint64_t descAt = pos;
    pos = alignUp(pos + descSize, alignment);
    // The name must match the owner including its terminating zero.
    if (type == kVersionNoteType && nameSize == sizeof kVersionNoteOwner && descSize == 16 &&
        std::memcmp(&area[nameAt], kVersionNoteOwner, sizeof kVersionNoteOwner) == 0) {
      for (size_t i = 0; i < 4; ++i) version[i] = d.u32(&area[descAt + 4 * i]);
      return true;
    }
    // Padding after a descriptor can run past the end; stopping here keeps size - pos from
    // wrapping in the loop test.
    if (pos > size) return false;
  }
  return false;
}

bool readArea(const ByteSource& src, uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
  // Areas that are empty or larger than 1 MiB are refused before allocating.
  if (length == 0 || length > kMaxReadSize) return false;
  out.resize(static_cast<size_t>(length));
  return src.read(offset, length, out.data());
}

// Note areas use 4-byte alignment, except those declared 8-byte aligned.
uint64_t noteAlignment(uint64_t declared) { return declared == 8 ? 8 : 4; }

bool readVersion(const ByteSource& src, FileVersionNumbers& version) {
  uint8_t header[64] = {};
  // Only the 16 identification bytes are read at first, because the class byte decides how long
  // the header is.
  if (!src.read(0, 16, header)) return false;
  if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return false;
  // header[4] is the class (1 for 32-bit, 2 for 64-bit) and header[5] the data encoding (1 for
  // little-endian, 2 for big-endian).
  if (header[4] != 1 && header[4] != 2) return false;
  if (header[5] != 1 && header[5] != 2) return false;
  const Layout& l = header[4] == 2 ? kElf64 : kElf32;
  const Decoder d(header[5] == 2);
  if (!src.read(0, l.headerSize, header)) return false;
  // Address-sized fields are 4 bytes in ELF32 and 8 bytes in ELF64.
  auto word = [&](const uint8_t* p) { return l.is64 ? d.u64(p) : d.u32(p); };

  std::vector<uint8_t> table;
  std::vector<uint8_t> area;

  // Program headers first: the note is in a loadable note segment.
  const uint64_t phoff = word(header + l.phoff);
  const uint64_t phentsize = d.u16(header + l.phentsize);
  const uint64_t phnum = d.u16(header + l.phnum);
  // 0xFFFF in e_phnum means that the real count is stored elsewhere; such files go straight to the
  // section headers.
  if (phoff != 0 && phnum != 0 && phnum != 0xFFFF && phentsize >= l.phSize &&
      readArea(src, phoff, phentsize * phnum, table)) {
    for (uint64_t i = 0; i < phnum; ++i) {
      // Entries are stepped by the declared entry size, so larger entries still work.
      const uint8_t* ph = table.data() + i * phentsize;
      if (d.u32(ph + l.pType) != kPtNote) continue;
      // A note area that cannot be read, or that has no version note, does not end the search.
      if (readArea(src, word(ph + l.pOffset), word(ph + l.pFilesz), area) &&
          findVersionNote(area, noteAlignment(word(ph + l.pAlign)), d, version)) {
        return true;
      }
    }
  }

  // Then the section headers, for files without program headers.
  const uint64_t shoff = word(header + l.shoff);
  const uint64_t shentsize = d.u16(header + l.shentsize);
  const uint64_t shnum = d.u16(header + l.shnum);
  if (shoff != 0 && shnum != 0 && shentsize >= l.shSize && readArea(src, shoff, shentsize * shnum, table)) {
    for (uint64_t i = 0; i < shnum; ++i) {
      const uint8_t* sh = table.data() + i * shentsize;
      if (d.u32(sh + l.shType) != kShtNote) continue;
      if (readArea(src, word(sh + l.shOffset), word(sh + l.shSizeField), area) &&
          findVersionNote(area, noteAlignment(word(sh + l.shAlign)), d, version)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool readElfFileVersion(const std::string& path, FileVersionNumbers& version) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  // Only regular files are read, and the size from fstat bounds every read.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FileVersionNumbers found{};
  if (!readVersion(FileSource(fd.get(), static_cast<uint64_t>(st.st_size)), found)) return false;
  version = found;
  return true;
}

bool readElfFileVersion(const void* image, size_t size, FileVersionNumbers& version) {
  FileVersionNumbers found{};
  if (!readVersion(MemorySource(image, size), found)) return false;
  version = found;
  return true;
}

}  // namespace kt::platform
