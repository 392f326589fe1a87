#pragma once
// What the event queue and the window stage ask of the foreground window: where the window of a
// request body's state id stands. The composition root hands the store and the stage the process's
// window; a store or stage made without one counts every body as belonging to no window, so
// records are stored unchanged and never held.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

  // Takes the window's lock, answers the membership of one state id, releases the lock. Must not
  // call back into the event queue (the queue holds its executor while asking). Any thread.
  using Query = std::function<Value(const std::string& stateId)>;
};

}  // namespace vernalo
