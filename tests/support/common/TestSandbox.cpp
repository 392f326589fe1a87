/*
 * Swaps the installed Sandbox root for a new directory and back; each object remembers the root it
 * replaced, so overlapping ones must end in reverse order.
 */
#include "support/common/TestSandbox.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/foundation/Sandbox.hpp"

namespace vernalo::testing {

TestSandbox::TestSandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vernalo-sandbox-XXXXXX";
  // mkdtemp rewrites the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("TestSandbox: mkdtemp failed for " + pattern);
  }
  root_ = pattern;
  previous_ = platform::Sandbox::installedRoot();
  platform::Sandbox::setRoot(root_);
}

TestSandbox::~TestSandbox() {
  platform::Sandbox::setRoot(previous_);
  // With an error_code, a failed removal doesn't throw, which would terminate from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace vernalo::testing
