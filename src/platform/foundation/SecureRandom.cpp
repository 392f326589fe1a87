#include "platform/foundation/SecureRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/foundation/CryptoLibrary.hpp"

namespace vernalo::platform {

void fillSecureRandom(std::span<std::uint8_t> out) {
  if (auto crypto = detail::useCryptoLibrary();
      crypto && (*crypto)->RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) {
    return;
  }
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) std::abort();
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace vernalo::platform
