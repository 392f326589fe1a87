// Any answer body goes through the start answer's, the common answer's and the settings' readers;
// each either fails or gives a value whose JSON form reads back equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.hpp"
#include "api/Responses.hpp"
#include "api/SdkSettings.hpp"
#include "json/Json.hpp"

namespace {

template <class Model>
void decodeAndReadBack(const vernalo::json::Json& value, std::string_view name) {
  using namespace vernalo;
  auto model = Model::fromJson(value);
  if (!model) return;
  auto encoded = json::encode(model->toJson());
  fuzzing::check(encoded.has_value(), name);
  auto parsed = json::parse(*encoded);
  fuzzing::check(parsed.has_value(), name);
  auto again = Model::fromJson(*parsed);
  fuzzing::check(again.has_value(), name);
  fuzzing::check(*again == *model, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vernalo;
  fuzzing::quietLog();
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  decodeAndReadBack<StartResponse>(*parsed, "a start answer reads back equal");
  decodeAndReadBack<APICommonResponse>(*parsed, "a common answer reads back equal");
  decodeAndReadBack<SdkSettings>(*parsed, "settings read back equal");
  return 0;
}
