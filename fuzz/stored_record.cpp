// Any bytes read back from a screen-recording record file: the reader, the trailing-comma test and
// the session fill never crash, agree with each other, and a filled record reads back resolved; the
// privacy a record keeps reads strictly and, once read, writes back as the same privacy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.hpp"
#include "recording/control/VernaloPrivacyOrder.hpp"
#include "recording/store/VernaloStoredState.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vernalo;
  using namespace vernalo::recordstore;
  fuzzing::quietLog();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const bool passes = refusesTrailingComma(bytes);
  const auto object = readRecordObject(bytes);
  if (object) {
    fuzzing::check(passes, "a record that reads passes the trailing-comma test");
    fuzzing::check(bytes.find('\0') == std::string_view::npos, "a record that reads has no zero");
    fuzzing::check(object->is_object(), "a record reads as an object");
    if (const auto label = object->find(kPrivacyKey); label != object->end()) {
      using Snapshot = VernaloScreenRecordingSessionSnapshot;
      if (const auto privacy = Snapshot::fromJson(*label, kPrivacyKey)) {
        const auto again = Snapshot::fromJson(privacy->toJson());
        fuzzing::check(again.has_value(), "a privacy read writes back readable");
        fuzzing::check(
            again && !vernaloIsLooser(*again, *privacy) && !vernaloIsLooser(*privacy, *again),
            "a privacy written back is the same privacy");
      }
    }
  }

  const std::string sample(bytes);
  fuzzing::check(storedState(sample, "s")["sessionId"] == "s", "the stored state carries the id");
  if (const auto full = fullState(sample)) fuzzing::check(*full == sample, "a full state is kept");
  (void)stateSessionId(bytes);

  if (const auto filled = fillIfUnresolved(bytes, "host")) {
    const auto again = readRecordObject(*filled);
    fuzzing::check(again.has_value(), "a filled record reads back");
    fuzzing::check((*again)["sessionInherited"] == false, "a filled record is resolved");
    fuzzing::check(stateSessionId(*filled) == "host", "a filled record carries the host id");
    fuzzing::check(!fillIfUnresolved(*filled, "other"), "a record is filled at most once");
  }
  return 0;
}
