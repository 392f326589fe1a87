#pragma once
// What the event queue needs of the foreground window: where the window of a request body stands.
// The foreground window installs its query at start-up; until then every body counts as belonging
// to no window, so records are stored unchanged and never held.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vernalo {

struct ForegroundWindowMembership {
  // The id belongs to the window that is still open; its records wait for that window's answer.
  struct Open {
    std::uint64_t number = 0;
  };
  // The id belongs to the last closed window, which was answered with a session id (and maybe a
  // lane).
  struct Answered {
    std::string sessionId;
    std::optional<std::string> lane;
  };
  // The id belongs to the last closed window, which closed without a session id.
  struct Unanswered {};
  // The id was never recorded, or belongs to an older window.
  struct None {};

  using Value = std::variant<None, Open, Answered, Unanswered>;
};

class ForegroundWindowSeam {
 public:
  // Takes the window's lock, answers the membership of one state id, releases the lock. Must not
  // call back into the event queue (the queue holds its executor while asking).
  using MembershipQuery =
      std::function<ForegroundWindowMembership::Value(const std::string& stateId)>;

  // The "id" string of the body's "state" object; nothing when the body is empty, is not a JSON
  // object or has no such string. Any thread.
  static std::optional<std::string> stateId(std::string_view body);

  // Replaces the process-wide query (an empty function restores "None" for everything). Any thread.
  static void install(MembershipQuery query);

  // Whether a query is installed (the queue then skips reading the body's state id). Any thread.
  static bool isInstalled();

  // Runs the installed query; None when nothing is installed. Any thread.
  static ForegroundWindowMembership::Value membership(const std::string& stateId);
};

}  // namespace vernalo
