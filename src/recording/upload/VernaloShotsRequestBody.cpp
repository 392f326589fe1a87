/*
 * Builds the JSON text of a shots upload by appending fixed pieces and values to one string, with
 * no JSON tree in between. Text fields pass through an escaping step that picks one of two forms
 * by whether the bytes are valid UTF-8, while stored JSON is pasted in unchanged. A bundle body is
 * made by writing the prefix first, then the direct body into the same string, then the suffix. No
 * state is shared apart from a message type made on first use.
 */
#include "recording/upload/VernaloShotsRequestBody.hpp"

#include <charconv>

#include "api/Endpoint.hpp"
#include "core/bundle/DateFormatterEx.hpp"
#include "json/Utf8.hpp"

namespace vernalo {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(unsigned char byte, std::string& out) {
  out += "\\u00";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

// The serializer's form of valid UTF-8 text: short escapes where JSON has them, "\/" for the
// solidus, \u00xx for the other control characters, every other byte as it is.
void appendEscaped(std::string_view text, std::string& out) {
  // Unescaped bytes are copied in runs, not one at a time. For a/b the slash at index 1 flushes
  // "a", moves the start to 2 and appends its escape; the final append then adds "b".
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (byte) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '/':
        escape = "\\/";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        // Continues the for loop, leaving the byte in the current run. The unsigned cast above
        // matters here: bytes of multi-byte characters are 0x80 or more and must not compare as
        // negative.
        if (byte >= 0x20) continue;
    }
    out.append(text.substr(run, i - run));
    run = i + 1;
    if (escape != nullptr) {
      out += escape;
    } else {
      appendUnicodeEscape(byte, out);
    }
  }
  out.append(text.substr(run));
}

// The hand form, for text the serializer refuses (malformed UTF-8): scalar by scalar, the solidus
// left as it is, each malformed sequence written as U+FFFD so that the body stays valid UTF-8.
void appendEscapedByHand(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto point = json::decodeUtf8(text, i);
    if (!point) {
      out += "\xEF\xBF\xBD";
      // Steps over a single byte, so valid text straight after a bad byte is still decoded and
      // kept.
      ++i;
      continue;
    }
    const char32_t c = point->value;
    switch (c) {
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          appendUnicodeEscape(static_cast<unsigned char>(c), out);
        } else {
          out.append(text.substr(i, point->length));
        }
    }
    i += point->length;
  }
}

void appendString(std::string_view text, std::string& out) {
  out += '"';
  if (json::isValidUtf8(text)) {
    appendEscaped(text, out);
  } else {
    appendEscapedByHand(text, out);
  }
  out += '"';
}

void appendDecimal(std::int64_t value, std::string& out) {
  // The longest value, the most negative 64-bit integer, takes 20 characters, so the conversion
  // cannot run out of room and its error code needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string VernaloShotsRequestBody::jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendString(text, out);
  return out;
}

std::size_t VernaloShotsRequestBody::byteCount(
    std::span<const VernaloScreenRecordingUploadItem> items, std::string_view state) {
  // 32 is exactly the length of the fixed outer text: no items and a state of {} give 34, the true
  // size. The 128 per item exceeds its keys, quotation marks, comma and longest version, so only
  // escaping can push a body past the estimate, which then costs a reallocation.
  std::size_t count = state.size() + 32;
  for (const auto& item : items) {
    count += 128 + item.data.size() + item.id.size() + item.windowId.size() +
             (item.mode ? item.mode->size() : 0) + item.startDate.size() + item.endDate.size();
  }
  return count;
}

// Appends without clearing, so a bundle prefix already in the buffer stays in front.
void VernaloShotsRequestBody::write(std::span<const VernaloScreenRecordingUploadItem> items,
                                    std::string_view state, std::string& into) {
  into += R"({"screenRecordings":[)";
  bool first = true;
  for (const auto& item : items) {
    if (!first) into += ',';
    first = false;
    append(item, into);
  }
  into += R"(],"state":)";
  into.append(state);
  into += '}';
}

void VernaloShotsRequestBody::append(const VernaloScreenRecordingUploadItem& item,
                                     std::string& into) {
  into += R"({"id":)";
  appendString(item.id, into);
  into += R"(,"windowId":)";
  appendString(item.windowId, into);
  if (item.mode) {
    into += R"(,"mode":)";
    appendString(*item.mode, into);
  }
  into += R"(,"version":)";
  appendDecimal(item.version, into);
  into += R"(,"data":)";
  // Nothing checks the data here; an empty string would leave the key without a value and break
  // the whole body.
  into.append(item.data);
  into += R"(,"startDate":)";
  appendString(item.startDate, into);
  into += R"(,"endDate":)";
  appendString(item.endDate, into);
  into += '}';
}

const std::string& VernaloBundleRequestBody::messageType() {
  // Never destroyed: an upload may still build a body while the process exits.
  static const auto* const type =
      new std::string(APIEndpoint::ScreenRecordingShots().batchMessageType);
  return *type;
}

// Ends with the outer object, the messages array and the message object still open; the suffix
// closes them in reverse order once the payload has been added.
std::string VernaloBundleRequestBody::prefix(std::string_view requestId, std::int64_t timestampMs) {
  std::string out;
  out += R"({"messages":[{"type":)";
  appendString(messageType(), out);
  out += R"(,"requestId":)";
  appendString(requestId, out);
  out += R"(,"timestamp":)";
  appendString(DateFormatterEx::iso8601StringWithMilliSecondsAndNumericOffset(timestampMs), out);
  out += R"(,"payload":)";
  return out;
}

}  // namespace vernalo
