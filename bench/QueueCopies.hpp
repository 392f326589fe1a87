#pragma once
// What the start benchmarks use to plant queued events in a sandbox the SDK left: find its queue
// folder and record files, read them, and write copies under fresh ids. The copies keep the SDK's
// own bytes apart from the text replaced.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vernalo::bench {

// The folder under `root` that holds record files; empty when none does.
inline std::filesystem::path queueFolder(const std::filesystem::path& root) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".bevent") return it->path().parent_path();
  }
  return {};
}

inline std::vector<std::filesystem::path> recordFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".bevent") files.push_back(entry.path());
  }
  return files;
}

inline std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A version-4 UUID in the case of `like`.
inline std::string freshUuid(std::mt19937_64& random, const std::string& like) {
  const bool upper =
      std::any_of(like.begin(), like.end(), [](char c) { return c >= 'A' && c <= 'F'; });
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (int k = 0; k < 32; ++k) {
    unsigned nibble = static_cast<unsigned>(random() & 0xF);
    if (k == 12) nibble = 4;
    if (k == 16) nibble = 8 | (nibble & 3);
    if (k == 8 || k == 12 || k == 16 || k == 20) text += '-';
    text += digits[nibble];
  }
  return text;
}

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace vernalo::bench
