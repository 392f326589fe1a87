#pragma once
// Finds, in the bytes of a stored record file, the exact byte range of a member's value by a path
// of member names from the top-level object inward, and hands those bytes back unchanged: the
// upload copies a record's "state" and "$snapshot_data" as they were stored, never parsed and
// written again.
//
// A scanner, not a parser: it checks only what it needs to find member boundaries and assumes the
// bytes are JSON that a strict reader has already accepted. For other bytes the result is whatever
// the rules give (a span may end early), but no call ever reads outside the bytes given, loops
// without end, or fails other than by giving none. The first member of a name wins; later
// duplicates are never seen. A leading UTF-8 byte order mark is skipped.
//
// Pure functions; any thread; no allocation beyond decoded keys and the returned copy.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vernalo {

struct VernaloJSONRegion {
  // A half-open range of byte indices.
  struct Span {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;
    std::size_t size() const { return upperBound - lowerBound; }
    bool operator==(const Span&) const = default;
  };
  using Path = std::span<const std::string_view>;

  // A copy of the bytes of the value at `path`; none when `span` finds none.
  static std::optional<std::string> value(Path path, std::string_view data);
  // The span of the value at `path`: every step but the last must name an object member. None for
  // an empty path or a step that is not found.
  static std::optional<Span> span(Path path, std::string_view data);
  // The span of the value of the first member called `name` of the object expected at
  // `objectStart` (white space allowed before it); none when there is no object there, it has no
  // such member, or a key on the way does not decode.
  static std::optional<Span> memberSpan(std::string_view bytes, std::size_t objectStart,
                                        std::string_view name);
  // Walks the members of the object expected at `objectStart` (white space allowed before it) in
  // order, handing each decoded key and the span of its value to `visit`, until `visit` answers
  // false. Gives the index just past the object's closing brace when every member was walked; none
  // when `visit` stopped the walk, or when the bytes stop being an object as `memberSpan` reads
  // them (a member already handed over stays handed over). One pass over the object's bytes.
  using MemberVisitor = std::function<bool(std::string_view key, Span value)>;
  static std::optional<std::size_t> forEachMember(std::string_view bytes, std::size_t objectStart,
                                                  const MemberVisitor& visit);
  // The index just past the value that begins at `from`: a string, an object or an array (nested
  // brackets counted, strings skipped), else a scalar.
  static std::optional<std::size_t> endOfValue(std::string_view bytes, std::size_t from);
  // The index just past the scalar that begins at `from`: the first white space, ",", "]" or "}",
  // or the end. None when `from` is at or past the end or already on such a byte.
  static std::optional<std::size_t> endOfScalar(std::string_view bytes, std::size_t from);
  // The text of the string whose opening quotation mark is at `from` and whose closing one ends
  // just before `to`, as UTF-8; escapes resolved, unpaired surrogates written as U+FFFD. None for
  // invalid UTF-8, an unknown escape, or a \u escape without four hexadecimal digits.
  static std::optional<std::string> decodeString(std::string_view bytes, std::size_t from,
                                                 std::size_t to);
};

}  // namespace vernalo
