#pragma once
// The case of an enumeration whose text (by a given function: raw value, label, settings key)
// equals a string exactly.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vernalo {

template <class E, std::size_t N, class Text>
std::optional<E> caseNamed(const std::array<E, N>& cases, std::string_view text, Text textOf) {
  for (E value : cases)
    if (text == textOf(value)) return value;
  return std::nullopt;
}

}  // namespace vernalo
