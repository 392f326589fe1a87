#include "support/common/TestCollector.hpp"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/net/HttpHeaders.hpp"

// The ThreadSanitizer suppressions for the server library and OpenSSL are in
// support/sanitizer/ThreadSanitizerSuppressions.cpp, linked into every test program.

namespace vernalo::test {
namespace {

X509* readCertificate(const std::string& pem) {
  // The BIO reads the text in place, so `pem` must outlive it; the caller owns the certificate
  // returned, which is null when the text does not parse.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return certificate;
}

EVP_PKEY* readKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

std::string gzipCompress(const std::string& body) {
  std::string out;
  httplib::detail::gzip_compressor compressor;
  // The `true` marks this as the last piece, so the compressor also writes the end of the gzip
  // stream.
  compressor.compress(body.data(), body.size(), true, [&out](const char* data, std::size_t size) {
    out.append(data, size);
    return true;
  });
  return out;
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// A port of the connection as the server library reports it (a field, or a header it adds).
int portField(const httplib::Request& request, int field, const char* header) {
  if (field > 0) return field;
  const std::string text = request.get_header_value(header);
  int port = -1;
  // Text that is empty or not a number leaves the port at -1.
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port;
}

// Shuts down, in both directions, the server's end of each connection of this process whose local
// port is `localPort` and, when given, whose peer's port is `remotePort`; found among the
// process's descriptors (the server library keeps its sockets to itself). The library then finds
// nothing to read or write and closes them.
void shutDownConnections(int localPort, std::optional<int> remotePort = std::nullopt) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    // An entry whose name is not a number leaves fd at -1 and is skipped below.
    std::from_chars(name.data(), name.data() + name.size(), fd);
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    // Descriptors that are not sockets fail here, and so does the listening socket, which has no
    // peer.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    // Client and server may share this process. With the server on 40000 and a client on 50000,
    // the server's end has local port 40000 and the client's end has 50000, so only the former
    // matches.
    if (portOf(local) == localPort && (!remotePort || portOf(peer) == *remotePort)) {
      ::shutdown(fd, SHUT_RDWR);
      // The two ports together name a single connection, so there is nothing more to look for.
      if (remotePort) return;
    }
  }
}

// Threads answering connections: each keep-alive connection holds one, so there are more than the
// connections a test keeps open at once (held answers included).
constexpr std::size_t kServerThreads = 24;

// The server's pool of connection threads, counting the connections it is handed.
class CountingTaskQueue : public httplib::TaskQueue {
 public:
  explicit CountingTaskQueue(std::atomic<std::size_t>& accepted)
      : pool_(kServerThreads), accepted_(accepted) {}
  void enqueue(std::function<void()> fn) override {
    // Counted when handed over, before a thread takes it, so a connection still waiting for a free
    // thread is included.
    accepted_.fetch_add(1);
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  // Refers to the counter in Impl, which has to outlive the queue.
  std::atomic<std::size_t>& accepted_;
};

}  // namespace

ScriptedAnswer ScriptedAnswer::reply(int status, std::string body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

ScriptedAnswer ScriptedAnswer::neverAnswering() {
  ScriptedAnswer answer;
  answer.action = Action::neverAnswer;
  return answer;
}

// Changes only the action of a copy, so status, body, headers and delay set earlier are kept.
ScriptedAnswer ScriptedAnswer::heldUntilReleased() const {
  ScriptedAnswer copy = *this;
  copy.action = Action::answerWhenReleased;
  return copy;
}

ScriptedAnswer ScriptedAnswer::droppingConnection() {
  ScriptedAnswer answer;
  answer.body = "this body never arrives";
  answer.action = Action::dropConnection;
  return answer;
}

ScriptedAnswer ScriptedAnswer::closingSilently() {
  ScriptedAnswer answer;
  answer.action = Action::closeSilently;
  return answer;
}

ScriptedAnswer ScriptedAnswer::endless(std::string chunk) {
  ScriptedAnswer answer;
  answer.body = std::move(chunk);
  answer.action = Action::endlessBody;
  return answer;
}

ScriptedAnswer ScriptedAnswer::withRepeatedHeader(const std::string& name, const std::string& value,
                                                  std::size_t count) const {
  ScriptedAnswer copy = *this;
  // Appends `count` equal entries; zero adds none.
  copy.headers.insert(copy.headers.end(), count, {name, value});
  return copy;
}

ScriptedAnswer ScriptedAnswer::withHeader(std::string name, std::string value) const {
  ScriptedAnswer copy = *this;
  copy.headers.emplace_back(std::move(name), std::move(value));
  return copy;
}

ScriptedAnswer ScriptedAnswer::withContentType(std::string type) const {
  ScriptedAnswer copy = *this;
  copy.contentType = std::move(type);
  return copy;
}

ScriptedAnswer ScriptedAnswer::withGzip() const {
  ScriptedAnswer copy = *this;
  copy.gzip = true;
  return copy;
}

ScriptedAnswer ScriptedAnswer::withDelay(std::chrono::milliseconds wait) const {
  ScriptedAnswer copy = *this;
  copy.delay = wait;
  return copy;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // The first match wins when a header is repeated. An absent header gives nullopt, which differs
  // from one sent with an empty value.
  for (const auto& [fieldName, value] : headers) {
    if (platform::equalsIgnoringCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

// The mutex guards the scripts, the fallback, the requests, `stopping` and `releases`.
// `connections` is atomic instead, because the task queue counts without taking the lock.
struct TestCollector::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  // A counter rather than a flag, so that one release frees the answers held at that moment and
  // later ones wait for the next.
  std::uint64_t releases = 0;  // releaseHeld() calls so far
  std::map<std::string, std::deque<ScriptedAnswer>> scripts;
  ScriptedAnswer fallback = ScriptedAnswer::reply(200, "{}");
  std::vector<RecordedRequest> requests;
  std::atomic<std::size_t> connections{0};

  // Call with the mutex held. The last answer of a script is never removed: a sequence A, B
  // answers A, B, B and so on. A path with no script, or an empty one, gets the fallback.
  ScriptedAnswer next(const std::string& path) {
    auto found = scripts.find(path);
    if (found == scripts.end() || found->second.empty()) return fallback;
    auto& queue = found->second;
    ScriptedAnswer answer = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return answer;
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    auto question = request.target.find('?');
    // Taken from the raw target, so the query is kept as sent; it is empty when there is no
    // question mark.
    if (question != std::string::npos) record.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
      // cpp-httplib adds these itself; they were not on the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      record.headers.emplace_back(name, value);
    }
    record.body = request.body;

    ScriptedAnswer answer;
    std::uint64_t releasedBefore = 0;
    {
      // Recording the request and noting the release count happen under one lock. A test that sees
      // the request and then calls releaseHeld() is thus sure to raise the count past the noted
      // value; noted later, that release could be missed and the answer held on.
      std::lock_guard lock(mutex);
      requests.push_back(std::move(record));
      answer = next(request.path);
      releasedBefore = releases;
    }
    changed.notify_all();

    if (answer.action == ScriptedAnswer::Action::closeSilently) {
      // The request is already recorded at this point, so a test can still count one whose
      // connection was closed without a reply.
      shutDownConnections(portField(request, request.local_port, "LOCAL_PORT"),
                          portField(request, request.remote_port, "REMOTE_PORT"));
      response.status = 503;  // never reaches the client: the connection is gone
      return;
    }
    if (answer.action == ScriptedAnswer::Action::neverAnswer) {
      std::unique_lock lock(mutex);
      // Holds this server thread until the collector is destroyed; releaseHeld() wakes it, but the
      // condition still fails.
      changed.wait(lock, [this] { return stopping; });
      response.status = 503;
      return;
    }
    if (answer.action == ScriptedAnswer::Action::answerWhenReleased) {
      std::unique_lock lock(mutex);
      // With a count of 2 noted above, the next releaseHeld() makes it 3 and ends the wait.
      changed.wait(lock, [&] { return stopping || releases != releasedBefore; });
    }
    // The delay starts after any release and is cut short when the collector stops.
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, answer.delay, [this] { return stopping; });
    }

    response.status = answer.status;
    // set_header adds to the headers instead of replacing one, so repeated names all go out.
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    std::string body = answer.gzip ? gzipCompress(answer.body) : answer.body;
    if (answer.gzip) response.set_header("Content-Encoding", "gzip");

    if (answer.action == ScriptedAnswer::Action::endlessBody) {
      // The provider runs after this method has returned, so it shares ownership of the chunk.
      auto chunk = std::make_shared<std::string>(std::move(body));
      response.set_chunked_content_provider(answer.contentType,
                                            [this, chunk](std::size_t, httplib::DataSink& sink) {
                                              {
                                                // Checked before each chunk: a client that keeps
                                                // reading would otherwise hold the server thread for
                                                // good and block the destructor's join.
                                                std::lock_guard lock(mutex);
                                                if (stopping) return false;
                                              }
                                              return sink.write(chunk->data(), chunk->size());
                                            });
      return;
    }
    // At least one byte is announced, since a reply of length zero would already be complete with
    // its head. The 23 characters from droppingConnection() announce 23 bytes when not gzipped.
    if (answer.action == ScriptedAnswer::Action::dropConnection) {
      // The head goes out announcing a body that never comes: the client sees the connection lost.
      response.set_content_provider(
          std::max<std::size_t>(body.size(), 1), answer.contentType,
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    // A content provider keeps cpp-httplib from compressing the body on its own.
    auto shared = std::make_shared<std::string>(std::move(body));
    // An empty body has no bytes for a provider to hand over, so it is set directly and keeps its
    // content type.
    if (shared->empty()) {
      response.set_content("", answer.contentType);
      return;
    }
    response.set_content_provider(
        shared->size(), answer.contentType,
        [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(shared->data() + offset, length);
        });
  }
};

TestCollector::TestCollector(Mode mode) : mode_(mode), impl_(std::make_unique<Impl>()) {
  if (mode == Mode::http) {
    impl_->server = std::make_unique<httplib::Server>();
  } else {
    const auto& certificates = TestCertificates::shared();
    // Plain https keeps these defaults: the valid leaf, sent together with the intermediate that
    // signed it.
    const TestKeyPair* pair = &certificates.leaf;
    const TestCertificate* chain = &certificates.intermediateCa;
    switch (mode) {
      case Mode::httpsOtherCa:
        pair = &certificates.otherLeaf;
        chain = nullptr;
        break;
      case Mode::httpsExpired:
        pair = &certificates.expiredLeaf;
        break;
      case Mode::httpsWrongHost:
        pair = &certificates.wrongHostLeaf;
        break;
      default:
        break;
    }
    // Runs inside the server's constructor. Returning false leaves the server invalid, which the
    // is_valid() check below turns into an exception. Both pointers lead into the certificates
    // shared by the process, so they stay good.
    impl_->server = std::make_unique<httplib::SSLServer>([pair, chain](SSL_CTX& context) {
      X509* leaf = readCertificate(pair->certificate.pem);
      EVP_PKEY* key = readKey(pair->privateKeyPem);
      bool ok = leaf != nullptr && key != nullptr && SSL_CTX_use_certificate(&context, leaf) == 1 &&
                SSL_CTX_use_PrivateKey(&context, key) == 1;
      // The context holds its own references by now, and both free functions accept null, so this
      // also covers a failed read.
      X509_free(leaf);
      EVP_PKEY_free(key);
      // Sending the intermediate lets a client that trusts only the root build the whole chain.
      if (ok && chain != nullptr) {
        // add_extra_chain_cert takes ownership.
        ok = SSL_CTX_add_extra_chain_cert(&context, readCertificate(chain->pem)) == 1;
      }
      return ok;
    });
  }
  auto* server = impl_->server.get();
  if (!server->is_valid()) throw std::runtime_error("TestCollector: server set-up failed");
  // The library calls this when it starts listening and owns the queue it gets.
  server->new_task_queue = [impl = impl_.get()]() -> httplib::TaskQueue* {
    return new CountingTaskQueue(impl->connections);
  };
  auto handler = [impl = impl_.get()](const httplib::Request& request,
                                      httplib::Response& response) {
    impl->handle(request, response);
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  // An idle connection is closed after two seconds, so a client that reuses one later has to
  // connect again.
  server->set_keep_alive_timeout(2);
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(1000);
  server->set_payload_max_length(std::size_t{64} * 1024 * 1024);

  // Binding happens before the thread starts, so the port is known here and a failure throws while
  // there is no thread to join yet.
  int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("TestCollector: no port on 127.0.0.1");
  port_ = static_cast<std::uint16_t>(port);
  // The constructor then waits for the server to run, so a caller can connect at once and the
  // destructor's stop() finds a running server.
  impl_->thread = std::thread([server] { server->listen_after_bind(); });
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestCollector::~TestCollector() {
  {
    // Set under the mutex so that a handler between checking its condition and going to sleep
    // cannot miss the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  // A connection its client keeps open for reuse holds a server thread until its idle time-out (the
  // library looks at the stop only between requests), and the server's end waits for that thread:
  // each one is ended here, as a server that goes away ends them. The client finds its kept
  // connection closed, as after any server's restart.
  shutDownConnections(port_);
  // Handlers use Impl through a raw pointer, so the server must have ended before the members are
  // destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestCollector::baseUrl() const {
  return std::string(isHttps() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestCollector::url(std::string_view path) const {
  return baseUrl() + std::string(path);
}

void TestCollector::answer(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any earlier script for the path, including the unused rest of a sequence; the single
  // answer then repeats.
  impl_->scripts[path] = {std::move(answer)};
}

void TestCollector::answerSequence(const std::string& path, std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(impl_->mutex);
  // An empty list makes the path use the fallback again.
  impl_->scripts[path] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
}

void TestCollector::answerOtherwise(ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(answer);
}

std::vector<RecordedRequest> TestCollector::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so the caller can read it without the lock while new requests arrive.
  return impl_->requests;
}

std::vector<RecordedRequest> TestCollector::requestsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->requests) {
    // Compares the path without its query: a request for "/a?x=1" matches "/a".
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t TestCollector::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

std::size_t TestCollector::connectionCount() const { return impl_->connections.load(); }

bool TestCollector::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Returns at once when enough requests are already stored, and false on time-out. The count
  // includes earlier requests unless clearRequests() removed them.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

void TestCollector::releaseHeld() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->changed.notify_all();
}

void TestCollector::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  // Scripts and the connection count are left as they are.
  impl_->requests.clear();
}

}  // namespace vernalo::test
