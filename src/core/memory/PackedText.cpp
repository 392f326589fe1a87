#include "core/memory/PackedText.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace vernalo {

namespace {

// A step's head: its length shifted left once, the low bit telling a copied run (1) from the text's
// own bytes (0).
constexpr std::uint64_t kCopied = 1;

void putVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The varint at `at`, moving `at` past it; false when the bytes end first.
bool getVarint(std::string_view in, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 64 && at < in.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

std::uint64_t runAt(const char* at) {
  std::uint64_t run = 0;
  std::memcpy(&run, at, sizeof run);
  return run;
}

std::size_t slotOf(const char* at, unsigned shift) {
  return static_cast<std::size_t>((runAt(at) * 0x9E3779B97F4A7C15ull) >> shift);
}

// How many bytes from `a` and `b` on are equal, at most `most`.
std::size_t commonLength(const char* a, const char* b, std::size_t most) {
  std::size_t n = 0;
  while (n + 8 <= most && runAt(a + n) == runAt(b + n)) n += 8;
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

std::string PackedText::unpack() const {
  if (!reference_) return bytes_;
  std::string text;
  text.reserve(size_);
  const std::string_view steps(bytes_);
  const std::string& reference = *reference_;
  std::size_t at = 0;
  while (at < steps.size()) {
    std::uint64_t head = 0;
    if (!getVarint(steps, at, head)) break;
    const std::uint64_t length = head >> 1;
    if ((head & kCopied) != 0) {
      std::uint64_t from = 0;
      if (!getVarint(steps, at, from) || from > reference.size() ||
          length > reference.size() - from) {
        break;
      }
      text.append(reference, static_cast<std::size_t>(from), static_cast<std::size_t>(length));
    } else {
      if (length > steps.size() - at) break;
      text.append(steps.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    }
  }
  return text;
}

void TextPacker::buildIndex(Reference& reference) {
  const std::string& text = *reference.text;
  // About one slot for two places: the runs a text shares with its reference are found by the
  // place expected after the previous run first, so a slot lost to a later run costs little.
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(text.size() / 2, 64));
  reference.shift = static_cast<unsigned>(64 - std::countr_zero(slots));
  reference.index.assign(slots, 0);
  for (std::size_t place = 0; place + kRunBytes <= text.size(); ++place) {
    reference.index[slotOf(text.data() + place, reference.shift)] =
        static_cast<std::uint32_t>(place + 1);
  }
}

bool TextPacker::packAgainst(std::string_view text, const Reference& reference, std::size_t limit,
                             std::string& steps) {
  const std::string& base = *reference.text;
  steps.clear();
  const auto ownBytes = [&](std::size_t from, std::size_t to) {
    if (to == from) return;
    putVarint(steps, (to - from) << 1);
    steps.append(text.substr(from, to - from));
  };
  std::size_t own = 0;                       // where the text's own bytes not yet written begin
  std::size_t expected = std::string::npos;  // the place in the reference that follows the last run
  std::size_t at = 0;
  while (at + kRunBytes <= text.size()) {
    std::size_t bestFrom = 0;
    std::size_t bestLength = 0;
    const auto tryFrom = [&](std::size_t from) {
      if (from >= base.size()) return;
      const std::size_t length = commonLength(text.data() + at, base.data() + from,
                                              std::min(text.size() - at, base.size() - from));
      if (length > bestLength) {
        bestLength = length;
        bestFrom = from;
      }
    };
    if (expected != std::string::npos) tryFrom(expected);
    if (bestLength < kRunBytes) {
      const std::uint32_t slot = reference.index[slotOf(text.data() + at, reference.shift)];
      if (slot != 0) tryFrom(slot - 1);
    }
    if (bestLength < kRunBytes) {
      ++at;
      // A byte of the text's own in place of one of the reference's: what follows lines up again.
      if (expected != std::string::npos) ++expected;
    } else {
      ownBytes(own, at);
      putVarint(steps, (bestLength << 1) | kCopied);
      putVarint(steps, bestFrom);
      at += bestLength;
      own = at;
      expected = bestFrom + bestLength;
    }
    if (steps.size() + (at - own) > limit) return false;
  }
  ownBytes(own, text.size());
  return steps.size() <= limit;
}

PackedText TextPacker::pack(std::string text) {
  if (text.size() > kMaxPackedBytes || text.size() < kRunBytes) return PackedText(std::move(text));
  PackedText packed;
  packed.size_ = text.size();
  std::string steps;
  steps.reserve(text.size() / 2 + 16);
  std::lock_guard lock(mutex_);
  for (auto reference = references_.begin(); reference != references_.end(); ++reference) {
    if (reference->index.empty()) buildIndex(*reference);
    if (!packAgainst(text, *reference, text.size() / 2, steps)) continue;
    packed.reference_ = reference->text;
    packed.bytes_ = steps;  // exactly as long as the steps
    if (reference != references_.begin()) {
      Reference useful = std::move(*reference);
      references_.erase(reference);
      references_.push_front(std::move(useful));
    }
    return packed;
  }
  // It packs poorly against every reference: it becomes one, and holds it as one copied run.
  steps.clear();
  putVarint(steps, (text.size() << 1) | kCopied);
  putVarint(steps, 0);
  packed.bytes_ = steps;
  packed.reference_ = std::make_shared<const std::string>(std::move(text));
  references_.push_front(Reference{packed.reference_, {}, 0});
  if (references_.size() > kReferences) references_.pop_back();
  return packed;
}

void TextPacker::forgetReferences() {
  std::lock_guard lock(mutex_);
  references_.clear();
}

}  // namespace vernalo
