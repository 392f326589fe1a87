/*
 * Tests two separate helpers: reading text values from Info.plist, and writing and parsing ISO
 * 8601 dates. Both depend on process-wide state, the framework bundle and the current time zone,
 * which the fixtures reset after each test. Lookup failures are checked through the captured log
 * as well as the result. Most date checks use fixed text, while the cached stamps are compared
 * with the shared formatter.
 */
#include <gtest/gtest.h>

#include "core/bundle/BundleInfoReader.hpp"
#include "core/bundle/DateFormatterEx.hpp"
#include "platform/foundation/Locale.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo {
namespace {

using namespace std::chrono;
using platform::Bundle;
using platform::Date;
using platform::TimeZone;

class BundleInfoReaderTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a replaced bundle does not reach the next test.
  void TearDown() override { Bundle::setFramework(nullptr); }
};

TEST_F(BundleInfoReaderTest, StringValuesIncludingEmpty) {
  Bundle::setFramework(Bundle::withInfoDictionary({
      {"Vernalo Platform Access Key", "app-key"},
      {"Vernalo Platform API Base URL", ""},
  }));
  testing::LogCapture capture;
  EXPECT_EQ(BundleInfoReader::getValue(kInfoPlistAccessKey), "app-key");
  // An empty text is a value, not a missing key: it is returned as it is and nothing is logged.
  EXPECT_EQ(BundleInfoReader::getValue(kInfoPlistApiBaseUrlKey), "");
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(BundleInfoReaderTest, NumberOrMissingGivesNothingAndOneLogLine) {
  Bundle::setFramework(Bundle::withInfoDictionary({{"Vernalo Platform Access Key", 42}}));
  testing::LogCapture capture;
  // The key exists, but its number is not turned into "42"; it is treated like an absent key.
  EXPECT_EQ(BundleInfoReader::getValue(kInfoPlistAccessKey), std::nullopt);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(
      capture.count(
          "[SDK] [general] Key 'Vernalo Platform Access Key' not found or not a string value ["),
      1);
  EXPECT_EQ(capture.entries()[0].type, platform::LogType::error);
  EXPECT_EQ(BundleInfoReader::getValue("Absent"), std::nullopt);
  EXPECT_EQ(capture.count("Key 'Absent' not found or not a string value"), 1);
}

TEST_F(BundleInfoReaderTest, NoInfoPlist) {
  Bundle::setFramework(Bundle::withoutInfoDictionary());
  testing::LogCapture capture;
  EXPECT_EQ(BundleInfoReader::getValue(kInfoPlistAccessKey), std::nullopt);
  // Having no dictionary at all is reported with a message of its own.
  EXPECT_EQ(capture.count("[SDK] [general] Could not access Info.plist ["), 1);
}

class DateFormatterExTest : public ::testing::Test {
 protected:
  // Pins the zone so that the expected texts do not depend on the machine; TearDown clears the
  // setting again.
  void SetUp() override { TimeZone::setCurrent(TimeZone::utc()); }
  void TearDown() override { TimeZone::setCurrent(std::nullopt); }
};

TEST_F(DateFormatterExTest, NumericOffsetForm) {
  EXPECT_EQ(DateFormatterEx::iso8601StringWithMilliSecondsAndNumericOffset(0),
            "1970-01-01T00:00:00.000+00:00");
  EXPECT_EQ(DateFormatterEx::iso8601StringWithMilliSecondsAndNumericOffset(1700000000001),
            "2023-11-14T22:13:20.001+00:00");
  // The change must take effect on the very next call. Midnight UTC plus 5:30 gives 05:30 on the
  // same day.
  TimeZone::setCurrent(TimeZone("Asia/Kolkata"));
  EXPECT_EQ(DateFormatterEx::iso8601StringWithMilliSecondsAndNumericOffset(0),
            "1970-01-01T05:30:00.000+05:30");
  // Five hours before 00:00:00.999 on 1 January 1970 is 19:00 on the last day of 1969; the
  // milliseconds are unaffected.
  TimeZone::setCurrent(TimeZone("America/New_York"));
  EXPECT_EQ(DateFormatterEx::iso8601StringWithMilliSecondsAndNumericOffset(999),
            "1969-12-31T19:00:00.999-05:00");
}

TEST_F(DateFormatterExTest, SharedFormatPatterns) {
  const Date date{milliseconds(1700000000123)};
  // The same instant in three shapes: three fraction digits, none, and seven digits padded with
  // zeros. UTC is written as Z here, not as +00:00.
  EXPECT_EQ(DateFormatterEx::iso8601StringWithMilliSeconds(date), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(DateFormatterEx::iso8601Formatter().string(date), "2023-11-14T22:13:20Z");
  EXPECT_EQ(DateFormatterEx::iso8601WithNanoSecondsFormatter().string(date),
            "2023-11-14T22:13:20.1230000Z");
  auto own = DateFormatterEx::create("yyyy", platform::Locale::posix(), TimeZone::utc());
  EXPECT_EQ(own->string(date), "2023");
}

// Stamps within one second reuse its text: every one reads as the shared formatter writes it,
// across milliseconds, seconds, days and years, back and forth, and before 1970.
TEST_F(DateFormatterExTest, MillisecondStampsAreTheSharedFormattersText) {
  using std::chrono::milliseconds;
  // The order matters, because a stamp may reuse the text of the one before. 1700000000999 is
  // followed by an earlier time in the same second, and 1704067199999 by the first instant of
  // 2024. Negative values need rounding down: -1 lies in the second 23:59:59 of 1969, while plain
  // division by 1000 would put it in second 0.
  const std::int64_t at[] = {1700000000000,
                             1700000000001,
                             1700000000999,
                             1700000000123,
                             1700000001000,
                             1700000000500,
                             1704067199999,
                             1704067200000,
                             1704067200007,
                             0,
                             999,
                             1000,
                             -1,
                             -1000,
                             -1001,
                             7258118399999,
                             1700000000000,
                             1700000000010,
                             1700000000100};
  // Shared by the whole loop; a new one for each value would have no earlier text to reuse.
  DateFormatterEx::MillisecondStamps stamps;
  for (const std::int64_t ms : at) {
    SCOPED_TRACE(ms);
    // Adds a remainder below one millisecond, 5 microseconds for 999, which must not make the two
    // texts differ. For negative values the remainder is zero or negative too.
    const platform::Date date{
        std::chrono::duration_cast<platform::Date::duration>(milliseconds(ms)) +
        std::chrono::microseconds(ms % 7)};
    EXPECT_EQ(stamps.text(date), DateFormatterEx::iso8601StringWithMilliSeconds(date));
  }
}

TEST_F(DateFormatterExTest, ParsingChoosesTheFormatByTheDot) {
  const Date whole{seconds(1700000000)};
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-14T22:13:20Z"), whole);
  // 00:13:20 on the 15th at two hours ahead of UTC is 22:13:20 on the 14th, the same instant.
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-15T00:13:20+02:00"), whole);
  // Of the seven fraction digits only the milliseconds survive: .1234567 is read as 123 ms.
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-14T22:13:20.1234567+00:00"),
            whole + milliseconds(123));
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-14T22:13:20.1234567Z"),
            whole + milliseconds(123));
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-14T22:13:20.123Z"), whole + milliseconds(123));
  // With a dot only the fraction format is tried.
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-14T22:13:20.Z"), std::nullopt);
  // A letter among the digits or a missing zone fails the whole parse; no partial date comes back.
  // "2023.11.14" has dots too, so it is tried with the fraction format and fails there.
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-14T22:13:20.12x4567Z"), std::nullopt);
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-14T22:13:20.1234567"), std::nullopt);
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023.11.14"), std::nullopt);
  EXPECT_EQ(DateFormatterEx::iso8601Date("2023-11-14"), std::nullopt);
  EXPECT_EQ(DateFormatterEx::iso8601Date(""), std::nullopt);
}

}  // namespace
}  // namespace vernalo
