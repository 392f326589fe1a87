#include "platform/ui/graphics/ImageEncoding.hpp"
#include "platform/ui/graphics/DrawingLibrary.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

namespace vernalo::platform {

bool PixelView::valid() const {
  return data != nullptr && width > 0 && height > 0 &&
         width <= std::numeric_limits<int>::max() / 4 && stride >= width * 4;
}

std::uint32_t PixelView::argb(int x, int y) const {
  std::uint32_t word;
  std::memcpy(&word, data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4,
              sizeof word);
  return word;
}

namespace {

cairo_status_t appendToVector(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

struct CompressorDeleter {
  void operator()(void* handle) const { detail::drawing().tjDestroy(handle); }
};

// One compressor per thread: creating one costs allocations that would show on every frame.
void* threadCompressor() {
  thread_local std::unique_ptr<void, CompressorDeleter> handle{detail::drawing().tjInitCompress()};
  return handle.get();
}

// Scratch memory mapped for one encode and unmapped after it. The encoder's worst-case bound is
// frame-sized: from the heap it would stay at the top of the encoding thread's arena after every
// frame (an arena keeps its freed top until it is trimmed, and each pool thread may have its own),
// so the process's resident set would creep as threads come and go. Mapped, only the pages the
// encoder writes become resident, and the unmap hands them back at once. Not copyable.
class MappedScratch {
 public:
  explicit MappedScratch(std::size_t size) : size_(size) {
    void* memory =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = memory == MAP_FAILED ? nullptr : static_cast<unsigned char*>(memory);
  }
  ~MappedScratch() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedScratch(const MappedScratch&) = delete;
  MappedScratch& operator=(const MappedScratch&) = delete;
  // Null when the memory could not be mapped.
  unsigned char* data() const { return data_; }

 private:
  std::size_t size_;
  unsigned char* data_ = nullptr;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encodePng(PixelView pixels) {
  if (!pixels.valid()) return std::unexpected(std::string("png: empty or malformed pixel memory"));
  if (auto library = detail::loadDrawingLibrary(); !library) {
    return std::unexpected("png: " + library.error());
  }
  if (pixels.stride % 4 != 0 || pixels.stride < detail::drawing().cairo_format_stride_for_width(
                                                    CAIRO_FORMAT_ARGB32, pixels.width)) {
    return std::unexpected(std::string("png: row stride not usable"));
  }
  // Cairo only reads the memory of a surface it writes out; the const_cast never leads to a write.
  cairo_surface_t* surface = detail::drawing().cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(pixels.data), CAIRO_FORMAT_ARGB32, pixels.width, pixels.height,
      pixels.stride);
  std::vector<std::uint8_t> out;
  cairo_status_t status = detail::drawing().cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    status = detail::drawing().cairo_surface_write_to_png_stream(surface, appendToVector, &out);
  }
  detail::drawing().cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string("png: ") + detail::drawing().cairo_status_to_string(status));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encodeJpeg(PixelView pixels, int quality) {
  if (!pixels.valid()) return std::unexpected(std::string("jpeg: empty or malformed pixel memory"));
  if (auto library = detail::loadDrawingLibrary(); !library) {
    return std::unexpected("jpeg: " + library.error());
  }
  void* handle = threadCompressor();
  if (handle == nullptr) return std::unexpected(std::string("jpeg: no compressor"));
  // 0xAARRGGBB words lie in memory as B, G, R, A on a little-endian machine.
  const int format = std::endian::native == std::endian::little ? TJPF_BGRA : TJPF_ARGB;
  const unsigned long bound = detail::drawing().tjBufSize(pixels.width, pixels.height, TJSAMP_420);
  if (bound == static_cast<unsigned long>(-1)) {
    return std::unexpected(std::string("jpeg: image too large"));
  }
  // The worst-case bound is several times the usual output: compress into scratch no one fills
  // beforehand (zero-filling it cost as much as a tenth of the encode) and copy out what was
  // written.
  const MappedScratch scratch(bound);
  unsigned char* buffer = scratch.data();
  if (buffer == nullptr) return std::unexpected(std::string("jpeg: out of memory"));
  unsigned long size = bound;
  if (detail::drawing().tjCompress2(handle, pixels.data, pixels.width, pixels.stride, pixels.height,
                                    format, &buffer, &size, TJSAMP_420, std::clamp(quality, 1, 100),
                                    TJFLAG_NOREALLOC) != 0) {
    return std::unexpected(std::string("jpeg: ") + detail::drawing().tjGetErrorStr2(handle));
  }
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

}  // namespace vernalo::platform
