#include "platform/foundation/IcuLibrary.hpp"

#include <unicode/uvernum.h>

#include "platform/foundation/LibraryTable.hpp"

// A name after the headers' renaming, as a string: the symbol the library exports.
#define VERNALO_ICU_SYMBOL(name) #name

namespace vernalo::platform::detail {
namespace {

// The sonames of the ICU version whose headers the build used.
constexpr const char* kCommon = "libicuuc.so." U_ICU_VERSION_SHORT;
constexpr const char* kI18n = "libicui18n.so." U_ICU_VERSION_SHORT;

void fill(LibraryTable& libraries, IcuLibrary& t) {
  void* common = libraries.open(kCommon);
  void* i18n = libraries.open(kI18n);
  // `name` arrives renamed (its argument is expanded before substitution).
#define VERNALO_ICU_COMMON(name) libraries.find(common, kCommon, VERNALO_ICU_SYMBOL(name), t.name);
#define VERNALO_ICU_I18N(name) libraries.find(i18n, kI18n, VERNALO_ICU_SYMBOL(name), t.name);
  VERNALO_ICU_COMMON_FUNCTIONS(VERNALO_ICU_COMMON)
  VERNALO_ICU_I18N_FUNCTIONS(VERNALO_ICU_I18N)
#undef VERNALO_ICU_COMMON
#undef VERNALO_ICU_I18N
}

const LoadedLibrary<IcuLibrary>& loadedOnce() {
  // Never destroyed: text rules may still run on other threads while the process exits.
  static const auto* const loaded = [] {
    const auto* library = new LoadedLibrary<IcuLibrary>(
        loadLibrary<IcuLibrary>("the Unicode library", fill, "Unicode"));
    // ICU detects the host's zone for its default once, at the first formatter or calendar made
    // on any thread, filling static buffers that the host-zone query of TimeZone::current fills
    // too. Detected here, inside the one-time load that no thread passes before it ends, the two
    // never overlap.
    if (const auto icu = library->answer()) {
      char16_t zone[128] = {};
      UErrorCode status = U_ZERO_ERROR;
      (*icu)->ucal_getDefaultTimeZone(zone, 128, &status);
    }
    return library;
  }();
  return *loaded;
}

}  // namespace

std::expected<const IcuLibrary*, std::string> loadIcuLibrary() { return loadedOnce().answer(); }

const IcuLibrary& icuLibrary() {
  // Unreachable unless an ICU object exists without ICU: a programming error.
  return loadedOnce().orAbort("a text rule without the Unicode library");
}

std::u16string utf16FromUtf8(std::string_view utf8) {
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::u16string out(utf8.size(), u'\0');
  if (utf8.empty()) return out;
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  icuLibrary().u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length,
                                    utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD,
                                    nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
  // At most three bytes per UTF-16 unit.
  std::string out(utf16.size() * 3, '\0');
  if (utf16.empty()) return out;
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  icuLibrary().u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length,
                                  utf16.data(), static_cast<std::int32_t>(utf16.size()), 0xFFFD,
                                  nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace vernalo::platform::detail
