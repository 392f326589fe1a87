#pragma once
// A record waiting in memory for the event queue's commit (in its commit line, or held at its byte
// cap while the uploads make room), kept compact for as long as it waits: its body as handed in,
// its id and numbers inline, and its short texts (type, request id, timestamp, endpoint, lane,
// session id and the body's state id when its maker read it) packed into one buffer instead of a
// string each. What it gives back is exactly what it was given.
//
// A move-only value; used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events/storage/BatchableEvent.hpp"

namespace vernalo {

class WaitingRecord {
 public:
  // `stateId`: the body's state id as its maker read it, when `stateIdKnown`.
  WaitingRecord(BatchableEvent event, std::optional<std::string> stateId, bool stateIdKnown);
  WaitingRecord(WaitingRecord&&) noexcept = default;
  WaitingRecord& operator=(WaitingRecord&&) noexcept = default;
  WaitingRecord(const WaitingRecord&) = delete;
  WaitingRecord& operator=(const WaitingRecord&) = delete;

  // The record as handed in. Its body moves out: until restore() gives it back, the record is
  // taken (its payload reads empty).
  BatchableEvent take();
  // Gives back the record take() answered, unchanged, when it goes on waiting.
  void restore(BatchableEvent event);

  const platform::Uuid& id() const { return id_; }
  // The body's size (0 while taken).
  std::int64_t payloadBytes() const { return static_cast<std::int64_t>(payload_.size()); }
  bool stateIdKnown() const { return stateIdKnown_; }
  // The state id given with the record (meaningful when stateIdKnown()).
  std::optional<std::string> stateId() const;

 private:
  enum Text : std::size_t {
    type,
    requestId,
    timestamp,
    endpoint,
    lane,
    sessionId,
    stateId_,
    count
  };
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

  void pack(Text which, const std::optional<std::string>& text);
  std::optional<std::string> text(Text which) const;

  platform::Uuid id_;
  std::string payload_;
  // The texts one after another; lengths_ holds each one's length (kAbsent: none).
  std::string texts_;
  std::array<std::size_t, Text::count> lengths_{};
  ReferenceSeconds createdAt_ = 0;
  ReferenceSeconds expiresAt_ = 0;
  std::int64_t sizeInBytes_ = 0;
  std::int64_t retryCount_ = 0;
  PayloadCheck payloadCheck_;
  bool requiresToken_ = false;
  bool stateIdKnown_ = false;
};

}  // namespace vernalo
