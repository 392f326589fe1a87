#pragma once
// Boundaries of extended grapheme clusters in UTF-8 text, by ICU's character break rules: what a
// user perceives as one character ("é" with a combining accent, a family emoji) lies between two
// boundaries. One object walks one text once. Any thread; one object is used by one thread.

#include <cstddef>
#include <string_view>

struct UText;
struct UBreakIterator;

namespace vernalo::platform {

class GraphemeBreaks {
 public:
  static constexpr std::size_t end = static_cast<std::size_t>(-1);

  // Opens the rules over `utf8`, which must outlive this object. Never fails loudly: when ICU
  // does not load or cannot open its iterator, `ok()` is false and the caller chooses its own
  // fallback.
  explicit GraphemeBreaks(std::string_view utf8);
  ~GraphemeBreaks();
  GraphemeBreaks(const GraphemeBreaks&) = delete;
  GraphemeBreaks& operator=(const GraphemeBreaks&) = delete;

  bool ok() const { return breaks_ != nullptr; }
  // The byte offset of the next boundary after the start (the text's size comes last), then
  // `end`. Invalid UTF-8 makes each bad byte a cluster of its own. `end` at once when !ok().
  std::size_t next();

 private:
  UText* text_ = nullptr;
  UBreakIterator* breaks_ = nullptr;
};

}  // namespace vernalo::platform
