/*
 * Finds e-mail addresses, IBANs, card numbers, phone numbers, national IDs and IP addresses in
 * folded characters. The e-mail detector works outwards from each "@"; the others look for a
 * plausible first character, extend the candidate and then check its length, checksum or
 * neighbours. Card and IP candidates come from `runEnd`, as phone candidates do, and
 * `walkDigitStarts` drives the three detectors that start only at digits. Positions count
 * characters, not bytes, and the ends of spans are exclusive.
 */
#include "recording/privacy/VernaloPIIDetectors.hpp"

#include <optional>

namespace vernalo::pii {
namespace {

bool isSeparator(const Character& c, std::string_view separators) {
  for (char s : separators)
    if (is(c, s)) return true;
  return false;
}

std::size_t countDigits(const Characters& chars, std::size_t start, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = start; i < end; ++i)
    if (isDigit(chars[i])) ++n;
  return n;
}

// Neither a digit nor a letter.
bool isBoundary(const Character& c) { return !isAlnum(c); }

bool isEmailLocal(const Character& c) {
  return isAlnum(c) || is(c, '.') || is(c, '_') || is(c, '%') || is(c, '+') || is(c, '-');
}

// The next IBAN position after `p`: p + 1 when alphanumeric, else p + 2 after a single space.
std::optional<std::size_t> nextIBANPosition(const Characters& chars, std::size_t p) {
  if (p + 1 < chars.size() && isAlnum(chars[p + 1])) return p + 1;
  if (p + 2 < chars.size() && is(chars[p + 1], ' ') && isAlnum(chars[p + 2])) return p + 2;
  return std::nullopt;
}

// Wants two letters and then two digits, with a single space allowed between any of them.
bool hasIBANPrefix(const Characters& chars, std::size_t s) {
  auto p1 = nextIBANPosition(chars, s);
  if (!p1) return false;
  auto p2 = nextIBANPosition(chars, *p1);
  if (!p2) return false;
  auto p3 = nextIBANPosition(chars, *p2);
  if (!p3) return false;
  return isLetter(chars[s]) && isLetter(chars[*p1]) && isDigit(chars[*p2]) && isDigit(chars[*p3]);
}

// Walks the text: at a digit that starts the text or follows a character `before` accepts,
// `examine(i)` gives the position to resume at; anywhere else the walk takes one step.
template <class Before, class Examine>
void walkDigitStarts(const Characters& chars, Before before, Examine examine) {
  std::size_t i = 0;
  while (i < chars.size()) {
    if (isDigit(chars[i]) && (i == 0 || before(chars[i - 1]))) {
      // `examine` must return a position beyond `i`, or the walk would never end. The callers
      // return the end of a run that holds at least the digit at `i`.
      i = examine(i);
    } else {
      ++i;
    }
  }
}

}  // namespace

// Keeps the last digit seen, so a trailing separator stays outside. With "-" as separator,
// "12-34--5" gives 5: the first dash stands between digits, the second is followed by another dash
// and ends the run.
std::size_t runEnd(const Characters& chars, std::size_t start, std::string_view separators) {
  std::size_t last = start;
  std::size_t p = start;
  while (p < chars.size()) {
    if (isDigit(chars[p])) {
      last = p;
      ++p;
    } else if (p > start && isSeparator(chars[p], separators) && p + 1 < chars.size() &&
               isDigit(chars[p + 1])) {
      ++p;
    } else {
      break;
    }
  }
  return last + 1;
}

bool passesMod97(const Characters& chars, const std::vector<std::size_t>& positions) {
  if (positions.size() < 4) return false;
  int remainder = 0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    // Starting at index 4 and wrapping round puts the first four characters last without copying
    // the list.
    const Character& c = chars[positions[(k + 4) % positions.size()]];
    const int a = c.ascii;
    if (a >= '0' && a <= '9') {
      remainder = (remainder * 10 + (a - '0')) % 97;
    } else if ((a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z')) {
      const int value = (a >= 'a' ? a - 'a' : a - 'A') + 10;
      // A letter stands for two decimal digits (A is 10, Z is 35), hence the factor 100. From
      // remainder 5, "B" gives 511 % 97 = 26. Reducing at each step keeps the number small however
      // long the input is.
      remainder = (remainder * 100 + value) % 97;
    } else {
      // Letters outside ASCII have no value in this scheme, so they fail the check.
      return false;
    }
  }
  return remainder == 1;
}

bool passesLuhn(const Characters& chars, std::size_t start, std::size_t end) {
  int sum = 0;
  bool doubled = false;
  // Runs from the right because doubling is counted from the last digit, whatever the length. For
  // "18" the 8 counts as it is and the 1 doubles to 2; the sum 10 passes.
  for (std::size_t i = end; i > start; --i) {
    const Character& c = chars[i - 1];
    // Separators are skipped without touching `doubled`, so grouping does not shift which digits
    // double.
    if (!isDigit(c)) continue;
    int d = asciiDigit(c);
    if (d < 0) return false;
    if (doubled) {
      d *= 2;
      // Same as adding the two digits of the product: 7 doubles to 14, which counts as 5.
      if (d > 9) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

bool isDottedQuad(const Characters& chars, std::size_t start, std::size_t end) {
  int groups = 0;
  std::size_t i = start;
  while (true) {
    const std::size_t groupStart = i;
    while (i < end && isDigit(chars[i])) ++i;
    const std::size_t length = i - groupStart;
    // An empty group fails here, which also catches a separator at the very end of the range. The
    // limit of three digits keeps `value` small.
    if (length == 0 || length > 3) return false;
    int value = 0;
    for (std::size_t k = groupStart; k < i; ++k) {
      const int d = asciiDigit(chars[k]);
      if (d < 0) return false;
      value = value * 10 + d;
    }
    // A lone "0" is a valid group, while "01" is not.
    if (value > 255 || (length > 1 && asciiDigit(chars[groupStart]) == 0)) return false;
    ++groups;
    if (i >= end) break;
    ++i;  // the separator
    // A separator after the fourth group means there is more to come, so five groups fail without
    // reading the fifth.
    if (groups == 4) return false;
  }
  return groups == 4;
}

Spans emailSpans(const Characters& chars) {
  Spans spans;
  std::size_t from = 0;
  while (from < chars.size()) {
    std::size_t a = from;
    while (a < chars.size() && !is(chars[a], '@')) ++a;
    if (a >= chars.size()) break;
    std::size_t s = a;
    while (s > 0 && isEmailLocal(chars[s - 1])) --s;
    // Without a local part, or with one over 64 characters, only this "@" is given up and the
    // search goes on behind it.
    if (a - s == 0 || a - s > 64) {
      from = a + 1;
      continue;
    }
    // The domain's labels as [begin, end) ranges.
    std::vector<Span> labels;
    std::size_t labelStart = a + 1;
    std::size_t p = a + 1;
    while (p < chars.size()) {
      const Character& c = chars[p];
      if (isAlnum(c) || is(c, '-')) {
        // A dot closes a label only if the label has characters, so the second dot of "a@b..c"
        // stops the domain; that leaves one label and the candidate is refused.
        ++p;
      } else if (is(c, '.') && p > labelStart) {
        labels.push_back({labelStart, p});
        ++p;
        labelStart = p;
      } else {
        break;
      }
    }
    if (p > labelStart) labels.push_back({labelStart, p});
    const std::size_t e = p;
    bool accepted = labels.size() >= 2;
    for (const Span& label : labels) {
      if (!accepted) break;
      const std::size_t length = label.end - label.start;
      accepted = length >= 1 && length <= 63 && !is(chars[label.start], '-') &&
                 !is(chars[label.end - 1], '-');
    }
    if (accepted) {
      const Span& last = labels.back();
      const std::size_t length = last.end - last.start;
      accepted = length >= 2 && length <= 24;
      for (std::size_t k = last.start; accepted && k < last.end; ++k) accepted = isLetter(chars[k]);
    }
    if (accepted) {
      spans.push_back({s, e});
      from = e;
    } else {
      from = a + 1;
    }
  }
  return spans;
}

Spans ibanSpans(const Characters& chars) {
  Spans spans;
  std::size_t i = 0;
  while (i < chars.size()) {
    // A candidate starts only at the beginning of an alphanumeric run, never inside a word.
    if (!isLetter(chars[i]) || (i > 0 && isAlnum(chars[i - 1])) || !hasIBANPrefix(chars, i)) {
      ++i;
      continue;
    }
    std::vector<std::size_t> positions{i};
    // Holds the indexes of the characters without the spaces between them; an IBAN has at most 34.
    while (positions.size() < 34) {
      auto next = nextIBANPosition(chars, positions.back());
      if (!next) break;
      positions.push_back(*next);
    }
    bool found = false;
    // Words after the number may have been collected too, so the longest prefix is tried first. A
    // 22-character number followed by " and" yields 25 positions, and the loop gets to 22 after
    // 25, 24 and 23. Fewer than 15 positions skip the loop.
    for (std::size_t n = positions.size(); n >= 15; --n) {
      std::vector<std::size_t> first(positions.begin(), positions.begin() + static_cast<long>(n));
      if (passesMod97(chars, first)) {
        spans.push_back({i, first.back() + 1});
        i = first.back() + 1;
        found = true;
        break;
      }
    }
    if (!found) ++i;
  }
  return spans;
}

Spans cardSpans(const Characters& chars) {
  Spans spans;
  walkDigitStarts(
      chars, [](const Character& c) { return !isDigit(c); },
      [&](std::size_t i) {
        const std::size_t e = runEnd(chars, i, " -");
        const std::size_t digits = countDigits(chars, i, e);
        // The run is judged as a whole: a card number inside a run of 20 digits is not looked for.
        if (digits >= 13 && digits <= 19 && passesLuhn(chars, i, e)) {
          spans.push_back({i, e});
        }
        return e;
      });
  return spans;
}

Spans phoneSpans(const Characters& chars) {
  Spans spans;
  std::size_t i = 0;
  while (i < chars.size()) {
    std::size_t start = i;
    std::size_t firstDigit = i;
    // The plus sign becomes part of the span but not of the digit count, and it needs no boundary
    // in front of it.
    if (is(chars[i], '+') && i + 1 < chars.size() && isDigit(chars[i + 1])) {
      firstDigit = i + 1;
    } else if (!(isDigit(chars[i]) && (i == 0 || isBoundary(chars[i - 1])))) {
      ++i;
      continue;
    }
    const std::size_t e = runEnd(chars, firstDigit, " -.()");
    const std::size_t digits = countDigits(chars, firstDigit, e);
    // A letter straight after the run refuses it, so "1234567a" is no phone number.
    if (digits >= 7 && digits <= 15 && (e == chars.size() || isBoundary(chars[e]))) {
      spans.push_back({start, e});
    }
    i = e;
  }
  return spans;
}

Spans nationalIDSpans(const Characters& chars) {
  Spans spans;
  walkDigitStarts(chars, isBoundary, [&](std::size_t i) {
    std::size_t j = i;
    while (j < chars.size() && isDigit(chars[j])) ++j;
    // Exactly ten digits without separators, the first a 1 or a 2; a longer run is refused whole.
    if (j - i == 10 && (is(chars[i], '1') || is(chars[i], '2')) &&
        (j == chars.size() || isBoundary(chars[j]))) {
      spans.push_back({i, j});
    }
    return j;
  });
  return spans;
}

Spans ipSpans(const Characters& chars) {
  Spans spans;
  walkDigitStarts(
      chars, [](const Character& c) { return isBoundary(c) && !is(c, '.'); },
      [&](std::size_t i) {
        const std::size_t e = runEnd(chars, i, ".");
        const bool glued = e < chars.size() && isAlnum(chars[e]);
        if (!glued && isDottedQuad(chars, i, e)) spans.push_back({i, e});
        return e;
      });
  return spans;
}

}  // namespace vernalo::pii
