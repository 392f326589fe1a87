#pragma once
// ICU, loaded on the first use of a text rule (grapheme breaks, dates, the host's time zone, the
// personal-data expressions) instead of at process start: a host that never reaches one maps none
// of ICU's libraries nor its data. The SDK calls ICU only through its C API and only through the
// table below; the headers give the types and constants, never a link-time reference.
//
// ICU's C functions carry its major version in their symbol names ("ubrk_open_72"): the headers
// rename every entry point, so the table's members and the names looked up are the renamed ones,
// and the libraries opened are the sonames of that same version.
//
// Every entry point that may be the first to need ICU calls loadIcuLibrary() and takes its own
// fallback when ICU does not load (the failure is logged once, at error level); code that only
// runs on objects those made uses icuLibrary(), which is loaded by then.

#include <unicode/ubrk.h>
#include <unicode/ucal.h>
#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <expected>
#include <string>
#include <string_view>

// The functions of ICU's common library.
#define VERNALO_ICU_COMMON_FUNCTIONS(X) \
  X(u_isUWhiteSpace)                    \
  X(u_strFromUTF8WithSub)               \
  X(u_strToUTF8WithSub)                 \
  X(ubrk_close)                         \
  X(ubrk_next)                          \
  X(ubrk_open)                          \
  X(ubrk_setUText)                      \
  X(uloc_canonicalize)                  \
  X(unorm2_getDecomposition)            \
  X(unorm2_getNFCInstance)              \
  X(unorm2_normalize)                   \
  X(utext_close)                        \
  X(utext_openUTF8)

// The functions of ICU's internationalisation library.
#define VERNALO_ICU_I18N_FUNCTIONS(X) \
  X(ucal_getDefaultTimeZone)          \
  X(ucal_getHostTimeZone)             \
  X(udat_close)                       \
  X(udat_format)                      \
  X(udat_open)                        \
  X(udat_parse)                       \
  X(udat_setLenient)                  \
  X(uregex_clone)                     \
  X(uregex_close)                     \
  X(uregex_end)                       \
  X(uregex_findNext)                  \
  X(uregex_open)                      \
  X(uregex_setStackLimit)             \
  X(uregex_setText)                   \
  X(uregex_setTimeLimit)              \
  X(uregex_start)

namespace vernalo::platform::detail {

// One function pointer per ICU function the SDK calls, named as the function (that is, by its
// renamed symbol: the headers' macros apply to the member names as to the calls).
struct IcuLibrary {
#define VERNALO_ICU_ENTRY(name) decltype(&::name) name = nullptr;
  VERNALO_ICU_COMMON_FUNCTIONS(VERNALO_ICU_ENTRY)
  VERNALO_ICU_I18N_FUNCTIONS(VERNALO_ICU_ENTRY)
#undef VERNALO_ICU_ENTRY
};

// Loads ICU once per process (later calls answer at once, with the same result). Fails, naming the
// library or function that is missing, when it does not load; nothing is half loaded then, and the
// failure is written to the system log once. Any thread.
std::expected<const IcuLibrary*, std::string> loadIcuLibrary();

// The loaded table. Only for code reached through an object made after a successful
// loadIcuLibrary() (an iterator, a formatter, a compiled expression); ends the process with a
// message otherwise.
const IcuLibrary& icuLibrary();

// UTF-8 to UTF-16 and back through the loaded table; each byte sequence that is not UTF-8 (or
// each unpaired surrogate) becomes U+FFFD. Only after a successful loadIcuLibrary().
std::u16string utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace vernalo::platform::detail
