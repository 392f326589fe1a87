#pragma once
// The memory an image's or a bitmap's pixels live in.
//
// A frame is megabytes. Taken from the C library's heap, such a block is first mapped on its own,
// but glibc raises its mapping threshold to the size of every mapped block that is freed, so from
// the second frame on frames come from the arenas, where what they leave behind when freed stays
// resident and fragments the arenas (the resident set creeps while the heap in use is flat). Pixel
// memory of kMappingThreshold bytes or more is therefore an anonymous mapping of its own, given
// back to the system the moment its last owner goes (or handed to the PixelMemoryPool it came
// from). The threshold is glibc's own starting one: below it (icons, glyph badges) blocks are
// many and small and the heap serves them well; above it a block is at least 32 pages, and one
// mmap/munmap pair costs little beside writing those pages once. Process-wide allocator settings
// (mallopt) are the host's and are left alone.
//
// Threads: an object is written by one thread at a time (its drawer) and read by any once handed
// on as an image's; its release may happen on any thread. Failure to get memory is an error value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vernalo::platform {

class PixelMemoryPool;

// One anonymous private mapping, unmapped when the object goes. Any thread.
class PixelMapping {
 public:
  PixelMapping() = default;
  // `bytes` (above 0) rounded up to whole pages, all zero; fails when the system gives none.
  static std::expected<PixelMapping, std::string> map(std::size_t bytes);
  // The length a mapping of `bytes` has: whole pages.
  static std::size_t lengthFor(std::size_t bytes);
  ~PixelMapping();
  PixelMapping(PixelMapping&& other) noexcept;
  PixelMapping& operator=(PixelMapping&& other) noexcept;
  PixelMapping(const PixelMapping&) = delete;
  PixelMapping& operator=(const PixelMapping&) = delete;

  std::uint8_t* data() const { return address_; }
  // The mapped length: whole pages.
  std::size_t length() const { return length_; }
  explicit operator bool() const { return address_ != nullptr; }

 private:
  PixelMapping(std::uint8_t* address, std::size_t length) : address_(address), length_(length) {}

  std::uint8_t* address_ = nullptr;
  std::size_t length_ = 0;
};

class PixelMemory {
 public:
  static constexpr std::size_t kMappingThreshold = 128 * 1024;

  // No bytes.
  PixelMemory() = default;
  // `bytes` zero bytes: a mapping of their own from kMappingThreshold on, heap memory below. Fails
  // (with the reason) when the memory cannot be had.
  static std::expected<std::shared_ptr<PixelMemory>, std::string> allocate(std::size_t bytes);
  // Takes `bytes` where the caller allocated them (no copy).
  static std::shared_ptr<PixelMemory> adopting(std::vector<std::uint8_t> bytes);
  // The first `bytes` of `mapping` (at most its length); when the object goes, the mapping is
  // offered back to `pool` while that still lives, and unmapped otherwise.
  PixelMemory(PixelMapping mapping, std::size_t bytes, std::weak_ptr<PixelMemoryPool> pool);
  ~PixelMemory();
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  std::uint8_t* data() { return mapping_ ? mapping_.data() : heap_.data(); }
  const std::uint8_t* data() const { return mapping_ ? mapping_.data() : heap_.data(); }
  std::size_t size() const { return size_; }
  // True when the bytes are a mapping of their own (not the heap's).
  bool mapped() const { return static_cast<bool>(mapping_); }

 private:
  std::vector<std::uint8_t> heap_;
  PixelMapping mapping_;
  std::size_t size_ = 0;
  std::weak_ptr<PixelMemoryPool> pool_;
};

}  // namespace vernalo::platform
