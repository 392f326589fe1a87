#pragma once
// Numbers with a fixed count of decimals for the SDK's own texts (log lines, headers, bodies): a
// '.' before the decimals and no grouping, whatever locale the host set for the process, a thread
// or the C++ streams (std::to_chars reads none), so a reader of those texts never meets "3,14".

#include <string>

namespace vernalo::platform {

// `value` rounded to `decimals` digits after the point, as printf's "%.<decimals>f" writes it in
// the C locale ("inf", "-inf" and "nan" for the values that are no number). `decimals` is clamped
// to 0..17. Never fails; any thread.
std::string fixedDecimal(double value, int decimals);

}  // namespace vernalo::platform
