#pragma once
// A certificate to pin: the DER bytes of one whole X.509 certificate, checked to parse as one.

#include <optional>
#include <string>
#include <string_view>

namespace vernalo {

class PinnedCertificate {
 public:
  // The certificate object made from DER bytes, or nothing when the bytes are not exactly one
  // certificate (the platform's certificate-from-data call).
  static std::optional<PinnedCertificate> fromDer(std::string der);

  // The DER bytes, never empty.
  const std::string& der() const { return der_; }
  bool operator==(const PinnedCertificate&) const = default;

 private:
  explicit PinnedCertificate(std::string der) : der_(std::move(der)) {}
  std::string der_;
};

}  // namespace vernalo
