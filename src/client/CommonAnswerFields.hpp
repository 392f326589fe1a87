#pragma once
// The fields every answer of the collection service may carry, applied where the SDK keeps them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vernalo {

struct CommonAnswerFields {
  // Applies the fields every answer may carry: a non-empty session id is stored (Storage), settings
  // are stored under "tremok_lastKnownSdkSettings_v1" and their screen-recording part handed to
  // screen recording with `sentInEpoch`. A body that does not read as a common answer changes
  // nothing and logs nothing. Any thread.
  static void apply(std::string_view body, std::optional<std::uint64_t> sentInEpoch);
};

}  // namespace vernalo
