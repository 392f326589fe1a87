#pragma once
// Reading a screen-recording folder tree back, for the suites of the record store and of the
// upload side: the names a folder holds and the bytes of one file, as the tests compare them.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace vernalo::testing {

// The names of the entries of `folder`, sorted (capture order within one recording); empty when
// the folder is missing or cannot be listed.
inline std::vector<std::string> names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    out.push_back(entry.path().filename().string());
  }
  std::ranges::sort(out);
  return out;
}

// The bytes of `file`; empty when it is missing or cannot be read.
inline std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vernalo::testing
