// Any bytes read from a queue record file either fail to decode or give a record whose file form
// decodes back to the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.hpp"
#include "events/storage/BatchableEvent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vernalo;
  fuzzing::quietLog();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = BatchableEvent::decode(bytes);
  if (!record) return 0;
  (void)record->effectiveSessionId();
  auto encoded = record->encode();
  fuzzing::check(encoded.has_value(), "a decoded record encodes");
  auto again = BatchableEvent::decode(*encoded);
  fuzzing::check(again.has_value(), "an encoded record decodes");
  fuzzing::check(*again == *record, "a record reads back equal");
  return 0;
}
