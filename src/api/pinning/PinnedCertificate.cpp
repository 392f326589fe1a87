#include "api/pinning/PinnedCertificate.hpp"

#include <openssl/x509.h>

namespace vernalo {

std::optional<PinnedCertificate> PinnedCertificate::fromDer(std::string der) {
  if (der.empty()) return std::nullopt;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (certificate == nullptr) return std::nullopt;
  const bool whole = cursor == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  X509_free(certificate);
  if (!whole) return std::nullopt;
  return PinnedCertificate(std::move(der));
}

}  // namespace vernalo
