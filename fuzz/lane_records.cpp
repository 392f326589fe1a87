// Any bytes found in the lane registry's secure-store items (the current lane, the old-lane list
// and the current pin, in that order, separated by NUL bytes): the registry opens without crashing;
// every old-lane record it keeps reads back equal from its own JSON form; and the records survive a
// write and a reopening, only the written change differing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/storage/SecureStore.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vernalo;

// The input's parts between NUL bytes; at most `count`, the last one taking the rest.
std::vector<std::string> parts(std::string_view bytes, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const auto end = bytes.find('\0');
    if (end == std::string_view::npos) break;
    out.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  out.emplace_back(bytes);
  return out;
}

// The records without their tokens, in the registry's order.
std::vector<VernaloLaneRecord> withoutTokens(std::vector<VernaloLaneRecord> records) {
  for (auto& record : records) record.token.reset();
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::quietLog();
  static std::uint64_t inputs = 0;
  // Each input gets a sandbox root of its own, so no store opened for an earlier input is reused.
  const fs::path root = fuzzing::scratchFolder("lanes") / std::to_string(inputs++);
  platform::Sandbox::setRoot(root);

  const auto items = parts(std::string_view(reinterpret_cast<const char*>(data), size), 3);
  const char* keys[] = {kCurrentLaneItem, kOldLanesItem, kCurrentLanePinItem};
  auto store = platform::SecureStore::shared();
  for (std::size_t i = 0; i < items.size(); ++i) (void)store->set(keys[i], items[i]);

  std::optional<VernaloLane> current;
  std::optional<std::string> pin;
  std::vector<VernaloLaneRecord> old;
  {
    VernaloLaneRegistry registry;
    current = registry.currentLane();
    pin = registry.currentPin();
    old = registry.oldLanes();
    (void)registry.currentLaneId();
    for (const auto& record : old) {
      auto again = VernaloLaneRecord::fromJson(record.toJson());
      fuzzing::check(again.has_value(), "a kept record's JSON form reads");
      fuzzing::check(*again == record, "a kept record reads back equal");
      (void)registry.lane(record.lane.id());
    }
    // One write: new credentials for the first old lane, which persists the whole registry.
    if (!old.empty()) registry.updateOldLane(old.front().lane.id(), "tok-fuzz", std::nullopt);
  }
  if (!old.empty()) {
    VernaloLaneRegistry reopened;
    fuzzing::check(reopened.currentLane() == current, "the current lane survives a write");
    if (current) fuzzing::check(reopened.currentPin() == pin, "the pin survives a write");
    fuzzing::check(withoutTokens(reopened.oldLanes()) == withoutTokens(old),
                   "every kept old lane survives a write");
    auto updated = reopened.oldLane(old.front().lane.id());
    fuzzing::check(updated.has_value() && updated->token == "tok-fuzz",
                   "the written credentials read back");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
