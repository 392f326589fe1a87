#pragma once
// The names of the record store's folder tree: lane ids, generation ids, buffer names, record file
// names, the order key of buffered files and the key under which store objects share one tree.
//
// Pure functions of their arguments; any thread. Buffer names split at their first "_", record
// names at their last.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vernalo {

// A buffer folder's name, parsed: "<lane id>_<generation id>", or a generation id alone for a store
// without a lane.
struct BufferName {
  std::optional<std::string> laneId;
  std::string generationId;

  bool operator==(const BufferName&) const = default;
};

namespace recordstore {

// Exactly 16 bytes, each 0-9 or a-f (upper-case hex is refused).
bool isLaneId(std::string_view text);
// Exactly 36 bytes: "-" at 8, 13, 18 and 23, "7" at 14, one of 8, 9, a, b at 19, lower-case hex
// elsewhere.
bool isGenerationId(std::string_view text);
// The buffer name of a folder, or none (see BufferName).
std::optional<BufferName> parseBufferName(std::string_view name);
// The generation id alone, or "<lane id>_<generation id>".
std::string bufferNameOf(const std::optional<std::string>& laneId, const std::string& generationId);

// recordingId + "_" + uuidv7 + ".json"; none when the recording id is blank (white space and line
// ends only) or holds "_" or "/". The untrimmed id goes into the name; the UUID is not checked.
std::optional<std::string> queueFileName(std::string_view recordingId, std::string_view uuidv7);
// Ends in ".json", is longer than 5 bytes, holds no "/" and is not "..".
bool isQueueRecordName(std::string_view name);
// The name without its last extension, split at its last "_" into (recording id, uuidv7); none
// when either side is empty.
std::optional<std::pair<std::string, std::string>> parseName(std::string_view name);
// isQueueRecordName and parseName both hold: the one test every listing, sweep and read applies.
bool isRecordName(std::string_view name);
// The uuidv7 part (the whole name when it does not parse), one NUL, then the whole name: buffered
// files sorted by it settle in capture order, ties by name.
std::string captureOrderKey(std::string_view name);

// The key of a folder tree: the lexically normal path without a trailing "/", with a leading
// "/private" dropped when the path begins with "/private/" (the same folder reached through a
// system link). Store objects whose bases have equal keys share one tree.
std::string normalizedPath(const std::filesystem::path& folder);

}  // namespace recordstore
}  // namespace vernalo
