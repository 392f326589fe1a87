/*
 * Builds the one-line texts that describe location values and errors. Measurements go through
 * fixed2() for two decimals, and times through timeText() for milliseconds with the zone's offset.
 */
#include "platform/location/LocationValues.hpp"

#include "platform/foundation/DecimalText.hpp"
#include "platform/foundation/Locale.hpp"

namespace vernalo::platform {

namespace {

// Descriptions are rare (log lines): a formatter per call keeps them on the time zone in force.
std::string timeText(MillisecondDate date) {
  const DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ", Locale::posix(),
                                TimeZone::current());
  return formatter.string(date);
}

std::string fixed2(double value) { return fixedDecimal(value, 2); }

}  // namespace

// The timestamp is floored to whole milliseconds, never rounded up: 1.9996 s after the epoch shows
// as .999 of second 1, not as second 2.
std::string LocationFix::description() const {
  return "fix +/- " + fixed2(horizontalAccuracy) + "m (vertical +/- " + fixed2(verticalAccuracy) +
         "m, speed " + fixed2(speed) + " mps / course " + fixed2(course) + ") @ " +
         timeText(std::chrono::floor<std::chrono::milliseconds>(timestamp));
}

std::string Visit::description() const {
  return "visit arrival " + timeText(arrivalDate) + ", departure " + timeText(departureDate) +
         ", +/- " + fixed2(horizontalAccuracy) + "m";
}

std::string CircularRegion::description() const {
  return "CircularRegion (identifier:'" + identifier() + "', radius:" + fixed2(radius_) + "m)";
}

std::string BeaconRegion::description() const {
  return "BeaconRegion (identifier:'" + identifier() + "')";
}

// Puts the domain and the number in a fixed English sentence; code 0 ends it with "error 0.)". The
// apostrophe is U+2019, so a comparison with a plain ASCII one fails.
std::string LocationError::localizedDescription() const {
  return std::string("The operation couldn\u2019t be completed. (") + kDomain + " error " +
         std::to_string(code) + ".)";
}

}  // namespace vernalo::platform
