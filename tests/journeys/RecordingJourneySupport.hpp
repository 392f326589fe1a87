#pragma once
// What the screen-recording journeys read back: the record files the SDK keeps under the app
// folder, and the recordings a collector received, each as the exact text of one element of a
// "screenRecordings" array (sent directly or inside a one-message bundle), so a record delivered
// twice shows as the same text twice.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/TestCollector.hpp"

namespace vernalo::testing {

inline constexpr const char* kShotsPath = "/sdk/screen-recording/shots";
inline constexpr const char* kBundlesPath = "/sdk/ingest/bundles";

// The record files (".json") under `root`'s screen-recording folder, or under its `sub` folder
// alone (none: buffered and queued, of every lane).
inline std::size_t recordFilesUnder(const std::filesystem::path& root,
                                    const std::filesystem::path& sub = {}) {
  const auto base = root / "Library" / "Application Support" / "screenrecording" / sub;
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(base, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".json") ++count;
  }
  return count;
}

// Every recording element `collector` received, in arrival order, on either path.
inline std::vector<std::string> recordingsReceived(const test::TestCollector& collector) {
  std::vector<std::string> items;
  auto take = [&](const nlohmann::json& body) {
    if (!body.is_object() || !body.contains("screenRecordings")) return;
    for (const auto& item : body["screenRecordings"]) items.push_back(item.dump());
  };
  for (const auto& request : collector.requests()) {
    if (request.path != kShotsPath && request.path != kBundlesPath) continue;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (request.path == kShotsPath) {
      take(body);
    } else if (body.is_object() && body.contains("messages")) {
      for (const auto& message : body["messages"]) {
        if (message.is_object() && message.contains("payload")) take(message["payload"]);
      }
    }
  }
  return items;
}

// The requests to either recording path carrying at least one recording.
inline std::vector<test::RecordedRequest> recordingRequests(const test::TestCollector& collector) {
  std::vector<test::RecordedRequest> found;
  for (const auto& request : collector.requests()) {
    if ((request.path == kShotsPath || request.path == kBundlesPath) &&
        request.body.find("screenRecordings") != std::string::npos) {
      found.push_back(request);
    }
  }
  return found;
}

}  // namespace vernalo::testing
