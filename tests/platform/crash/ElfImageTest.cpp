/*
 * Builds small ELF objects as byte strings and checks what ElfImage reads from them: the build-id
 * in the notes and the function that covers an offset. noteOf makes one note, and elfObject wraps
 * notes and a symbol list into a complete object, which the tests pass to ElfImage::fromBytes
 * whole, cut short or with bytes overwritten. The last two tests use openFile instead: one
 * compares this program's file with its notes in memory, the other tries paths that are not
 * regular files.
 */
#include "platform/crash/ElfImage.hpp"

#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/crash/LoadedObject.hpp"
#include "platform/crash/RawCrashReport.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

// Must stay out of line: the on-disk test looks it up by address, so it needs a body and a symbol
// of its own.
__attribute__((noinline)) int elfImageMarker(int value) { return value * 3 + 1; }

// ---- a small ELF object built in memory ----

std::string noteOf(std::uint32_t type, const std::string& name, const std::string& desc,
                   std::size_t align) {
  // Pads to a multiple of align counted from the note's own start, so notes can be joined without
  // gaps only when all of them use the same alignment.
  auto pad = [align](std::string& bytes) {
    while (bytes.size() % align != 0) bytes.push_back('\0');
  };
  // The name size counts the terminating zero, and neither size counts padding. For "GNU" and an
  // 8-byte descriptor that is 4 and 8, and the note takes 12 + 4 + 8 = 24 bytes.
  Elf64_Nhdr header{static_cast<Elf64_Word>(name.size() + 1), static_cast<Elf64_Word>(desc.size()),
                    type};
  std::string note(reinterpret_cast<const char*>(&header), sizeof header);
  note += name;
  note.push_back('\0');
  pad(note);
  note += desc;
  pad(note);
  return note;
}

struct Symbol {
  std::string name;
  std::uint64_t value;
  std::uint64_t size;
  unsigned char binding = STB_GLOBAL;
  unsigned char type = STT_FUNC;
  Elf64_Section section = 1;
};

// Copies the object's raw bytes in host layout, so T must be a plain struct without pointers or
// padding that matters.
template <class T>
void append(std::string& bytes, const T& value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Header, one PT_NOTE segment holding `notes`, a .symtab and its .strtab, the section headers.
std::string elfObject(const std::string& notes, std::uint64_t noteAlign,
                      const std::vector<Symbol>& symbols, bool terminateStrings = true) {
  // A string table starts with a zero byte, so that offset 0 means "no name".
  std::string strings(1, '\0');
  std::string table(sizeof(Elf64_Sym), '\0');  // symbol 0 is the null symbol
  for (const Symbol& symbol : symbols) {
    Elf64_Sym entry{};
    // The offset is taken before the name is appended. For kFunctions "first" gets 1 and "second"
    // gets 1 + 5 + 1 = 7.
    entry.st_name = static_cast<Elf64_Word>(strings.size());
    entry.st_info = ELF64_ST_INFO(symbol.binding, symbol.type);
    entry.st_shndx = symbol.section;
    entry.st_value = symbol.value;
    entry.st_size = symbol.size;
    strings += symbol.name;
    strings.push_back('\0');
    append(table, entry);
  }
  // Runs before the offsets and sizes are computed, so the table really ends on the last name's
  // final letter, with no zero byte inside its bounds.
  if (!terminateStrings) strings.pop_back();

  // These offsets must follow the order in which the parts are appended at the end of the
  // function. The notes start at 64 + 56 = 120.
  const std::uint64_t notesAt = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
  const std::uint64_t tableAt = notesAt + notes.size();
  const std::uint64_t stringsAt = tableAt + table.size();
  const std::uint64_t sectionsAt = stringsAt + strings.size();

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(Elf64_Ehdr);
  header.e_shoff = sectionsAt;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 1;
  header.e_shentsize = sizeof(Elf64_Shdr);
  // The null section, the symbol table and the string table, in that order. Adding or moving a
  // section changes this count and the index in sh_link.
  header.e_shnum = 3;

  Elf64_Phdr segment{};
  segment.p_type = PT_NOTE;
  segment.p_offset = notesAt;
  segment.p_filesz = notes.size();
  segment.p_memsz = notes.size();
  segment.p_align = noteAlign;

  Elf64_Shdr none{};
  Elf64_Shdr symtab{};
  symtab.sh_type = SHT_SYMTAB;
  symtab.sh_offset = tableAt;
  symtab.sh_size = table.size();
  // Section index of the string table that holds the symbols' names: null is 0, symtab 1, strtab
  // 2.
  symtab.sh_link = 2;
  symtab.sh_entsize = sizeof(Elf64_Sym);
  Elf64_Shdr strtab{};
  strtab.sh_type = SHT_STRTAB;
  strtab.sh_offset = stringsAt;
  strtab.sh_size = strings.size();

  std::string bytes;
  append(bytes, header);
  append(bytes, segment);
  bytes += notes + table + strings;
  append(bytes, none);
  append(bytes, symtab);
  append(bytes, strtab);
  return bytes;
}

// Holds no zero byte, since building a std::string from a literal would stop there.
const std::string kBuildId = "\x01\x02\x03\x04\xA0\xB0\xC0\xD0";
// Two adjoining ranges, [0x1000, 0x1020) and [0x1020, 0x1030), so a lookup at the border shows
// which side it belongs to.
const std::vector<Symbol> kFunctions = {{"first", 0x1000, 0x20}, {"second", 0x1020, 0x10}};

TEST(ElfImageTest, BuildIdsAndFunctionsOfSmallObjects) {
  const std::string buildIdNote = noteOf(NT_GNU_BUILD_ID, "GNU", kBuildId, 4);
  struct Row {
    const char* name;
    std::string bytes;
    std::string buildId;
    std::optional<std::string> functionAt1010;
  };
  // Each row varies one thing. In "descriptor past the end" the 24-byte note loses 4 bytes while
  // its header still claims an 8-byte descriptor; the build-id is then empty, but functions are
  // still found. In the alias row three symbols cover the same range, and the global one wins
  // although it comes last.
  const Row rows[] = {
      {"plain", elfObject(buildIdNote, 4, kFunctions), kBuildId, "first"},
      {"after another note", elfObject(noteOf(1, "GNU", "abcd", 4) + buildIdNote, 4, kFunctions),
       kBuildId, "first"},
      {"notes aligned to 8",
       elfObject(noteOf(NT_GNU_PROPERTY_TYPE_0, "GNU", std::string(16, 'p'), 8) +
                     noteOf(NT_GNU_BUILD_ID, "GNU", kBuildId, 8),
                 8, kFunctions),
       kBuildId, "first"},
      {"another owner's note", elfObject(noteOf(NT_GNU_BUILD_ID, "GNV", kBuildId, 4), 4, {}), "",
       std::nullopt},
      {"descriptor past the end",
       elfObject(buildIdNote.substr(0, buildIdNote.size() - 4), 4, kFunctions), "", "first"},
      {"build-id too long",
       elfObject(noteOf(NT_GNU_BUILD_ID, "GNU", std::string(65, 'x'), 4), 4, {}), "", std::nullopt},
      {"aliases: the global name",
       elfObject(buildIdNote, 4,
                 {{"localAlias", 0x1000, 0x20, STB_LOCAL},
                  {"weakAlias", 0x1000, 0x20, STB_WEAK},
                  {"globalName", 0x1000, 0x20}}),
       kBuildId, "globalName"},
      {"no size, no name, undefined, or no function",
       elfObject(buildIdNote, 4,
                 {{"sizeless", 0x1000, 0},
                  {"", 0x1000, 0x20},
                  {"undefined", 0x1000, 0x20, STB_GLOBAL, STT_FUNC, SHN_UNDEF},
                  {"data", 0x1000, 0x20, STB_GLOBAL, STT_OBJECT}}),
       kBuildId, std::nullopt},
      {"a name that runs off its table", elfObject(buildIdNote, 4, kFunctions, false), kBuildId,
       "first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto image = ElfImage::fromBytes(row.bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->buildId(), row.buildId);
    EXPECT_EQ(image->functionAt(0x1010), row.functionAt1010);
  }
  // Ranges are half open: 0x102f is the last byte of "second", 0x1030 is past it, and 0xfff lies
  // just before "first".
  auto image = ElfImage::fromBytes(rows[0].bytes);
  EXPECT_EQ(image->functionAt(0x1020), "second");
  EXPECT_EQ(image->functionAt(0x102f), "second");
  EXPECT_FALSE(image->functionAt(0x1030));
  EXPECT_FALSE(image->functionAt(0xfff));
  // The string table is cut before the last name's end: that one name is left out.
  EXPECT_FALSE(ElfImage::fromBytes(std::end(rows)[-1].bytes)->functionAt(0x1020));
}

TEST(ElfImageTest, DamagedObjectsReadAsNothingNeverAsACrash) {
  const std::string whole = elfObject(noteOf(NT_GNU_BUILD_ID, "GNU", kBuildId, 4), 4, kFunctions);
  // Tries every proper prefix. Below 64 bytes there is no full header and no image; from there on
  // an image opens, though its tables may lie past the end.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    auto image = ElfImage::fromBytes(whole.substr(0, length));
    if (length < sizeof(Elf64_Ehdr)) {
      EXPECT_FALSE(image);
      continue;
    }
    ASSERT_TRUE(image);
    // A cut may lose an answer but must not change it: empty or the right value, never part of a
    // build-id or of a name.
    EXPECT_TRUE(image->buildId().empty() || image->buildId() == kBuildId);
    const auto function = image->functionAt(0x1010);
    EXPECT_TRUE(!function || *function == "first");
  }
  // Every header field pointing anywhere.
  for (std::size_t at = 0; at < sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr); ++at) {
    // Sets each of the 120 header bytes to three values, 360 objects in all. No result is
    // compared, since some changes leave a readable object; the lookup only has to return.
    for (unsigned char value : {0x00, 0x7F, 0xFF}) {
      std::string damaged = whole;
      damaged[at] = static_cast<char>(value);
      if (auto image = ElfImage::fromBytes(damaged)) (void)image->functionAt(0x1010);
    }
  }
  std::string otherClass = whole;
  otherClass[EI_CLASS] = ELFCLASS32;
  EXPECT_FALSE(ElfImage::fromBytes(otherClass));
  // 100 bytes are more than a header needs, so the refusal comes from the content and not from the
  // length.
  EXPECT_FALSE(ElfImage::fromBytes(std::string(100, 'x')));
}

TEST(ElfImageTest, ThisProgramOnDiskMatchesItsLoadedNotes) {
  auto loaded = test::LoadedObject::holding(reinterpret_cast<const void*>(&elfImageMarker));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->buildId.size(), 20u) << "the linker's default SHA-1 build-id";
  auto image = ElfImage::openFile(loaded->path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->buildId(), loaded->buildId);

  // Symbol values in the file are relative to the load bias, so the marker's run-time address has
  // to be reduced by it first.
  const std::uint64_t offset = loaded->offsetOf(reinterpret_cast<const void*>(&elfImageMarker));
  // Both the first byte and one inside the body must resolve to the marker.
  for (std::uint64_t at : {offset, offset + 1}) {
    auto name = image->functionAt(at);
    ASSERT_TRUE(name);
    // The symbol table holds the mangled name, and the demangled one carries the enclosing
    // namespaces, hence a search for a part of it.
    EXPECT_NE(RawCrashReport::demangle(*name).find("elfImageMarker(int)"), std::string::npos)
        << *name;
  }
  EXPECT_EQ(elfImageMarker(1), 4);
}

TEST(ElfImageTest, OnlyRegularFilesAreOpened) {
  vernalo::testing::TestSandbox sandbox;
  const auto fifo = sandbox.root() / "fifo";
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ElfImage::openFile(fifo)) << "and it does not wait for a writer";
  EXPECT_FALSE(ElfImage::openFile(sandbox.root()));
  EXPECT_FALSE(ElfImage::openFile(sandbox.root() / "missing.so"));
  EXPECT_FALSE(ElfImage::openFile("/dev/zero"));
}

}  // namespace
}  // namespace vernalo::platform
