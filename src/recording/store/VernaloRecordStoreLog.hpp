#pragma once
// The record store's progress lines: level 2 (info) through `lr`, without a source position (the
// text is built only when the line is written). Failure lines go through `lr.error` with theirs.

#include <source_location>
#include <utility>

#include "core/log/SdkLogger.hpp"

namespace vernalo::recordstore {

template <LogMessageBuilder F>
void logProgress(F&& build) {
  lr.log(std::forward<F>(build), LogLevel::info, std::source_location{});
}

}  // namespace vernalo::recordstore
