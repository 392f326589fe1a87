#pragma once
// What a log line may show of a raw answer: tokens never, and a bounded length.

#include <cstddef>
#include <string>
#include <string_view>

namespace vernalo {

struct LogRedaction {
  // The longest raw answer a log line shows (bytes, after redaction).
  static constexpr std::size_t kRawAnswerLogLimit = 512;

  // The value of every "token" member of `text` replaced by "<redacted>" (a string value keeps its
  // quotes; an unterminated value is masked to the end), then cut to `limit` bytes on a character
  // boundary with "…" appended when cut. Reads the text as bytes: never fails. Any thread.
  static std::string rawAnswer(std::string_view text, std::size_t limit = kRawAnswerLogLimit);
};

}  // namespace vernalo
