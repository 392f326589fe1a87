#include "platform/net/SystemTrustLocations.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/foundation/CryptoLibrary.hpp"
#include "platform/net/CurlLibrary.hpp"

namespace vernalo::platform::detail {
namespace {

std::optional<std::string> environment(const char* name) {
  // secure_getenv: a set-user-ID host never takes its trust from the caller's environment.
  const char* value = secure_getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool exists(const char* path) {
  struct stat status {};
  return path != nullptr && *path != '\0' && stat(path, &status) == 0;
}

// libcurl's built-in CA bundle file or folder (`info` CURLINFO_CAINFO or CURLINFO_CAPATH); none
// when curl does not load.
std::string curlLocation(CURLINFO info) {
  const auto library = loadCurlLibrary();
  if (!library) return {};
  const CurlLibrary& curl = **library;
  CURL* easy = curl.curl_easy_init();
  if (easy == nullptr) return {};
  char* location = nullptr;
  curl.curl_easy_getinfo(easy, info, &location);
  std::string text = location != nullptr ? location : "";
  curl.curl_easy_cleanup(easy);
  return text;
}

SystemTrustLocations builtInLocations(const CryptoLibrary& crypto) {
  SystemTrustLocations builtIn;
  const char* opensslFile = crypto.X509_get_default_cert_file();
  builtIn.file = exists(opensslFile) ? opensslFile : curlLocation(CURLINFO_CAINFO);
  const char* opensslDirectory = crypto.X509_get_default_cert_dir();
  builtIn.directory = exists(opensslDirectory) ? opensslDirectory : curlLocation(CURLINFO_CAPATH);
  return builtIn;
}

}  // namespace

SystemTrustLocations resolveSystemTrust(const std::optional<std::string>& certFileEnv,
                                        const std::optional<std::string>& certDirEnv,
                                        const SystemTrustLocations& builtIn) {
  SystemTrustLocations locations = builtIn;
  if (certFileEnv && !certFileEnv->empty()) locations.file = *certFileEnv;
  if (certDirEnv && !certDirEnv->empty()) locations.directory = *certDirEnv;
  return locations;
}

SystemTrustLocations systemTrustLocations() {
  // Without libcrypto (logged by its loader), or while the process exits, there is no trust to
  // find: no locations.
  const auto loaded = useCryptoLibrary();
  if (!loaded) return {};
  const CryptoLibrary& crypto = **loaded;
  // The built-in half does not change while the process runs. Never destroyed: a handshake may
  // still read it while the process exits.
  static const auto* const builtIn = new SystemTrustLocations(builtInLocations(crypto));
  return resolveSystemTrust(environment(crypto.X509_get_default_cert_file_env()),
                            environment(crypto.X509_get_default_cert_dir_env()), *builtIn);
}

}  // namespace vernalo::platform::detail
