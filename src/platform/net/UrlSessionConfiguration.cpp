#include "platform/net/UrlSessionConfiguration.hpp"

#include <mutex>

#include "platform/foundation/CryptoLibrary.hpp"

namespace vernalo::platform {
namespace {

std::mutex& anchorsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& systemAnchors() {
  // Never destroyed: the SDK's threads may still read it while the process exits.
  static auto* const anchors = new std::vector<std::string>();
  return *anchors;
}

// Without libcrypto (logged by its loader), or while the process exits, no certificate can be
// read: the text holds none.
bool holdsCertificate(const std::string& pem) {
  const auto loaded = detail::useCryptoLibrary();
  if (!loaded) return false;
  const detail::CryptoLibrary& crypto = **loaded;
  BIO* bio = crypto.BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  X509* certificate = crypto.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  crypto.BIO_free(bio);
  if (certificate == nullptr) return false;
  crypto.X509_free(certificate);
  return true;
}

}  // namespace

UrlSessionConfiguration UrlSessionConfiguration::defaultConfiguration() {
  UrlSessionConfiguration configuration;
  std::lock_guard lock(anchorsMutex());
  configuration.additionalTrustAnchorsPem = systemAnchors();
  return configuration;
}

bool UrlSessionConfiguration::addSystemTrustAnchor(const std::string& pem) {
  if (!holdsCertificate(pem)) return false;
  std::lock_guard lock(anchorsMutex());
  systemAnchors().push_back(pem);
  return true;
}

void UrlSessionConfiguration::removeAllSystemTrustAnchors() {
  std::lock_guard lock(anchorsMutex());
  systemAnchors().clear();
}

}  // namespace vernalo::platform
