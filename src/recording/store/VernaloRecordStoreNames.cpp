/*
 * Builds, checks and takes apart the strings that name buffer folders and record files, without
 * touching the disk. Buffer names are split at the first underscore and both parts must pass
 * strict id checks, while record names get a looser test: the extension and two non-empty parts.
 * The capture order key builds on that record split, and the path key lets different spellings of
 * one folder compare equal as plain strings.
 */
#include "recording/store/VernaloRecordStoreNames.hpp"

#include <algorithm>

namespace vernalo::recordstore {

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Empty text counts as blank, since all_of holds on an empty range; queueFileName therefore
// refuses an empty recording id.
bool isBlank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

constexpr std::string_view kRecordExtension = ".json";

}  // namespace

bool isLaneId(std::string_view text) {
  return text.size() == 16 && std::ranges::all_of(text, isLowerHex);
}

bool isGenerationId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '7') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!isLowerHex(c)) {
      return false;
    }
  }
  return true;
}

std::optional<BufferName> parseBufferName(std::string_view name) {
  const auto underscore = name.find('_');
  if (underscore == std::string_view::npos) {
    if (!isGenerationId(name)) return std::nullopt;
    return BufferName{std::nullopt, std::string(name)};
  }
  // Neither id check accepts an underscore, so a name with a second one is refused: it would fall
  // into the generation part.
  const auto lane = name.substr(0, underscore);
  const auto generation = name.substr(underscore + 1);
  if (!isLaneId(lane) || !isGenerationId(generation)) return std::nullopt;
  return BufferName{std::string(lane), std::string(generation)};
}

std::string bufferNameOf(const std::optional<std::string>& laneId,
                         const std::string& generationId) {
  return laneId ? *laneId + "_" + generationId : generationId;
}

std::optional<std::string> queueFileName(std::string_view recordingId, std::string_view uuidv7) {
  if (isBlank(recordingId)) return std::nullopt;
  if (recordingId.find_first_of("_/") != std::string_view::npos) return std::nullopt;
  std::string name;
  // 6 is the underscore plus the five bytes of the extension.
  name.reserve(recordingId.size() + uuidv7.size() + 6);
  name.append(recordingId).append("_").append(uuidv7).append(kRecordExtension);
  return name;
}

bool isQueueRecordName(std::string_view name) {
  return name.size() > kRecordExtension.size() && name.ends_with(kRecordExtension) &&
         name.find('/') == std::string_view::npos && name != "..";
}

std::optional<std::pair<std::string, std::string>> parseName(std::string_view name) {
  std::string_view stem = name;
  // "a_b_7.json" gives ("a_b", "7"), while "_7.json" and "a_.json" give none.
  if (const auto dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  const auto underscore = stem.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 >= stem.size()) {
    return std::nullopt;
  }
  return std::pair{std::string(stem.substr(0, underscore)),
                   std::string(stem.substr(underscore + 1))};
}

bool isRecordName(std::string_view name) { return isQueueRecordName(name) && parseName(name); }

std::string captureOrderKey(std::string_view name) {
  const auto parsed = parseName(name);
  std::string key = parsed ? parsed->second : std::string(name);
  // NUL sorts below the other bytes, so a shorter first part precedes a longer one that begins
  // with it. "b_01.json" comes before "a_02.json", because "01" and "02" are compared first.
  key.push_back('\0');
  key.append(name);
  return key;
}

std::string normalizedPath(const std::filesystem::path& folder) {
  std::string path = folder.lexically_normal().string();
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  // Erases 8 characters and keeps the slash after them: "/private/var/x" becomes "/var/x".
  if (path.starts_with("/private/")) path.erase(0, 8);
  return path;
}

}  // namespace vernalo::recordstore
