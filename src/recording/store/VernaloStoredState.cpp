/*
 * Builds, inspects and completes the host state inside stored records, working on JSON text and
 * objects without touching files. A record may be written before its session id is settled; its
 * inherited flag then stays true until a fill sets the id and clears the flag. Parsing goes
 * through one helper that turns both broken JSON and non-object values into an empty result.
 */
#include "recording/store/VernaloStoredState.hpp"

namespace vernalo::recordstore {

namespace {

std::optional<json::Json> parseObject(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

json::Json storedState(const std::optional<std::string>& sampled,
                       const std::string& hostSessionId) {
  json::Json state = json::Json::object();
  if (sampled) {
    if (auto object = parseObject(*sampled)) state = std::move(*object);
  }
  // Set last so that an id inside the sample cannot win: {"a":1,"sessionId":"x"} with host id "h"
  // becomes {"a":1,"sessionId":"h"}.
  state["sessionId"] = hostSessionId;
  return state;
}

std::optional<std::string> fullState(const std::optional<std::string>& sample) {
  if (!sample) return std::nullopt;
  const auto object = parseObject(*sample);
  if (!object) return std::nullopt;
  for (const auto& [key, value] : object->items()) {
    // Returns the original text, not a re-encoded copy. {"sessionId":"x"} alone falls through to
    // none, as does an empty object.
    if (key != "sessionId") return sample;
  }
  return std::nullopt;
}

std::optional<std::string> stateSessionId(std::string_view record) {
  const auto object = parseObject(record);
  if (!object) return std::nullopt;
  const auto state = object->find("state");
  if (state == object->end() || !state->is_object()) return std::nullopt;
  const auto id = state->find("sessionId");
  if (id == state->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<std::string> fillIfUnresolved(std::string_view record,
                                            const std::string& hostSessionId) {
  if (hostSessionId.empty()) return std::nullopt;
  auto object = parseObject(record);
  if (!object) return std::nullopt;
  const auto inherited = object->find("sessionInherited");
  // Since a fill clears this flag, a second fill finds nothing to do and cannot replace the id.
  if (inherited == object->end() || !inherited->is_boolean() || !inherited->get<bool>()) {
    return std::nullopt;
  }
  const auto state = object->find("state");
  if (state == object->end() || !state->is_object()) return std::nullopt;
  (*state)["sessionId"] = hostSessionId;
  *inherited = false;
  auto encoded = json::encode(*object);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

// Remembers the last byte outside strings that is not whitespace. In [1, ] that byte is a comma
// when the bracket comes, so the result is false; in [",]"] it is the opening quote, so the result
// is true.
bool refusesTrailingComma(std::string_view bytes) {
  bool inString = false;
  bool escaped = false;
  char lastSignificant = 0;
  for (const char b : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (b == '"') {
        inString = false;
      } else if (b == '\\') {
        escaped = true;
      }
      continue;
    }
    switch (b) {
      case '\t':
      case '\n':
      case '\r':
      case ' ':
        break;
      case '"':
        inString = true;
        lastSignificant = b;
        break;
      case ']':
      case '}':
        if (lastSignificant == ',') return false;
        lastSignificant = b;
        break;
      default:
        lastSignificant = b;
    }
  }
  return true;
}

std::optional<json::Json> readRecordObject(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  auto object = parseObject(bytes);
  // The comma scan runs only on bytes that already parsed, so it can rely on strings being
  // properly closed.
  if (!object || !refusesTrailingComma(bytes)) return std::nullopt;
  return object;
}

}  // namespace vernalo::recordstore
