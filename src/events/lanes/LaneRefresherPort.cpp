/*
 * Supplies a token refresher that renews nothing, and digs the session id out of a request body.
 * The extraction parses the text once, tries the top-level state, then walks the messages in
 * order, and answers an empty string when the shape does not fit.
 */
#include <memory>
#include <utility>

#include "events/lanes/LaneRefresherPort.hpp"
#include "json/Json.hpp"

namespace vernalo {
namespace {

class NoLaneRefresher final : public LaneRefresherPort {
 public:
  void refresh(Refresh /*refresh*/, std::function<void(bool)> completion) override {
    completion(false);
  }
};

// The string at `key` of an object, none for anything else.
std::optional<std::string> stringMember(const json::Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> stateSessionIdOf(const json::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto state = body.find("state");
  if (state == body.end()) return std::nullopt;
  return stringMember(*state, "sessionId");
}

}  // namespace

std::shared_ptr<LaneRefresherPort> LaneRefresherPort::none() {
  // Never destroyed: stateless, and asked from threads that may outlive main().
  static auto* const none =
      new std::shared_ptr<LaneRefresherPort>(std::make_shared<NoLaneRefresher>());
  return *none;
}

std::string LaneRefresherPort::stateSessionId(std::string_view body) {
  if (body.empty()) return "";
  auto parsed = json::parse(body);
  if (!parsed) return "";
  // A top-level string wins even when it is empty; the messages are then not looked at.
  if (auto direct = stateSessionIdOf(*parsed)) return *direct;
  if (!parsed->is_object()) return "";
  auto messages = parsed->find("messages");
  if (messages == parsed->end() || !messages->is_array()) return "";
  // Entries of the wrong shape are skipped, not fatal: with payloads {} and
  // {"state":{"sessionId":"s2"}}, in that order, the answer is s2.
  for (const auto& message : *messages) {
    if (!message.is_object()) continue;
    auto payload = message.find("payload");
    if (payload == message.end()) continue;
    if (auto id = stateSessionIdOf(*payload)) return *id;
  }
  return "";
}

}  // namespace vernalo
