#pragma once
// A typical screenshot frame as the capture side hands it to the record store: a meta event and a
// full snapshot holding a 40 KB JPEG data URI.

#include <cstdint>
#include <string>

#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"

namespace vernalo::bench {

inline VernaloScreenRecordingEnvelope screenshotEnvelope(std::int64_t ms) {
  VernaloScreenRecordingEnvelope envelope;
  envelope.windowId = "0190a000-0000-7000-8000-000000000001";
  envelope.mode = "screenshot";
  envelope.events.push_back({4, json::Json{{"width", 390}, {"height", 844}, {"href", "Cart"}}, ms});
  json::Json wireframe{{"id", 1},
                       {"x", 0},
                       {"y", 0},
                       {"width", 390},
                       {"height", 844},
                       {"type", "screenshot"},
                       {"base64", "data:image/jpeg;base64," + std::string(40'000, 'A')}};
  envelope.events.push_back({2,
                             json::Json{{"wireframes", json::Json::array({wireframe})},
                                        {"initialOffset", {{"top", 0}, {"left", 0}}}},
                             ms});
  return envelope;
}

}  // namespace vernalo::bench
