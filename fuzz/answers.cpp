// Any answer body goes through the start answer's, the common answer's and the settings' readers;
// each either fails or gives a value whose JSON form reads back equal. The lenient reader of the
// screen-recording settings takes the body itself and the settings' kept
// "screenRecordingSettings": it never fails, and its JSON form reads back equal with nothing
// rejected.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.hpp"
#include "api/Responses.hpp"
#include "api/SdkSettings.hpp"
#include "json/Json.hpp"
#include "recording/control/VernaloScreenRecordingSettings.hpp"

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

void screenRecordingReadsBack(const vernalo::json::Json& value) {
  using namespace vernalo;
  auto settings = VernaloScreenRecordingSettings::decode(value);
  fuzzing::check(settings.unrecognizedCount >= 0, "screen recording rejects are counted");
  auto encoded = json::encode(settings.toJson());
  fuzzing::check(encoded.has_value(), "screen recording settings encode");
  auto parsed = json::parse(*encoded);
  fuzzing::check(parsed.has_value(), "screen recording settings parse");
  auto again = VernaloScreenRecordingSettings::decode(*parsed);
  settings.unrecognizedCount = 0;
  fuzzing::check(again == settings, "screen recording settings read back equal");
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
  screenRecordingReadsBack(*parsed);
  if (auto settings = SdkSettings::fromJson(*parsed); settings && settings->screenRecording)
    screenRecordingReadsBack(*settings->screenRecording);
  return 0;
}
