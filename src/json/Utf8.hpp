#pragma once
// The tree's one UTF-8 reader: well-formed sequences only (no overlong forms, no surrogates,
// nothing past U+10FFFF), as the JSON encoder and every text check in the SDK read them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vernalo::json {

struct Utf8CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes, 1…4
};

// The code point whose sequence starts at `text[at]`; none when that sequence is malformed,
// truncated, overlong, a surrogate or past U+10FFFF (or `at` is past the end). Any thread.
std::optional<Utf8CodePoint> decodeUtf8(std::string_view text, std::size_t at);

// Whether every byte of `text` belongs to a well-formed sequence. Any thread.
bool isValidUtf8(std::string_view text);

// `text` with each byte that starts no well-formed sequence replaced by U+FFFD; valid text comes
// back as it is. For texts the SDK takes from outside (the environment, the kernel, files) before
// they reach a request or a record. Any thread; never fails.
std::string repairedUtf8(std::string_view text);

}  // namespace vernalo::json
