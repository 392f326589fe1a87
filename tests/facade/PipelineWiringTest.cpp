/*
 * Installs the pipeline neighbours and then checks, through the ports they hand out, that a lane
 * adopted in the shared registry is visible and that kept requests are told apart by their path.
 */
#include "facade/PipelineWiring.hpp"

#include <gtest/gtest.h>

#include "events/lanes/VernaloLaneRegistry.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "platform/net/Url.hpp"
#include "support/TestSandbox.hpp"

namespace vernalo {
namespace {

TEST(PipelineWiring, TheStagesSeeTheRealRegistryAndKeptRequests) {
  testing::TestSandbox sandbox;
  installPipelineNeighbours();
  const VernaloLane lane{"https://wired.example.com", "KEY-W"};
  VernaloLaneRegistry::shared().adopt(lane, std::nullopt);

  auto registry = PipelineNeighbours::laneRegistry();
  ASSERT_TRUE(registry->currentLane().has_value());
  EXPECT_EQ(registry->currentLane()->endpoint, lane.endpoint);
  EXPECT_EQ(registry->currentLane()->appKey, lane.appKey);
  EXPECT_TRUE(registry->isCurrent(lane.id()));
  // An id other than the adopted lane's must be refused, which a port answering true to everything
  // would fail.
  EXPECT_FALSE(registry->isCurrent(std::string("0000000000000000")));

  // The default port keeps nothing; the wired one keeps a collectible request.
  platform::UrlRequest events(*platform::Url::parse("https://wired.example.com/sdk/events"));
  events.setMethod("POST");
  EXPECT_TRUE(PipelineNeighbours::keptRequests()->canKeep(events));
  platform::UrlRequest start(*platform::Url::parse("https://wired.example.com/sdk/sessions"));
  start.setMethod("POST");
  // Host and method match the kept request above, so only the path can change the answer.
  EXPECT_FALSE(PipelineNeighbours::keptRequests()->canKeep(start));
}

}  // namespace
}  // namespace vernalo
