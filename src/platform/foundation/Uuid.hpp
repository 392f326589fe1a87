#pragma once
// RFC 9562 UUIDs: random version 4, text form like the platform's UUID().uuidString.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vernalo::platform {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  Uuid() = default;  // the nil UUID
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A new random version-4 UUID from the kernel's random generator (SecureRandom.hpp), or the
  // kernel's refusal. Any thread.
  static std::expected<Uuid, std::string> tryRandom();
  // A new random version-4 UUID. The kernel's generator answers on every system the SDK runs on
  // (Linux 3.17 and later) unless a sandbox forbids it: then identifiers cannot be made unique,
  // and this ends the process with a message naming the kernel's error (never a weaker source).
  // Any thread.
  static Uuid random();
  // Accepts the 36-character hyphenated form in either case; nothing else.
  static std::optional<Uuid> parse(std::string_view text);

  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": 36 characters, upper-case hexadecimal.
  std::string uuidString() const;
  std::string lowercaseString() const;
  const Bytes& bytes() const { return bytes_; }
  bool operator==(const Uuid&) const = default;

  // Shorthand for Uuid::random().uuidString().
  static std::string randomString();

 private:
  Bytes bytes_{};
};

}  // namespace vernalo::platform
