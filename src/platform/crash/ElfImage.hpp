#pragma once
// What crash reports need of an ELF object (a program or a shared library): its GNU build-id, which
// names the exact build, and the function symbol whose code holds an address.
//
// The bytes are untrusted (a file on disk that may have been replaced, cut short or damaged since
// the crash): every offset and size is checked against the object's length and bounded, and
// anything malformed reads as "no build-id" or "no function", never as a crash or a wrong answer.
// Only ELF objects of this machine's class (64-bit) and byte order are read.
//
// Addresses are the object's own (its symbols' values): for a frame, the offset of its address
// from the module's load bias, which is what a raw crash report stores.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vernalo::platform {

class ElfImage {
 public:
  // Bounds of what is read: header tables and note segments, and each symbol or string table.
  static constexpr std::uint64_t kMaxTableBytes = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kMaxSymbolTableBytes = std::uint64_t{256} << 20;
  // A build-id longer than this is no build-id (GNU ld writes 16 or 20 bytes).
  static constexpr std::size_t kMaxBuildIdBytes = 64;

  // A source of the object's bytes.
  class Source {
   public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Reads [offset, offset + length) into `out`; false unless every byte was read.
    virtual bool read(std::uint64_t offset, std::size_t length, char* out) const = 0;
  };

  // The object in the file at `path` (links followed: loaders name libraries through them).
  // Nothing when the file cannot be opened, is no regular file, or is no ELF object this reader
  // reads. Any thread; reads the file's headers and notes.
  static std::optional<ElfImage> openFile(const std::filesystem::path& path);
  // The object held by `bytes` (tests, fuzzing).
  static std::optional<ElfImage> fromBytes(std::string bytes);

  // The descriptor of the first NT_GNU_BUILD_ID note named "GNU" in a run of notes whose fields
  // are aligned to `align` (a note segment's alignment: 8 pads to 8 bytes, anything else to 4);
  // empty when there is none or it is malformed. Reads [notes, notes + size) only, so it serves
  // the notes of objects loaded in this process as well as bytes read from a file.
  static std::string buildIdInNotes(const char* notes, std::size_t size, std::uint64_t align);

  // The build-id of the object's note segments (raw bytes); empty when it has none.
  const std::string& buildId() const { return buildId_; }

  // The (mangled) name of the function symbol whose code holds `address`; nothing when no function
  // symbol with a size holds it. The symbol table (.symtab, else .dynsym) is read on the first
  // call. Not thread-safe: one caller at a time.
  std::optional<std::string> functionAt(std::uint64_t address);

 private:
  struct Function {
    std::uint64_t start;
    std::uint64_t size;
    std::uint32_t name;  // offset in names_
    int rank;            // binding: global 0, weak 1, local 2
  };

  explicit ElfImage(std::shared_ptr<const Source> source);
  bool readHeader();
  void readBuildId();
  void readFunctions();

  std::shared_ptr<const Source> source_;
  std::uint64_t phoff_ = 0;
  std::uint64_t phnum_ = 0;
  std::uint64_t shoff_ = 0;
  std::uint64_t shnum_ = 0;
  std::string buildId_;
  bool functionsRead_ = false;
  std::vector<Function> functions_;  // by start, then rank
  std::string names_;
};

}  // namespace vernalo::platform
