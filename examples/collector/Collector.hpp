#pragma once
// A local collection server: answers every endpoint of the service as the service would and keeps
// what it receives under one folder, so that a person (or a test) can look at what the SDK sent.
//
//   <folder>/sessions.jsonl     one line per session start: {"receivedAt", "body"}
//   <folder>/events.jsonl       one line per bundle message of type "event" (and per direct
//                               "/sdk/events" request): {"receivedAt", "authorized", "lane",
//                               "trigger", "message"}
//   <folder>/<type>.jsonl       the same for every other message type ("location", "error", …)
//   <folder>/shots/<n>.bin      the body of each screen-recording upload, as received
//
// Session starts are answered with a fresh token and session id and settings that switch event
// logging on; every other request with {}. A request that needs a token and
// carries none, or one this server never gave, is answered 401. Bodies that are not JSON are
// answered 400 and kept nowhere.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace collector {

class Collector {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port) and stores under `folder` (created).
  Collector(std::filesystem::path folder, std::uint16_t port = 0);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  std::uint16_t port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  const std::filesystem::path& folder() const;
  // Messages stored so far, all types.
  std::size_t messageCount() const;
  // Serves until stop(); returns false when it could not listen.
  bool listen();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Prints, for each file under `folder`, its messages one per line (an event as its name and its
// parameters' names), then the folder's absolute path. 0 when at least one event was stored.
int printStored(const std::filesystem::path& folder);

}  // namespace collector
