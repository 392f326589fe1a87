#pragma once
// The event queue's lane side over a registry it shares, for fixtures whose session gate reads the
// test's lane registry: a send of the client that is answered after its test ended still holds the
// gate, and reads a live registry through it.

#include <memory>
#include <optional>
#include <string>

#include "events/lanes/VernaloLaneRegistry.hpp"
#include "pipeline/EventQueueNeighbours.hpp"

namespace vernalo::testing {

class SharedLaneRegistry final : public LaneRegistryPort {
 public:
  explicit SharedLaneRegistry(std::shared_ptr<VernaloLaneRegistry> lanes)
      : lanes_(std::move(lanes)), port_(*lanes_) {}
  bool isCurrent(const std::optional<std::string>& laneId) override {
    return port_.isCurrent(laneId);
  }
  std::optional<PipelineLane> lane(const std::string& laneId) override {
    return port_.lane(laneId);
  }
  std::optional<std::string> oldLaneToken(const std::string& laneId) override {
    return port_.oldLaneToken(laneId);
  }
  std::optional<PipelineLane> currentLane() override { return port_.currentLane(); }

 private:
  const std::shared_ptr<VernaloLaneRegistry> lanes_;
  EventQueueLaneRegistry port_;
};

}  // namespace vernalo::testing
