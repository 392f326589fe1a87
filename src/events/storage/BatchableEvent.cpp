/*
 * Converts queued records between memory and their JSON file form, and gives the record ids,
 * payload checks, dates and batch summaries their small computations. Both directions have a fast
 * path and a general one: encode() tries encodeDirectly() before building the tree of toJson(),
 * and decode() tries readAsWritten() before the JSON parser and fromJson(). A fast path that meets
 * something unusual returns nothing instead of an error, so the general path decides and reports.
 * Key names and their order are therefore shared by toJson(), encodeDirectly() and
 * readAsWritten(), and must change together.
 */
#include "events/storage/BatchableEvent.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "events/storage/EventConverter.hpp"
#include "platform/foundation/Base64.hpp"

namespace vernalo {
namespace {

// Reads the nested object key by key and stops at the first failure, so the error returned belongs
// to the earliest bad key in this order. The fields are assigned only after all eight reads have
// succeeded.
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
  // Two layers: the outer result fails when the value cannot be read, while the inner optional is
  // empty when the key is absent, which is no error.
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

// Reads the file form as encode() lays it out, front to back. Every step either matches exactly
// or gives up, so the caller falls back to the general parser for anything else.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view text) : text_(text) {}

  // Moves past the text only on a full match and otherwise stays put, so a caller may probe for an
  // optional key and then try the next one. The subtraction cannot wrap, because the position
  // never passes the end of the text.
  bool literal(std::string_view expected) {
    if (text_.size() - at_ < expected.size() || text_.substr(at_, expected.size()) != expected) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  // A string of printable ASCII without escapes: the general parser reads it byte for byte.
  std::optional<std::string_view> string() {
    // A failure after this point leaves the position past the opening quote, so the caller has to
    // give up the whole read and not try another form here.
    if (!literal("\"")) return std::nullopt;
    const std::size_t start = at_;
    const void* quote = std::memchr(text_.data() + start, '"', text_.size() - start);
    if (quote == nullptr) return std::nullopt;
    const std::string_view value =
        text_.substr(start, static_cast<const char*>(quote) - (text_.data() + start));
    // One pass without early exit over what is mostly a long Base64 text.
    bool plain = true;
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      plain &= byte >= 0x20 && byte < 0x80 && byte != '\\';
    }
    if (!plain) return std::nullopt;
    at_ = start + value.size() + 1;
    return value;
  }

  // A number with a fraction or an exponent, as the writer gives every double.
  std::optional<double> fractional() {
    bool integral = false;
    const std::string_view token = number(integral);
    // A token such as 5 is refused where 5.0 is taken: a date without fraction or exponent did not
    // come from this writer, so the general parser judges it.
    if (token.empty() || integral) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The conversion has to consume the whole token. A value too large for a double, such as
    // 1e999, fails here and is left to the general parser.
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
      return std::nullopt;
    }
    return value;
  }

  // A plain integer within the range of std::int64_t.
  std::optional<std::int64_t> integer() {
    bool integral = false;
    const std::string_view token = number(integral);
    if (token.empty() || !integral) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // 9223372036854775808 is one past the largest value and reports out of range, so the read
    // gives up instead of wrapping.
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
  }

  // Looks no further than the word itself; anything that trails it, as in truex, fails at the
  // caller's next literal.
  std::optional<bool> boolean() {
    if (literal("true")) return true;
    if (literal("false")) return false;
    return std::nullopt;
  }

  bool atEnd() const { return at_ == text_.size(); }

 private:
  bool digit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
  bool at(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // A number token by the JSON grammar; empty when there is none.
  std::string_view number(bool& integral) {
    // The grammar is checked by hand because std::from_chars is laxer: it would also take inf, nan
    // or a bare trailing point. The flag tells the caller whether a fraction or exponent was seen
    // and means nothing when the token is empty.
    const std::size_t start = at_;
    integral = true;
    if (at('-')) ++at_;
    // A leading zero stands alone: for 012 the token is 0, and the 1 that follows then fails the
    // caller's next literal.
    if (at('0')) {
      ++at_;
    } else if (digit()) {
      while (digit()) ++at_;
    } else {
      return {};
    }
    if (at('.')) {
      ++at_;
      integral = false;
      if (!digit()) return {};
      while (digit()) ++at_;
    }
    if (at('e') || at('E')) {
      ++at_;
      integral = false;
      if (at('+') || at('-')) ++at_;
      if (!digit()) return {};
      while (digit()) ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  // A view, not a copy: the text has to outlive this object and the views that string() returns.
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Shifts from the 1970 epoch to the 2001 one: 978307260 seconds since 1970 become 60. Times before
// 2001 come out negative.
ReferenceSeconds referenceSeconds(platform::Clock::WallTime time) {
  const auto sinceEpoch = std::chrono::duration<double>(time.time_since_epoch()).count();
  return sinceEpoch - kReferenceDateSince1970;
}

std::size_t UuidHash::operator()(const platform::Uuid& id) const noexcept {
  // Version-4 ids are random, so eight of their bytes are as good a hash as any.
  std::uint64_t word = 0;
  // Copied instead of read through a cast pointer, which keeps the access valid whatever the
  // alignment of the bytes.
  std::memcpy(&word, id.bytes().data(), sizeof word);
  std::uint64_t high = 0;
  std::memcpy(&high, id.bytes().data() + sizeof word, sizeof high);
  // Multiplying one half before the XOR keeps two equal halves from cancelling to zero. The
  // multiplier is odd, so no information in the high word is lost.
  return static_cast<std::size_t>(word ^ (high * 0x9E3779B97F4A7C15ULL));
}

// Does not examine the payload's form: the caller must already have found it to be one JSON object
// or array. Only the length and a hash are kept, not the bytes.
PayloadCheck PayloadCheck::carriable(std::string_view payload) {
  PayloadCheck check;
  check.carriable_ = true;
  check.size_ = payload.size();
  check.digest_ = std::hash<std::string_view>{}(payload);
  return check;
}

bool PayloadCheck::vouchesFor(std::string_view payload) const {
  // A default-made check vouches for nothing, not even an empty payload whose size matches its
  // zero. The flag and length come first because the hash has to read the whole payload. std::hash
  // is only promised to agree within one run of the program, which suits a check that stays in
  // memory.
  return carriable_ && size_ == payload.size() && digest_ == std::hash<std::string_view>{}(payload);
}

std::string BatchableEvent::effectiveSessionId() const {
  // Presence decides, not content: a stored empty id is returned as it is and the body is not
  // consulted. Only a record without the key has its payload read, and a body without a session id
  // then also gives the empty text.
  if (metadata.sessionId) return *metadata.sessionId;
  return EventConverter::stateSessionId(payload).value_or(std::string());
}

// This order of keys is the file layout. If it changes here alone, the two writers produce
// different bytes for equal records, and records written through this tree no longer match
// readAsWritten().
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

// Reports the first problem in the order of the reads below, and builds the record only once
// everything has been read, so no half-filled record can leave this function.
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

  // The payload check keeps its default and vouches for nothing, so a payload that comes from a
  // file is examined again where its form matters.
  BatchableEvent event;
  event.id = *id;
  event.type = std::move(*type);
  event.requestId = std::move(*requestId);
  event.timestamp = std::move(*timestamp);
  event.payload = std::move(*payload);
  event.metadata = std::move(*metadata);
  return event;
}

std::optional<std::string> BatchableEvent::encodeDirectly() const {
  // Strings the serialiser writes byte for byte, between quotes.
  const auto plain = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
  };
  // The id and the Base64 payload need no test of their own, since hex digits, hyphens and the
  // Base64 alphabet never need escaping.
  const std::string idText = id.uuidString();
  // JSON has no number for an infinity or NaN, so such dates go to the tree as well. The test
  // comes before the payload is encoded, so a refused record does not pay for that work twice.
  if (!std::isfinite(metadata.createdAt) || !std::isfinite(metadata.expiresAt) || !plain(type) ||
      !plain(requestId) || !plain(timestamp) || !plain(metadata.originalEndpoint) ||
      (metadata.lane && !plain(*metadata.lane)) ||
      (metadata.sessionId && !plain(*metadata.sessionId))) {
    return std::nullopt;
  }
  const std::string payloadText = platform::Base64::encode(std::string_view(payload));
  std::string out;
  // The constant leaves room for keys, id, dates, counts, lane and session id. It is an estimate:
  // longer text only makes the string grow.
  out.reserve(payloadText.size() + type.size() + requestId.size() + timestamp.size() +
              metadata.originalEndpoint.size() + 320);
  const auto text = [&out](std::string_view key, std::string_view value) {
    out.append(key);
    out.push_back('"');
    out.append(value);
    out.push_back('"');
  };
  text("{\"id\":", idText);
  text(",\"type\":", type);
  text(",\"requestId\":", requestId);
  text(",\"timestamp\":", timestamp);
  text(",\"payload\":", payloadText);
  // Dates by the serialiser itself, so their digits are exactly the tree's.
  out.append(",\"metadata\":{\"createdAt\":");
  out.append(json::Json(metadata.createdAt).dump());
  out.append(",\"expiresAt\":");
  out.append(json::Json(metadata.expiresAt).dump());
  out.append(",\"sizeInBytes\":");
  out.append(std::to_string(metadata.sizeInBytes));
  out.append(",\"retryCount\":");
  out.append(std::to_string(metadata.retryCount));
  text(",\"originalEndpoint\":", metadata.originalEndpoint);
  out.append(",\"requiresToken\":");
  out.append(metadata.requiresToken ? "true" : "false");
  // Each optional member brings its own leading comma, so leaving out either or both keeps the
  // JSON valid.
  if (metadata.lane) text(",\"lane\":", *metadata.lane);
  if (metadata.sessionId) text(",\"sessionId\":", *metadata.sessionId);
  // The first brace closes the metadata, the second the record.
  out.append("}}");
  return out;
}

std::expected<std::string, json::EncodeError> BatchableEvent::encode() const {
  // Text the direct writer refuses may still be valid, such as an accented letter or a quote; the
  // tree escapes what needs it, and reports an error for invalid UTF-8.
  if (auto direct = encodeDirectly()) return std::move(*direct);
  return json::encode(toJson());
}

// An empty result does not mean that the file is damaged, only that its bytes differ from the
// expected layout. The reason is not kept; decode() finds it by parsing again.
std::optional<BatchableEvent> BatchableEvent::readAsWritten(std::string_view bytes) {
  // Longer texts are refused by the general parser.
  if (bytes.size() > json::kMaxParseBytes) return std::nullopt;
  WrittenForm form(bytes);
  const auto text = [&form](std::string_view key, std::string& out) {
    if (!form.literal(key)) return false;
    const auto value = form.string();
    if (!value) return false;
    out.assign(*value);
    return true;
  };
  BatchableEvent event;
  EventMetadata& metadata = event.metadata;
  std::string idText;
  std::string payloadText;
  if (!text("{\"id\":", idText) || !text(",\"type\":", event.type) ||
      !text(",\"requestId\":", event.requestId) || !text(",\"timestamp\":", event.timestamp) ||
      !text(",\"payload\":", payloadText) || !form.literal(",\"metadata\":{\"createdAt\":")) {
    return std::nullopt;
  }
  const auto createdAt = form.fractional();
  if (!createdAt || !form.literal(",\"expiresAt\":")) return std::nullopt;
  const auto expiresAt = form.fractional();
  if (!expiresAt || !form.literal(",\"sizeInBytes\":")) return std::nullopt;
  const auto size = form.integer();
  if (!size || !form.literal(",\"retryCount\":")) return std::nullopt;
  const auto retryCount = form.integer();
  if (!retryCount || !text(",\"originalEndpoint\":", metadata.originalEndpoint) ||
      !form.literal(",\"requiresToken\":")) {
    return std::nullopt;
  }
  const auto requiresToken = form.boolean();
  if (!requiresToken) return std::nullopt;
  std::string optional;
  // When the key is absent the position has not moved and the next key is tried. When the key
  // matches but its value does not, the position is already past the key, so the closing literal
  // below fails and the whole read is given up.
  if (text(",\"lane\":", optional)) metadata.lane = std::move(optional);
  if (text(",\"sessionId\":", optional)) metadata.sessionId = std::move(optional);
  // Even a single newline after the last brace sends the text to the general parser.
  if (!form.literal("}}") || !form.atEnd()) return std::nullopt;

  // The id and payload are decoded only after the whole layout has matched, so a text of another
  // form is given up before the costly Base64 step.
  auto id = platform::Uuid::parse(idText);
  if (!id) return std::nullopt;
  auto payload = platform::Base64::decodeToString(payloadText);
  if (!payload) return std::nullopt;
  event.id = *id;
  event.payload = std::move(*payload);
  metadata.createdAt = *createdAt;
  metadata.expiresAt = *expiresAt;
  metadata.sizeInBytes = *size;
  metadata.retryCount = *retryCount;
  metadata.requiresToken = *requiresToken;
  return event;
}

json::Decoded<BatchableEvent> BatchableEvent::decode(std::string_view bytes) {
  // Nearly every record read back is one this store wrote, in its own layout.
  if (auto written = readAsWritten(bytes)) return std::move(*written);
  // Starts again from the first byte; nothing from the failed fast read is reused, and errors come
  // from here on.
  auto parsed = json::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  return fromJson(*parsed);
}

namespace BatchProcessor {

// An empty list still yields a summary with a fresh id and a date, but no record ids and a total
// of zero.
ProcessedBatch ProcessedBatch::of(const std::vector<BatchableEvent>& events) {
  ProcessedBatch batch;
  batch.id = platform::Uuid::random();
  batch.eventIds.reserve(events.size());
  for (const auto& event : events) {
    batch.eventIds.push_back(event.id);
    // On overflow the builtin has already stored a wrapped sum, so it is replaced. A sum can
    // overflow only when both operands have the same sign, so the sign of the size tells which
    // limit was crossed: a total 10 below the maximum plus a size of 20 becomes the maximum.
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
