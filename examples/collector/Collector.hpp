#pragma once
// A local collection server: answers every endpoint of the service as the service would and keeps
// what it receives under one folder, so that a person (or a test) can look at what the SDK sent.
// It also serves the example shop's own product list, so that the shop has a request of its own
// for network performance monitoring to measure.
//
//   <folder>/requests.jsonl     one line per request served, in the order answered:
//                               {"receivedAt", "method", "path", "status", "answer"}
//   <folder>/sessions.jsonl     one line per session start: {"receivedAt", "sessionId", "body"}
//   <folder>/events.jsonl       one line per bundle message of type "event" (and per direct
//                               "/sdk/events" request): {"receivedAt", "authorized", "lane",
//                               "trigger", "message"}
//   <folder>/<type>.jsonl       the same for every other message type ("location", "visit",
//                               "network-metric", "error", …)
//   <folder>/shots/<n>.bin      the body of each screen-recording upload, as received
//
// Session starts are answered with a fresh token and session id and settings that switch on event
// logging, automatic screen tracking, location and visit reports, network performance monitoring
// of requests to kShopHost, and screen recording (screenshots in the first session, wireframes
// after; the view class kLoyaltyCardClass masked unless setMaskedClasses names others); every
// other SDK request with {}. A request that
// needs a token and carries none, or one this server never gave, is answered 401. Bodies that are
// not JSON are answered 400 and kept nowhere. GET "/shop/products" answers the shop's product list
// (JSON).
//
// The server listens on 127.0.0.1 only. The shop reaches its product list under the name
// kShopHost (shopUrl()): the SDK never measures requests to its own API host, so the shop's
// request goes to the same server under another name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace collector {

inline constexpr const char* kShopHost = "localhost";
// The example shop's view class that the recording settings mask (its loyalty card).
inline constexpr const char* kLoyaltyCardClass = "ShopLoyaltyCardView";

class Collector {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port) and stores under `folder` (created).
  Collector(std::filesystem::path folder, std::uint16_t port = 0);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  std::uint16_t port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  std::string shopUrl() const;  // "http://localhost:PORT/shop/products"
  const std::filesystem::path& folder() const;
  // Whether each request served is also written to stderr as one line (default: yes). Any thread.
  void setEchoRequests(bool echo);
  // The view classes the session answers' recording settings mask by class (default: the shop's
  // kLoyaltyCardClass alone). Any thread; answers given from then on carry them.
  void setMaskedClasses(std::vector<std::string> classes);
  // Messages stored so far, all types.
  std::size_t messageCount() const;
  // Serves until stop(); returns false when it could not listen.
  bool listen();
  // Whether listen() serves yet, waiting at most `limit` milliseconds for it (another thread).
  bool waitUntilServing(int limit) const;
  // Ends listen(). Any thread; called before listen() began, listen() returns at once.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace collector
