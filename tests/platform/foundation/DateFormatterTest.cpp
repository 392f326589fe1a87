/*
 * Exercises date formatting and parsing, the current locale and time zone, and facts about the
 * running process. The formatters are handed their locale and zone, so their results do not depend
 * on the current ones. The locale, time-zone and low-power settings are changed through static
 * calls and outlive the object that set them, so each test that changes one puts it back at its
 * end. The fork test gets its findings out of the child processes through exit statuses.
 */
#include "platform/foundation/DateFormatter.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/Locale.hpp"
#include "platform/foundation/ProcessInfo.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono;

TEST(DateFormatterTest, FormatsAndParsesInTheGivenZone) {
  DateFormatter utc("yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ", Locale::posix(), TimeZone::utc());
  const Date date{milliseconds(1700000000123)};
  EXPECT_EQ(utc.string(date), "2023-11-14T22:13:20.123Z");
  DateFormatter berlin("yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ", Locale::posix(),
                       TimeZone("Europe/Berlin"));
  // Berlin is an hour ahead in November, outside summer time, so 22:13 becomes 23:13 with the
  // offset +01:00.
  EXPECT_EQ(berlin.string(date), "2023-11-14T23:13:20.123+01:00");
  // The offset in the text decides the instant, not the zone of the formatter, which is UTC here.
  EXPECT_EQ(utc.date("2023-11-14T23:13:20.123+01:00"), date);
  EXPECT_EQ(utc.date("2023-11-14T22:13:20.123Z"), date);
}

TEST(DateFormatterTest, ParsingIsStrict) {
  DateFormatter f("yyyy-MM-dd'T'HH:mm:ssZZZZZ", Locale::posix(), TimeZone::utc());
  EXPECT_TRUE(f.date("2024-02-29T10:00:00Z").has_value());
  // In order: nothing, a date without its time, text after a full match, month 13, a fraction the
  // pattern has no field for, and a word.
  for (const char* bad : {"", "2024-02-29", "2024-02-29T10:00:00Z trailing", "2024-13-01T10:00:00Z",
                          "2024-02-29T10:00:00.5Z", "yesterday"}) {
    EXPECT_FALSE(f.date(bad).has_value()) << bad;
  }
}

TEST(LocaleTest, IdentifiersFromPosixLocales) {
  EXPECT_EQ(Locale::identifierFromPosix("de_DE.UTF-8@euro"), "de_DE");
  EXPECT_EQ(Locale::identifierFromPosix("C"), "en_US_POSIX");
  EXPECT_EQ(Locale::identifierFromPosix("POSIX"), "en_US_POSIX");
  EXPECT_EQ(Locale::identifierFromPosix(""), "en_US_POSIX");
  EXPECT_EQ(Locale::identifierFromPosix("sr_RS@latin"), "sr_RS");
  // A name that is no locale name (a Latin-1 profile's bytes, a cut sequence) counts as "C".
  for (const char* unusable : {"de_DE\xff\xfe.UTF-8", "tr_TR\xc3", "fr_FR\xc3\xa9", "en US"}) {
    // The bad bytes are not cut away to save the usable start: "de_DE" followed by two of them is
    // refused whole. So is "fr_FR" with a well-formed UTF-8 letter after it.
    EXPECT_EQ(Locale::identifierFromPosix(unusable), "en_US_POSIX") << unusable;
  }
  // The region is not simply the second part: here the script "Hans" stands between language and
  // region. Nor is it the last part, as "en_US_POSIX" below shows.
  Locale l("zh_Hans_CN");
  EXPECT_EQ(l.languageCode(), "zh");
  EXPECT_EQ(l.regionCode(), "CN");
  EXPECT_EQ(Locale("en_US_POSIX").regionCode(), "US");
  EXPECT_EQ(Locale("fr").regionCode(), std::nullopt);
  Locale::setCurrent(Locale("sv_SE"));
  EXPECT_EQ(Locale::current().identifier(), "sv_SE");
  Locale::setCurrent(std::nullopt);
}

TEST(LocaleTest, CurrentTimeZoneFollowsTzAndHostOverride) {
  TimeZone::setCurrent(TimeZone("Asia/Tokyo"));
  EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
  TimeZone::setCurrent(std::nullopt);
  // With the override cleared the zone is the host's own, so only its presence can be checked.
  EXPECT_FALSE(TimeZone::current().identifier().empty());
}

TEST(ProcessInfoTest, HostFacts) {
  EXPECT_GT(ProcessInfo::processIdentifier(), 0);
  EXPECT_FALSE(ProcessInfo::processName().empty());
  EXPECT_GT(ProcessInfo::systemUptime(), 0.0);
  EXPECT_GE(ProcessInfo::activeProcessorCount(), 1u);
  EXPECT_GT(ProcessInfo::operatingSystemVersion().major, 0);
  EXPECT_FALSE(ProcessInfo::isLowPowerModeEnabled());
  ProcessInfo::setLowPowerModeEnabled(true);
  EXPECT_TRUE(ProcessInfo::isLowPowerModeEnabled());
  ProcessInfo::setLowPowerModeEnabled(false);
}

// Each fork without exec is a generation further: a child knows it is one from its first
// instruction on, and so does its own child.
TEST(ProcessInfoTest, EachForkWithoutExecIsAGenerationFurther) {
  // The baseline: generations are compared as differences from it, so the test holds even when
  // this process is itself a forked child.
  const auto here = ProcessInfo::forkGeneration();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto mine = ProcessInfo::forkGeneration();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) ::_exit(static_cast<int>(ProcessInfo::forkGeneration() - here));
    int status = 0;
    // 99 marks a failed fork or wait and cannot be taken for the expected 12.
    if (grandchild < 0 || ::waitpid(grandchild, &status, 0) != grandchild) ::_exit(99);
    ::_exit(static_cast<int>((mine - here) * 10 + WEXITSTATUS(status)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The tens carry the child's distance and the ones the grandchild's: 1 * 10 + 2 = 12.
  EXPECT_EQ(WEXITSTATUS(status), 12) << "generations one and two further";
  EXPECT_EQ(ProcessInfo::forkGeneration(), here) << "the parent is where it was";
}

}  // namespace
}  // namespace vernalo::platform
