// Any bytes as an ELF object, as the next start reads the module files a crash report names: the
// reader either refuses them or answers a build-id of at most 64 bytes, and names only functions
// whose names lie inside the object's string table, for any address asked.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.hpp"
#include "platform/crash/ElfImage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vernalo::platform::ElfImage;
  vernalo::fuzzing::quietLog();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto image = ElfImage::fromBytes(bytes);
  if (!image) return 0;
  vernalo::fuzzing::check(image->buildId().size() <= ElfImage::kMaxBuildIdBytes,
                          "a build-id is bounded");
  // The addresses of the seeds' functions, and the last eight bytes read as one.
  std::uint64_t tail = 0;
  if (size >= sizeof tail) std::memcpy(&tail, data + size - sizeof tail, sizeof tail);
  for (std::uint64_t address : {std::uint64_t{0}, std::uint64_t{0x1000}, std::uint64_t{0x1010},
                                std::uint64_t{0x1020}, tail, ~std::uint64_t{0}}) {
    auto name = image->functionAt(address);
    if (!name) continue;
    vernalo::fuzzing::check(!name->empty() && name->size() < size, "a name comes from the object");
    vernalo::fuzzing::check(bytes.find(*name) != std::string::npos, "a name comes from the object");
  }
  return 0;
}
