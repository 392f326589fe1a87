#pragma once
// A temporary app root for one test: created unique (mkdtemp under $TMPDIR), installed as the
// Sandbox root, and on destruction the previous root is restored and the folder removed.

#include <filesystem>

namespace vernalo::testing {

class TestSandbox {
 public:
  TestSandbox();
  ~TestSandbox();
  TestSandbox(const TestSandbox&) = delete;
  TestSandbox& operator=(const TestSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path previous_;
};

}  // namespace vernalo::testing
