// Any bytes read back from a screen-recording record file on their way into an upload: the region
// scanner and the item builder never crash or read outside the bytes, a built item holds exactly
// the stored bytes, and the shots and bundle bodies made from it are always valid JSON.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "FuzzSupport.hpp"
#include "json/Json.hpp"
#include "json/Utf8.hpp"
#include "recording/store/VernaloStoredState.hpp"
#include "recording/upload/VernaloJSONRegion.hpp"
#include "recording/upload/VernaloShotsRequestBody.hpp"
#include "recording/upload/VernaloUploadItemBuilder.hpp"

namespace {

using namespace vernalo;

// An absent span passes, since arbitrary bytes need not hold the path. A span that is found is
// half-open, so its upper bound may equal the size of the input: in 10 bytes, 4 to 10 passes,
// while 4 to 4 and 4 to 11 fail.
void checkSpan(std::string_view bytes, VernaloJSONRegion::Path path) {
  const auto span = VernaloJSONRegion::span(path, bytes);
  if (!span) return;
  fuzzing::check(span->lowerBound < span->upperBound && span->upperBound <= bytes.size(),
                 "a span lies inside the bytes and is not empty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::quietLog();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  static constexpr std::array<std::string_view, 1> kState{"state"};
  static constexpr std::array<std::string_view, 2> kSnapshots{"properties", "$snapshot_data"};
  checkSpan(bytes, kState);
  checkSpan(bytes, kSnapshots);
  // Keys and string values decoded from wherever a quotation mark stands.
  for (std::size_t at = bytes.find('"'); at != std::string_view::npos && at < 4096;
       at = bytes.find('"', at + 1)) {
    // The mark may open a string, close one or stand escaped inside one, so the scanner also
    // starts at places where no value begins. In {"a":1} it starts at 1 and again at the closing
    // mark at 3. Only a start that yields an end is decoded.
    if (const auto end = VernaloJSONRegion::endOfValue(bytes, at)) {
      (void)VernaloJSONRegion::decodeString(bytes, at, *end);
    }
  }

  // The raw input need not be UTF-8, yet the quoted form must parse either way. Equality with the
  // input is asked only of valid UTF-8.
  const std::string quoted = VernaloShotsRequestBody::jsonString(bytes);
  const auto back = json::parse(quoted);
  fuzzing::check(back && back->is_string(), "any text is written as one valid JSON string");
  if (json::isValidUtf8(bytes)) {
    fuzzing::check(back->get<std::string>() == bytes, "valid text reads back unchanged");
  }

  // Input the builder turns down holds another alternative of the variant and ends the run here;
  // the checks below concern built items only.
  const auto outcome = VernaloUploadItemBuilder::build(bytes);
  const auto* built = std::get_if<VernaloUploadItemBuilder::Built>(&outcome);
  if (built == nullptr) return 0;
  fuzzing::check(recordstore::readRecordObject(bytes).has_value(), "a built record reads");
  fuzzing::check(VernaloUploadItemBuilder::properties(bytes).has_value(),
                 "a built record has properties");
  // Finding both pieces in the input shows they were taken over as stored, not parsed and written
  // out again.
  fuzzing::check(bytes.find(built->item.data) != std::string_view::npos &&
                     bytes.find(built->state.bytes) != std::string_view::npos,
                 "the data and the state are stored bytes");
  fuzzing::check(!built->item.startDate.empty() && !built->item.endDate.empty(),
                 "a built item has both dates");

  // The same item twice makes the writer produce a list of more than one element, separator
  // included.
  const std::vector<VernaloScreenRecordingUploadItem> items{built->item, built->item};
  std::string body = VernaloBundleRequestBody::prefix(built->item.id, built->state.endDateMs);
  const std::size_t payloadStart = body.size();
  VernaloShotsRequestBody::write(items, built->state.bytes, body);
  // Taken before the suffix is appended, so it holds the shots body alone; with the suffix in it,
  // it could not be parsed on its own. After a 40-byte prefix it starts at offset 40.
  const std::string payload = body.substr(payloadStart);
  body += VernaloBundleRequestBody::suffix;
  const auto shots = json::parse(payload);
  fuzzing::check(shots.has_value(), "the shots body is valid JSON");
  fuzzing::check(json::parse(body).has_value(), "the bundle body is valid JSON");
  const auto& first = (*shots)["screenRecordings"][0];
  fuzzing::check(first["id"] == built->item.id && first["windowId"] == built->item.windowId,
                 "the text fields read back");
  // An item without a mode must leave the key out; a null value under it would fail here.
  fuzzing::check(first.contains("mode") == built->item.mode.has_value(),
                 "a mode key exactly when the item has a mode");
  return 0;
}
