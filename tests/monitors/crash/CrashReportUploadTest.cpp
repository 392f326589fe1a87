/*
 * Follows stored crash reports from the store to the collector: which ones the caps drop, which
 * pass may take them, on which lane and session they go out, and what the answer does to them.
 * Tests write report files with chosen ids and times, run a pass and then compare the collector's
 * requests with the ids left in the store. Listing is not a pure read, since it also applies the
 * age and count caps. Later tests cover a reporter without an open store, a process without a
 * current lane, and errors recorded by the app, which go to the same path.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/config/ConfigurationInForce.hpp"
#include "core/storage/SessionIdWrites.hpp"
#include "monitors/crash/CrashTestSupport.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "platform/net/HttpUrlResponse.hpp"

namespace vernalo {
namespace {

using json::Json;
using test::ScriptedAnswer;
using testing::CrashTest;
using testing::eventually;
using namespace std::chrono_literals;

// Both stored crash reports and errors recorded at run time are posted to this path.
constexpr const char* kErrors = "/sdk/errors";
// The manual clock's "now" in these tests, and report times around it.
const platform::Clock::WallTime kNow =
    platform::Clock::WallTime(std::chrono::seconds(1709287200));  // 2024-03-01T10:00:00Z

class CrashReportUploadTest : public CrashTest {
 protected:
  // Report ages are measured against this clock. Most reports here are stamped 09:00, one hour
  // before it, so the age cap leaves them alone.
  CrashReportUploadTest() { clock->setNow(kNow); }

  // Runs one pass for `of` and waits (real time) for its completion.
  void pass(const VernaloLane& of, std::optional<std::uint64_t> stop = std::nullopt) {
    // The pass finishes asynchronously, and the promise turns its completion callback into
    // something the test can wait on. The callback must come even when the pass sends nothing.
    std::promise<void> done;
    reporter->sendStoredReports(of, stop, [&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  }
  std::vector<std::int64_t> ids() { return openStore()->reportIDs(); }
};

// Seven reports against a cap of 5 leave two too many. The lowest ids, 1 and 2, go, so the list
// starts at 3.
TEST_F(CrashReportUploadTest, SevenReportsLoseTheTwoLowestToTheCountCap) {
  for (std::int64_t id = 1; id <= 7; ++id) {
    writeReport(id, "2024-03-01T09:00:00.000Z", userOf(lane(), "S"));
  }
  // This log entry is there to be seen disappearing: the stored logs are emptied when a report is
  // deleted.
  crashStorage.log("goes with a deleted report");
  // The listing itself deletes the surplus, so it must come before the ids are compared.
  const auto reports = reporter->storedReports();
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.front().id, 3);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(log.count("Dropped 2 stored crash report(s) (count_cap): past 5 stored reports"), 1);
  EXPECT_TRUE(CrashReporterStorage::storedLogs().empty()) << "every deletion empties the logs";
}

TEST_F(CrashReportUploadTest, PassesNeverShareAReportAndTheCountCapSparesThoseInFlight) {
  // Answers held long enough for both passes and a listing to happen while they are in flight.
  collector.answer(kErrors, ScriptedAnswer::reply(200, "{}").withDelay(1500ms));
  writeReport(1, "2024-03-01T09:00:00.000Z", userOf(lane(), "S"));
  writeReport(2, "2024-03-01T09:00:00.000Z", userOf(lane(), "S"));
  std::promise<void> first;
  std::promise<void> second;
  reporter->sendStoredReports(lane(), std::nullopt, [&first] { first.set_value(); });
  // Waiting for the first request makes sure a report is already in flight when the second pass
  // starts. The second pass then has to take the other one.
  ASSERT_TRUE(collector.waitForRequests(1));
  reporter->sendStoredReports(lane(), std::nullopt, [&second] { second.set_value(); });
  ASSERT_TRUE(collector.waitForRequests(2));

  // 1 and 2 are in flight: of seven, the cap drops the two lowest of the others.
  for (std::int64_t id = 3; id <= 7; ++id) {
    writeReport(id, "2024-03-01T09:00:00.000Z", userOf(lane(), "S"));
  }
  // Seven stored reports are two over the cap. Reports 1 and 2 have the lowest ids but are being
  // sent, so 3 and 4 are dropped in their place.
  EXPECT_EQ(reporter->storedReports().size(), 5u);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 5, 6, 7}));

  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
  const auto requests = collector.requestsTo(kErrors);
  ASSERT_EQ(requests.size(), 2u) << "each report went once";
  EXPECT_NE(json::parse(requests[0].body).value()["error"]["id"],
            json::parse(requests[1].body).value()["error"]["id"]);
  // The 200 answers delete 1 and 2. Reports 5 to 7 were written while the passes were under way
  // and stay unsent, as the request count of two shows.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{5, 6, 7}));
}

// Five days before 2024-03-01 10:00 is 2024-02-25 10:00, since February has 29 days that year. One
// second earlier is too old, the exact limit is not, and a time that can't be parsed exempts the
// report from this cap.
TEST_F(CrashReportUploadTest, TheAgeCapDropsPastFiveDaysAndKeepsExactlyFive) {
  writeReport(1, "2024-02-25T09:59:59.000Z", userOf(lane(), "S"));  // 5 days + 1 s
  writeReport(2, "2024-02-25T10:00:00.000Z", userOf(lane(), "S"));  // exactly 5 days
  writeReport(3, "some day", userOf(lane(), "S"));                  // no time: never aged
  const auto reports = reporter->storedReports();
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(log.count("Dropped 1 stored crash report(s) (age_cap): older than 5 days"), 1);
}

// A success deletes the report without a drop line. Answers 401, 408, 429, 500 and 503 and a lost
// connection keep it for a later pass, while the other 4xx answers listed here delete it and log
// why.
TEST_F(CrashReportUploadTest, AnswersDecideEachReportsFate) {
  struct Row {
    ScriptedAnswer answer;
    bool deleted;
    const char* dropLine;  // nullptr: none
  };
  const std::string host = "127.0.0.1";
  const Row rows[] = {
      {ScriptedAnswer::reply(200, "{}"), true, nullptr},
      {ScriptedAnswer::reply(204), true, nullptr},
      {ScriptedAnswer::reply(401), false, nullptr},
      {ScriptedAnswer::reply(408), false, nullptr},
      {ScriptedAnswer::reply(429), false, nullptr},
      {ScriptedAnswer::reply(500), false, nullptr},
      {ScriptedAnswer::reply(503), false, nullptr},
      {ScriptedAnswer::reply(400), true, "refused with HTTP 400 at 127.0.0.1"},
      {ScriptedAnswer::reply(403), true, "refused with HTTP 403 at 127.0.0.1"},
      {ScriptedAnswer::reply(404), true, "refused with HTTP 404 at 127.0.0.1"},
      {ScriptedAnswer::reply(413), true, "refused with HTTP 413 at 127.0.0.1"},
      {ScriptedAnswer::droppingConnection(), false, nullptr},
  };
  std::int64_t id = 0;
  for (const Row& row : rows) {
    // Each row gets a new report id, so the store lookup and the log line below can't match a
    // report from an earlier row.
    ++id;
    SCOPED_TRACE(row.answer.status);
    collector.answer(kErrors, row.answer);
    // Requests and log lines from the previous row are cleared, otherwise the exact counts below
    // would include them.
    collector.clearRequests();
    log.clear();
    writeReport(id, "2024-03-01T09:00:00.000Z", userOf(lane(), "S"));
    pass(lane());
    const auto requests = collector.requestsTo(kErrors);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
    // The ids are read once, before the cleanup at the end of the row, and serve both the fate
    // check and that cleanup.
    const auto stored = ids();
    EXPECT_EQ(std::find(stored.begin(), stored.end(), id) == stored.end(), row.deleted);
    // A refused report must log its drop line and a kept one its own line with the id. A delivered
    // report has no line to check.
    if (row.dropLine != nullptr) {
      EXPECT_EQ(
          log.count(std::string("Dropped 1 stored crash report(s) (terminal): ") + row.dropLine),
          1);
    } else if (!row.deleted) {
      EXPECT_EQ(
          log.count("Crash Reporter - Report ID: " + std::to_string(id) + " kept for a later send"),
          1);
    }
    // The kept ones go again with the next row's pass: clear them first.
    for (std::int64_t left : stored) openStore()->deleteReport(left);
  }
}

// Tests the mapping without a server, including statuses at the edges of the ranges.
TEST(CrashUploadFateTest, ResultsMapToFates) {
  auto answer = [](int status) -> TransportResult {
    return TransportAnswer{"", platform::HttpUrlResponse(std::nullopt, status)};
  };
  using Fate = VernaloCrashUploadFate;
  EXPECT_EQ(Fate::of(answer(200)), Fate::delivered());
  EXPECT_EQ(Fate::of(answer(299)), Fate::delivered());
  // Neither a redirect nor a 1xx status settles the report, so both keep it. Among the 4xx codes
  // 429 also keeps it, while 499, the top of that range, refuses it.
  EXPECT_EQ(Fate::of(answer(302)), Fate::kept());
  EXPECT_EQ(Fate::of(answer(429)), Fate::kept());
  EXPECT_EQ(Fate::of(answer(499)), Fate::refused(499));
  EXPECT_EQ(Fate::of(answer(100)), Fate::kept());
  // An HTTP status that arrives as an error is judged like one in an answer: 413 refuses the
  // report and 401 keeps it.
  EXPECT_EQ(Fate::of(std::unexpected(SimplifiedAPIError::httpError(413))), Fate::refused(413));
  EXPECT_EQ(Fate::of(std::unexpected(SimplifiedAPIError::httpError(401))), Fate::kept());
  // These failures carry no HTTP status that refuses the report, so it stays stored.
  EXPECT_EQ(Fate::of(std::unexpected(SimplifiedAPIError::networkError(UnderlyingError::make(
                UnderlyingError::kUrlErrorDomain, -1001, "The request timed out.")))),
            Fate::kept());
  EXPECT_EQ(Fate::of(std::unexpected(SimplifiedAPIError::cancelled())), Fate::kept());
  EXPECT_EQ(Fate::of(std::unexpected(SimplifiedAPIError::sslPinningFailed())), Fate::kept());
}

// A report belongs to the lane written into it, not to the lane in force when it is sent. After a
// move from A to B, the old reports must still reach A's server with A's token.
TEST_F(CrashReportUploadTest, AReportGoesOutOnItsOwnLaneWithItsOwnSession) {
  collector.answer(kErrors, ScriptedAnswer::reply(200, "{}"));
  const VernaloLane laneA = lane();
  // This is the current session while lane A is in force. Report 1 names its own session, but
  // report 2 has an empty one and will need this value.
  SessionIdWrites::storeOnly().write(std::string("S-now-A"));
  writeReport(1, "2024-03-01T09:00:00.000Z", userOf(laneA, "S-A"));
  writeReport(2, "2024-03-01T09:00:00.000Z", userOf(laneA, ""));

  // The app moves to lane B; A keeps its token and last session id in its old-lane record.
  test::TestCollector other;
  other.answer(kErrors, ScriptedAnswer::reply(200, "{}"));
  const VernaloLane laneB{other.baseUrl(), "lane-b-key"};
  // The stored base URL and the adopted lane change together, and the new token is written after
  // the adoption. Lane A's uploads below still carry token-1.
  Storage::set(StorageKey::apiBaseUrl, other.baseUrl());
  lanes.adopt(laneB, std::nullopt);
  KeychainWrapper::shared().set("qx.vernalo.apiAccessToken", "token-B");

  EXPECT_TRUE(reporter->holdsReports(laneA.id()));
  EXPECT_FALSE(reporter->holdsReports(laneB.id()));
  // A pass takes only reports of the lane it is given. Both belong to A, so this one ends without
  // a request to either server.
  pass(laneB);
  EXPECT_EQ(other.requestCount(), 0u);
  pass(laneA);
  const auto requests = collector.requestsTo(kErrors);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(other.requestCount(), 0u);
  // Report 1 keeps the session it was written with. Report 2 had none and goes out with lane A's
  // last session id.
  const std::string sessions[] = {"S-A", "S-now-A"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer token-1");
    auto body = json::parse(requests[i].body).value();
    EXPECT_EQ(body["state"]["sessionId"], sessions[i]);
    EXPECT_EQ(body["error"]["id"], "R" + std::to_string(i + 1));
  }
  EXPECT_TRUE(ids().empty());
  EXPECT_FALSE(reporter->holdsReports(laneA.id()));

  // The test changed the stored base URL and the current lane, so both are put back.
  Storage::set(StorageKey::apiBaseUrl, collector.baseUrl());
  lanes.adopt(laneA, std::nullopt);
}

// The report is fresh and the collector would accept it, so only the unknown stop number holds it
// back. The pass still calls its completion, and the report stays for a later one.
TEST_F(CrashReportUploadTest, AStopPassEndsWhenItsWindowIsNotOpen) {
  collector.answer(kErrors, ScriptedAnswer::reply(200, "{}"));
  writeReport(1, "2024-03-01T09:00:00.000Z", userOf(lane(), "S"));
  pass(lane(), 987654);  // no such stop window
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1}));
}

// The reporter is never started here, so the package has no store and the question of what is held
// is answered from the files in the Reports folder.
TEST_F(CrashReportUploadTest, WithoutThePackageTheFilesAnswerAndNothingIsSent) {
  const auto reports = CrashReporter::installDirectory() / "Reports";
  EXPECT_FALSE(reporter->holdsReports(lane().id())) << "no Reports folder";

  ASSERT_TRUE(platform::FileSystem::shared()->createFolders(reports));
  auto write = [&](const std::string& name, const std::string& text) {
    ASSERT_TRUE(platform::FileSystem::shared()->writeAtomically(reports / name, text, 0600));
  };
  const VernaloLane elsewhere{"https://elsewhere.example.com", "k"};
  write("Unknown-report-1.json", reportText(1, "t", userOf(elsewhere, "S")));
  EXPECT_TRUE(reporter->holdsReports(elsewhere.id()));
  EXPECT_FALSE(reporter->holdsReports(lane().id()));
  // A report that names no lane counts for the current one, so this file changes the answer for
  // the fixture's lane.
  write("Unknown-report-2.json", reportText(2, "t", {{"vernaloSessionId", "S"}}));
  EXPECT_TRUE(reporter->holdsReports(lane().id())) << "no lane: the current one";
  // A file that can't be read gives true for whatever lane is asked about, even one that no report
  // names.
  write("Unknown-report-3.json", "{not json");
  EXPECT_TRUE(reporter->holdsReports("0123456789abcdef")) << "unreadable: may hold anything";

  // The pass completes without opening a store, so it neither sends nor deletes the files.
  pass(lane());
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_FALSE(package.store());

  // Clearing works without a store too. The answer can only turn false if the unreadable file is
  // gone as well, because that one matches any lane.
  reporter->clearCrashReports();
  EXPECT_FALSE(reporter->holdsReports(elsewhere.id()));
}

// Run in a process of its own (the suite's lane registry has a current lane): six reports, the
// lowest without "vernaloLane". Exits 0 when it belongs to no lane, holds no lane true and is the
// one the count cap drops.
void lanelessReportChild() {
  testing::TestSandbox sandbox;
  testing::ScopedManualClock clock;
  clock->setNow(kNow);
  testing::CountingPackage package;
  SdkSettings settings;
  settings.applicationHealthSettings.crashReportingEnabled = true;
  // The settings must be stored before start, which does nothing without settings that enable
  // crash reporting.
  Storage::set(StorageKey::lastKnownSdkSettings, settings);
  CrashReporterStorage crashStorage;
  CrashReporter::Environment environment;
  environment.package = &package;
  // The debugger answer is fixed, so the result doesn't depend on how the child process is run.
  environment.debuggerAttached = [] { return false; };
  auto reporter = CrashReporter::create(crashStorage, std::move(environment));
  reporter->start();
  auto store = package.store();
  const VernaloLane lane{"https://lane.example.com", "k"};
  // The exit code is the only result, so checks are gathered in ok and a failed one skips the
  // steps after it. The test makes sense only with an open store and no current lane.
  bool ok = store != nullptr && !reporter->lanes().currentLaneId();
  for (std::int64_t id = 1; ok && id <= 6; ++id) {
    Json user = {{"vernaloSessionId", "S"}};
    // Reports 2 to 6 name a lane. Report 1 names none, and there is no current lane for it to fall
    // back on.
    if (id > 1) user["vernaloLane"] = lane.id();
    ok = platform::FileSystem::shared()
             ->writeAtomically(store->pathOf(id),
                               CrashTest::reportText(id, "2024-03-01T09:00:00.000Z", user), 0600)
             .has_value();
  }
  ok = ok && !reporter->holdsReports("0000000000000000");
  const auto reports = reporter->storedReports();
  // Six reports are one over the cap of 5, so report 1 is dropped and the list starts at 2. A
  // report without a lane therefore counts towards the cap.
  ok = ok && reports.size() == 5 && reports.front().id == 2 && store->reportIDs().size() == 5;
  std::exit(ok ? 0 : 1);
}

TEST(CrashLanelessReportTest, AReportWithoutALaneAndNoCurrentLaneCountsButIsNeverSent) {
  // In this style the child runs the test binary afresh rather than continuing from a fork, so it
  // doesn't inherit the current lane set by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lanelessReportChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CrashReportUploadTest, ARecordedErrorIsSentAtOnceWithDomainAndCode) {
  // Batching is switched off so that the error is sent at once, and the base URL points to the
  // test's collector.
  configuration->update([url = collector.baseUrl()](SdkConfiguration& c) {
    c.apiBaseURL = url;
    c.networking.batchingEnabled = false;
  });
  collector.answer(kErrors, ScriptedAnswer::reply(200, "{}"));
  // The value comes first and the key second, so this stores "blue" under "colour".
  crashStorage.setCustomValue("blue", "colour");
  reporter->recordError({"NSError", "D", 42, "Something failed"});
  ASSERT_TRUE(collector.waitForRequests(1));
  auto body = json::parse(collector.requestsTo(kErrors).at(0).body).value();
  const Json& error = body["error"];
  EXPECT_EQ(error["isFatal"], false);
  // The domain and the code, turned into text, are joined with the values stored earlier.
  EXPECT_EQ(error["customData"], (Json{{"code", "42"}, {"colour", "blue"}, {"domain", "D"}}));
  EXPECT_EQ(error["exception"]["className"], "NSError");
  EXPECT_EQ(error["exception"]["message"], "Something failed");
  ASSERT_FALSE(error["exception"]["stackTrace"].empty());
  // Frames of a recorded error have no line number and carry -1 in its place.
  for (const Json& item : error["exception"]["stackTrace"]) EXPECT_EQ(item["lineNumber"], -1);
  EXPECT_EQ(error["exception"]["stackTrace"][0]["className"], "test_crash");
  EXPECT_EQ(error["threads"][0]["priority"], 0);
  EXPECT_NE(error["threads"][0]["name"], "main") << "recorded off the main thread";
  EXPECT_EQ(CrashReporterStorage::storedKeys().at("code"), "42") << "kept in the stored map";
}

}  // namespace
}  // namespace vernalo
