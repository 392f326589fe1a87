/*
 * Checks that the adapters joining the pipeline to the event queue read the lane registry they
 * were given, and that the queue's kept requests accept an events POST but no start request.
 */
#include "pipeline/EventQueueNeighbours.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "platform/net/Url.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo {
namespace {

TEST(EventQueueNeighbours, TheStagesSeeTheRealRegistryAndKeptRequestsKeepCollectibleOnes) {
  testing::TestSandbox sandbox;
  const VernaloLane lane{"https://wired.example.com", "KEY-W"};
  VernaloLaneRegistry lanes;
  // Adopting the lane makes it the current one; the adapter below is built over this same
  // registry, so its id, endpoint and key must match.
  lanes.adopt(lane, std::nullopt);

  // What the process's gate and client read: the registry they were given.
  const auto registry = std::make_shared<EventQueueLaneRegistry>(lanes);
  EXPECT_EQ(registry->currentLaneId(), lane.id());
  ASSERT_TRUE(registry->currentLane().has_value());
  EXPECT_EQ(registry->currentLane()->endpoint, lane.endpoint);
  EXPECT_EQ(registry->currentLane()->appKey, lane.appKey);
  EXPECT_TRUE(registry->isCurrent(lane.id()));
  EXPECT_FALSE(registry->isCurrent(std::string("0000000000000000")));

  // The stand-in keeps nothing; the event queue's keeps a collectible request.
  platform::UrlRequest events(*platform::Url::parse("https://wired.example.com/sdk/events"));
  events.setMethod("POST");
  BatchStorageRouter storage;
  EventQueueKeptRequests kept(lanes, storage);
  // Both stores are asked about the same POST to the adopted lane's endpoint, so the differing
  // answers come from the store.
  EXPECT_TRUE(kept.canKeep(events));
  EXPECT_FALSE(PipelineStandIns::noKeptRequests()->canKeep(events));
  platform::UrlRequest start(*platform::Url::parse("https://wired.example.com/sdk/sessions"));
  start.setMethod("POST");
  EXPECT_FALSE(kept.canKeep(start));
}

}  // namespace
}  // namespace vernalo
