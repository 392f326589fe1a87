/*
 * Locates the value of a JSON member by scanning bytes, without building a tree. A path lookup
 * runs one member search per step, each starting at the value the previous step found, and each
 * search is a member walk that stops at the first match. The walk decodes keys but only measures
 * values, by skipping strings and counting brackets. Indices refer to the original buffer
 * throughout, so a span found at any depth can be cut straight out of it.
 */
#include "recording/upload/VernaloJSONRegion.hpp"

#include <cstring>
#include <vector>

#include "json/Utf8.hpp"

namespace vernalo {

namespace {

bool isWhiteSpace(char byte) { return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' '; }

std::size_t skipWhiteSpace(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && isWhiteSpace(bytes[at])) ++at;
  return at;
}

// The index just past the quotation mark that closes the string whose content starts at `at`
// (a backslash skips itself and the next byte); none when the bytes end first. Searches with
// memchr: the strings of a record are mostly long base64 runs without a backslash, and each
// quotation mark is looked for once, so the walk stays linear however many escapes a string holds.
std::optional<std::size_t> endOfStringContent(std::string_view bytes, std::size_t at) {
  std::size_t quote = bytes.find('"', at);
  while (quote != std::string_view::npos) {
    // Only the stretch before the candidate quotation mark matters: without a backslash there, the
    // mark is not escaped. For the bytes "a\"b" the content starts at 1, the mark at 3 has a
    // backslash at 2, the search resumes at 4, and the mark at 5 gives the result 6.
    const void* backslash = std::memchr(bytes.data() + at, '\\', quote - at);
    if (backslash == nullptr) return quote + 1;
    at = static_cast<std::size_t>(static_cast<const char*>(backslash) - bytes.data()) + 2;
    // A new mark is needed only when the escape swallowed the current one; an escape that ends
    // before it leaves it valid. The index is at most one past the mark, so it never exceeds the
    // size of the bytes.
    if (at > quote) quote = at < bytes.size() ? bytes.find('"', at) : std::string_view::npos;
  }
  return std::nullopt;
}

// The index just past the bracket that closes the container opening at `from`; only `open` and
// `close` are counted, strings are skipped.
std::optional<std::size_t> endOfContainer(std::string_view bytes, std::size_t from, char open,
                                          char close) {
  // The caller starts on the opening bracket, so depth is 1 before any closing bracket is met and
  // cannot drop below zero. In [[1],2] it goes 1, 2, 1, 0 and the result is 7.
  std::size_t depth = 0;
  std::size_t at = from;
  while (at < bytes.size()) {
    const char byte = bytes[at];
    if (byte == '"') {
      const auto end = endOfStringContent(bytes, at + 1);
      if (!end) return std::nullopt;
      at = *end;
      continue;
    }
    if (byte == open) {
      ++depth;
    } else if (byte == close) {
      --depth;
      if (depth == 0) return at + 1;
    }
    ++at;
  }
  return std::nullopt;
}

int hexValue(char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Appends the UTF-16 code units of valid UTF-8 bytes; false for invalid UTF-8.
bool appendUtf16(std::string_view run, std::vector<char16_t>& units) {
  for (std::size_t i = 0; i < run.size();) {
    const auto point = json::decodeUtf8(run, i);
    if (!point) return false;
    const char32_t c = point->value;
    // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600 after the
    // subtraction; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    i += point->length;
  }
  return true;
}

// Writes one code point in one to four bytes; U+20AC becomes E2 82 AC. It does not check for
// surrogates, so utf8FromUtf16 must replace lone ones before calling it.
void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 code units as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string utf8FromUtf16(const std::vector<char16_t>& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the very end
    // counts as unpaired. One followed by an ordinary unit is replaced alone, and that unit is
    // then written normally.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      appendUtf8(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(0xFFFD, out);
    } else {
      appendUtf8(unit, out);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> VernaloJSONRegion::value(Path path, std::string_view data) {
  const auto found = span(path, data);
  if (!found) return std::nullopt;
  return std::string(data.substr(found->lowerBound, found->size()));
}

std::optional<VernaloJSONRegion::Span> VernaloJSONRegion::span(Path path, std::string_view data) {
  if (path.empty()) return std::nullopt;
  // Skipping the mark moves only the start of the scan; spans still count from the first byte of
  // the data.
  std::size_t start = data.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  start = skipWhiteSpace(data, start);
  std::optional<Span> found;
  for (std::size_t step = 0; step < path.size(); ++step) {
    // For {"a":{"b":1}} and the path a, b, the first step finds 5 to 12 and the second 10 to 11. A
    // step into a value that is not an object fails in the next search, which requires an opening
    // brace.
    found = memberSpan(data, start, path[step]);
    if (!found) return std::nullopt;
    start = skipWhiteSpace(data, found->lowerBound);
  }
  return found;
}

std::optional<VernaloJSONRegion::Span> VernaloJSONRegion::memberSpan(std::string_view bytes,
                                                                     std::size_t objectStart,
                                                                     std::string_view name) {
  std::optional<Span> found;
  // The walk's own result is ignored, because it is none both for a match and for damaged bytes.
  // Only the captured span tells them apart.
  forEachMember(bytes, objectStart, [&](std::string_view key, Span value) {
    if (key != name) return true;
    found = value;
    return false;
  });
  return found;
}

std::optional<std::size_t> VernaloJSONRegion::forEachMember(std::string_view bytes,
                                                            std::size_t objectStart,
                                                            const MemberVisitor& visit) {
  std::size_t at = skipWhiteSpace(bytes, objectStart);
  if (at >= bytes.size() || bytes[at] != '{') return std::nullopt;
  at = skipWhiteSpace(bytes, at + 1);
  if (at >= bytes.size()) return std::nullopt;
  if (bytes[at] == '}') return at + 1;
  while (true) {
    // At the top of the loop the index is always inside the bytes: the code before the loop and
    // the end of each round both make sure of it. A trailing comma, as in {"a":1,}, fails here
    // after "a" was handed over.
    if (bytes[at] != '"' || at + 1 >= bytes.size()) return std::nullopt;
    const auto keyEnd = endOfStringContent(bytes, at + 1);
    if (!keyEnd) return std::nullopt;
    const auto key = decodeString(bytes, at, *keyEnd);
    if (!key) return std::nullopt;
    at = skipWhiteSpace(bytes, *keyEnd);
    if (at >= bytes.size() || bytes[at] != ':') return std::nullopt;
    const std::size_t valueStart = skipWhiteSpace(bytes, at + 1);
    const auto valueEnd = endOfValue(bytes, valueStart);
    if (!valueEnd) return std::nullopt;
    // Handed over before the byte after the value is looked at: the last member of an object whose
    // closing brace is missing is still seen.
    if (!visit(*key, Span{valueStart, *valueEnd})) return std::nullopt;
    at = skipWhiteSpace(bytes, *valueEnd);
    if (at >= bytes.size()) return std::nullopt;
    if (bytes[at] == '}') return at + 1;
    if (bytes[at] != ',') return std::nullopt;
    at = skipWhiteSpace(bytes, at + 1);
    if (at >= bytes.size()) return std::nullopt;
  }
}

std::optional<std::size_t> VernaloJSONRegion::endOfValue(std::string_view bytes, std::size_t from) {
  if (from >= bytes.size()) return std::nullopt;
  switch (bytes[from]) {
    case '"':
      return endOfStringContent(bytes, from + 1);
    case '{':
      return endOfContainer(bytes, from, '{', '}');
    case '[':
      return endOfContainer(bytes, from, '[', ']');
    // Numbers, true, false and null all end up here, as does any other text; the spelling is not
    // checked.
    default:
      return endOfScalar(bytes, from);
  }
}

std::optional<std::size_t> VernaloJSONRegion::endOfScalar(std::string_view bytes,
                                                          std::size_t from) {
  if (from >= bytes.size()) return std::nullopt;
  std::size_t at = from;
  while (at < bytes.size()) {
    const char byte = bytes[at];
    if (isWhiteSpace(byte) || byte == ',' || byte == ']' || byte == '}') break;
    ++at;
  }
  // Stops an absent value, as in {"a":}, from passing as an empty span.
  if (at == from) return std::nullopt;
  return at;
}

std::optional<std::string> VernaloJSONRegion::decodeString(std::string_view bytes, std::size_t from,
                                                           std::size_t to) {
  // The content lies between the quotation marks; anything narrower than two bytes holds none.
  if (to > bytes.size() || to < from + 2) return std::nullopt;
  // The width check above also keeps this unsigned subtraction from wrapping round.
  const std::string_view content = bytes.substr(from + 1, to - from - 2);
  std::vector<char16_t> units;
  std::size_t runStart = 0;
  std::size_t at = 0;
  while (at < content.size()) {
    if (content[at] != '\\') {
      ++at;
      continue;
    }
    // Plain bytes are converted in whole runs, so the run before this escape has to be added first
    // to keep the text in order.
    if (!appendUtf16(content.substr(runStart, at - runStart), units)) return std::nullopt;
    if (at + 1 >= content.size()) return std::nullopt;
    const char escape = content[at + 1];
    std::size_t advance = 2;
    switch (escape) {
      case '"':
        units.push_back(u'"');
        break;
      case '/':
        units.push_back(u'/');
        break;
      case '\\':
        units.push_back(u'\\');
        break;
      case 'b':
        units.push_back(u'\b');
        break;
      case 'f':
        units.push_back(u'\f');
        break;
      case 'n':
        units.push_back(u'\n');
        break;
      case 'r':
        units.push_back(u'\r');
        break;
      case 't':
        units.push_back(u'\t');
        break;
      case 'u': {
        // The escape takes six bytes, the backslash, the u and four digits. Checking that here
        // keeps the digit loop inside the content.
        if (at + 6 > content.size()) return std::nullopt;
        char16_t unit = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
          const int digit = hexValue(content[i]);
          if (digit < 0) return std::nullopt;
          // For 00e9 the value goes 0, 0, 14, 233; four digits always fit into 16 bits.
          unit = static_cast<char16_t>(unit * 16 + digit);
        }
        units.push_back(unit);
        advance = 6;
        break;
      }
      default:
        return std::nullopt;
    }
    at += advance;
    runStart = at;
  }
  // Adds what follows the last escape, or the whole content when there was none.
  if (!appendUtf16(content.substr(runStart), units)) return std::nullopt;
  return utf8FromUtf16(units);
}

}  // namespace vernalo
