/*
 * Packs a record's short texts into one string and rebuilds the record from it on demand. The
 * constructor moves the body in and appends the texts, while lengths_ keeps each one's length;
 * text() finds a text by adding up the lengths before it. take() moves the body out but copies the
 * rest, so restore() needs only the body back.
 */
#include "events/storage/WaitingRecord.hpp"

#include <utility>

namespace vernalo {

WaitingRecord::WaitingRecord(BatchableEvent event, std::optional<std::string> stateId,
                             bool stateIdKnown)
    : id_(event.id),
      payload_(std::move(event.payload)),
      createdAt_(event.metadata.createdAt),
      expiresAt_(event.metadata.expiresAt),
      sizeInBytes_(event.metadata.sizeInBytes),
      retryCount_(event.metadata.retryCount),
      payloadCheck_(event.payloadCheck),
      requiresToken_(event.metadata.requiresToken),
      stateIdKnown_(stateIdKnown) {
  // One allocation, exactly as long as the texts.
  std::size_t total = event.type.size() + event.requestId.size() + event.timestamp.size() +
                      event.metadata.originalEndpoint.size();
  if (event.metadata.lane) total += event.metadata.lane->size();
  if (event.metadata.sessionId) total += event.metadata.sessionId->size();
  if (stateId) total += stateId->size();
  texts_.reserve(total);
  // These calls must follow the order of the Text enum, since text() derives each offset from it.
  pack(Text::type, event.type);
  pack(Text::requestId, event.requestId);
  pack(Text::timestamp, event.timestamp);
  pack(Text::endpoint, event.metadata.originalEndpoint);
  pack(Text::lane, event.metadata.lane);
  pack(Text::sessionId, event.metadata.sessionId);
  pack(Text::stateId_, stateId);
}

void WaitingRecord::pack(Text which, const std::optional<std::string>& text) {
  // An empty text is stored with length 0 and reads back as empty, while a missing one reads back
  // as none.
  lengths_[which] = text ? text->size() : kAbsent;
  if (text) texts_ += *text;
}

std::optional<std::string> WaitingRecord::text(Text which) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < which; ++i) {
    // With a type of 3 bytes and a request id of 5, the timestamp starts at 8. An absent text is
    // skipped, as adding kAbsent would wrap the offset.
    if (lengths_[i] != kAbsent) at += lengths_[i];
  }
  if (lengths_[which] == kAbsent) return std::nullopt;
  return texts_.substr(at, lengths_[which]);
}

std::optional<std::string> WaitingRecord::stateId() const { return text(Text::stateId_); }

BatchableEvent WaitingRecord::take() {
  BatchableEvent event;
  event.id = id_;
  event.type = text(Text::type).value_or(std::string());
  event.requestId = text(Text::requestId).value_or(std::string());
  event.timestamp = text(Text::timestamp).value_or(std::string());
  event.payload = std::move(payload_);
  // A moved-from string has no guaranteed content; clearing it makes payloadBytes() 0 while the
  // record is taken.
  payload_.clear();
  event.metadata.createdAt = createdAt_;
  event.metadata.expiresAt = expiresAt_;
  event.metadata.sizeInBytes = sizeInBytes_;
  event.metadata.retryCount = retryCount_;
  event.metadata.originalEndpoint = text(Text::endpoint).value_or(std::string());
  event.metadata.requiresToken = requiresToken_;
  event.metadata.lane = text(Text::lane);
  event.metadata.sessionId = text(Text::sessionId);
  event.payloadCheck = payloadCheck_;
  return event;
}

void WaitingRecord::restore(BatchableEvent event) { payload_ = std::move(event.payload); }

}  // namespace vernalo
