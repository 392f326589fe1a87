/*
 * Turns a PEM URL into the DER of one certificate, with a short text as the reason on failure. The
 * scheme picks the way: a file URL is read in blocks on a global utility queue, https goes through
 * a session made for that one fetch, and the rest is answered with a refusal. read() makes the
 * asynchronous form a blocking one through a promise, and loadCertificateDer() adds PEM decoding
 * and the certificate check. The class keeps no state; a pending read is owned by its queued block
 * or its session's completion.
 */
#include "pipeline/PemLoader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>

#include "api/pinning/PinnedCertificate.hpp"
#include "pipeline/Transport.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/StandardDescriptors.hpp"
#include "platform/net/Url.hpp"
#include "platform/net/UrlSession.hpp"

namespace vernalo {

namespace {

PemLoader::Bytes readFile(const platform::Url& url) {
  const std::string path = url.path();
  // Links are followed (a trust folder's certificates are often links to their files).
  const int fd =
      platform::openOffStandardDescriptors(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open " + path);
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte came; that is no failure, so the same read
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a success, even when nothing was read: an empty file gives
    // empty bytes here and fails only in the later decoding.
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::unexpected("read error in " + path);
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked after each block, so at most one buffer too much is ever held: 1048576 bytes pass,
    // 1048577 are refused, and the text never grows beyond 1048576 + 8192.
    if (bytes.size() > PemLoader::kMaxPemBytes) {
      ::close(fd);
      return std::unexpected("file too large");
    }
  }
}

PemLoader::Bytes bodyOf(platform::DataTaskOutcome outcome) {
  if (!outcome) return std::unexpected(outcome.error().localizedDescription);
  // 200 alone counts as success, so a 204 or a 206 fails here too instead of passing on an empty
  // or partial body.
  if (outcome->response.statusCode() != 200) {
    return std::unexpected("HTTP status " + std::to_string(outcome->response.statusCode()));
  }
  if (outcome->body.size() > PemLoader::kMaxPemBytes) return std::unexpected("body too large");
  return std::move(outcome->body);
}

void fetchHttps(const platform::Url& url, PemLoader::ReadCompletion completion) {
  // A session of its own with the system's ordinary verification (no delegate) and a bounded wait.
  auto configuration = platform::UrlSessionConfiguration::defaultConfiguration();
  configuration.timeoutIntervalForRequest = PemLoader::kFetchTimeout;
  configuration.timeoutIntervalForResource = PemLoader::kFetchTimeout;
  // A body beyond the largest PEM accepted is refused as it arrives, never taken in whole.
  configuration.maximumResponseBytes = static_cast<std::int64_t>(PemLoader::kMaxPemBytes);
  auto session = platform::UrlSession::make(std::move(configuration));
  platform::UrlRequest request(url);
  request.setTimeoutInterval(PemLoader::kFetchTimeout);
  // The completion keeps the session until the one fetch ended, then lets it go.
  session->send(std::move(request), [session, completion = std::move(completion)](
                                        platform::DataTaskOutcome outcome) mutable {
    session->finishTasksAndInvalidate();
    completion(bodyOf(std::move(outcome)));
  });
}

// Sends an answer that is already known through a queue, so that a refusal reaches the caller as
// late as a real read does and cannot run the completion inside readAsync().
void later(PemLoader::ReadCompletion completion, PemLoader::Bytes bytes) {
  platform::DispatchQueue::global(platform::Qos::utility)
      .async([completion = std::move(completion), bytes = std::move(bytes)]() mutable {
        completion(std::move(bytes));
      });
}

}  // namespace

void PemLoader::readAsync(std::string_view pemUrl, ReadCompletion completion) {
  auto url = platform::Url::parse(pemUrl);
  if (!url) return later(std::move(completion), std::unexpected("not a URL"));
  if (url->isFileUrl()) {
    // The block owns the URL and the completion, because this function's locals are gone by the
    // time it runs.
    platform::DispatchQueue::global(platform::Qos::utility)
        .async([url = std::move(*url), completion = std::move(completion)]() mutable {
          completion(readFile(url));
        });
    return;
  }
  if (platform::equalsIgnoringCase(url->scheme(), "https")) {
    return fetchHttps(*url, std::move(completion));
  }
  if (platform::equalsIgnoringCase(url->scheme(), "http")) {
    return later(std::move(completion),
                 std::unexpected("plain http is refused for a certificate to pin"));
  }
  later(std::move(completion), std::unexpected("unsupported scheme"));
}

PemLoader::Bytes PemLoader::read(std::string_view pemUrl) {
  // Shared with the completion, which may still come after the wait below gave up at 10 + 5 = 15
  // seconds; it then sets a promise that is still alive and that nobody reads.
  auto promise = std::make_shared<std::promise<Bytes>>();
  auto future = promise->get_future();
  readAsync(pemUrl, [promise](Bytes bytes) { promise->set_value(std::move(bytes)); });
  // The fetch's own time-outs end it; the margin only guards against a stuck session.
  if (future.wait_for(kFetchTimeout + std::chrono::seconds(5)) != std::future_status::ready) {
    return std::unexpected("timed out");
  }
  return future.get();
}

PemLoader::Bytes PemLoader::loadCertificateDer(std::string_view pemUrl) {
  auto bytes = read(pemUrl);
  if (!bytes) return std::unexpected(bytes.error());
  auto der = URLSessionTransport::decodePEMToDER(*bytes);
  if (!der) return std::unexpected("not a decodable PEM");
  auto certificate = PinnedCertificate::fromDer(std::move(*der));
  if (!certificate) return std::unexpected("not a certificate");
  return certificate->der();
}

}  // namespace vernalo
