// The typed formatter of the health-message calls. Each conversion is parsed whole, then handed to
// snprintf with a format of exactly one conversion whose type is the argument's own, so the
// platform formatter never sees a conversion it could read past. snprintf runs in the C locale on
// the formatting thread (the host's flags, widths and precisions keep printf's exact meaning, but
// the decimal point is '.' and nothing is grouped, whatever locale the host set).

#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include <vernalo/HealthFormat.hpp>

#include "platform/foundation/CLocale.hpp"

namespace vernalo {
namespace {

// One conversion: "%" flags width .precision length conversion.
struct Spec {
  std::string flags;
  std::string width;      // digits, or "*"
  std::string precision;  // "", ".", ".digits" or ".*"
  char conversion = 0;
  std::size_t end = 0;  // index after the conversion character
};

bool isFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLength(char c) {
  return c == 'h' || c == 'l' || c == 'j' || c == 'z' || c == 't' || c == 'L' || c == 'q';
}

// Parses the conversion starting after the '%' at `at`; none when the text ends first.
std::optional<Spec> parse(std::string_view format, std::size_t at) {
  Spec spec;
  std::size_t i = at;
  while (i < format.size() && isFlag(format[i])) spec.flags += format[i++];
  if (i < format.size() && format[i] == '*') {
    spec.width.assign(1, '*');
    ++i;
  } else {
    while (i < format.size() && isDigit(format[i]) && spec.width.size() < 6)
      spec.width += format[i++];
  }
  if (i < format.size() && format[i] == '.') {
    spec.precision.assign(1, '.');
    ++i;
    if (i < format.size() && format[i] == '*') {
      spec.precision += '*';
      ++i;
    } else {
      while (i < format.size() && isDigit(format[i]) && spec.precision.size() < 6) {
        spec.precision += format[i++];
      }
    }
  }
  while (i < format.size() && isLength(format[i])) ++i;
  if (i >= format.size()) return std::nullopt;
  spec.conversion = format[i];
  spec.end = i + 1;
  return spec;
}

template <class T>
std::string print(const std::string& pattern, T value) {
  const platform::CLocaleOnThisThread cLocale;
  char small[128];
  const int needed = std::snprintf(small, sizeof small, pattern.c_str(), value);
  if (needed < 0) return {};
  if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, needed);
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern.c_str(), value);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

// A width or precision of at most 4 digits keeps one conversion's output bounded.
std::string bounded(const std::string& digits) { return digits.size() > 4 ? "9999" : digits; }

std::string textOf(const FormatArgument& argument) {
  switch (argument.kind()) {
    case FormatArgument::Kind::signedInteger:
      return std::to_string(argument.signedValue());
    case FormatArgument::Kind::unsignedInteger:
      return std::to_string(argument.unsignedValue());
    case FormatArgument::Kind::real:
      return print("%g", argument.realValue());
    case FormatArgument::Kind::text:
      return argument.textValue();
  }
  return {};
}

bool isInteger(const FormatArgument& argument) {
  return argument.kind() == FormatArgument::Kind::signedInteger ||
         argument.kind() == FormatArgument::Kind::unsignedInteger;
}

long long asLong(const FormatArgument& a) {
  return a.kind() == FormatArgument::Kind::signedInteger
             ? static_cast<long long>(a.signedValue())
             : static_cast<long long>(a.unsignedValue());
}
unsigned long long asUnsigned(const FormatArgument& a) {
  return a.kind() == FormatArgument::Kind::signedInteger
             ? static_cast<unsigned long long>(a.signedValue())
             : static_cast<unsigned long long>(a.unsignedValue());
}

// One conversion whose width and precision are digits (stars taken).
std::string render(const Spec& spec, const FormatArgument& argument) {
  std::string head(1, '%');
  head += spec.flags;
  head += bounded(spec.width);
  if (!spec.precision.empty()) {
    head += '.';
    head += bounded(spec.precision.substr(1));
  }
  const char c = spec.conversion;
  switch (c) {
    case 'd':
    case 'i':
      if (isInteger(argument)) return print(head + "lld", asLong(argument));
      if (argument.kind() == FormatArgument::Kind::real) {
        return print(head + "lld", static_cast<long long>(argument.realValue()));
      }
      return textOf(argument);
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (isInteger(argument)) return print(head + "ll" + c, asUnsigned(argument));
      return textOf(argument);
    case 'p':
      if (isInteger(argument)) return print("0x%llx", asUnsigned(argument));
      return textOf(argument);
    case 'c':
      if (isInteger(argument)) return print(head + "c", static_cast<int>(asLong(argument) & 0xFF));
      return textOf(argument);
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (argument.kind() == FormatArgument::Kind::real) {
        return print(head + c, argument.realValue());
      }
      if (isInteger(argument)) return print(head + c, static_cast<double>(asLong(argument)));
      return textOf(argument);
    case 's':
    case '@':
      return print(head + "s", textOf(argument).c_str());
    default:
      return textOf(argument);
  }
}

// A star takes its number from the next argument, which must be an integer, read as printf reads
// it: a negative width left-justifies with its magnitude as the width, a negative precision counts
// as none. Magnitudes are taken without negating a signed value (the most negative one has no
// positive counterpart) and capped at 9999. False, taking what it took, when an argument is
// missing or not an integer.
bool takeStar(std::string& field, bool isPrecision, Spec& spec,
              std::span<const FormatArgument> arguments, std::size_t& next) {
  if (field != (isPrecision ? ".*" : "*")) return true;
  if (next >= arguments.size() || !isInteger(arguments[next])) return false;
  const FormatArgument& argument = arguments[next++];
  const bool negative =
      argument.kind() == FormatArgument::Kind::signedInteger && argument.signedValue() < 0;
  unsigned long long magnitude = asUnsigned(argument);
  if (negative) magnitude = 0ULL - magnitude;  // |value|, well defined in unsigned arithmetic
  if (magnitude > 9999) magnitude = 9999;
  if (isPrecision) {
    field.clear();
    if (!negative) {
      field += '.';
      field += std::to_string(magnitude);
    }
  } else {
    field = std::to_string(magnitude);
    if (negative && spec.flags.find('-') == std::string::npos) spec.flags += '-';
  }
  return true;
}

bool takeStars(Spec& spec, std::span<const FormatArgument> arguments, std::size_t& next) {
  return takeStar(spec.width, false, spec, arguments, next) &&
         takeStar(spec.precision, true, spec, arguments, next);
}

bool isKnown(char c) {
  static constexpr std::string_view kKnown = "diuoxXcs@fFeEgGaAp";
  return kKnown.find(c) != std::string_view::npos;
}

}  // namespace

std::string formatHealthMessage(std::string_view format,
                                std::span<const FormatArgument> arguments) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    const auto spec = parse(format, i + 1);
    if (!spec || !isKnown(spec->conversion)) {
      // Not a conversion this formatter knows: the text stays as written, no argument is taken.
      const std::size_t end = spec ? spec->end : format.size();
      out.append(format.substr(i, end - i));
      i = end;
      continue;
    }
    const std::string_view written = format.substr(i, spec->end - i);
    Spec resolved = *spec;
    if (!takeStars(resolved, arguments, next) || next >= arguments.size()) {
      out.append(written);  // no argument left for it: written as it stands
      i = spec->end;
      continue;
    }
    out += render(resolved, arguments[next++]);
    i = spec->end;
  }
  return out;
}

}  // namespace vernalo
