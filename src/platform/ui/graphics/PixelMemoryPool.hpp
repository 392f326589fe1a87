#pragma once
// A few frame-sized mappings kept for the next frame of the same size: drawing into memory that is
// already resident spares the page faults of a fresh mapping (about 125 µs for a 3x phone frame).
//
// Privacy: a mapping is cleared to zero when it comes back, before it can be taken again, so a new
// frame never shows pixels of an earlier one where it draws nothing. Under AddressSanitizer a kept
// mapping is poisoned: touching a frame after its last owner let it go is reported.
//
// Bounds: at most `capacity` mappings are kept, all of the length of the latest take (a take of
// another size unmaps what is kept); one that comes back to a full pool, or to a pool that is gone,
// is unmapped at once, so the memory of a burst of frames goes back to the system. Memory below
// PixelMemory::kMappingThreshold is not pooled.
//
// Threads: any. One lock, never held while clearing or unmapping, and no other lock is taken under
// it. Owned (shared) by the object that draws the frames; the memory it hands out holds it weakly.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/PixelMemory.hpp"

namespace vernalo::platform {

class PixelMemoryPool : public std::enable_shared_from_this<PixelMemoryPool> {
 public:
  static constexpr std::size_t kDefaultCapacity = 2;

  static std::shared_ptr<PixelMemoryPool> create(std::size_t capacity = kDefaultCapacity);
  ~PixelMemoryPool();
  PixelMemoryPool(const PixelMemoryPool&) = delete;
  PixelMemoryPool& operator=(const PixelMemoryPool&) = delete;

  // An image of `pixelWidth` × `pixelHeight` pixels at `scale`, every pixel 0 (transparent), whose
  // memory nothing else holds (BitmapContext::adopting draws into it). Large memory is a kept
  // mapping when one of that length is waiting, else a new one, and comes back here when the
  // image's last owner goes. Fails (with the reason) like Image::fromPixels on a size or scale, or
  // when the memory cannot be had. Any thread.
  std::expected<Image, std::string> take(int pixelWidth, int pixelHeight, double scale);

  // Mappings waiting to be taken. Any thread.
  std::size_t held() const;
  std::size_t capacity() const { return capacity_; }

  // From PixelMemory, when memory taken here goes: keeps `mapping` (cleared) when it has the
  // length of the latest take and there is room; otherwise leaves it untouched, for the caller to
  // unmap. Any thread.
  void giveBack(PixelMapping&& mapping);

 private:
  explicit PixelMemoryPool(std::size_t capacity);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<PixelMapping> held_;  // capacity_ reserved: keeping one never allocates
  std::size_t length_ = 0;          // the mapped length of the latest large take
  std::size_t clearing_ = 0;        // mappings being cleared to be kept, counted against room
};

}  // namespace vernalo::platform
