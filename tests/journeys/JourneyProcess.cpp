// The suite's one SDK process set-up (see JourneySupport.hpp).

#include "journeys/JourneySupport.hpp"

namespace vernalo::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const kProcess =
    ::testing::AddGlobalTestEnvironment(new JourneyProcess());

}  // namespace
}  // namespace vernalo::testing
