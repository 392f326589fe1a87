#include "events/storage/BatchableEvent.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "events/storage/EventConverter.hpp"
#include "platform/foundation/Base64.hpp"

namespace vernalo {
namespace {

json::Decoded<BatchableEvent::EventMetadata> metadataFromJson(const json::Json& value,
                                                              const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  BatchableEvent::EventMetadata metadata;
  auto createdAt = reader->required<double>("createdAt");
  if (!createdAt) return std::unexpected(createdAt.error());
  auto expiresAt = reader->required<double>("expiresAt");
  if (!expiresAt) return std::unexpected(expiresAt.error());
  auto size = reader->required<std::int64_t>("sizeInBytes");
  if (!size) return std::unexpected(size.error());
  auto retryCount = reader->required<std::int64_t>("retryCount");
  if (!retryCount) return std::unexpected(retryCount.error());
  auto endpoint = reader->required<std::string>("originalEndpoint");
  if (!endpoint) return std::unexpected(endpoint.error());
  auto requiresToken = reader->required<bool>("requiresToken");
  if (!requiresToken) return std::unexpected(requiresToken.error());
  auto lane = reader->optional<std::string>("lane");
  if (!lane) return std::unexpected(lane.error());
  auto sessionId = reader->optional<std::string>("sessionId");
  if (!sessionId) return std::unexpected(sessionId.error());
  metadata.createdAt = *createdAt;
  metadata.expiresAt = *expiresAt;
  metadata.sizeInBytes = *size;
  metadata.retryCount = *retryCount;
  metadata.originalEndpoint = std::move(*endpoint);
  metadata.requiresToken = *requiresToken;
  metadata.lane = std::move(*lane);
  metadata.sessionId = std::move(*sessionId);
  return metadata;
}

}  // namespace

ReferenceSeconds referenceSeconds(platform::Clock::WallTime time) {
  const auto sinceEpoch = std::chrono::duration<double>(time.time_since_epoch()).count();
  return sinceEpoch - kReferenceDateSince1970;
}

std::size_t UuidHash::operator()(const platform::Uuid& id) const noexcept {
  // Version-4 ids are random, so eight of their bytes are as good a hash as any.
  std::uint64_t word = 0;
  std::memcpy(&word, id.bytes().data(), sizeof word);
  std::uint64_t high = 0;
  std::memcpy(&high, id.bytes().data() + sizeof word, sizeof high);
  return static_cast<std::size_t>(word ^ (high * 0x9E3779B97F4A7C15ULL));
}

std::string BatchableEvent::effectiveSessionId() const {
  if (metadata.sessionId) return *metadata.sessionId;
  return EventConverter::stateSessionId(payload).value_or(std::string());
}

json::Json BatchableEvent::toJson() const {
  // Sized up front: a growing ordered object copies the members it holds.
  json::Json meta = json::objectWithCapacity(8);
  meta["createdAt"] = metadata.createdAt;
  meta["expiresAt"] = metadata.expiresAt;
  meta["sizeInBytes"] = metadata.sizeInBytes;
  meta["retryCount"] = metadata.retryCount;
  meta["originalEndpoint"] = metadata.originalEndpoint;
  meta["requiresToken"] = metadata.requiresToken;
  if (metadata.lane) meta["lane"] = *metadata.lane;
  if (metadata.sessionId) meta["sessionId"] = *metadata.sessionId;

  json::Json object = json::objectWithCapacity(6);
  object["id"] = id.uuidString();
  object["type"] = type;
  object["requestId"] = requestId;
  object["timestamp"] = timestamp;
  object["payload"] = platform::Base64::encode(std::string_view(payload));
  object["metadata"] = std::move(meta);
  return object;
}

json::Decoded<BatchableEvent> BatchableEvent::fromJson(const json::Json& value) {
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  auto idText = reader->required<std::string>("id");
  if (!idText) return std::unexpected(idText.error());
  auto id = platform::Uuid::parse(*idText);
  if (!id) return std::unexpected(json::DecodeError{"id", "not a UUID"});
  auto type = reader->required<std::string>("type");
  if (!type) return std::unexpected(type.error());
  auto requestId = reader->required<std::string>("requestId");
  if (!requestId) return std::unexpected(requestId.error());
  auto timestamp = reader->required<std::string>("timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  auto payloadText = reader->required<std::string>("payload");
  if (!payloadText) return std::unexpected(payloadText.error());
  auto payload = platform::Base64::decodeToString(*payloadText);
  if (!payload) {
    return std::unexpected(json::DecodeError{"payload", platform::describe(payload.error())});
  }
  const json::Json* metaValue = reader->find("metadata");
  if (metaValue == nullptr) return std::unexpected(json::DecodeError{"metadata", "key missing"});
  auto metadata = metadataFromJson(*metaValue, "metadata");
  if (!metadata) return std::unexpected(metadata.error());

  BatchableEvent event;
  event.id = *id;
  event.type = std::move(*type);
  event.requestId = std::move(*requestId);
  event.timestamp = std::move(*timestamp);
  event.payload = std::move(*payload);
  event.metadata = std::move(*metadata);
  return event;
}

std::expected<std::string, json::EncodeError> BatchableEvent::encode() const {
  return json::encode(toJson());
}

json::Decoded<BatchableEvent> BatchableEvent::decode(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  return fromJson(*parsed);
}

namespace BatchProcessor {

ProcessedBatch ProcessedBatch::of(const std::vector<BatchableEvent>& events) {
  ProcessedBatch batch;
  batch.id = platform::Uuid::random();
  batch.eventIds.reserve(events.size());
  for (const auto& event : events) {
    batch.eventIds.push_back(event.id);
    if (__builtin_add_overflow(batch.totalSize, event.metadata.sizeInBytes, &batch.totalSize)) {
      batch.totalSize = event.metadata.sizeInBytes < 0 ? std::numeric_limits<std::int64_t>::min()
                                                       : std::numeric_limits<std::int64_t>::max();
    }
  }
  batch.createdAt = referenceSeconds(platform::Clock::shared()->now());
  return batch;
}

}  // namespace BatchProcessor

}  // namespace vernalo
