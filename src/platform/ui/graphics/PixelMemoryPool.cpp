/*
 * Recycles large pixel mappings of one page-rounded length at a time, so that frames of a steady
 * size need no new mapping. take() wraps a mapping in an image; when the last holder goes,
 * PixelMemory's destructor calls giveBack(), which clears it and keeps it for the next take(). The
 * mutex guards the held list, its length and the count being cleared, while clearing and unmapping
 * happen outside it.
 */
#include "platform/ui/graphics/PixelMemoryPool.hpp"

#include <cstring>
#include <utility>

#include "platform/ui/graphics/ImagePixels.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VERNALO_POISON(address, length) __asan_poison_memory_region((address), (length))
#define VERNALO_UNPOISON(address, length) __asan_unpoison_memory_region((address), (length))
#else
#define VERNALO_POISON(address, length) ((void)(address), (void)(length))
#define VERNALO_UNPOISON(address, length) ((void)(address), (void)(length))
#endif

namespace vernalo::platform {

namespace {

// Kept mappings are poisoned; one leaving the pool (taken or unmapped) is made readable again, so
// that the memory a later mapping gets at the same address is not reported.
void unpoison(std::vector<PixelMapping>& mappings) {
  for (const PixelMapping& mapping : mappings) VERNALO_UNPOISON(mapping.data(), mapping.length());
}

}  // namespace

std::shared_ptr<PixelMemoryPool> PixelMemoryPool::create(std::size_t capacity) {
  // Shared ownership is required: take() hands out weak_from_this(), which would be empty
  // otherwise.
  return std::shared_ptr<PixelMemoryPool>(new PixelMemoryPool(capacity));
}

PixelMemoryPool::PixelMemoryPool(std::size_t capacity) : capacity_(capacity) {
  // Room for the full capacity up front keeps push_back in giveBack() from allocating, and so from
  // throwing inside a destructor.
  held_.reserve(capacity_);
}

PixelMemoryPool::~PixelMemoryPool() { unpoison(held_); }

std::size_t PixelMemoryPool::held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::expected<Image, std::string> PixelMemoryPool::take(int pixelWidth, int pixelHeight,
                                                        double scale) {
  if (auto refused = ImagePixels::check(pixelWidth, pixelHeight, scale)) {
    return std::unexpected(std::move(*refused));
  }
  const std::size_t bytes =
      static_cast<std::size_t>(pixelWidth) * static_cast<std::size_t>(pixelHeight) * 4;
  // Small images use the heap and leave the held mappings and their length untouched.
  if (bytes < PixelMemory::kMappingThreshold) {
    auto memory = PixelMemory::allocate(bytes);
    if (!memory) return std::unexpected(memory.error());
    return ImagePixels::over(std::move(*memory), pixelWidth, pixelHeight, scale);
  }
  // Sizes that round to the same pages share mappings: with 4096-byte pages, 200 × 200 and 200 ×
  // 204 both need 163840 bytes.
  const std::size_t length = PixelMapping::lengthFor(bytes);
  PixelMapping mapping;
  std::vector<PixelMapping> stale;  // unmapped outside the lock
  {
    std::lock_guard lock(mutex_);
    if (length_ != length) {
      stale.swap(held_);
      // The swap left held_ without its reserved room.
      held_.reserve(capacity_);
      length_ = length;
    } else if (!held_.empty()) {
      mapping = std::move(held_.back());
      held_.pop_back();
    }
  }
  unpoison(stale);
  if (mapping) {
    VERNALO_UNPOISON(mapping.data(), mapping.length());
  } else {
    auto mapped = PixelMapping::map(bytes);
    if (!mapped) return std::unexpected(mapped.error());
    mapping = std::move(*mapped);
  }
  try {
    // Passes `bytes`, not the page-rounded length, because over() demands an exact match.
    auto memory = std::make_shared<PixelMemory>(std::move(mapping), bytes, weak_from_this());
    return ImagePixels::over(std::move(memory), pixelWidth, pixelHeight, scale);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("pixel memory: out of memory"));
  }
}

void PixelMemoryPool::giveBack(PixelMapping&& mapping) {
  {
    std::lock_guard lock(mutex_);
    // Returning without a move leaves the mapping with the caller, which unmaps it. Mappings still
    // being cleared count as held: with capacity 2, one held and one clearing, a third is refused.
    if (mapping.length() != length_ || held_.size() + clearing_ >= capacity_) return;
    ++clearing_;
  }
  // Cleared before anyone can take it: a frame that draws nothing somewhere shows transparent
  // pixels there, never the last frame's.
  std::memset(mapping.data(), 0, mapping.length());
  // Poisoned before it is listed; afterwards another thread might already be drawing into it.
  VERNALO_POISON(mapping.data(), mapping.length());
  std::lock_guard lock(mutex_);
  --clearing_;
  // Checked again because the lock was free during the clearing and take() may have changed
  // length_.
  if (mapping.length() == length_) {
    held_.push_back(std::move(mapping));
  } else {
    VERNALO_UNPOISON(mapping.data(), mapping.length());  // a take of another size came meanwhile
  }
}

}  // namespace vernalo::platform
