#include "recording/control/VernaloUUIDv7.hpp"

#include "platform/foundation/Uuid.hpp"

namespace vernalo {
namespace {

constexpr std::uint64_t kTimeMask = (std::uint64_t{1} << 48) - 1;

}  // namespace

std::string VernaloUUIDv7::generate(std::int64_t epochMillis) {
  const std::uint64_t asked =
      epochMillis < 0 ? 0 : static_cast<std::uint64_t>(epochMillis) & kTimeMask;
  // Bytes 6 to 15 random: a version-4 UUID's bytes hold more than enough.
  std::array<std::uint8_t, 16> bytes = platform::Uuid::random().bytes();
  std::uint64_t ms = asked;
  std::uint16_t counter = static_cast<std::uint16_t>(((bytes[6] & 0x0F) << 8) | bytes[7]);
  {
    std::lock_guard lock(mutex_);
    if (!started_ || asked > lastMs_) {
      // A new millisecond: a counter below half its range leaves room for the ids that follow.
      started_ = true;
      lastMs_ = asked;
      lastAskedMs_ = asked;
      counter_ = counter & 0x07FF;
      counter = counter_;
    } else if (asked >= lastAskedMs_) {
      // The same millisecond as the sequence (or one it already ran into): the next counter.
      lastAskedMs_ = asked;
      if (++counter_ >= kCounterLimit) {
        lastMs_ = (lastMs_ + 1) & kTimeMask;
        counter_ = counter & 0x07FF;
      }
      ms = lastMs_;
      counter = counter_;
    }
    // Otherwise an earlier time: its own time and a random counter, the sequence untouched.
  }
  for (int i = 5; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms & 0xFF);
    ms >>= 8;
  }
  bytes[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 8) & 0x0F));
  bytes[7] = static_cast<std::uint8_t>(counter & 0xFF);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return format(bytes);
}

std::string VernaloUUIDv7::format(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace vernalo
