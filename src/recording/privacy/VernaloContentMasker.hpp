#pragma once
// Text shown as runs of "x": every user-perceived character (extended grapheme cluster, ICU's
// character breaks) that is not white space becomes one "x"; white space, line breaks included,
// stays as it is. The result has as many characters as the input. Pure; any thread.

#include <string>
#include <string_view>

namespace vernalo {

struct VernaloContentMasker {
  // A character is white space when its first code point is (Unicode White_Space); bytes that are
  // not UTF-8 count as characters that are not.
  static std::string xMask(std::string_view text);
};

}  // namespace vernalo
