#include "upload/BatchMessages.hpp"

#include "json/Json.hpp"

namespace vernalo {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads a JSON text without building it: notes the top level's kind and refuses nesting beyond
// the kit's depth limit (the parser itself keeps its own stack, so hostile depth costs no stack).
class ShapeCheck {
 public:
  using Json = json::Json;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t) { return scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(); }
  bool string(Json::string_t&) { return scalar(); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool containerAtTop() const { return containerAtTop_; }

 private:
  bool scalar() { return depth_ > 0; }  // a bare scalar is no payload
  bool open() {
    if (depth_ == 0) containerAtTop_ = true;
    return ++depth_ <= json::kMaxDepth;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool containerAtTop_ = false;
};

std::string_view withoutByteOrderMark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(3);
  return text;
}

}  // namespace

BatchMessage BatchMessage::of(const BatchableEvent& event) {
  return BatchMessage{event.type, event.requestId, event.timestamp, event.payload};
}

bool BatchMessages::isCarriable(std::string_view payload) {
  payload = withoutByteOrderMark(payload);
  // The reader would skip a second mark as well, but the body carries the text after the first
  // one: a second mark would reach the envelope and break it.
  if (payload.starts_with(kByteOrderMark)) return false;
  ShapeCheck check;
  const bool read = json::Json::sax_parse(payload.begin(), payload.end(), &check,
                                          nlohmann::detail::input_format_t::json, true, false);
  return read && check.containerAtTop();
}

namespace {

// {"type":…,"requestId":…,"timestamp":…} less its "}", then ,"payload":<payload>}.
// `checked`: the payload is known carriable already (its record's check vouches for these bytes).
std::expected<std::string, std::string> encodeParts(const std::string& type,
                                                    const std::string& requestId,
                                                    const std::string& timestamp,
                                                    std::string_view payload, bool checked) {
  if (!checked && !BatchMessages::isCarriable(payload))
    return std::unexpected(std::string("payload is not JSON"));
  json::Json head = json::objectWithCapacity(3);
  head["type"] = type;
  head["requestId"] = requestId;
  head["timestamp"] = timestamp;
  auto encoded = json::encode(head);
  if (!encoded) return std::unexpected(encoded.error().describe());
  std::string out = std::move(*encoded);
  payload = withoutByteOrderMark(payload);
  out.reserve(out.size() + payload.size() + 12);
  out.pop_back();
  out.append(R"(,"payload":)");
  out.append(payload);
  out.push_back('}');
  return out;
}

}  // namespace

std::expected<std::string, std::string> BatchMessages::encodeMessage(const BatchMessage& message) {
  return encodeParts(message.type, message.requestId, message.timestamp, message.payload, false);
}

std::expected<std::string, std::string> BatchMessages::encodeMessage(const BatchableEvent& event) {
  return encodeParts(event.type, event.requestId, event.timestamp, event.payload,
                     event.payloadCheck.vouchesFor(event.payload));
}

std::string BatchMessages::envelope(const std::vector<std::string>& encodedMessages) {
  std::size_t size = 16;
  for (const std::string& m : encodedMessages) size += m.size() + 1;
  std::string out;
  out.reserve(size);
  out.append(R"({"messages":[)");
  for (std::size_t i = 0; i < encodedMessages.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(encodedMessages[i]);
  }
  out.append("]}");
  return out;
}

std::expected<std::string, std::string> BatchMessages::encode() const {
  std::vector<std::string> encoded;
  encoded.reserve(messages.size());
  for (const BatchMessage& message : messages) {
    auto one = encodeMessage(message);
    if (!one) return std::unexpected(one.error());
    encoded.push_back(std::move(*one));
  }
  return envelope(encoded);
}

}  // namespace vernalo
