#pragma once
// Reads the certificate to pin from the app's PEM URL, with a bound: a file URL is read from disk;
// an https URL is fetched with the system's ordinary verification and a time-out; plain http and
// every other scheme are refused (a certificate fetched over plain http could be anyone's).

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vernalo {

class PemLoader {
 public:
  using Bytes = std::expected<std::string, std::string>;
  using ReadCompletion = std::move_only_function<void(Bytes)>;

  // Whole-fetch time-out of an https PEM URL.
  static constexpr std::chrono::seconds kFetchTimeout{10};
  // A PEM file larger than this is refused unread (a certificate is a few kilobytes).
  static constexpr std::size_t kMaxPemBytes = 1024 * 1024;

  // Reads the bytes at `pemUrl` without holding up the caller: a file on a background queue, an
  // https URL through a URL session of its own (its completion queue). `completion` runs exactly
  // once, later, on one of those queues (never inside this call), with the bytes or why they could
  // not be read; an https fetch ends within about kFetchTimeout.
  static void readAsync(std::string_view pemUrl, ReadCompletion completion);

  // The same, waiting for the answer: blocks the caller for at most about kFetchTimeout. Never on
  // the main thread or a URL session's delegate queue.
  static Bytes read(std::string_view pemUrl);

  // The DER of the certificate at `pemUrl`: read (waiting, as read()), decoded from PEM and checked
  // to be one certificate; or why not.
  static Bytes loadCertificateDer(std::string_view pemUrl);
};

}  // namespace vernalo
