// A host app that meets the SDK with descriptors of its own in an unusual state, built as a host
// builds one (include/vernalo/ and libVernaloSDK.so):
//
//   vernalo-descriptor-host closed-standard <base URL> <app folder> <report>
//   vernalo-descriptor-host open-standard   <base URL> <app folder> <report>
//   vernalo-descriptor-host spawn           <base URL> <app folder> <report>
//   vernalo-descriptor-host list            <report>
//   vernalo-descriptor-host late-closed     <base URL> <app folder> <report>
//   vernalo-descriptor-host late-open       <base URL> <app folder> <report>
//   vernalo-descriptor-host drain           <base URL> <app folder> <report>
//   vernalo-descriptor-host pair-churn      <base URL> <app folder> <report>
//
//   closed-standard  closes its descriptors 0, 1 and 2 first thing (as a daemon does), then starts
//                    the SDK and, in rounds, logs events (waiting for their answers), events the
//                    SDK refuses with an error line, and flushes, one of them on an empty queue.
//                    Once every event is answered it writes "answered", then waits until
//                    "<app folder>/delivered" exists (its test makes it once the collector holds
//                    every event taken) and stops.
//   open-standard    the same with its standard descriptors as it got them (the control).
//   spawn            notes its descriptors, starts the SDK, logs events and flushes them, notes
//                    the descriptors the SDK then holds, and starts a program twice (posix_spawn,
//                    and system()) that lists the descriptors it inherited; then stops.
//   list             writes each of its own descriptors to <report>: "<number> <what it is>".
//   late-closed      starts the SDK, then closes 0, 1 and 2 (a daemon that does so after its
//                    set-up) and, while a thread of its own keeps writing lines with the marker
//                    "HOST-LINE" to standard output and error (printf, fprintf, std::cout, write to
//                    1 and 2) and watching what 0, 1 and 2 lead to, logs 300 events in rounds,
//                    each round flushed. Once every event is answered it writes "answered" and the
//                    standard descriptors as they are, then stops. "held <number> <what>" tells of
//                    a standard number seen leading to the same file of the app folder or socket
//                    twice in a row (one the SDK opened there and kept a while).
//   late-open        the same with its standard descriptors left open (the control).
//   drain            starts the SDK on the folder an earlier run left, asks for an upload, waits
//                    until "<app folder>/delivered" exists and stops.
//   pair-churn       notes its descriptors, then, while a thread of its own keeps making Unix
//                    socket pairs and sockets without close-on-exec (each checked before it is
//                    closed: "marked <number> <what>" for one that gained the flag), starts the SDK
//                    and makes URL sessions of its own, each sending one request; then ends the
//                    thread, writes "made <count>" and "marked <count>", and starts a program
//                    (posix_spawn) that lists what it inherited, reported as in spawn.
//
// Each mode writes its steps to <report> (opened before anything else, so it never holds a
// standard descriptor's number): "taken <event>" for each event the SDK took, "standard <number>
// <what>" for each standard descriptor once the events are answered, "sdk <number> <what>" for each
// descriptor the SDK holds, "leaked <number> <what>" for each of them a started program
// inherited. Exit status 0 unless a step failed (the report says which).

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <vernalo/platform/net/Url.hpp>
#include <vernalo/platform/net/UrlRequest.hpp>
#include <vernalo/platform/net/UrlSession.hpp>

#include "HostSteps.hpp"

extern char** environ;

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 4;
constexpr int kEventsPerRound = 30;

// The process's descriptors and what each is ("socket:[…]", a path, "anon_inode:[…]").
std::map<int, std::string> descriptors() {
  std::map<int, std::string> found;
  // Listed through its own folder descriptor, which is left out.
  const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return found;
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return found;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == folder) continue;
    char target[512];
    const ssize_t length = ::readlinkat(folder, entry->d_name, target, sizeof target);
    if (length > 0) found[fd] = std::string(target, static_cast<std::size_t>(length));
  }
  ::closedir(listing);
  return found;
}

int list() {
  for (const auto& [fd, what] : descriptors()) {
    if (fd != host::reportFd()) host::report(std::to_string(fd) + " " + what);
  }
  return 0;
}

// Asks for an upload, waits until "<folder>/delivered" exists (the test makes it once the collector
// holds what it waits for), then stops.
int flushUntilDeliveredAndStop(const std::filesystem::path& folder) {
  Vernalo::shared().flushBatchRequests();
  const std::filesystem::path delivered = folder / "delivered";
  const auto giveUp = std::chrono::steady_clock::now() + host::kHostWait;
  while (!std::filesystem::exists(delivered) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
  }
  if (!host::stopSdk()) return host::fail("the stop did not complete");
  host::report("stopped");
  return 0;
}

// Reports each event taken ("taken <name>"), the count refused, where the process's standard
// descriptors lead now (its log lines go to 2), then "answered".
void reportAnswered(const std::vector<host::EventAnswers::Answer>& answered) {
  int refused = 0;
  for (const auto& answer : answered) {
    if (answer.error) {
      ++refused;
    } else {
      host::report("taken " + answer.name);
    }
  }
  host::report("refused " + std::to_string(refused));
  const auto now = descriptors();
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const auto found = now.find(fd);
    host::report("standard " + std::to_string(fd) + " " +
                 (found == now.end() ? std::string("closed") : found->second));
  }
  host::report("answered");
}

int logAndFlush(bool standardClosed, const std::string& baseUrl,
                const std::filesystem::path& folder) {
  if (standardClosed) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
  }
  if (!host::startSdk(baseUrl, folder.string(), LogLevel::warning)) {
    return host::fail("the start failed");
  }
  // An upload asked for on an empty queue: "Batch upload failed: No events available for upload".
  Vernalo::shared().flushBatchRequests();
  static auto* answers = new host::EventAnswers();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kEventsPerRound; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "std_event_%d_%03d", round, i);
      answers->log(name, {{"index", std::make_shared<LongValue>(i)}});
      // Refused with an error line each ("Event refused: …").
      if (i % 10 == 0) {
        answers->log("", {});
        answers->log("std_refused", {{"bad", std::make_shared<DoubleValue>(std::nan(""))}});
      }
    }
    Vernalo::shared().flushBatchRequests();
  }
  const auto answered = answers->waitForAll();
  if (!answered) return host::fail("the events were not answered");
  reportAnswered(*answered);
  return flushUntilDeliveredAndStop(folder);
}

// Starts `self list <file>` through posix_spawn, or through system() with `viaShell`; the lines the
// program listed.
std::map<int, std::string> inherited(const std::string& self, const std::filesystem::path& file,
                                     bool viaShell) {
  std::map<int, std::string> found;
  if (viaShell) {
    const std::string command = "'" + self + "' list '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) return found;
  } else {
    const std::string path = file.string();
    char* const arguments[] = {const_cast<char*>(self.c_str()), const_cast<char*>("list"),
                               const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, arguments, environ) != 0) return found;
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos) found[std::atoi(line.c_str())] = line.substr(space + 1);
  }
  return found;
}

// Reports what the SDK holds now ("sdk <number> <what>": every descriptor not in `own`, what the
// host had before), then starts `self list` through posix_spawn, and through system() when
// `ways` holds true, and reports each of those descriptors a program inherited ("leaked …"). Their
// count; nothing when a program listed nothing.
std::optional<int> reportLeaks(const std::string& self, const std::filesystem::path& folder,
                               const std::map<int, std::string>& own,
                               std::initializer_list<bool> ways) {
  std::map<int, std::string> sdk;
  for (const auto& [fd, what] : descriptors()) {
    const auto before = own.find(fd);
    if (before == own.end() || before->second != what) sdk[fd] = what;
  }
  for (const auto& [fd, what] : sdk) host::report("sdk " + std::to_string(fd) + " " + what);
  int leaked = 0;
  for (const bool viaShell : ways) {
    const auto file = folder / (viaShell ? "listed-by-shell" : "listed-by-spawn");
    const auto child = inherited(self, file, viaShell);
    if (child.empty()) return std::nullopt;
    for (const auto& [fd, what] : child) {
      for (const auto& [sdkFd, sdkWhat] : sdk) {
        if (what != sdkWhat) continue;
        ++leaked;
        host::report(std::string("leaked ") + (viaShell ? "to system() " : "to posix_spawn ") +
                     std::to_string(fd) + " " + what);
      }
    }
  }
  return leaked;
}

int spawnAfterStart(const std::string& baseUrl, const std::filesystem::path& folder) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto own = descriptors();
  if (!host::startSdk(baseUrl, folder.string(), LogLevel::warning)) {
    return host::fail("the start failed");
  }
  static auto* answers = new host::EventAnswers();
  for (int i = 0; i < kEventsPerRound; ++i) {
    answers->log("spawn_event_" + std::to_string(i), {{"index", std::make_shared<LongValue>(i)}});
  }
  if (!answers->waitForAll()) return host::fail("the events were not answered");
  Vernalo::shared().flushBatchRequests();

  const auto leaked = reportLeaks(self, folder, own, {false, true});
  if (!leaked) return host::fail("the started program listed nothing");
  if (!host::stopSdk()) return host::fail("the stop did not complete");
  host::report("stopped");
  return *leaked == 0 ? 0 : 1;
}

// The late modes: events logged in rounds (each waited for and flushed) while the host writes.
constexpr int kLateRounds = 6;
constexpr int kLateEventsPerRound = 50;
constexpr const char* kHostMarker = "HOST-LINE";

// Writes the host's lines, in every way a host writes them, until `done`. With `sdkPrefix`, also
// looks at what 0, 1 and 2 lead to after each line and notes in `held` a number that led to the
// same file of the SDK's (a path below `sdkPrefix`) or socket two looks in a row, a fifth of a
// millisecond apart at least. The count of rounds of lines written.
long writeHostLines(const std::atomic<bool>& done, const std::string& sdkPrefix,
                    std::set<std::string>& held) {
  std::string seen[STDERR_FILENO + 1];
  long n = 0;
  for (; !done.load(); ++n) {
    // A stream whose descriptor is closed fails: its error is cleared, so each line is tried.
    std::clearerr(stdout);
    std::printf("%s %ld printf\n", kHostMarker, n);
    std::fflush(stdout);
    std::clearerr(stderr);
    std::fprintf(stderr, "%s %ld fprintf\n", kHostMarker, n);
    std::cout.clear();
    std::cout << kHostMarker << ' ' << n << " cout" << std::endl;
    const std::string line = std::string(kHostMarker) + " " + std::to_string(n) + " write\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    for (int fd = STDIN_FILENO; !sdkPrefix.empty() && fd <= STDERR_FILENO; ++fd) {
      char target[512];
      const std::string entry = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t length = ::readlink(entry.c_str(), target, sizeof target);
      const std::string now =
          length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
      const bool sdk = now.starts_with(sdkPrefix) || now.starts_with("socket:[");
      if (sdk && now == seen[fd]) {
        held.insert(std::to_string(fd) + " " + now);
      }
      seen[fd] = now;
    }
    std::this_thread::sleep_for(200us);
  }
  return n;
}

int logWhileTheHostWrites(bool closeStandard, const std::string& baseUrl,
                          const std::filesystem::path& folder) {
  if (!host::startSdk(baseUrl, folder.string(), LogLevel::warning)) {
    return host::fail("the start failed");
  }
  if (closeStandard) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
  }
  std::atomic<bool> done{false};
  std::set<std::string> held;
  long lines = 0;
  const std::string watched = closeStandard ? std::filesystem::absolute(folder).string() : "";
  std::thread writer([&] { lines = writeHostLines(done, watched, held); });
  static auto* answers = new host::EventAnswers();
  std::optional<std::vector<host::EventAnswers::Answer>> answered;
  for (int round = 0; round < kLateRounds; ++round) {
    for (int i = 0; i < kLateEventsPerRound; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "late_event_%d_%03d", round, i);
      answers->log(name, {{"index", std::make_shared<LongValue>(i)}});
    }
    answered = answers->waitForAll();
    if (!answered) break;
    Vernalo::shared().flushBatchRequests();
  }
  if (!answered) {
    done.store(true);
    writer.join();
    return host::fail("the events were not answered");
  }
  reportAnswered(*answered);
  const bool stopped = host::stopSdk();
  done.store(true);
  writer.join();
  host::report("host lines " + std::to_string(lines));
  for (const auto& line : held) host::report("held " + line);
  if (!stopped) return host::fail("the stop did not complete");
  host::report("stopped");
  return 0;
}

int drain(const std::string& baseUrl, const std::filesystem::path& folder) {
  if (!host::startSdk(baseUrl, folder.string(), LogLevel::warning)) {
    return host::fail("the start failed");
  }
  return flushUntilDeliveredAndStop(folder);
}

// The pair-churn mode: sessions of the host's own made while a thread makes sockets.
constexpr int kChurnSessions = 24;
constexpr std::size_t kChurnKept = 24;

// Makes Unix socket pairs (blocking and not) and single sockets without close-on-exec until
// `done`, each kept a while and checked before it is closed; those that gained close-on-exec go to
// `marked`. The count of pairs made.
long churnSockets(const std::atomic<bool>& done, std::vector<std::string>& marked) {
  std::deque<int> kept;
  auto retire = [&](int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) != 0) marked.push_back(std::to_string(fd));
    ::close(fd);
  };
  long pairs = 0;
  for (long n = 0; !done.load(); ++n) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | (n % 2 == 0 ? SOCK_NONBLOCK : 0), 0, pair) == 0) {
      kept.push_back(pair[0]);
      kept.push_back(pair[1]);
      ++pairs;
    }
    if (n % 4 == 0) {
      const int single = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (single >= 0) kept.push_back(single);
    }
    while (kept.size() > kChurnKept) {
      retire(kept.front());
      kept.pop_front();
    }
  }
  for (const int fd : kept) retire(fd);
  return pairs;
}

int churnWhileSessionsAreMade(const std::string& baseUrl, const std::filesystem::path& folder) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto own = descriptors();
  std::atomic<bool> done{false};
  std::vector<std::string> marked;
  long pairs = 0;
  std::thread churn([&] { pairs = churnSockets(done, marked); });
  auto finishChurn = [&] {
    done.store(true);
    churn.join();
  };
  if (!host::startSdk(baseUrl, folder.string(), LogLevel::warning)) {
    finishChurn();
    return host::fail("the start failed");
  }
  static auto* answers = new host::EventAnswers();
  for (int i = 0; i < 10; ++i) {
    answers->log("churn_event_" + std::to_string(i), {{"index", std::make_shared<LongValue>(i)}});
  }
  Vernalo::shared().flushBatchRequests();
  // Each session opens its network (curl's multi handle) for its first request.
  std::vector<std::shared_ptr<platform::UrlSession>> sessions;
  const auto url = platform::Url::parse(baseUrl + "/ping");
  for (int i = 0; i < kChurnSessions && url; ++i) {
    auto answered = std::make_shared<std::promise<void>>();
    sessions.push_back(platform::UrlSession::make());
    sessions.back()->send(platform::UrlRequest(*url),
                          [answered](platform::DataTaskOutcome) { answered->set_value(); });
    if (answered->get_future().wait_for(host::kHostWait) != std::future_status::ready) {
      finishChurn();
      return host::fail("a session's request was not answered");
    }
  }
  if (!answers->waitForAll()) {
    finishChurn();
    return host::fail("the events were not answered");
  }
  finishChurn();
  host::report("made " + std::to_string(pairs));
  host::report("marked " + std::to_string(marked.size()));
  for (const auto& fd : marked) host::report("marked descriptor " + fd);

  const auto leaked = reportLeaks(self, folder, own, {false});
  if (!leaked) return host::fail("the started program listed nothing");
  for (auto& session : sessions) session->invalidateAndCancel();
  if (!host::stopSdk()) return host::fail("the stop did not complete");
  host::report("stopped");
  return *leaked == 0 && marked.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <mode> … <report>\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  // First, so that it never takes a standard descriptor's number.
  if (!host::openReport(argv[argc - 1])) return 2;
  if (mode == "list") return list();
  if (argc != 5) return host::fail("usage");
  if (mode == "closed-standard") return logAndFlush(true, argv[2], argv[3]);
  if (mode == "open-standard") return logAndFlush(false, argv[2], argv[3]);
  if (mode == "spawn") return spawnAfterStart(argv[2], argv[3]);
  if (mode == "late-closed") return logWhileTheHostWrites(true, argv[2], argv[3]);
  if (mode == "late-open") return logWhileTheHostWrites(false, argv[2], argv[3]);
  if (mode == "drain") return drain(argv[2], argv[3]);
  if (mode == "pair-churn") return churnWhileSessionsAreMade(argv[2], argv[3]);
  return host::fail("unknown mode " + mode);
}
