#pragma once
// What a send does with the HTTP status of its answer: one table that the direct sends, the event
// batches and the crash reports all read.
//
//   2xx                       deliver  the answer is the sender's
//   401, 408, 429, 5xx        keep     a passing refusal: the data stays queued for a later send
//   any other 4xx             refuse   the service will never take it: the data is dropped
//   anything else (1xx, 3xx)  other    each road decides (a direct send fails, queued data stays)

#include <cstdint>

namespace vernalo {

enum class AnswerRule { deliver, keep, refuse, other };

struct AnswerRules {
  // The rule of `status`. Any thread.
  static AnswerRule of(std::int64_t status);
};

}  // namespace vernalo
