/*
 * Checks that two separately installed callbacks, one for crash reports and one for screen
 * records, answer for a lane without affecting each other. Each is installed through a static call
 * and stays in force until a null function replaces it.
 */
#include <gtest/gtest.h>

#include <string>

#include "events/seams/CrashReportsSeam.hpp"
#include "events/seams/ScreenRecordingSeams.hpp"

namespace vernalo {
namespace {

TEST(MonitorSeamsTest, TheCrashReportersAndTheRecordStoresAnswersStayApart) {
  EXPECT_FALSE(CrashReportsSeam::holdsReports("lane-a")) << "nothing installed: nothing held";
  EXPECT_FALSE(ScreenRecordingSeams::holdsRecords("lane-a"));
  CrashReportsSeam::installHoldsReports([](const std::string& id) { return id == "lane-a"; });
  ScreenRecordingSeams::installHoldsRecords([](const std::string& id) { return id == "lane-b"; });
  EXPECT_TRUE(CrashReportsSeam::holdsReports("lane-a"));
  EXPECT_FALSE(CrashReportsSeam::holdsReports("lane-b"));
  EXPECT_TRUE(ScreenRecordingSeams::holdsRecords("lane-b"));
  EXPECT_FALSE(ScreenRecordingSeams::holdsRecords("lane-a"));
  CrashReportsSeam::installHoldsReports(nullptr);
  EXPECT_TRUE(ScreenRecordingSeams::holdsRecords("lane-b")) << "uninstalling one keeps the other";
  // The installed function would outlive the test, so it is taken out for whatever runs next in
  // the process.
  ScreenRecordingSeams::installHoldsRecords(nullptr);
}

}  // namespace
}  // namespace vernalo
