#pragma once
// What a collector stored under its folder (see Collector.hpp), printed for a person.

#include <filesystem>

namespace collector {

// Prints each request served with its path and answer, then the events, the screen views, the
// network metrics, the locations and the visits the folder holds, a count of every other message
// type, and the folder's absolute path. 0 when at least one event was stored.
int printStored(const std::filesystem::path& folder);

}  // namespace collector
