#include "recording/privacy/VernaloPIIText.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/utext.h>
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

// Fills in the facts of a character of more than one byte.
Character wideCharacter(std::string_view text, std::uint32_t begin, std::uint32_t end) {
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
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString mapping;
  if (at == static_cast<std::int32_t>(end) && only >= 0 && U_SUCCESS(status) &&
      !nfc->getDecomposition(only, mapping)) {
    // One code point without a decomposition is its own canonical form.
    c.first = static_cast<char32_t>(only);
    c.single = true;
    return c;
  }
  icu::UnicodeString raw = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data() + begin, static_cast<std::int32_t>(end - begin)));
  icu::UnicodeString canonical = U_SUCCESS(status) ? nfc->normalize(raw, status) : raw;
  if (U_FAILURE(status)) canonical = raw;
  if (canonical.isEmpty()) return c;
  const UChar32 first = canonical.char32At(0);
  c.first = static_cast<char32_t>(first);
  c.single = canonical.moveIndex32(0, 1) == canonical.length();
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
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utf8(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      &utext_close);
  auto breaks = spares.take([] {
    UErrorCode made = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> out(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), made));
    if (U_FAILURE(made)) out.reset();
    return out;
  });
  if (U_SUCCESS(status) && breaks) breaks->setText(utf8.get(), status);
  std::uint32_t begin = 0;
  auto add = [&](std::uint32_t end) {
    if (end <= begin) return;
    chars.push_back(end - begin == 1 && static_cast<unsigned char>(text[begin]) < 0x80
                        ? asciiCharacter(begin, text[begin])
                        : wideCharacter(text, begin, end));
    begin = end;
  };
  if (U_FAILURE(status) || !breaks) {
    if (breaks) breaks.discard();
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
  for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
    add(static_cast<std::uint32_t>(at));
  }
  add(static_cast<std::uint32_t>(text.size()));
  return chars;
}

Utf16Text joinFolded(std::string_view text, const Characters& chars) {
  Utf16Text out;
  out.offsets.reserve(chars.size() + 1);
  // UTF-16 never needs more units than UTF-8 has bytes.
  const auto capacity = static_cast<std::int32_t>(text.size());
  char16_t* units = out.units.getBuffer(capacity);
  std::int32_t length = 0;
  if (units != nullptr) {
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
    out.units.releaseBuffer(length);
  } else {
    out.offsets.assign(chars.size(), 0);  // no memory: an empty text that no pattern maps into
  }
  out.offsets.push_back(length);
  return out;
}

}  // namespace vernalo::pii
