#pragma once
// What the screen-recording journeys read back: the record files the SDK keeps under the app
// folder, and the recordings a collector received, each as the exact text of one element of a
// "screenRecordings" array (sent directly or inside a one-message bundle), so a record delivered
// twice shows as the same text twice.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/lanes/VernaloLane.hpp"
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

// The record files of lane `laneId` alone: in its queues (the "records" of the folder and of each
// process's queue tree under "queues" for the home lane its "lane" file names, else under their
// "lanes") and in its buffers and waiting folders (named "<lane id>_<generation>"), or in its
// buffers alone. The journeys share one app folder, and records an earlier journey left there wait
// for a later start on their own lane; a journey that counts its own lane's records is not misled
// by them.
inline std::size_t recordFilesOfLane(const std::filesystem::path& root, const std::string& laneId,
                                     bool buffersOnly = false) {
  namespace fs = std::filesystem;
  const auto base = root / "Library" / "Application Support" / "screenrecording";
  std::size_t count = 0;
  if (!buffersOnly) {
    std::ifstream marker(base / "lane");
    const std::string home{std::istreambuf_iterator<char>(marker), {}};
    const auto queue = home == laneId ? fs::path("records") : fs::path("lanes") / laneId;
    count = recordFilesUnder(root, queue);
    std::error_code error;
    for (auto it = fs::directory_iterator(base / "queues", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      if (it->is_directory())
        count += recordFilesUnder(root, "queues" / it->path().filename() / queue);
    }
  }
  for (const char* sub : {"buffers", "waiting"}) {
    if (buffersOnly && std::string_view(sub) != "buffers") continue;
    std::error_code error;
    for (auto it = fs::directory_iterator(base / sub, error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      if (it->path().filename().string().starts_with(laneId + "_")) {
        count += recordFilesUnder(root, fs::path(sub) / it->path().filename());
      }
    }
  }
  return count;
}

// The id of the lane a journey starts with app key `appKey` against `collector`.
inline std::string laneOf(const test::TestCollector& collector, const std::string& appKey) {
  return VernaloLane{collector.baseUrl(), appKey}.id();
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
