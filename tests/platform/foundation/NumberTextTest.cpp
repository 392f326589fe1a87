// Numbers the platform writes or reads as text keep a point whatever locale the host set: fixed
// decimals (DecimalText.hpp) and the reals of XML property lists. Random bytes come from the
// kernel whole, however many a caller asks for.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/DecimalText.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/SecureRandom.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/CommaLocale.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInCommaLocale = "VERNALO_TEST_IN_COMMA_LOCALE";

std::string printed(double value, int decimals) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

TEST(DecimalTextTest, WritesWhatPrintfWritesInTheCLocale) {
  const double values[] = {0.0,
                           -0.0,
                           3.14159,
                           2.5,
                           0.05,
                           -0.05,
                           0.125,
                           1e-7,
                           1e20,
                           -1e300,
                           1e308,
                           123.456,
                           9.995,
                           0.5,
                           1.5,
                           2.675,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::denorm_min()};
  for (const double value : values) {
    for (const int decimals : {0, 1, 2, 3, 6, 17}) {
      EXPECT_EQ(fixedDecimal(value, decimals), printed(value, decimals))
          << value << " to " << decimals;
    }
  }
  EXPECT_EQ(fixedDecimal(std::nan(""), 2), "nan");
  EXPECT_EQ(fixedDecimal(2.5, -3), "2");               // fewer than none: none
  EXPECT_EQ(fixedDecimal(0.1, 40), printed(0.1, 17));  // more than 17: 17
}

// More than one answer of the kernel holds (it gives at most 32 MiB - 1 bytes a call): the whole
// buffer is filled, its last bytes too.
TEST(SecureRandomTest, FillsABufferLargerThanOneKernelAnswerWhole) {
  std::vector<std::uint8_t> bytes(40u << 20, 0);
  const auto filled = fillSecureRandom(bytes);
  ASSERT_TRUE(filled.has_value()) << filled.error();
  const auto tail = std::span(bytes).last(4096);
  EXPECT_GT(std::count_if(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }), 3000);
  // Two draws differ.
  std::vector<std::uint8_t> again(64, 0), first(bytes.begin(), bytes.begin() + 64);
  ASSERT_TRUE(fillSecureRandom(again).has_value());
  EXPECT_NE(again, first);
}

// Runs in a child whose LOCPATH holds the comma locale; the parent below starts it.
TEST(NumberTextChild, NumbersKeepTheirPointUnderACommaLocale) {
  if (std::getenv(kInCommaLocale) == nullptr) GTEST_SKIP() << "run by NumberText…CommaLocale";
  ASSERT_NE(std::setlocale(LC_ALL, test::kCommaLocale), nullptr);
  // Control: the locale writes a comma here.
  ASSERT_EQ(printed(3.14, 2), "3,14");

  EXPECT_EQ(fixedDecimal(3.14159, 2), "3.14");
  EXPECT_EQ(fixedDecimal(1234567.5, 1), "1234567.5");

  const auto parsed = PropertyList::parse(
      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
      R"(<key>ratio</key><real>3.14</real><key>count</key><real>2.5</real></dict></plist>)");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  const auto* dictionary = parsed->get<PropertyDictionary>();
  ASSERT_NE(dictionary, nullptr);
  const double* ratio = dictionary->at("ratio").get<double>();
  const double* count = dictionary->at("count").get<double>();
  ASSERT_TRUE(ratio != nullptr && count != nullptr);
  EXPECT_EQ(*ratio, 3.14);
  EXPECT_EQ(*count, 2.5);

  const auto written = PropertyList::serialize(PropertyDictionary{{"ratio", 3.14}});
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // libplist writes 17 significant digits: "3.1400000000000001", read back as written.
  EXPECT_NE(written->find("<real>3.14"), std::string::npos) << *written;
  const auto reread = PropertyList::parse(*written);
  ASSERT_TRUE(reread.has_value()) << reread.error().message;
  const auto* rereadRatio = reread->get<PropertyDictionary>()->at("ratio").get<double>();
  ASSERT_NE(rereadRatio, nullptr);
  EXPECT_EQ(*rereadRatio, 3.14);
  // The host's locale is the thread's again after each call.
  EXPECT_EQ(printed(3.14, 2), "3,14");
}

TEST(NumberTextTest, NumbersKeepTheirPointUnderACommaLocale) {
  const auto base = std::filesystem::temp_directory_path() /
                    ("vernalo-number-text-" + std::to_string(::getpid()));
  const auto locales = test::makeCommaLocale(base);
  ASSERT_TRUE(locales.has_value()) << locales.error();
  const auto log = base / "child.log";
  const int status = testing::runThisProgram(
      "NumberTextChild.*", {std::string(kInCommaLocale) + "=1", "LOCPATH=" + locales->string()},
      log, 120s);
  const std::string output = testing::contentOf(log);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
}

}  // namespace
}  // namespace vernalo::platform
