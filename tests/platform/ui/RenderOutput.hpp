#pragma once
// Where the suite leaves the pictures it renders, for a person to open: the folder "ui-renders"
// beside the test program in the build tree (build/test/ui-renders after `./run test`).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vernalo::testing {

inline std::filesystem::path renderFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder =
      (error ? std::filesystem::current_path() : program.parent_path()) / "ui-renders";
  std::filesystem::create_directories(folder, error);
  return folder;
}

// Writes `bytes` as `name` in the render folder; a failure fails the test that asked.
inline void writeRender(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path path = renderFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  EXPECT_TRUE(out.good()) << "could not write " << path;
}

}  // namespace vernalo::testing
