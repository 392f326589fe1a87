#pragma once
// A start answer ("/sdk/sessions") as the collection service sends it: the token, the session id
// and a complete set of remote settings with every feature switched off. `moreSettings`, when not
// empty, is added to the settings as written: members such as `,"connectivitySettings":{…}`, each
// led by a comma.

#include <string>

namespace vernalo::test {

inline std::string startAnswer(const std::string& token, const std::string& sessionId,
                               const std::string& moreSettings = "") {
  return R"({"token":")" + token + R"(","sessionId":")" + sessionId +
         R"(","sdkConfiguration":{"configurationCacheDuration":0,)"
         R"("analyticsSettings":{"applicationLifeCycleObservationEnabled":false,)"
         R"("activityLifeCycleObservationEnabled":false},"performanceSettings":{"enabled":false},)"
         R"("applicationHealthSettings":{"crashReportingEnabled":false,"anrReportingEnabled":false},)"
         R"("notificationSettings":{"localNotificationRenderingEnabled":false,"defaultCategory":""},)"
         R"("locationSettings":{"enabled":false,"visitsEnabled":false,"requestFreshLocation":false,)"
         R"("minimumHorizontalAccuracy":0,"maximumLocationAge":0,"scanningPeriod":0},)"
         R"("geofenceSettings":{"enabled":false},"wifiSettings":{"enabled":false,"scanningPeriod":0},)"
         R"("activityTransitionsSettings":{"enabled":false},)"
         R"("deviceSettings":{"applicationListEnabled":false})" +
         moreSettings + "}}";
}

}  // namespace vernalo::test
