/*
 * Supplies zeroed pixel blocks, from the heap when small and as whole-page anonymous mappings when
 * large, and releases them with their last owner. A mapping has one owner at a time and moves
 * between PixelMapping objects; a dying PixelMemory offers its own to the pool it came from, if
 * that still lives.
 */
#include "platform/ui/graphics/PixelMemory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "platform/ui/graphics/PixelMemoryPool.hpp"

namespace vernalo::platform {

namespace {

std::size_t pageSize() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

// With 4096-byte pages 5000 becomes 8192 and 4096 stays 4096. The sum can wrap near SIZE_MAX,
// which map() rules out first.
std::size_t PixelMapping::lengthFor(std::size_t bytes) {
  const std::size_t page = pageSize();
  return (bytes + page - 1) / page * page;
}

std::expected<PixelMapping, std::string> PixelMapping::map(std::size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX - pageSize()) {
    return std::unexpected(std::string("pixel memory: size out of range"));
  }
  const std::size_t length = lengthFor(bytes);
  void* address =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return std::unexpected(std::string("pixel memory: out of memory"));
  return PixelMapping(static_cast<std::uint8_t*>(address), length);
}

PixelMapping::~PixelMapping() {
  if (address_ != nullptr) ::munmap(address_, length_);
}

PixelMapping::PixelMapping(PixelMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}

PixelMapping& PixelMapping::operator=(PixelMapping&& other) noexcept {
  // Without this test, self-assignment would unmap the block and go on pointing at it.
  if (this != &other) {
    if (address_ != nullptr) ::munmap(address_, length_);
    address_ = std::exchange(other.address_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

std::expected<std::shared_ptr<PixelMemory>, std::string> PixelMemory::allocate(std::size_t bytes) {
  // Both the vector and make_shared can throw, and callers expect an error value.
  try {
    if (bytes < kMappingThreshold) return adopting(std::vector<std::uint8_t>(bytes));
    auto mapping = PixelMapping::map(bytes);
    if (!mapping) return std::unexpected(mapping.error());
    // The empty weak_ptr means no pool: the destructor's lock() yields null and the mapping is
    // unmapped.
    return std::make_shared<PixelMemory>(std::move(*mapping), bytes,
                                         std::weak_ptr<PixelMemoryPool>());
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("pixel memory: out of memory"));
  }
}

std::shared_ptr<PixelMemory> PixelMemory::adopting(std::vector<std::uint8_t> bytes) {
  auto memory = std::make_shared<PixelMemory>();
  // Read before the move empties the vector.
  memory->size_ = bytes.size();
  memory->heap_ = std::move(bytes);
  return memory;
}

// size_ reads the member mapping_, since the parameter has length 0 once moved from; this relies
// on mapping_ being declared before size_.
PixelMemory::PixelMemory(PixelMapping mapping, std::size_t bytes,
                         std::weak_ptr<PixelMemoryPool> pool)
    : mapping_(std::move(mapping)),
      size_(bytes < mapping_.length() ? bytes : mapping_.length()),
      pool_(std::move(pool)) {}

PixelMemory::~PixelMemory() {
  if (!mapping_) return;
  // lock() keeps the pool alive during the call, while the weak reference lets images outlive it.
  if (auto pool = pool_.lock()) pool->giveBack(std::move(mapping_));
  // Otherwise (or when the pool did not keep it) the mapping unmaps itself here.
}

}  // namespace vernalo::platform
