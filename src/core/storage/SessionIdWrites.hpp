#pragma once
// The only way the SDK stores a session id: stores it in the key-value store (Storage; nothing
// removes the key, none stores null), then tells its listeners, on the calling thread and outside
// any lock of Storage: screen recording (the host wrote a session id) and the crash reporter
// (refresh the crash context). The composition root makes the process's with both listeners and
// hands it to every writer (the start answers and common answer fields, the lane refresher, the
// start service, the lane registry); a writer made without one stores only (storeOnly()).

#include <functional>
#include <optional>
#include <string>

namespace vernalo {

class SessionIdWrites {
 public:
  struct Listeners {
    // Told the id written (none: removed), after it is stored. Empty: nobody.
    std::function<void(const std::optional<std::string>&)> screenRecording;
    // Told after the write. Empty: nobody.
    std::function<void()> crashContext;
  };

  SessionIdWrites() = default;
  explicit SessionIdWrites(Listeners listeners) : listeners_(std::move(listeners)) {}

  // Stores `sessionId`, then tells screen recording, then the crash reporter. Any thread.
  void write(const std::optional<std::string>& sessionId) const;

  // A writer without listeners, for objects made without the root's (it holds nothing that
  // changes). Any thread.
  static const SessionIdWrites& storeOnly();

 private:
  const Listeners listeners_;
};

}  // namespace vernalo
