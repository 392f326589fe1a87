#include "monitors/crash/Graphemes.hpp"

#include "platform/foundation/GraphemeBreaks.hpp"

namespace vernalo {
namespace {

// Calls `onBoundary(byteOffset)` for each boundary after the start; stops when it answers false.
// Without ICU's break iterator every byte is its own cluster.
template <class F>
void walkBoundaries(std::string_view text, F onBoundary) {
  platform::GraphemeBreaks breaks(text);
  if (!breaks.ok()) {
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (!onBoundary(i)) return;
    }
    return;
  }
  for (auto at = breaks.next(); at != platform::GraphemeBreaks::end; at = breaks.next()) {
    if (!onBoundary(at)) return;
  }
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  walkBoundaries(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  if (count == 0) return std::string();
  std::size_t seen = 0;
  std::size_t end = text.size();
  walkBoundaries(text, [&](std::size_t at) {
    if (++seen < count) return true;
    end = at;
    return false;
  });
  return std::string(text.substr(0, end));
}

}  // namespace vernalo
