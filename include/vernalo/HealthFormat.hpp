#pragma once
// Typed arguments for the health-message format calls, and the formatter that fills a printf-style
// format with them.
//
// Each argument carries its own type, so a format can never make the formatter read memory it was
// not given: a conversion without an argument left is written as it stands in the format, and an
// argument of another kind than its conversion asks for is written in its own form (a number for
// "%s" or "%@", the text for "%d"). Arguments beyond the last conversion are ignored.
//
//   Vernalo::shared().logHealthMessageWithFormat("cart %s: %d items, %.2f EUR", id, count, total);

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <vernalo/Export.hpp>

namespace vernalo {

class VERNALO_EXPORT FormatArgument {
 public:
  enum class Kind { signedInteger, unsignedInteger, real, text };

  // bool and every signed integer type (char included) are signed integers; `%c` writes the
  // character whose code the integer is.
  template <std::signed_integral T>
  FormatArgument(T value) : kind_(Kind::signedInteger), signed_(value) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArgument(T value)
      : kind_(Kind::unsignedInteger), unsigned_(value) {}                             // NOLINT
  FormatArgument(bool value) : kind_(Kind::signedInteger), signed_(value ? 1 : 0) {}  // NOLINT
  template <std::floating_point T>
  FormatArgument(T value) : kind_(Kind::real), real_(static_cast<double>(value)) {}  // NOLINT
  // A null pointer is written as "(null)".
  FormatArgument(const char* text) : kind_(Kind::text), text_(text ? text : "(null)") {}  // NOLINT
  FormatArgument(std::string_view text) : kind_(Kind::text), text_(text) {}               // NOLINT
  FormatArgument(const std::string& text) : kind_(Kind::text), text_(text) {}             // NOLINT

  Kind kind() const { return kind_; }
  std::int64_t signedValue() const { return signed_; }
  std::uint64_t unsignedValue() const { return unsigned_; }
  double realValue() const { return real_; }
  const std::string& textValue() const { return text_; }

 private:
  Kind kind_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double real_ = 0;
  std::string text_;
};

// Fills `format` with `arguments` in order. Conversions understood: d i u o x X c s @ f F e E g G
// a A p, with flags, width and precision (a `*` takes an integer argument), length modifiers
// (hh h l ll j z t L q) read and ignored, and "%%". A conversion the formatter does not know is
// written unchanged and takes no argument. Never fails; any thread.
VERNALO_EXPORT std::string formatHealthMessage(std::string_view format,
                                               std::span<const FormatArgument> arguments);

}  // namespace vernalo
