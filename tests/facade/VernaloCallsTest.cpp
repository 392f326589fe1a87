// The facade's other calls: events (with their checks at the door), location fixes, facts, the
// erasure of stored data's sweep of the stores, and the typed health-message formatter.

#include "facade/FacadeTestSupport.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <vernalo/Catalogue.hpp>

#include "api/SdkSettings.hpp"
#include "core/state/CurrentState.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/storage/SecureStore.hpp"

namespace vernalo::testing {
namespace {

// Records what reaches the screen-timing, recording and location ports, in order.
class RecordingPorts final : public VernaloScreenTimingPort,
                             public VernaloRecordingPort,
                             public VernaloLocationPort {
 public:
  explicit RecordingPorts(std::shared_ptr<RecordingEvents> events) : events_(std::move(events)) {}
  void trackScreenAppear(const std::string& c, const std::string& n) override {
    events_->note("timing " + c + "/" + n);
  }
  void noteHostScreenView(const std::string& c, const std::string& n) override {
    events_->note("recording " + c + "/" + n);
  }
  void report(const LocationFix& fix) override {
    // The accuracy, cut to a whole number, serves as the mark by which a test recognises its fix:
    // 500 gives "report 500".
    events_->note("report " + std::to_string(static_cast<int>(fix.horizontalAccuracy)));
  }

 private:
  std::shared_ptr<RecordingEvents> events_;
};

class CallsTest : public FacadeTest {
 protected:
  CallsTest() {
    // One object serves all three ports and writes to the same list as the event calls, so the
    // order across them can be compared. The ports have to be set before the facade is created
    // from this environment.
    facadeEnvironment.ports.screenTiming = ports;
    facadeEnvironment.ports.recording = ports;
    facadeEnvironment.ports.location = ports;
    facade = VernaloFacade::create(facadeEnvironment);
  }

  // The callback's error, waited for; the callback must run on the main thread.
  std::optional<APIError> callbackError(const std::function<void(Vernalo::EventCallback)>& call) {
    std::mutex m;
    // The outer optional tells whether the callback has run, the inner one whether it brought an
    // error. A success fills the outer with an empty inner, so it cannot be confused with still
    // waiting.
    std::optional<std::optional<APIError>> got;
    bool onMainThread = false;
    call([&](const std::optional<APIError>& error) {
      std::lock_guard lock(m);
      got = error;
      // Only noted here and checked after the wait, in the test's own flow.
      onMainThread = platform::MainLoop::isMainThread();
    });
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(m);
      return got.has_value();
    }));
    std::lock_guard lock(m);
    EXPECT_TRUE(onMainThread);
    // After a timeout this gives the same empty result as a success; it is the failed expectation
    // above that marks the test.
    return got ? *got : std::nullopt;
  }

  // Ready for the constructor body, because member initialisers run before it, and `events`
  // belongs to the base class, which is built earlier still.
  std::shared_ptr<RecordingPorts> ports = std::make_shared<RecordingPorts>(events);
};

TEST_F(CallsTest, AScreenViewIsSentAsPrefixedAfterItsSideEffects) {
  VernaloEventOtherScreenView view("CartViewController", "Cart", {});

  // On the main thread the recording note runs at once, before the event is handed on.
  EXPECT_EQ(callbackError([&](auto cb) { onMain([&] { facade->logEvent(view, cb); }); }),
            std::nullopt);

  // The comparison is by order: both side effects have to stand before the event, and the event's
  // name has gained its prefix by then.
  EXPECT_EQ(events->calls(), (std::vector<std::string>{"timing CartViewController/Cart",
                                                       "recording CartViewController/Cart",
                                                       "log tremok_screen_view"}));
}

TEST_F(CallsTest, ANamedEventIsSentUnchangedWithCopiesOfItsValues) {
  auto count = std::make_shared<LongValue>(2);

  EXPECT_EQ(callbackError([&](auto cb) {
              facade->logEvent("tremok_already", {{"count", count}}, cb);
            }),
            std::nullopt);
  count->setValue(99);  // the host changes its value afterwards

  // The name already begins with the prefix, and it must not be given a second one.
  EXPECT_EQ(events->calls(), std::vector<std::string>{"log tremok_already"});
  const auto sent = events->parameters().at(0);
  ASSERT_EQ(sent.size(), 1U);
  // Comparing the pointers shows that another object was sent. The value below must then be the 2
  // from the time of the call, not the 99 set afterwards; a shared object would show 99.
  EXPECT_NE(sent[0].value(), count);
  EXPECT_EQ(dynamic_cast<const LongValue&>(*sent[0].value()).value(), 2);
}

struct BadEvent {
  const char* name;
  std::string eventName;
  // A function rather than a finished value, so each value is made only when its case runs. The
  // size cases would otherwise keep strings of several megabytes from registration on.
  std::function<std::shared_ptr<Value>()> value;
  const char* why;
};

class BadEventTest : public CallsTest, public ::testing::WithParamInterface<BadEvent> {};

TEST_P(BadEventTest, IsRefusedThroughItsCallbackAndNeverReachesTheQueue) {
  const BadEvent& bad = GetParam();

  const auto error = callbackError([&](auto cb) {
    facade->logEvent(bad.eventName, {{"p", bad.value()}}, cb);
  });

  ASSERT_TRUE(error);
  // A refusal has to show in the callback's code and detail and in the log, each with the same
  // reason, while the event list stays empty.
  EXPECT_EQ(error->code(), Vernalo::kRefusedEventCode);
  EXPECT_NE(error->detail().find(bad.why), std::string::npos) << error->detail();
  EXPECT_TRUE(logs.contains(std::string("Event refused: ") + bad.why));
  EXPECT_TRUE(events->calls().empty());
}

// The broken texts fail in different ways. C3 announces a two-byte character, but the bracket
// after it is no continuation byte; FF occurs nowhere in UTF-8; C0 AF is a slash spread over two
// bytes, a form UTF-8 forbids although both bytes fit the pattern. Name, value, type and nested
// names are each tried, since every one of them is text that gets encoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadEventTest,
    ::testing::Values(
        BadEvent{"EmptyName", "", [] { return std::make_shared<LongValue>(1); },
                 "the event name is empty"},
        BadEvent{
            "NaN", "e",
            [] { return std::make_shared<DoubleValue>(std::numeric_limits<double>::quiet_NaN()); },
            "parameter 0 is not a finite number"},
        BadEvent{"Infinity", "e",
                 [] {
                   // The infinity sits inside a list, so the check has to go down into it, and the
                   // reason names the place: item 0 of parameter 0.
                   return std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{
                       std::make_shared<DoubleValue>(INFINITY)});
                 },
                 "parameter 0[0] is not a finite number"},
        BadEvent{"BadUtf8Value", "e", [] { return std::make_shared<StringValue>("a\xC3(b"); },
                 "parameter 0 is not valid UTF-8"},
        BadEvent{"BadUtf8Name", "e\xFF", [] { return std::make_shared<LongValue>(1); },
                 "the event name is not valid UTF-8"},
        BadEvent{"Overlong", "e", [] { return std::make_shared<StringValue>("\xC0\xAF"); },
                 "parameter 0 is not valid UTF-8"},
        BadEvent{"BadUtf8Type", "e", [] { return std::make_shared<Value>("t\xFF"); },
                 "parameter 0 type is not valid UTF-8"},
        BadEvent{"BadUtf8NestedName", "e",
                 [] {
                   // Gives the path 0[1][0][0]: parameter 0 holds a parameter list, its entry 1 is
                   // "l", item 0 of that list is another parameter list, and entry 0 there has the
                   // broken name. The good entry "ok" comes first so that the index is not zero
                   // everywhere.
                   std::vector<EventParameter> inner;
                   inner.emplace_back("\xFF", std::make_shared<LongValue>(1));
                   std::vector<EventParameter> outer;
                   outer.emplace_back("ok", std::make_shared<LongValue>(1));
                   outer.emplace_back(
                       "l", std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{
                                std::make_shared<ParameterListValue>(std::move(inner))}));
                   return std::make_shared<ParameterListValue>(std::move(outer));
                 },
                 "parameter 0[1][0][0] name is not valid UTF-8"},
        BadEvent{"TooLarge", "e",
                 [] {
                   // The text alone fills the whole bound, so its quotes and the rest of the event
                   // push the encoded form over it.
                   return std::make_shared<StringValue>(
                       std::string(Vernalo::kMaxEncodedEventBytes, 'x'));
                 },
                 "its encoded form exceeds 10485760 bytes"},
        BadEvent{"TooLargeOnceEscaped", "e",
                 [] {
                   // Half as many characters as the bound allows, but each quote becomes two bytes
                   // when escaped: 5242880 quotes give 10485760 bytes before anything else is
                   // added. Measuring the raw text would let this event through.
                   return std::make_shared<StringValue>(
                       std::string(Vernalo::kMaxEncodedEventBytes / 2, '"'));
                 },
                 "its encoded form exceeds 10485760 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallsTest, AnEventJustUnderTheBoundIsTaken) {
  // Plain letters do not grow when encoded, and the 200 bytes left over are room for the event's
  // name, the parameter's name and the surrounding structure.
  const std::string text(Vernalo::kMaxEncodedEventBytes - 200, 'x');
  EXPECT_EQ(callbackError([&](auto cb) {
              facade->logEvent("e", {{"p", std::make_shared<StringValue>(text)}}, cb);
            }),
            std::nullopt);
}

// One location fix and what should become of it. A larger accuracy figure means a less accurate
// fix, so the minimum accuracy acts as an upper limit on the number.
struct Fix {
  const char* name;
  bool settings;  // stored settings: minimum accuracy 50, maximum age 120
  double accuracy;
  int ageSeconds;
  bool stored;
  const char* line;  // when dropped
};

class FixTest : public CallsTest, public ::testing::WithParamInterface<Fix> {};

TEST_P(FixTest, IsStoredAndReportedOrDroppedWithItsLine) {
  const Fix& f = GetParam();
  if (f.settings) {
    SdkSettings settings;
    settings.locationSettings.minimumHorizontalAccuracy = 50;
    settings.locationSettings.maximumLocationAge = 120;
    // The limits reach the facade through the stored settings, so they have to be there before the
    // fix is handed over. Rows without settings skip this and meet the facade's own limits.
    Storage::set(StorageKey::lastKnownSdkSettings, settings);
  }
  LocationFix fix;
  fix.latitude = 48.2;
  fix.longitude = 16.4;
  fix.horizontalAccuracy = f.accuracy;
  // The age is counted back from the shared clock, so a row's 120 means 120 seconds before the
  // present reading.
  fix.timestamp = platform::Clock::shared()->now() - std::chrono::seconds(f.ageSeconds);

  facade->updateLastLocation(fix);

  const auto stored = Storage::get<Location>(StorageKey::lastKnownLocation);
  EXPECT_EQ(stored.has_value(), f.stored);
  if (f.stored) {
    EXPECT_EQ(stored->latitude, 48.2);
    // Checked without waiting: the fix has to be stored and reported by the time
    // updateLastLocation returns.
    EXPECT_EQ(events->calls(),
              std::vector<std::string>{"report " + std::to_string(static_cast<int>(f.accuracy))});
  } else {
    // A dropped fix must not reach the location port either, and its line in the log is the only
    // trace.
    EXPECT_TRUE(events->calls().empty());
    EXPECT_TRUE(logs.contains(f.line)) << f.line;
  }
}

// The limits themselves still pass: 50 and 120 are taken when exactly those are set. Without
// settings an age of 599 seconds passes and 601 does not, and an accuracy of 500 is no obstacle.
// Negative values are dropped with or without settings. NaN needs a row of its own because every
// ordering comparison with it is false, so a plain "greater than the limit" test would let it
// through.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixTest,
    ::testing::Values(
        Fix{"Age599", false, 500, 599, true, ""},
        Fix{"Age601", false, 5, 601, false,
            "Location is older than expected. Location will not be updated."},
        Fix{"Accuracy65", true, 65, 1, false,
            "Location horizontal (65.0 accuracy is lower than expected (50.0. Location will not "
            "be updated."},
        Fix{"AccuracyAndAgeAtTheirLimits", true, 50, 120, true, ""},
        Fix{"NegativeAccuracy", false, -1, 1, false,
            "Location horizontal (-1.0 accuracy is lower than expected"},
        Fix{"NegativeAccuracyWithSettings", true, -1, 1, false,
            "Location horizontal (-1.0 accuracy is lower than expected (50.0"},
        // An unreadable accuracy is dropped, and its line shows what was read.
        Fix{"NaNAccuracy", false, std::numeric_limits<double>::quiet_NaN(), 1, false,
            "Location horizontal (nan accuracy is lower than expected (0.0. Location will not "
            "be updated."},
        Fix{"InfiniteAccuracyWithSettings", true, std::numeric_limits<double>::infinity(), 1, false,
            "Location horizontal (inf accuracy is lower than expected (50.0"},
        Fix{"NegativeInfiniteAccuracy", false, -std::numeric_limits<double>::infinity(), 1, false,
            "Location horizontal (-inf accuracy is lower than expected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallsTest, FactsHaveTheirFallbacks) {
  EXPECT_EQ(Vernalo::shared().version(), "0.0.1");
  EXPECT_EQ(Vernalo::shared().build(), "100");
  EXPECT_EQ(Vernalo::shared().pushToken(), "");
  // The token was already asked for once and was empty. Storing it now must show at the next call,
  // so the first answer may not be remembered.
  Storage::set(StorageKey::pushToken, std::string("abc123"));
  EXPECT_EQ(Vernalo::shared().pushToken(), "abc123");
}

TEST_F(CallsTest, ClearingHealthMessagesLeavesAnEmptyList) {
  facade->clearHealthMessages();
  // The key stays in the store with an empty array instead of being removed.
  EXPECT_EQ(Storage::retrieve(StorageKey::crashLogs), json::Json::array());
}

// The host's erasure of stored data also takes the copies that store writes cut off by a kill left
// under hidden temporary names (the secure store's holding its secrets), whatever their age; the
// stored values stay, and so does what is not such a copy.
TEST_F(CallsTest, ClearingStoredDataSweepsTheStoresInterruptedWritesAndKeepsTheirValues) {
  // Each store gets a value first, which the erasure must leave alone and which is read back at
  // the end.
  ASSERT_TRUE(KeychainWrapper::shared().set(kAccessTokenItem, "token-A"));
  ASSERT_TRUE(Storage::set(StorageKey::pushToken, std::string("push-A")));
  ASSERT_TRUE(platform::UserDefaults::standard()->set("k", platform::PropertyValue("value-A")));
  const std::filesystem::path files[] = {
      platform::SecureStore::shared()->file(),
      Storage::storage()->file(),
      platform::UserDefaults::standard()->file(),
  };
  // Lists the directory around a store's file and picks entries by the form of their name alone,
  // without looking at content or age.
  auto copiesOf = [](const std::filesystem::path& file) {
    std::vector<std::string> copies;
    const auto entries = platform::FileSystem::posix()->list(file.parent_path()).value();
    for (const auto& entry : entries) {
      if (platform::FileSystem::isInterruptedWriteName(entry.name)) copies.push_back(entry.name);
    }
    return copies;
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    // Imitates a write that was cut off: the name is the one temporaryPathFor gives for this file,
    // and the content never took the file's place.
    ASSERT_TRUE(platform::FileSystem::posix()
                    ->writeNewFile(platform::FileSystem::temporaryPathFor(file), "token-B", 0600)
                    .has_value());
    // A near miss: hidden and named after the store's file, but not a name that
    // isInterruptedWriteName accepts. It must survive the sweep.
    ASSERT_TRUE(platform::FileSystem::posix()
                    ->writeNewFile(file.parent_path() / ("." + file.filename().string() + ".tmp"),
                                   "not ours", 0600)
                    .has_value());
    // Shows that the name test tells the two new files apart before the sweep relies on it. The
    // count of one also requires the three stores to lie in separate directories.
    ASSERT_EQ(copiesOf(file).size(), 1u);
  }

  facade->clearStoredData();
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    // Comparing with an empty list, rather than checking the size, makes a failure print the names
    // that were left over.
    EXPECT_EQ(copiesOf(file), std::vector<std::string>{});
    EXPECT_TRUE(
        std::filesystem::exists(file.parent_path() / ("." + file.filename().string() + ".tmp")));
  }
  EXPECT_EQ(KeychainWrapper::shared().get(kAccessTokenItem), "token-A");
  EXPECT_EQ(Storage::get<std::string>(StorageKey::pushToken), "push-A");
  EXPECT_EQ(platform::UserDefaults::standard()->string("k"), "value-A");
}

struct Format {
  const char* format;
  // Each argument carries its own type, so a conversion that does not suit it, such as %d with a
  // text, can fall back to the argument's own form.
  std::vector<FormatArgument> arguments;
  std::string expected;
};

TEST(HealthFormat, FillsTypedArgumentsAndNeverReadsPastThem) {
  // A star takes its number from the arguments in turn: "%*d|%.*f" uses 4 as width for 7, then 1
  // as precision for 2.25, an exact tie that goes to the even digit, 2.2. Huge widths are capped
  // at 9999, hence one digit and 9998 spaces. INT64_MIN has no positive counterpart in its type,
  // so it cannot simply be negated; UINT64_MAX must count as large and not turn into -1, which
  // would put the spaces on the other side. Surplus arguments are ignored.
  const std::vector<Format> cases = {
      {"cart %s: %d items, %.2f EUR", {"c-1", 3, 168.9}, "cart c-1: 3 items, 168.90 EUR"},
      {"%5d|%-4s|%x|%c|%%", {42, "ab", 255u, 'A'}, "   42|ab  |ff|A|%"},
      {"%s and %s and %d", {"one"}, "one and %s and %d"},  // missing arguments: left as written
      {"%d items", {"three"}, "three items"},              // a text for a number: its text
      {"%s", {2.5}, "2.5"},                                // a number for a text: its form
      {"%@ %ld %llu", {"obj", -7, 9u}, "obj -7 9"},
      {"%*d|%.*f", {4, 7, 1, 2.25}, "   7|2.2"},
      // Star values as printf reads them: a negative width left-justifies, a negative precision
      // counts as none; the most negative number is no overflow, large ones are capped.
      {"%*d|", {-4, 7}, "7   |"},
      {"%.*s|%.*f", {-1, "whole", -3, 2.5}, "whole|2.500000"},
      {"[%*d]", {INT64_MIN, 1}, "[1" + std::string(9998, ' ') + "]"},
      {"[%*d]", {UINT64_MAX, 1}, "[" + std::string(9998, ' ') + "1]"},
      {"%n %k %", {1}, "%n %k %"},  // unknown conversions are text
      {"%s", {static_cast<const char*>(nullptr)}, "(null)"},
      {"no conversions", {1, 2, 3}, "no conversions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatHealthMessage(c.format, c.arguments), c.expected) << c.format;
  }
}

}  // namespace
}  // namespace vernalo::testing
