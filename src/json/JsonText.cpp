// Text written directly, byte for byte as the serialiser behind encode() writes the same tree
// (compact, keys and strings escaped as it escapes them, doubles by its own shortest round-trip
// digits), so either route gives the same bytes.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/Json.hpp"
#include "json/Utf8.hpp"

namespace vernalo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The letter of the serialiser's seven two-character escapes ('\n' is written "\\n"), by byte; 0
// for a control character it writes as \u00xx.
constexpr std::array<char, 128> kShortEscapes = [] {
  std::array<char, 128> letters{};
  letters['\b'] = 'b';
  letters['\t'] = 't';
  letters['\n'] = 'n';
  letters['\f'] = 'f';
  letters['\r'] = 'r';
  letters['"'] = '"';
  letters['\\'] = '\\';
  return letters;
}();

// Appends `text` between quotes, escaped as the serialiser escapes it: the seven short escapes,
// every other control character as \u00xx (lower-case hex), everything else, multi-byte sequences
// included, as it is. False, with nothing promised about `out`, for text that is not valid UTF-8
// (the serialiser refuses it).
// Whether any of the eight bytes of `word` needs a look of its own: a control character, '"', '\\'
// or a byte of a multi-byte sequence. Exact as a whole (which byte it is, it does not say).
bool needsLook(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below20 = (word - kOnes * 0x20) & ~word & kHigh;
  return (below20 | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\')) |
          (word & kHigh)) != 0;
}

bool appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plainFrom = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Plain text is passed over eight bytes at a time.
    if (text.size() - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      if (!needsLook(word)) {
        at += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      const auto point = decodeUtf8(text, at);
      if (!point) return false;
      at += point->length;
      continue;
    }
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      ++at;
      continue;
    }
    out.append(text.substr(plainFrom, at - plainFrom));
    out.push_back('\\');
    if (const char letter = kShortEscapes[byte]; letter != 0) {
      out.push_back(letter);
    } else {
      out.append("u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
    plainFrom = ++at;
  }
  out.append(text.substr(plainFrom));
  out.push_back('"');
  return true;
}

}  // namespace

void TextWriter::open(char bracket) {
  if (failed_) return;
  if (depth_ >= kMaxDepth) {
    fail();
    return;
  }
  separate();
  out_.push_back(bracket);
  ++depth_;
  deepest_ = std::max(deepest_, depth_);
  comma_ = false;
}

void TextWriter::close(char bracket) {
  if (failed_) return;
  out_.push_back(bracket);
  --depth_;
  comma_ = true;
}

void TextWriter::key(std::string_view key) {
  if (failed_) return;
  separate();
  if (!appendQuoted(out_, key)) {
    fail();
    return;
  }
  out_.push_back(':');
  comma_ = false;
}

void TextWriter::string(std::string_view value) {
  if (failed_) return;
  separate();
  if (!appendQuoted(out_, value)) {
    fail();
    return;
  }
  comma_ = true;
}

void TextWriter::number(double value) {
  if (failed_) return;
  if (!std::isfinite(value)) {
    fail();
    return;
  }
  separate();
  std::array<char, 64> digits{};
  char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
  out_.append(digits.data(), end);
  comma_ = true;
}

void TextWriter::integer(std::int64_t value) {
  if (failed_) return;
  separate();
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out_.append(digits.data(), written.ptr);
  comma_ = true;
}

void TextWriter::unsignedInteger(std::uint64_t value) {
  if (failed_) return;
  separate();
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out_.append(digits.data(), written.ptr);
  comma_ = true;
}

void TextWriter::boolean(bool value) {
  if (failed_) return;
  separate();
  out_.append(value ? "true" : "false");
  comma_ = true;
}

void TextWriter::value(const Json& value) {
  if (failed_) return;
  // Placed below the containers open here, the value's own nesting counts from their depth.
  if (!withinDepth(value, kMaxDepth - depth_)) {
    fail();
    return;
  }
  auto text = encode(value);
  if (!text) {
    fail();
    return;
  }
  separate();
  out_.append(*text);
  comma_ = true;
}

void TextWriter::raw(std::string_view text, int depth) {
  if (failed_) return;
  if (depth > kMaxDepth - depth_) {
    fail();
    return;
  }
  separate();
  out_ += text;
  deepest_ = std::max(deepest_, depth_ + depth);
  comma_ = true;
}

std::string TextWriter::take() {
  if (failed_) return {};
  if (out_.capacity() > out_.size() + out_.size() / 4 + 64) out_.shrink_to_fit();
  return std::move(out_);
}

}  // namespace vernalo::json
