#pragma once
// The id of a lane (one destination: API base URL and app key) as the event queue records it.

#include <string>
#include <string_view>

namespace vernalo {

// The first 16 characters of the lower-case hexadecimal SHA-256 of endpoint + "\n" + appKey (the
// UTF-8 bytes as given, no normalisation). Any thread.
std::string laneIdFor(std::string_view endpoint, std::string_view appKey);

}  // namespace vernalo
