#include "platform/foundation/SecureRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vernalo::platform {

std::expected<void, std::string> fillSecureRandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return std::unexpected(std::string("the kernel's random generator refused: ") +
                             std::strerror(error));
    }
    // A zero-byte answer to a non-empty ask would loop for ever: the kernel never gives one.
    if (got == 0) return std::unexpected(std::string("the kernel's random generator gave nothing"));
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace vernalo::platform
