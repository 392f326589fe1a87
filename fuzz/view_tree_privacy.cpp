// Random view trees through screen recording's privacy: the input's bytes are the choices of the
// tree generator the property suite uses (PrivacyTrees.hpp, with the dimensions in force there),
// and the tree goes through the real screenshot path with the suite's oracle (the emitted JPEG
// decoded: whatever the masked content drew, against the same tree with that content made
// transparent, is mask black; the frames of two secrets are the same) and the real wireframe path
// (no masked string in a record). A failure is a finding, reported with the tree; its input, run
// through the generator, becomes a fixture row of the property suite.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/ManualClock.hpp"
#include "support/recording/PrivacyProperty.hpp"
#include "support/recording/PrivacyTrees.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vernalo;
  fuzzing::quietLog();
  // Made once: a rig owns two processing threads. Main thread (the program's own).
  static testing::PrivacyPropertyRig* const rig = [] {
    platform::Clock::install(std::make_shared<platform::ManualClock>());
    return new testing::PrivacyPropertyRig();
  }();
  testing::PrivacyChoices choices(std::string_view(reinterpret_cast<const char*>(data), size));
  const testing::PrivacyTree tree = testing::PrivacyTreeGenerator(choices).generate();
  const std::string screenshot = rig->checkScreenshot(tree);
  fuzzing::check(screenshot.empty(), screenshot + "\n" + tree.describe());
  const std::string wireframe = rig->checkWireframe(tree);
  fuzzing::check(wireframe.empty(), wireframe + "\n" + tree.describe());
  return 0;
}
