// The drain pass guard's admissions and the in-flight table's holds.
#include <gtest/gtest.h>

#include "recording/upload/VernaloDrainPassGuard.hpp"
#include "recording/upload/VernaloRecordingsInFlight.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using Admission = VernaloDrainPassGuard::Admission;
using Pass = VernaloDrainPassGuard::Pass;

// Only the requests that wait decide the remembered flag, not the admitted one: the admitted
// request here is not size triggered, yet {true} leaves the flag true. One waiting request that is
// not size triggered turns it false, whichever comes first.
TEST(DrainPassGuard, RequestsWhileASendPassLivesWaitAndRememberWhetherAllWereSizeTriggered) {
  struct Case {
    std::vector<bool> laterRequests;  // sizeTriggered of each request after the admitted one
    bool onlySizeTriggered;
  };
  const std::vector<Case> cases{
      {{true}, true},         {{false}, false},     {{true, false}, false},
      {{false, true}, false}, {{true, true}, true},
  };
  for (const auto& c : cases) {
    VernaloDrainPassGuard guard;
    // The arguments are the size trigger, the current time and the pass's time limit: 10 + 120
    // gives the deadline 130, so the later requests at 50 still find the pass alive.
    ASSERT_EQ(guard.admitSend(false, 10, 120), Admission::admit);
    EXPECT_EQ(guard.running, Pass::send);
    EXPECT_EQ(guard.deadline, 130);
    for (bool sizeTriggered : c.laterRequests) {
      EXPECT_EQ(guard.admitSend(sizeTriggered, 50, 120), Admission::deferred);
    }
    EXPECT_TRUE(guard.remembered);
    EXPECT_EQ(guard.rememberedOnlySizeTriggered, c.onlySizeTriggered);
    EXPECT_EQ(guard.deadline, 130);  // waiting requests never move the deadline
  }
}

TEST(DrainPassGuard, APassPastItsDeadlineNoLongerBlocksAndANewDeadlineStarts) {
  VernaloDrainPassGuard guard;
  ASSERT_EQ(guard.admitSend(false, 0, 120), Admission::admit);
  // This deferral, not size triggered, is what the last two expectations look for: the
  // size-triggered request admitted at 120 must neither clear nor overwrite it.
  EXPECT_EQ(guard.admitSend(false, 119.5, 120), Admission::deferred);
  // At exactly the deadline the pass no longer blocks; what was remembered stays.
  EXPECT_EQ(guard.admitSend(true, 120, 120), Admission::admit);
  // The new deadline counts from the admission: 120 + 120.
  EXPECT_EQ(guard.deadline, 240);
  EXPECT_TRUE(guard.remembered);
  EXPECT_FALSE(guard.rememberedOnlySizeTriggered);
}

// A held request differs from a deferred one: it leaves no trace in the guard, so no later pass is
// owed to it. Only the admission of a send that is not size triggered lifts the hold.
TEST(DrainPassGuard, HeldSizeTriggeredSendsAreRefusedUntilAnotherSendPassIsAdmitted) {
  VernaloDrainPassGuard guard;
  guard.sizeTriggeredSendsHeld = true;
  EXPECT_EQ(guard.admitSend(true, 0, 120), Admission::held);
  EXPECT_EQ(guard, (VernaloDrainPassGuard{std::nullopt, 0, false, true, true}));  // unchanged
  guard.idle();
  EXPECT_TRUE(guard.sizeTriggeredSendsHeld);  // idle keeps the hold
  EXPECT_EQ(guard.admitSend(false, 0, 120), Admission::admit);
  EXPECT_FALSE(guard.sizeTriggeredSendsHeld);
  guard.idle();
  // Equality with a fresh guard shows that idle also resets the running pass and its deadline of
  // 120.
  EXPECT_EQ(guard, VernaloDrainPassGuard{});
}

TEST(DrainPassGuard, ACapsPassBlocksSendsLikeASendPass) {
  VernaloDrainPassGuard guard;
  // The caps pass is set by hand because admitSend starts send passes only.
  guard.running = Pass::caps;
  guard.deadline = 120;
  EXPECT_EQ(guard.admitSend(true, 1, 120), Admission::deferred);
  EXPECT_EQ(guard.running, Pass::caps);
}

TEST(DrainPassGuard, PassKindsReadOnlyTheirOwnRawValues) {
  EXPECT_STREQ(rawValue(Pass::send), "send");
  EXPECT_STREQ(rawValue(Pass::caps), "caps");
  EXPECT_EQ(drainPassFromRaw("send"), Pass::send);
  EXPECT_EQ(drainPassFromRaw("caps"), Pass::caps);
  // Near misses by case or by a trailing space must give no pass, so the match is exact.
  for (const char* other : {"", "Send", "CAPS", "send "}) {
    EXPECT_EQ(drainPassFromRaw(other), std::nullopt) << other;
  }
}

class RecordingsInFlightTest : public testing::ManualClockTest {};

// Holds run from the latest add: a_1 from 0 to 600, b_1 from its second add at 300 to 900. The
// checks fall at 300, 599, 600 and 900, so both sides of a_1's end are seen.
TEST_F(RecordingsInFlightTest, AHoldLastsSixHundredSecondsOfUptimeAndTheLaterAddWins) {
  VernaloRecordingsInFlight table;
  table.add({"a_1.json", "b_1.json"});
  clock->advance(std::chrono::seconds(300));
  table.add({"b_1.json"});
  EXPECT_EQ(table.current(), (std::set<std::string>{"a_1.json", "b_1.json"}));
  clock->advance(std::chrono::seconds(299));
  EXPECT_EQ(table.current(), (std::set<std::string>{"a_1.json", "b_1.json"}));
  clock->advance(std::chrono::seconds(1));  // a's hold ends now: gone
  EXPECT_EQ(table.current(), (std::set<std::string>{"b_1.json"}));
  clock->advance(std::chrono::seconds(300));
  EXPECT_TRUE(table.current().empty());
}

// Adding nothing and removing a name that is not held change nothing, and an unknown name in a
// list does not stop the held one beside it from being released.
TEST_F(RecordingsInFlightTest, RemoveReleasesOnlyHeldNames) {
  VernaloRecordingsInFlight table;
  table.add({});
  EXPECT_TRUE(table.current().empty());
  table.add({"a_1.json", "b_1.json"});
  table.remove({"c_1.json"});
  EXPECT_EQ(table.current().size(), 2u);
  table.remove({"a_1.json", "c_1.json"});
  EXPECT_EQ(table.current(), (std::set<std::string>{"b_1.json"}));
}

TEST(RecordingsInFlight, TablesAreIndependentObjects) {
  double uptime = 0;
  VernaloRecordingsInFlight first([&] { return uptime; });
  VernaloRecordingsInFlight second([&] { return uptime; });
  first.add({"a_1.json"});
  EXPECT_TRUE(second.current().empty());
  // Just under the 600-second limit, so the hold must still stand.
  uptime = 599.999;
  EXPECT_EQ(first.current().size(), 1u);
}

}  // namespace
}  // namespace vernalo
