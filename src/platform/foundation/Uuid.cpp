#include "platform/foundation/Uuid.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/SecureRandom.hpp"
#include "platform/foundation/ThreadState.hpp"

namespace vernalo::platform {

namespace {

// Random bytes are drawn a block at a time: each draw from the kernel is a system call whatever
// its size, and the event road makes three identifiers per event. Each thread hands out its own
// block, so no lock is taken. A forked child must not hand out the bytes its parent will also hand
// out: every block remembers the fork generation it was drawn in, and a child's first identifier
// draws a new block. The block lives on the heap (ThreadState.hpp), off the library's thread-local
// storage.
struct RandomBlock {
  static constexpr std::size_t kSize = 512;  // 32 identifiers
  std::uint8_t bytes[kSize];
  std::size_t used = kSize;
  std::uint64_t generation = 0;
};

// Fills `out` from this thread's block; the kernel's refusal when the block had to be drawn anew
// (the block stays spent then).
std::expected<void, std::string> randomFromBlock(std::span<std::uint8_t> out) {
  const auto generation = ProcessInfo::forkGeneration();
  auto& block = threadState<RandomBlock>();
  if (block.generation != generation || block.used + out.size() > block.kSize) {
    block.used = block.kSize;
    if (auto drawn = fillSecureRandom(block.bytes); !drawn) return drawn;
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out.data(), block.bytes + block.used, out.size());
  // Bytes handed out are not kept.
  std::memset(block.bytes + block.used, 0, out.size());
  block.used += out.size();
  return {};
}

}  // namespace

std::expected<Uuid, std::string> Uuid::tryRandom() {
  Bytes b{};
  if (auto drawn = randomFromBlock(b); !drawn) return std::unexpected(std::move(drawn.error()));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC variant
  return Uuid(b);
}

Uuid Uuid::random() {
  auto made = tryRandom();
  if (made) return *made;
  // write(2): the refusal may come on any thread, also while the process exits.
  const std::string line = "vernalo: no identifier can be made: " + made.error() + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::string format(const Uuid::Bytes& b, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes b{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hexValue(text[i]);
    if (v < 0) return std::nullopt;
    b[nibble / 2] = static_cast<std::uint8_t>(b[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return Uuid(b);
}

std::string Uuid::uuidString() const { return format(bytes_, "0123456789ABCDEF"); }

std::string Uuid::lowercaseString() const { return format(bytes_, "0123456789abcdef"); }

std::string Uuid::randomString() { return random().uuidString(); }

}  // namespace vernalo::platform
