#pragma once
// How deep values may nest inside one another. Each level of values costs up to three levels of
// JSON, so a value tree within this bound is always readable again under json::kMaxDepth.

#include <string>

#include "json/Json.hpp"

namespace vernalo::model {

inline constexpr int kMaxValueNesting = json::kMaxDepth / 4;

inline json::DecodeError nestingTooDeep(const std::string& path) {
  return json::DecodeError{path, "values nested deeper than " + std::to_string(kMaxValueNesting)};
}

inline json::EncodeError nestingTooDeepToCopy() {
  return json::EncodeError{"", "values nested deeper than " + std::to_string(kMaxValueNesting) +
                                   " (a list that holds itself?)"};
}

}  // namespace vernalo::model
