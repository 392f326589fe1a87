// Any bytes given to the JSON reader either fail with an error or give a value that the writer
// accepts and that reads back equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.hpp"
#include "json/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vernalo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  if (!parsed) return 0;
  fuzzing::check(!json::checkEncodable(*parsed).has_value(), "a parsed value is encodable");
  auto encoded = json::encode(*parsed);
  fuzzing::check(encoded.has_value(), "a parsed value encodes");
  auto again = json::parse(*encoded);
  fuzzing::check(again.has_value(), "encoded text parses");
  fuzzing::check(*again == *parsed, "a parsed value reads back equal");
  return 0;
}
