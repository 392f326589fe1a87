#pragma once
// Where the system's CA certificates are, read the way OpenSSL's own tools read them: the
// environment's SSL_CERT_FILE and SSL_CERT_DIR when set, otherwise the system bundle and hashed
// folder (OpenSSL's built-in locations when they exist there, else libcurl's).

#include <optional>
#include <string>

namespace vernalo::platform::detail {

struct SystemTrustLocations {
  // A PEM bundle of CA certificates; "" when there is none.
  std::string file;
  // Folders of hashed CA certificates ("<hash>.0"), ':'-separated as SSL_CERT_DIR allows; "" when
  // there is none.
  std::string directory;

  bool operator==(const SystemTrustLocations&) const = default;
};

// The locations from the environment's values (`certFileEnv`, `certDirEnv`; absent or empty: not
// set) over the built-in ones. Each variable replaces only its own half, as with OpenSSL.
SystemTrustLocations resolveSystemTrust(const std::optional<std::string>& certFileEnv,
                                        const std::optional<std::string>& certDirEnv,
                                        const SystemTrustLocations& builtIn);

// The locations in force now: the process environment over the built-in ones. Read at each call
// (a session reads them once, when its first request opens its network). Any thread.
SystemTrustLocations systemTrustLocations();

}  // namespace vernalo::platform::detail
