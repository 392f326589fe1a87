/*
 * Gives a trigger the text used to log and count it. The two threshold kinds put their payload in
 * it, so a count of 50 gives "eventCount(50)" and each other count a different text.
 */
#include "upload/BatchUploadCoordinatorTrigger.hpp"

namespace vernalo {

std::string UploadTrigger::description() const {
  switch (kind_) {
    case Kind::eventCount:
      return "eventCount(" + std::to_string(payload_) + ")";
    case Kind::storageSize:
      return "storageSize(" + std::to_string(payload_) + ")";
    case Kind::timer:
      return "timer";
    case Kind::networkAvailable:
      return "networkAvailable";
    case Kind::manual:
      return "manual";
    case Kind::appBackground:
      return "appBackground";
    case Kind::startupCheck:
      return "startupCheck";
    case Kind::chained:
      return "chained";
  }
  return "manual";
}

}  // namespace vernalo
