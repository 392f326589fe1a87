#include "pipeline/PemLoader.hpp"

#include <fstream>
#include <future>

#include "api/pinning/PinnedCertificate.hpp"
#include "pipeline/Transport.hpp"
#include "platform/net/Url.hpp"
#include "platform/net/UrlSession.hpp"

namespace vernalo {

namespace {

std::expected<std::string, std::string> readFile(const platform::Url& url) {
  const std::string path = url.path();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path);
  std::string bytes;
  char buffer[8192];
  while (in) {
    in.read(buffer, sizeof buffer);
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > PemLoader::kMaxPemBytes) return std::unexpected("file too large");
  }
  if (in.bad()) return std::unexpected("read error in " + path);
  return bytes;
}

std::expected<std::string, std::string> fetchHttps(const platform::Url& url) {
  // A session of its own with the system's ordinary verification (no delegate) and a bounded wait.
  auto configuration = platform::UrlSessionConfiguration::defaultConfiguration();
  configuration.timeoutIntervalForRequest = PemLoader::kFetchTimeout;
  configuration.timeoutIntervalForResource = PemLoader::kFetchTimeout;
  auto session = platform::UrlSession::make(std::move(configuration));
  platform::UrlRequest request(url);
  request.setTimeoutInterval(PemLoader::kFetchTimeout);
  auto promise = std::make_shared<std::promise<platform::DataTaskOutcome>>();
  auto future = promise->get_future();
  auto task = session->send(std::move(request), [promise](platform::DataTaskOutcome outcome) {
    promise->set_value(std::move(outcome));
  });
  // The session's own time-outs end the task; the extra margin only guards against a stuck session.
  if (future.wait_for(PemLoader::kFetchTimeout + std::chrono::seconds(5)) !=
      std::future_status::ready) {
    task->cancel();
    session->invalidateAndCancel();
    return std::unexpected("timed out");
  }
  platform::DataTaskOutcome outcome = future.get();
  session->finishTasksAndInvalidate();
  if (!outcome) return std::unexpected(outcome.error().localizedDescription);
  if (outcome->response.statusCode() != 200) {
    return std::unexpected("HTTP status " + std::to_string(outcome->response.statusCode()));
  }
  if (outcome->body.size() > PemLoader::kMaxPemBytes) return std::unexpected("body too large");
  return std::move(outcome->body);
}

}  // namespace

std::expected<std::string, std::string> PemLoader::read(std::string_view pemUrl) {
  auto url = platform::Url::parse(pemUrl);
  if (!url) return std::unexpected("not a URL");
  if (url->isFileUrl()) return readFile(*url);
  if (platform::equalsIgnoringCase(url->scheme(), "https")) return fetchHttps(*url);
  if (platform::equalsIgnoringCase(url->scheme(), "http")) {
    return std::unexpected("plain http is refused for a certificate to pin");
  }
  return std::unexpected("unsupported scheme");
}

std::expected<std::string, std::string> PemLoader::loadCertificateDer(std::string_view pemUrl) {
  auto bytes = read(pemUrl);
  if (!bytes) return std::unexpected(bytes.error());
  auto der = URLSessionTransport::decodePEMToDER(*bytes);
  if (!der) return std::unexpected("not a decodable PEM");
  auto certificate = PinnedCertificate::fromDer(std::move(*der));
  if (!certificate) return std::unexpected("not a certificate");
  return certificate->der();
}

}  // namespace vernalo
