#include "api/pinning/PinnedCertificate.hpp"

#include "platform/foundation/CryptoLibrary.hpp"

namespace vernalo {

std::optional<PinnedCertificate> PinnedCertificate::fromDer(std::string der) {
  if (der.empty()) return std::nullopt;
  // Without libcrypto (logged by its loader), or while the process exits, no certificate can be
  // read: none is one.
  const auto crypto = platform::detail::useCryptoLibrary();
  if (!crypto) return std::nullopt;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = (*crypto)->d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (certificate == nullptr) return std::nullopt;
  const bool whole = cursor == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  (*crypto)->X509_free(certificate);
  if (!whole) return std::nullopt;
  return PinnedCertificate(std::move(der));
}

}  // namespace vernalo
