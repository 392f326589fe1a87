/*
 * Checks the registry that knows the current lane, its pin and the old lanes left behind, and that
 * moves credentials between them. Adopting another lane sets the token and session of the lane
 * left aside in a numbered record and brings back those of a lane that returns. The registry
 * answers from memory and writes its state to secure store items, so the tests look at both:
 * through its methods, and through the items read directly. Many plant a marker text in an item to
 * prove that a call wrote nothing, or build a second registry to stand for a new process.
 */
#include "events/lanes/VernaloLaneRegistry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <tuple>

#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/SessionIdWrites.hpp"
#include "core/storage/Storage.hpp"
#include "platform/foundation/Base64.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/HeldFirstWrite.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::testing {
namespace {

// Endpoint and key both differ between the three, so no two of them share an id.
const VernaloLane kX{"https://x.example.com", "KEY-X"};
const VernaloLane kY{"https://y.example.com", "KEY-Y"};
const VernaloLane kZ{"https://z.example.com", "KEY-Z"};
// The length is given explicitly because the bytes are binary, not text. The two pins differ in
// their last byte alone, so a comparison that stops early would take them for the same.
const std::string kPinX("\x30\x82\x01\x0a-X", 6);
const std::string kPinY("\x30\x82\x01\x0a-Y", 6);

class VernaloLaneRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ls.logLevel();
    ls.setLogLevel(LogLevel::verbose);
  }
  // Runs after every test, so a credential leaked into the log fails whichever test caused it.
  // This works because test credentials start with one of these two prefixes; a new test must keep
  // to them.
  void TearDown() override {
    ls.setLogLevel(previous_);
    // No line of the test may carry a credential.
    for (const auto& line : log.lines()) {
      for (const char* secret : {"TOKEN-", "SESSION-"}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
  }

  static std::optional<std::string> item(const char* key) {
    return KeychainWrapper::shared().get(key);
  }
  // A failed ASSERT leaves just this helper, not the test that called it.
  static void setItem(const char* key, const std::string& value) {
    ASSERT_TRUE(KeychainWrapper::shared().set(key, value));
  }
  // The current lane's credentials as the framework stores them.
  static void holdCredentials(std::optional<std::string> token,
                              std::optional<std::string> sessionId) {
    if (token) {
      setItem(kAccessTokenItem, *token);
    } else {
      KeychainWrapper::shared().remove(kAccessTokenItem);
    }
    SessionIdWrites::storeOnly().write(sessionId);
  }
  // Reads the list from the store without the registry, so a test can tell what was written from
  // what is merely held in memory. A missing item means no old lanes.
  static std::vector<VernaloLaneRecord> storedOldLanes() {
    auto text = item(kOldLanesItem);
    if (!text) return {};
    auto parsed = json::parse(*text);
    EXPECT_TRUE(parsed);
    auto records = json::decode<std::vector<VernaloLaneRecord>>(*parsed, "");
    EXPECT_TRUE(records);
    return records ? *records : std::vector<VernaloLaneRecord>{};
  }
  // Makes the stored form of a list, so that a test can plant it before a registry is built.
  static std::string oldListText(const std::vector<VernaloLaneRecord>& records) {
    return *json::encode(json::encodeValue(records));
  }

  // Gives each test its own stored state. Tests that loop over cases open another one per round,
  // so that one case's items do not reach the next.
  TestSandbox sandbox;
  LogCapture log;

 private:
  LogLevel previous_ = LogLevel::info;
};

// Before the first adopt no id can be told apart as old, so every id counts as current. An absent
// id stays current even after a lane was adopted.
TEST_F(VernaloLaneRegistryTest, IsCurrentTable) {
  VernaloLaneRegistry registry;
  EXPECT_TRUE(registry.isCurrent(std::nullopt));
  EXPECT_TRUE(registry.isCurrent(kY.id()));  // no lane current yet: every id is current
  registry.adopt(kX, std::nullopt);
  EXPECT_TRUE(registry.isCurrent(std::nullopt));
  EXPECT_TRUE(registry.isCurrent(kX.id()));
  EXPECT_FALSE(registry.isCurrent(kY.id()));
}

TEST_F(VernaloLaneRegistryTest, FirstStartOnAFreshInstallMakesTheLaneCurrentOnly) {
  VernaloLaneRegistry registry;
  // adopt returns the lane that was left; on a fresh install there was none, hence nullopt.
  EXPECT_EQ(registry.adopt(kX, kPinX), std::nullopt);
  EXPECT_EQ(registry.currentLane(), kX);
  EXPECT_EQ(registry.currentPin(), kPinX);
  EXPECT_TRUE(registry.oldLanes().empty());
  EXPECT_EQ(item(kCurrentLaneItem), *json::encodeText(kX));
  EXPECT_EQ(item(kCurrentLanePinItem), platform::Base64::encode(kPinX));
  // With no old lanes the item stays absent; an empty list is not written.
  EXPECT_EQ(item(kOldLanesItem), std::nullopt);
  EXPECT_FALSE(log.contains("Lane switch"));

  // A new process reads the same state back.
  VernaloLaneRegistry relaunched;
  EXPECT_EQ(relaunched.currentLane(), kX);
  EXPECT_EQ(relaunched.currentPin(), kPinX);
}

TEST_F(VernaloLaneRegistryTest, AdoptingTheCurrentLaneAgainWithTheSamePinWritesNothing) {
  VernaloLaneRegistry registry;
  registry.adopt(kX, kPinX);
  // The registry already holds kX in memory, so the marker does not disturb it; it would vanish if
  // the second adopt wrote the lane again.
  setItem(kCurrentLaneItem, "left as it was");  // a write would replace it
  holdCredentials("TOKEN-X", "SESSION-X");
  EXPECT_EQ(registry.adopt(kX, kPinX), std::nullopt);
  EXPECT_EQ(item(kCurrentLaneItem), "left as it was");
  EXPECT_EQ(item(kAccessTokenItem), "TOKEN-X");
  EXPECT_EQ(Storage::sessionId(), "SESSION-X");
}

// A changed pin is not a lane change: adopt returns nullopt, no old record is made and the
// credentials stay. The cases add a pin, replace it, take it away and set an empty one, which is
// held as a pin and not as none.
TEST_F(VernaloLaneRegistryTest, APinChangeOnTheSameLaneReplacesThePinOnly) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {std::nullopt, kPinX}, {kPinX, kPinY}, {kPinX, std::nullopt}, {kPinX, std::string()}};
  for (const auto& c : cases) {
    TestSandbox fresh;
    VernaloLaneRegistry registry;
    registry.adopt(kX, c.before);
    holdCredentials("TOKEN-X", "SESSION-X");
    EXPECT_EQ(registry.adopt(kX, c.after), std::nullopt);
    EXPECT_EQ(registry.currentPin(), c.after);
    EXPECT_EQ(item(kCurrentLanePinItem),
              c.after ? std::optional(platform::Base64::encode(*c.after)) : std::nullopt);
    EXPECT_TRUE(registry.oldLanes().empty());
    EXPECT_EQ(item(kAccessTokenItem), "TOKEN-X");
    EXPECT_EQ(Storage::sessionId(), "SESSION-X");
  }
}

// With no current lane stored, the stored base URL stands for the lane that was in use. Its key is
// not known, so it is paired with the newly configured one: the old lane becomes {u, "K"}.
TEST_F(VernaloLaneRegistryTest, AnEarlierBuildsStoredUrlBecomesTheOldLaneWithTheNewKey) {
  const std::string u = "https://u.example.com";
  ASSERT_TRUE(Storage::set(StorageKey::apiBaseUrl, u));
  holdCredentials("TOKEN-U", "SESSION-U");
  VernaloLaneRegistry registry;
  const VernaloLane v{"https://v.example.com", "K"};

  EXPECT_EQ(registry.adopt(v, kPinX), (VernaloLane{u, "K"}));
  // The fields are lane, token, session id, opened number and pin. The number starts at 1, and the
  // pin is absent because kPinX belongs to the new lane, not to the one left.
  const VernaloLaneRecord expected{{u, "K"}, "TOKEN-U", "SESSION-U", 1, std::nullopt};
  EXPECT_EQ(registry.oldLanes(), std::vector{expected});
  EXPECT_EQ(storedOldLanes(), std::vector{expected});
  // The credentials moved into the record. Left in place, they would be used for requests to the
  // new lane.
  EXPECT_EQ(item(kAccessTokenItem), std::nullopt);
  EXPECT_EQ(Storage::sessionId(), std::nullopt);
  EXPECT_EQ(registry.currentLane(), v);
  EXPECT_TRUE(
      log.contains("Lane switch: the data of the lane left stays in its own lane (1 old "
                   "lane(s))"));
}

// The stored URL with the configured key gives the same lane as the one adopted, so nothing is set
// aside and the user's session goes on.
TEST_F(VernaloLaneRegistryTest, TheStoredUrlConfiguredAgainIsNoLaneChange) {
  ASSERT_TRUE(Storage::set(StorageKey::apiBaseUrl, std::string("https://u.example.com")));
  holdCredentials("TOKEN-U", "SESSION-U");
  VernaloLaneRegistry registry;
  const VernaloLane u{"https://u.example.com", "K"};
  EXPECT_EQ(registry.adopt(u, std::nullopt), std::nullopt);
  EXPECT_EQ(registry.currentLane(), u);
  EXPECT_TRUE(registry.oldLanes().empty());
  EXPECT_EQ(item(kAccessTokenItem), "TOKEN-U");
  EXPECT_EQ(Storage::sessionId(), "SESSION-U");
}

// Each switch does two moves in one call: the current credentials go into a record for the lane
// left, and the record of the lane adopted is taken out and becomes current.
TEST_F(VernaloLaneRegistryTest, XThenYThenXMovesCredentialsAsideAndBack) {
  VernaloLaneRegistry registry;
  registry.adopt(kX, kPinX);
  holdCredentials("TOKEN-X", "SESSION-X");

  EXPECT_EQ(registry.adopt(kY, kPinY), kX);
  EXPECT_EQ(registry.oldLanes(),
            std::vector<VernaloLaneRecord>({{kX, "TOKEN-X", "SESSION-X", 1, kPinX}}));
  EXPECT_EQ(item(kAccessTokenItem), std::nullopt);  // Y starts without a token
  EXPECT_EQ(Storage::sessionId(), std::nullopt);
  holdCredentials("TOKEN-Y", "SESSION-Y");

  // Y gets number 2 although X's record, number 1, leaves the list in the same call: the numbers
  // go on and are not taken from the list's length.
  EXPECT_EQ(registry.adopt(kX, kPinX), kY);
  EXPECT_EQ(registry.oldLanes(),
            std::vector<VernaloLaneRecord>({{kY, "TOKEN-Y", "SESSION-Y", 2, kPinY}}));
  EXPECT_EQ(item(kAccessTokenItem), "TOKEN-X");
  EXPECT_EQ(Storage::sessionId(), "SESSION-X");
  EXPECT_EQ(registry.currentPin(), kPinX);

  // Leaving X once more: its record comes back with a higher number than any before, and Y
  // returns with its own credentials.
  EXPECT_EQ(registry.adopt(kY, std::nullopt), kX);
  // The pin in X's record is the one that was current while X was, not the one passed for the lane
  // being adopted.
  EXPECT_EQ(registry.oldLanes(),
            std::vector<VernaloLaneRecord>({{kX, "TOKEN-X", "SESSION-X", 3, kPinX}}));
  EXPECT_EQ(item(kAccessTokenItem), "TOKEN-Y");
  EXPECT_EQ(Storage::sessionId(), "SESSION-Y");
  EXPECT_EQ(storedOldLanes(), registry.oldLanes());
}

// A returning lane replaces the current credentials even when it has none of its own. If just the
// present values were copied, X would go on with Y's token and session.
TEST_F(VernaloLaneRegistryTest, ALaneReturningWithoutCredentialsClearsTheCurrentOnes) {
  VernaloLaneRegistry registry;
  registry.adopt(kX, std::nullopt);  // X leaves with no token and no session
  registry.adopt(kY, std::nullopt);
  holdCredentials("TOKEN-Y", "SESSION-Y");
  registry.adopt(kX, std::nullopt);
  EXPECT_EQ(item(kAccessTokenItem), std::nullopt);
  EXPECT_EQ(Storage::sessionId(), std::nullopt);
  // Empty stored values count as none when a lane is left.
  holdCredentials("", "");
  // Leaving X now records it anew, which shows how the empty token and session planted before are
  // treated.
  registry.adopt(kZ, std::nullopt);
  auto x = registry.oldLane(kX.id());
  ASSERT_TRUE(x);
  EXPECT_EQ(x->token, std::nullopt);
  EXPECT_EQ(x->lastSessionId, std::nullopt);
}

TEST_F(VernaloLaneRegistryTest, LeavingTheSameLaneTwiceKeepsOneFreshRecord) {
  VernaloLaneRegistry registry;
  registry.adopt(kX, std::nullopt);
  registry.adopt(kY, std::nullopt);  // X: 1
  registry.adopt(kZ, std::nullopt);  // Y: 2
  registry.adopt(kX, std::nullopt);  // Z: 3, X returns
  registry.adopt(kY, std::nullopt);  // X: 4, Y returns
  // Y's record went with its return and X's first one with its own, so neither appears twice: Z
  // keeps 3 and X has the fresh 4.
  const auto old = registry.oldLanes();
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(old[0].lane, kZ);
  EXPECT_EQ(old[0].opened, 3);
  EXPECT_EQ(old[1].lane, kX);
  EXPECT_EQ(old[1].opened, 4);
}

TEST_F(VernaloLaneRegistryTest, OldLanesAreOrderedByOpenedAndLookupsTakeTheFirstInListOrder) {
  // Equal endpoint and key give an equal id, so the list below holds two records for one lane.
  const VernaloLane twin{kY.endpoint, kY.appKey};
  // Planted in the order 3, 1, 2, so a registry that kept the stored order would fail the checks
  // on the opened numbers.
  setItem(kOldLanesItem, oldListText({{kZ, "TOKEN-Z", std::nullopt, 3, std::nullopt},
                                      {kY, "TOKEN-Y1", std::nullopt, 1, std::nullopt},
                                      {twin, "TOKEN-Y2", std::nullopt, 2, std::nullopt}}));
  VernaloLaneRegistry registry;
  const auto old = registry.oldLanes();
  ASSERT_EQ(old.size(), 3u);
  EXPECT_EQ(old[0].opened, 1);
  EXPECT_EQ(old[1].opened, 2);
  EXPECT_EQ(old[2].opened, 3);
  // Of the two records with Y's id, the one opened first answers the lookup.
  EXPECT_EQ(registry.oldLane(kY.id())->token, "TOKEN-Y1");
  // lane() finds old lanes as well as the current one, while oldLane() leaves the current one out;
  // the checks after the adopt show the difference for kX.
  EXPECT_EQ(registry.lane(kZ.id()), kZ);
  EXPECT_EQ(registry.lane(kX.id()), std::nullopt);
  EXPECT_EQ(registry.oldLane(kX.id()), std::nullopt);
  registry.adopt(kX, std::nullopt);
  EXPECT_EQ(registry.lane(kX.id()), kX);
  EXPECT_EQ(registry.oldLane(kX.id()), std::nullopt);  // the current lane is not an old lane
}

// An absent or empty value means there is nothing new and keeps what the record has, so an update
// with one value cannot wipe the other. The opened number and the pin stay as they were.
TEST_F(VernaloLaneRegistryTest, UpdateOldLaneReplacesOnlyPresentNonEmptyValues) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> sessionId;
    std::optional<std::string> expectedToken;
    std::optional<std::string> expectedSession;
  };
  const Case cases[] = {
      {"TOKEN-NEW", "SESSION-NEW", "TOKEN-NEW", "SESSION-NEW"},
      {std::nullopt, "SESSION-NEW", "TOKEN-OLD", "SESSION-NEW"},
      {"", "", "TOKEN-OLD", "SESSION-OLD"},
      {"TOKEN-NEW", std::nullopt, "TOKEN-NEW", "SESSION-OLD"},
  };
  for (const auto& c : cases) {
    TestSandbox fresh;
    setItem(kOldLanesItem, oldListText({{kY, "TOKEN-OLD", "SESSION-OLD", 1, kPinY}}));
    VernaloLaneRegistry registry;
    registry.updateOldLane(kY.id(), c.token, c.sessionId);
    const VernaloLaneRecord expected{kY, c.expectedToken, c.expectedSession, 1, kPinY};
    EXPECT_EQ(registry.oldLane(kY.id()), expected);
    // The change must reach the store as well as memory, or a new process would come back with the
    // old token.
    EXPECT_EQ(storedOldLanes(), std::vector{expected});
  }
  // An unknown lane changes and writes nothing.
  VernaloLaneRegistry registry;
  // Planted after the registry was built and before the update, so any write of the list would
  // show.
  setItem(kOldLanesItem, "left as it was");
  registry.updateOldLane(kX.id(), "TOKEN-NEW", "SESSION-NEW");
  EXPECT_EQ(item(kOldLanesItem), "left as it was");
}

// Adds a record without credentials for a lane that has none yet. It is refused for the configured
// lane, which is about to be current, for the current lane and for one already recorded.
TEST_F(VernaloLaneRegistryTest, EnsureOldLaneTable) {
  VernaloLaneRegistry registry;
  registry.adopt(kX, std::nullopt);
  registry.adopt(kY, std::nullopt);  // X: 1, current Y
  struct Case {
    VernaloLane lane;
    VernaloLane configured;
    bool added;
  };
  // The rows share one registry and build on each other: the first three leave the list at one
  // record, and the last makes it two.
  const Case cases[] = {
      {kZ, kZ, false},  // equal to the configured lane
      {kY, kZ, false},  // the current lane
      {kX, kZ, false},  // already recorded
      {kZ, kX, true},
  };
  for (const auto& c : cases) {
    const auto before = registry.oldLanes().size();
    registry.ensureOldLane(c.lane, c.configured);
    EXPECT_EQ(registry.oldLanes().size(), before + (c.added ? 1 : 0));
  }
  // X was recorded with 1, so the added lane gets 2, just as if it had been left.
  EXPECT_EQ(registry.oldLane(kZ.id()),
            (VernaloLaneRecord{kZ, std::nullopt, std::nullopt, 2, std::nullopt}));
  EXPECT_EQ(storedOldLanes(), registry.oldLanes());
}

TEST_F(VernaloLaneRegistryTest, RetireDropsOnlyARecordedOldLane) {
  VernaloLaneRegistry registry;
  registry.adopt(kX, std::nullopt);
  registry.adopt(kY, std::nullopt);
  // Both ids must be ignored: retiring the current lane would drop a lane still in use, and an
  // unknown one has no record to drop.
  for (const auto& id : {kY.id(), kZ.id()}) {  // the current lane, an unknown lane
    setItem(kOldLanesItem, "left as it was");
    registry.retire(id);
    EXPECT_EQ(item(kOldLanesItem), "left as it was");
    EXPECT_FALSE(log.contains("Lane retired"));
  }
  // The list in memory still holds X although the item now carries the marker, so the retirement
  // works from memory.
  registry.retire(kX.id());
  EXPECT_TRUE(registry.oldLanes().empty());
  // Once the last record is gone the item is removed rather than written as an empty list.
  EXPECT_EQ(item(kOldLanesItem), std::nullopt);
  EXPECT_TRUE(log.contains("Lane retired: it holds no event, recording or crash report"));
}

// Every request of every lane asks the registry: its readers never wait for the secure store's
// disk while a change is written.
TEST_F(VernaloLaneRegistryTest, ReadersDoNotWaitWhileAChangeIsWritten) {
  VernaloLaneRegistry registry;
  registry.adopt(kX, std::nullopt);
  registry.adopt(kY, std::nullopt);  // X is an old lane now
  // Installed after both adopts, so that the first write it sees, the one that is held, belongs to
  // the retirement.
  auto disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed{disk};
  HeldFirstWrite held(*disk);
  std::thread retiring([&] { registry.retire(kX.id()); });
  // The reads must not start before the write is stuck; otherwise they could finish early and
  // prove nothing.
  held.waitUntilHeld();

  // Runs on a thread of its own so that blocked reads show up as a timeout below instead of
  // hanging the test.
  auto reads = std::async(std::launch::async, [&] {
    return std::make_tuple(registry.currentLaneId(), registry.isCurrent(kX.id()),
                           registry.oldLane(kX.id()).has_value(), registry.oldLanes().size());
  });
  // Not a time bound: on a registry that writes under its lock the reads wait for the release.
  const bool answered = reads.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The write is let go and the thread joined before the assertion: a failed ASSERT returns from
  // the test, and destroying a thread that is still joinable ends the process.
  held.release();
  retiring.join();
  ASSERT_TRUE(answered) << "the reads waited for the write";
  const auto [current, xIsCurrent, xIsOld, oldCount] = reads.get();
  EXPECT_EQ(current, kY.id());
  // Taken while the write was still held, so these values come from memory, where X was already
  // gone.
  EXPECT_FALSE(xIsCurrent);
  EXPECT_FALSE(xIsOld) << "memory is authoritative from the change on";
  EXPECT_EQ(oldCount, 0u);
  EXPECT_EQ(item(kOldLanesItem), std::nullopt) << "written once the disk let it";
}

TEST_F(VernaloLaneRegistryTest, OneUnreadableRecordCostsOnlyItself) {
  // Damaged elements between two good records: each is dropped alone and logged without values.
  const char* damaged[] = {
      R"({"lane":{"endpoint":"e"},"opened":2,"token":"TOKEN-LOST"})",
      R"({"lane":{"endpoint":"e","appKey":"k"},"opened":"2","token":"TOKEN-LOST"})",
      R"({"lane":{"endpoint":"e","appKey":"k"},"opened":2,"pinnedCertificate":"TOKEN-LOST"})",
      R"({"lane":{"endpoint":"e","appKey":"k"},"opened":2,"token":7})",
      R"("TOKEN-LOST")",
      R"(null)",
  };
  // The good records carry the numbers 1 and 3 and surround the damaged one, so the reader must go
  // on past it and not just keep what came before.
  const VernaloLaneRecord first{kY, "TOKEN-Y", "SESSION-Y", 1, kPinY};
  const VernaloLaneRecord last{kZ, "TOKEN-Z", std::nullopt, 3, std::nullopt};
  for (const char* element : damaged) {
    TestSandbox fresh;
    // Makes the count below belong to this element. It also takes the lines away from the check in
    // TearDown, so each round searches its own lines for credentials.
    log.clear();
    setItem(kOldLanesItem,
            "[" + *json::encodeText(first) + "," + element + "," + *json::encodeText(last) + "]");
    VernaloLaneRegistry registry;
    EXPECT_EQ(registry.oldLanes(), (std::vector{first, last})) << element;
    // [1] is the zero-based position of the damaged element between the two good ones.
    EXPECT_EQ(log.count("Dropped an unreadable old-lane record ([1]"), 1) << element;
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("TOKEN"), std::string::npos) << line;

    // The next write keeps both good lanes and their credentials.
    registry.adopt(kX, std::nullopt);
    // No lane was current before, so the adopt adds no record, and the list written is the two
    // good ones without the damaged element.
    EXPECT_EQ(storedOldLanes(), (std::vector{first, last})) << element;
  }
}

// A damaged item must not stop a start. Each row damages one item and leaves the others absent, so
// the outcome is that of a fresh install.
TEST_F(VernaloLaneRegistryTest, UnreadableItemsCountAsAbsentAndAreReplacedAtTheNextWrite) {
  struct Case {
    const char* name;
    const char* key;
    std::string value;
  };
  const Case cases[] = {
      {"current not JSON", kCurrentLaneItem, "{"},
      {"current missing key", kCurrentLaneItem, R"({"endpoint":"e"})"},
      {"pin not Base64", kCurrentLanePinItem, "not base64!"},
      {"old not JSON", kOldLanesItem, "[{"},
      {"old not an array", kOldLanesItem, R"({"lane":1})"},
  };
  for (const auto& c : cases) {
    TestSandbox fresh;
    setItem(c.key, c.value);
    VernaloLaneRegistry registry;
    EXPECT_EQ(registry.currentPin(), std::nullopt) << c.name;
    // This also makes the registry read the list before the adopt. A list not read yet would be
    // kept as stored, and the last check expects the damaged one to be gone.
    EXPECT_TRUE(registry.oldLanes().empty()) << c.name;
    // An unreadable current lane cannot be named, so there is no lane to report as left and no
    // record is made for it.
    EXPECT_EQ(registry.adopt(kX, std::nullopt), std::nullopt) << c.name;
    EXPECT_EQ(item(kCurrentLaneItem), *json::encodeText(kX)) << c.name;
    EXPECT_EQ(item(kCurrentLanePinItem), std::nullopt) << c.name;
    EXPECT_EQ(item(kOldLanesItem), std::nullopt) << c.name;
  }
}

TEST_F(VernaloLaneRegistryTest, TheOldLaneListIsReadOnceWhenFirstNeededAndKeptUntilThen) {
  // A start asks for the current lane and may change its pin; the old-lane list (thousands of
  // records after many lane switches) is left to a preload off the main thread or to the first
  // operation that needs it, and a write before then keeps the stored list as it is.
  const VernaloLaneRecord y{kY, "TOKEN-Y", "SESSION-Y", 1, kPinY};
  const VernaloLaneRecord z{kZ, std::nullopt, std::nullopt, 2, std::nullopt};
  // The null in the middle serves as a probe: reading the list logs it as dropped, and a rewritten
  // list would no longer contain it.
  const std::string planted = "[" + *json::encodeText(y) + R"(,null,)" + *json::encodeText(z) + "]";
  struct Case {
    const char* name;
    int preloads;  // before the list is first needed
  };
  // The result must be the same whether the list is read on demand, preloaded, or preloaded when
  // it is already there.
  const Case cases[] = {{"read when needed", 0}, {"preloaded", 1}, {"preloaded twice", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox fresh;
    log.clear();
    setItem(kCurrentLaneItem, *json::encodeText(kX));
    setItem(kOldLanesItem, planted);
    VernaloLaneRegistry registry;
    EXPECT_EQ(registry.currentLane(), kX);
    // Changes the pin and so writes, while the list has not been read yet.
    EXPECT_EQ(registry.adopt(kX, kPinX), std::nullopt);
    EXPECT_EQ(item(kCurrentLanePinItem), platform::Base64::encode(kPinX));
    // Still the exact planted text, null included. Writing from memory at this point would have
    // replaced unread records with an empty list and lost their credentials.
    EXPECT_EQ(item(kOldLanesItem), planted);
    // A second preload must neither replace the list nor log the dropped record again.
    for (int i = 0; i < c.preloads; ++i) registry.preloadOldLanes();
    EXPECT_EQ(registry.oldLanes(), (std::vector{y, z}));
    EXPECT_EQ(registry.lane(kZ.id()), kZ);
    // Told once, by whichever read was kept.
    EXPECT_EQ(log.count("Dropped an unreadable old-lane record ([1]"), 1);
    // The next change of the list writes it from what was read.
    registry.retire(kZ.id());
    // Retiring Z leaves Y alone, with its credentials intact, and the null is gone from the stored
    // text.
    EXPECT_EQ(storedOldLanes(), (std::vector{y}));
  }
}

// A pin is loaded even when no lane is stored beside it, but it belongs to no lane, so it does not
// outlive the next write.
TEST_F(VernaloLaneRegistryTest, AStoredPinWithoutACurrentLaneIsLoadedAndRemovedAtTheNextWrite) {
  setItem(kCurrentLanePinItem, platform::Base64::encode(kPinX));
  VernaloLaneRegistry registry;
  EXPECT_EQ(registry.currentPin(), kPinX);
  EXPECT_EQ(registry.currentLane(), std::nullopt);
  // Neither lane is current, so this adds a record for kY, and that change causes the write which
  // clears the pin item.
  registry.ensureOldLane(kY, kX);
  EXPECT_EQ(item(kCurrentLanePinItem), std::nullopt);
}

}  // namespace
}  // namespace vernalo::testing
