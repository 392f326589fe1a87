/*
 * Reads 64-bit ELF objects, from a file or from bytes in memory, to get the GNU build-id and to
 * name the function at an address. Tables are fetched through one range check against the source's
 * size and a byte limit, so counts and offsets that do not fit end in an empty answer. Opening
 * checks the header and looks for the build-id at once, but a missing build-id does not fail it.
 * Symbols are read at the first function lookup and kept sorted for binary search.
 */
#include "platform/crash/ElfImage.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/foundation/StandardDescriptors.hpp"

namespace vernalo::platform {
namespace {

// Records are copied out without swapping bytes, so only objects in the host's byte order can be
// read.
constexpr unsigned char kHostData =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Owns the descriptor and closes it once, which is why copying is deleted. pread may return fewer
// bytes than asked for, so read() loops.
class FileSource final : public ElfImage::Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::size_t length, char* out) const override {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // an error, or the file became shorter than it said
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class BytesSource final : public ElfImage::Source {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::size_t length, char* out) const override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    std::memcpy(out, bytes_.data() + offset, length);
    return true;
  }

 private:
  std::string bytes_;
};

// [offset, offset + length) of the source when it lies inside it and within `limit` bytes.
std::optional<std::string> readRange(const ElfImage::Source& source, std::uint64_t offset,
                                     std::uint64_t length, std::uint64_t limit) {
  // The length is compared with what remains after the offset, because offset + length could wrap.
  // In a source of 100 bytes, offset 90 with length 20 fails as 20 > 10. The limit is tested
  // before the buffer is allocated.
  if (length > limit || offset > source.size() || length > source.size() - offset) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (!source.read(offset, bytes.size(), bytes.data())) return std::nullopt;
  return bytes;
}

// Entry `index` of a table of `T` records held in `table`.
template <class T>
T entryOf(const std::string& table, std::uint64_t index) {
  T entry;
  // Copied rather than cast, since the string's bytes need not be aligned for T. The index is not
  // checked; callers keep it inside the table.
  std::memcpy(&entry, table.data() + index * sizeof(T), sizeof(T));
  return entry;
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t align) {
  return (value + align - 1) / align * align;
}

}  // namespace

ElfImage::ElfImage(std::shared_ptr<const Source> source) : source_(std::move(source)) {}

std::optional<ElfImage> ElfImage::openFile(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO in the module's place cannot hold the reader; only regular files are
  // read.
  const int fd =
      openOffStandardDescriptors(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    ::close(fd);
    return std::nullopt;
  }
  // From here the source owns fd, so the returns below must not close it themselves.
  ElfImage image(std::make_shared<FileSource>(fd, static_cast<std::uint64_t>(status.st_size)));
  if (!image.readHeader()) return std::nullopt;
  image.readBuildId();
  return image;
}

std::optional<ElfImage> ElfImage::fromBytes(std::string bytes) {
  ElfImage image(std::make_shared<BytesSource>(std::move(bytes)));
  if (!image.readHeader()) return std::nullopt;
  image.readBuildId();
  return image;
}

bool ElfImage::readHeader() {
  auto bytes = readRange(*source_, 0, sizeof(Elf64_Ehdr), sizeof(Elf64_Ehdr));
  if (!bytes) return false;
  const auto header = entryOf<Elf64_Ehdr>(*bytes, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != kHostData) {
    return false;
  }
  phoff_ = header.e_phoff;
  // Entries of an unexpected size make the count 0, which readBuildId() takes as no table.
  phnum_ = header.e_phentsize == sizeof(Elf64_Phdr) ? header.e_phnum : 0;
  shoff_ = header.e_shoff;
  shnum_ = header.e_shentsize == sizeof(Elf64_Shdr) && shoff_ != 0 ? header.e_shnum : 0;
  // Counts past the header's 16 bits live in the first section header.
  if (shoff_ != 0 && header.e_shentsize == sizeof(Elf64_Shdr) &&
      (header.e_shnum == 0 || header.e_phnum == PN_XNUM)) {
    if (auto first = readRange(*source_, shoff_, sizeof(Elf64_Shdr), sizeof(Elf64_Shdr))) {
      const auto section = entryOf<Elf64_Shdr>(*first, 0);
      // sh_size holds the real section count and sh_info the real segment count: e_shnum 0 with
      // sh_size 70000 gives 70000. The phnum_ test keeps a table already refused for its entry
      // size at 0.
      if (header.e_shnum == 0) shnum_ = section.sh_size;
      if (header.e_phnum == PN_XNUM && phnum_ != 0) phnum_ = section.sh_info;
    }
  }
  return true;
}

void ElfImage::readBuildId() {
  if (phnum_ == 0 || phnum_ > kMaxTableBytes / sizeof(Elf64_Phdr)) return;
  auto table = readRange(*source_, phoff_, phnum_ * sizeof(Elf64_Phdr), kMaxTableBytes);
  if (!table) return;
  for (std::uint64_t i = 0; i < phnum_; ++i) {
    const auto segment = entryOf<Elf64_Phdr>(*table, i);
    if (segment.p_type != PT_NOTE) continue;
    auto notes = readRange(*source_, segment.p_offset, segment.p_filesz, kMaxTableBytes);
    // There can be several note segments, so an unreadable one does not end the search.
    if (!notes) continue;
    buildId_ = buildIdInNotes(notes->data(), notes->size(), segment.p_align);
    if (!buildId_.empty()) return;
  }
}

// Walks the notes in order and returns the build-id as raw bytes, not hex. A note at 0 with a
// 4-byte name and a 20-byte descriptor has its descriptor at 12 + 4 = 16 and, with step 4, the
// next note at 36; step 8 moves that to 40.
std::string ElfImage::buildIdInNotes(const char* notes, std::size_t size, std::uint64_t align) {
  const std::uint64_t step = align == 8 ? 8 : 4;
  std::uint64_t at = 0;
  while (at <= size && size - at >= sizeof(Elf64_Nhdr)) {
    Elf64_Nhdr note;
    std::memcpy(&note, notes + at, sizeof note);
    // Header and name are padded together, then the descriptor (as the loader reads notes). The
    // sizes are 32-bit, so these sums cannot wrap; a note that runs past the end ends the run.
    const std::uint64_t nameAt = at + sizeof note;
    const std::uint64_t descAt = at + alignUp(sizeof note + note.n_namesz, step);
    const std::uint64_t next = at + alignUp(descAt - at + note.n_descsz, step);
    // This also proves that the name, which ends at or before descAt, is inside the buffer for the
    // comparison below.
    if (descAt > size || note.n_descsz > size - descAt) return {};
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        std::memcmp(notes + nameAt, "GNU", 4) == 0) {
      if (note.n_descsz == 0 || note.n_descsz > kMaxBuildIdBytes) return {};
      return std::string(notes + descAt, note.n_descsz);
    }
    // Tested only after the match, so a last note whose final padding is cut off can still give
    // its build-id.
    if (next > size) return {};
    at = next;
  }
  return {};
}

void ElfImage::readFunctions() {
  // Set before anything can fail, so an object without usable symbols is tried only once.
  functionsRead_ = true;
  // The count may come from a 64-bit field, so it is bounded before it is multiplied.
  if (shnum_ == 0 || shnum_ > kMaxTableBytes / sizeof(Elf64_Shdr)) return;
  auto table = readRange(*source_, shoff_, shnum_ * sizeof(Elf64_Shdr), kMaxTableBytes);
  if (!table) return;
  // The full symbol table when the object keeps one, else the dynamic one.
  std::optional<Elf64_Shdr> symbols;
  for (std::uint64_t i = 0; i < shnum_; ++i) {
    const auto section = entryOf<Elf64_Shdr>(*table, i);
    if (section.sh_type == SHT_SYMTAB ||
        (section.sh_type == SHT_DYNSYM && (!symbols || symbols->sh_type != SHT_SYMTAB))) {
      symbols = section;
    }
  }
  if (!symbols || symbols->sh_entsize != sizeof(Elf64_Sym) || symbols->sh_link >= shnum_) return;
  const auto strings = entryOf<Elf64_Shdr>(*table, symbols->sh_link);
  if (strings.sh_type != SHT_STRTAB) return;
  auto symbolBytes =
      readRange(*source_, symbols->sh_offset, symbols->sh_size, kMaxSymbolTableBytes);
  auto names = readRange(*source_, strings.sh_offset, strings.sh_size, kMaxSymbolTableBytes);
  if (!symbolBytes || !names || names->size() > UINT32_MAX) return;

  const std::uint64_t count = symbolBytes->size() / sizeof(Elf64_Sym);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto symbol = entryOf<Elf64_Sym>(*symbolBytes, i);
    // Leaves out imports, which have no code here, and functions of size 0, which contain no
    // address.
    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
        symbol.st_size == 0 || symbol.st_name == 0 || symbol.st_name >= names->size()) {
      continue;
    }
    // The name must be one: not empty, and ending inside the string table.
    const std::string_view rest = std::string_view(*names).substr(symbol.st_name);
    // functionAt() reads the name as a C string, so its terminator has to lie inside names_.
    if (rest.front() == '\0' || rest.find('\0') == std::string_view::npos) continue;
    const unsigned char binding = ELF64_ST_BIND(symbol.st_info);
    const int rank = binding == STB_GLOBAL ? 0 : binding == STB_WEAK ? 1 : 2;
    functions_.push_back({symbol.st_value, symbol.st_size, symbol.st_name, rank});
  }
  // The binary searches in functionAt() need this order. At one start a global name comes first,
  // then a weak one, then the rest.
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) {
    return a.start != b.start ? a.start < b.start : a.rank < b.rank;
  });
  names_ = std::move(*names);
}

std::optional<std::string> ElfImage::functionAt(std::uint64_t address) {
  if (!functionsRead_) readFunctions();
  // The functions that start at the greatest start not past the address (aliases share one).
  auto after = std::upper_bound(
      functions_.begin(), functions_.end(), address,
      [](std::uint64_t value, const Function& function) { return value < function.start; });
  if (after == functions_.begin()) return std::nullopt;
  const std::uint64_t start = std::prev(after)->start;
  auto first = std::lower_bound(
      functions_.begin(), after, start,
      [](const Function& function, std::uint64_t value) { return function.start < value; });
  // Aliases can differ in size, so they are tried in rank order. With a global of size 0x10 and a
  // local of 0x40 at 0x1000, address 0x1020 gets the local name. 0x1050 gets none, as functions
  // that start earlier are not tried.
  for (auto it = first; it != after; ++it) {
    if (address - it->start < it->size) return std::string(names_.data() + it->name);
  }
  return std::nullopt;
}

}  // namespace vernalo::platform
