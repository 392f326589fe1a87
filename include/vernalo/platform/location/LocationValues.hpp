#pragma once
// The values a location manager reports: fixes, visits, regions and their states, and errors, as
// the host hands them in.
//
// Descriptions are written for log lines: they carry times and accuracies, never a position (no
// coordinate, no region centre), so that no log line can place the user.

#include <chrono>
#include <string>

#include "vernalo/Export.hpp"
#include "vernalo/platform/foundation/DateFormatter.hpp"

namespace vernalo::platform {

// Desired accuracies, in metres (the platform's constants).
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kLocationAccuracyNearestTenMeters = 10;
inline constexpr double kLocationAccuracyHundredMeters = 100;
inline constexpr double kLocationAccuracyKilometer = 1000;

struct VERNALO_EXPORT LocationCoordinate {
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  bool operator==(const LocationCoordinate&) const = default;
};

// One fix. A negative horizontal accuracy marks an invalid fix (its coordinate means nothing); a
// negative vertical accuracy an invalid altitude, a negative speed or course an unknown one.
struct VERNALO_EXPORT LocationFix {
  LocationCoordinate coordinate;
  double altitude = 0;            // metres
  double horizontalAccuracy = 0;  // metres
  double verticalAccuracy = 0;    // metres
  double speed = 0;               // metres per second
  double course = 0;              // degrees
  Date timestamp;                 // when the fix was taken

  bool isValid() const { return horizontalAccuracy >= 0; }
  // "fix +/- 65.00m (vertical +/- 10.00m, speed 1.50 mps / course 90.00) @
  // 2026-12-14T18:00:00.000+01:00": the time in the device's time zone; no coordinate.
  std::string description() const;
  bool operator==(const LocationFix&) const = default;
};

// One visit: a place where the device stayed. Its dates reach the distant future (year 4001), past
// what a nanosecond Date can hold, hence millisecond dates.
struct VERNALO_EXPORT Visit {
  MillisecondDate arrivalDate;
  // The platform's distant future while the device has not left.
  MillisecondDate departureDate = distantFuture();
  LocationCoordinate coordinate;
  double horizontalAccuracy = 0;  // metres

  // 4001-01-01T00:00:00Z, the platform's date for "not yet known".
  static constexpr MillisecondDate distantFuture() {
    return MillisecondDate(std::chrono::milliseconds(64'092'211'200'000));
  }
  // "visit arrival 2026-12-14T08:00:00.000+01:00, departure 4001-01-01T01:00:00.000+01:00,
  // +/- 30.00m": no coordinate.
  std::string description() const;
  bool operator==(const Visit&) const = default;
};

// A monitored region. Only circular regions are geographic; the other kind (beacon regions) is
// delivered by the platform too and carries no position.
class VERNALO_EXPORT Region {
 public:
  explicit Region(std::string identifier) : identifier_(std::move(identifier)) {}
  virtual ~Region() = default;
  const std::string& identifier() const { return identifier_; }
  // "CircularRegion (identifier:'home', radius:100.00m)", "BeaconRegion (identifier:'door')": no
  // centre.
  virtual std::string description() const = 0;

 private:
  std::string identifier_;
};

class VERNALO_EXPORT CircularRegion final : public Region {
 public:
  CircularRegion(std::string identifier, LocationCoordinate center, double radius)
      : Region(std::move(identifier)), center_(center), radius_(radius) {}
  LocationCoordinate center() const { return center_; }
  double radius() const { return radius_; }
  std::string description() const override;

 private:
  LocationCoordinate center_;
  double radius_;
};

class VERNALO_EXPORT BeaconRegion final : public Region {
 public:
  using Region::Region;
  std::string description() const override;
};

// Raw values are the platform's.
enum class RegionState { unknown = 0, inside = 1, outside = 2 };

// A failure the location manager reports, in the platform's error domain.
struct VERNALO_EXPORT LocationError {
  static constexpr const char* kDomain = "kCLErrorDomain";
  enum Code : int {
    locationUnknown = 0,
    denied = 1,
    network = 2,
    regionMonitoringDenied = 4,
    regionMonitoringFailure = 5,
  };
  int code = locationUnknown;

  // "The operation couldn’t be completed. (kCLErrorDomain error 1.)"
  std::string localizedDescription() const;
  bool operator==(const LocationError&) const = default;
};

}  // namespace vernalo::platform
