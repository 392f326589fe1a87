#pragma once
// Reads the certificate to pin from the app's PEM URL, with a bound: a file URL is read from disk;
// an https URL is fetched with the system's ordinary verification and a time-out; plain http and
// every other scheme are refused (a certificate fetched over plain http could be anyone's).

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vernalo {

class PemLoader {
 public:
  // Whole-fetch time-out of an https PEM URL.
  static constexpr std::chrono::seconds kFetchTimeout{10};
  // A PEM file larger than this is refused unread (a certificate is a few kilobytes).
  static constexpr std::size_t kMaxPemBytes = 1024 * 1024;

  // The bytes at `pemUrl`, or why they could not be read. Blocks the caller for at most about
  // kFetchTimeout. Never call it on a URL session's delegate queue.
  static std::expected<std::string, std::string> read(std::string_view pemUrl);

  // The DER of the certificate at `pemUrl`: read, decoded from PEM and checked to be one
  // certificate; or why not.
  static std::expected<std::string, std::string> loadCertificateDer(std::string_view pemUrl);
};

}  // namespace vernalo
