#include "recording/privacy/VernaloPIIText.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace vernalo::pii {
namespace {

// The value of an Arabic-Indic or extended Arabic-Indic digit, else -1.
int arabicIndicDigit(UChar32 c) {
  if (c >= 0x0660 && c <= 0x0669) return static_cast<int>(c - 0x0660);
  if (c >= 0x06F0 && c <= 0x06F9) return static_cast<int>(c - 0x06F0);
  return -1;
}

Character asciiCharacter(std::uint32_t at, char byte) {
  Character c;
  c.begin = at;
  c.end = at + 1;
  c.first = static_cast<unsigned char>(byte);
  c.single = true;
  c.ascii = static_cast<std::int16_t>(static_cast<unsigned char>(byte));
  return c;
}

// Fills in the facts of a character of more than one byte; `icu` null when ICU did not load (the
// character is then one code point, taken as written).
Character wideCharacter(const platform::detail::IcuLibrary* icu, std::string_view text,
                        std::uint32_t begin, std::uint32_t end) {
  Character c;
  c.begin = begin;
  c.end = end;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t at = static_cast<std::int32_t>(begin);
  UChar32 only = 0;
  U8_NEXT(bytes, at, static_cast<std::int32_t>(end), only);
  if (at == static_cast<std::int32_t>(end) && only >= 0) {
    if (int digit = arabicIndicDigit(only); digit >= 0) {
      c.first = static_cast<char32_t>('0' + digit);
      c.single = true;
      c.ascii = static_cast<std::int16_t>('0' + digit);
      c.folded = static_cast<std::int8_t>(digit);
      return c;
    }
  }
  if (icu == nullptr) {
    // A byte that is not UTF-8 reads as U+FFFD, as ICU's conversion reads it.
    c.first = only >= 0 ? static_cast<char32_t>(only) : U'\uFFFD';
    c.single = at == static_cast<std::int32_t>(end);
    return c;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = icu->unorm2_getNFCInstance(&status);
  if (at == static_cast<std::int32_t>(end) && only >= 0 && U_SUCCESS(status)) {
    UChar mapping[8];
    UErrorCode asked = U_ZERO_ERROR;
    // Negative when the code point has no decomposition (a longer one overflows the buffer and
    // still answers its length).
    if (icu->unorm2_getDecomposition(nfc, only, mapping, 8, &asked) < 0) {
      // One code point without a decomposition is its own canonical form.
      c.first = static_cast<char32_t>(only);
      c.single = true;
      return c;
    }
  }
  const std::u16string raw = platform::detail::utf16FromUtf8(text.substr(begin, end - begin));
  std::u16string canonical = raw;
  if (U_SUCCESS(status)) {
    // NFC never more than triples a text.
    std::u16string normal(raw.size() * 3 + 1, u'\0');
    const std::int32_t length =
        icu->unorm2_normalize(nfc, raw.data(), static_cast<std::int32_t>(raw.size()), normal.data(),
                              static_cast<std::int32_t>(normal.size()), &status);
    if (U_SUCCESS(status)) {
      normal.resize(static_cast<std::size_t>(length));
      canonical = std::move(normal);
    }
  }
  if (canonical.empty()) return c;
  std::size_t index = 0;
  UChar32 first = 0;
  U16_NEXT(canonical.data(), index, canonical.size(), first);
  c.first = static_cast<char32_t>(first);
  c.single = index == canonical.size();
  return c;
}

bool needsBreakIterator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) return true;
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return true;
  }
  return false;
}

// Calls `add(end)` with the end of each extended grapheme cluster of `text` by ICU's character
// rules, the text's size last; false, having called nothing, when ICU cannot open its iterator.
template <class Add>
bool forEachCluster(const platform::detail::IcuLibrary& icu, std::string_view text,
                    GraphemeBreaks& spares, Add&& add) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UText* (*)(UText*)> utf8(
      icu.utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      icu.utext_close);
  auto breaks = spares.take([&icu] {
    UErrorCode made = U_ZERO_ERROR;
    // The root locale's rules: cluster boundaries do not depend on the user's language.
    GraphemeBreaks::Owned out(icu.ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &made));
    if (U_FAILURE(made)) out.reset();
    return out;
  });
  if (U_SUCCESS(status) && breaks) icu.ubrk_setUText(breaks.get(), utf8.get(), &status);
  if (U_FAILURE(status) || !breaks) {
    if (breaks) breaks.discard();
    return false;
  }
  for (std::int32_t at = icu.ubrk_next(breaks.get()); at != UBRK_DONE;
       at = icu.ubrk_next(breaks.get())) {
    add(static_cast<std::uint32_t>(at));
  }
  add(static_cast<std::uint32_t>(text.size()));
  return true;
}

}  // namespace

Characters foldDigits(std::string_view text, GraphemeBreaks& spares) {
  Characters chars;
  chars.reserve(text.size());
  if (!needsBreakIterator(text)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      chars.push_back(asciiCharacter(static_cast<std::uint32_t>(i), text[i]));
    }
    return chars;
  }
  const auto loaded = platform::detail::loadIcuLibrary();
  const platform::detail::IcuLibrary* icu = loaded ? *loaded : nullptr;
  std::uint32_t begin = 0;
  auto add = [&](std::uint32_t end) {
    if (end <= begin) return;
    chars.push_back(end - begin == 1 && static_cast<unsigned char>(text[begin]) < 0x80
                        ? asciiCharacter(begin, text[begin])
                        : wideCharacter(icu, text, begin, end));
    begin = end;
  };
  if (icu != nullptr && forEachCluster(*icu, text, spares, add)) return chars;
  // Without ICU's iterator each code point stands alone: the scan still covers every byte.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    U8_FWD_1(bytes, at, length);
    add(static_cast<std::uint32_t>(at));
  }
  return chars;
}

Utf16Text joinFolded(std::string_view text, const Characters& chars) {
  Utf16Text out;
  out.offsets.reserve(chars.size() + 1);
  // UTF-16 never needs more units than UTF-8 has bytes.
  out.units.resize(text.size());
  char16_t* units = out.units.data();
  std::int32_t length = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (const Character& c : chars) {
    out.offsets.push_back(length);
    if (c.folded >= 0) {
      units[length++] = static_cast<char16_t>(u'0' + c.folded);
      continue;
    }
    auto at = static_cast<std::int32_t>(c.begin);
    while (at < static_cast<std::int32_t>(c.end)) {
      UChar32 point = 0;
      U8_NEXT(bytes, at, static_cast<std::int32_t>(c.end), point);
      if (point < 0) point = 0xFFFD;  // a byte that is not UTF-8: one replacement character
      U16_APPEND_UNSAFE(units, length, point);
    }
  }
  out.units.resize(static_cast<std::size_t>(length));
  out.offsets.push_back(length);
  return out;
}

}  // namespace vernalo::pii
