// The property-list stores over a failing disk: a failed write keeps the previous file, a
// successful one survives a power cut.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "StoreKinds.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

using testing::storeKinds;

// Each store kind meets each fault in a sandbox and on a disk of its own, so three kinds and three
// faults give nine independent runs.
TEST(StoreFaultTest, FailedWriteKeepsThePreviousValueAndAcknowledgedWritesSurviveAPowerCut) {
  struct Fault {
    FileOperation operation;
    int error;
  };
  for (const auto& kind : storeKinds()) {
    for (const Fault fault :
         {Fault{FileOperation::write, ENOSPC}, Fault{FileOperation::syncFile, EIO},
          Fault{FileOperation::rename, EIO}}) {
      SCOPED_TRACE(std::string(kind.name) + " / " +
                   std::to_string(static_cast<int>(fault.operation)));
      testing::TestSandbox sandbox;
      auto disk = std::make_shared<testing::FaultyFileSystem>();
      testing::ScopedFileSystem installed(disk);
      const auto folder = sandbox.root() / "store";
      // The good write comes before the fault is armed, so there is a previous value that the
      // failed one could damage.
      ASSERT_TRUE(kind.set(folder, "k", "old"));

      disk->failNth(fault.operation, 1, fault.error);
      EXPECT_FALSE(kind.set(folder, "k", "new"));
      // This get opens the file again. An instance that had just failed could answer from memory
      // instead, as the secure store does.
      EXPECT_EQ(kind.get(folder, "k"), "old");
      disk->powerCut();
      EXPECT_EQ(kind.get(folder, "k"), "old");

      // The fault covered a single call, so the same disk takes this write. The power cut straight
      // after it checks that a set reporting success has already made its data durable.
      ASSERT_TRUE(kind.set(folder, "k", "newer"));
      disk->powerCut();
      EXPECT_EQ(kind.get(folder, "k"), "newer");
      EXPECT_EQ(FileSystem::shared()->list(folder)->size(), 1u);  // no temporary file left
    }
  }
}

}  // namespace
}  // namespace vernalo::platform
