/*
 * Pairs a screen's class and name with a duration and converts the event to and from JSON.
 * forVisibleTime turns fractional seconds into milliseconds and goes through the public
 * constructor, which also writes the three values into the event parameters. In JSON they appear
 * as members of their own beside those of Event, and fromJson reads them back from there and hands
 * them to the constructor that takes a decoded Event.
 */
#include <cmath>

#include <vernalo/catalogue/ScreenEvents.hpp>

#include "catalogue/ScreenEventJson.hpp"
#include "catalogue/common/CatalogueEvent.hpp"
#include "catalogue/common/CatalogueJson.hpp"

namespace vernalo {

VernaloEventOtherScreenTime::VernaloEventOtherScreenTime(std::string screenClass,
                                                         std::string screenName,
                                                         std::int64_t duration,
                                                         const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("screen_name", screenName)
                                                  .string("screen_class", screenClass)
                                                  .integer("duration", duration))
                                        .take()),
      screenClass_(std::move(screenClass)),
      screenName_(std::move(screenName)),
      duration_(duration) {}

// Takes the decoded Event as it is, without running the builder again, so its parameters stay as
// they were read. The duration is optional here because a null in the JSON is valid.
VernaloEventOtherScreenTime::VernaloEventOtherScreenTime(Event&& decoded, std::string screenClass,
                                                         std::string screenName,
                                                         std::optional<std::int64_t> duration)
    : Event(std::move(decoded)),
      screenClass_(std::move(screenClass)),
      screenName_(std::move(screenName)),
      duration_(duration) {}

VernaloEventOtherScreenTime VernaloEventOtherScreenTime::forVisibleTime(std::string screenClass,
                                                                        std::string screenName,
                                                                        double seconds) {
  return VernaloEventOtherScreenTime(std::move(screenClass), std::move(screenName),
                                     millisecondsFromSeconds(seconds), ParameterMap{});
}

std::int64_t VernaloEventOtherScreenTime::millisecondsFromSeconds(double seconds) noexcept {
  // `!(seconds > 0)` also catches NaN. The comparison against the limit happens in double, before
  // any conversion, so no out-of-range value is ever converted to an integer.
  if (!(seconds > 0)) return 0;
  // Positive infinity is capped here too.
  if (seconds >= static_cast<double>(kMaxWholeSeconds)) return kMaxWholeSeconds * 1000;
  // Fractions are dropped before scaling, so the result is a multiple of 1000: 2.9 gives 2000 and
  // 0.4 gives 0.
  return static_cast<std::int64_t>(std::trunc(seconds)) * 1000;
}

json::Json WireForm<VernaloEventOtherScreenTime>::toJson(const VernaloEventOtherScreenTime& event) {
  // "duration" has a rule of its own: written as null when absent.
  json::Json own =
      catalogue::kScreenMemberFields.write({event.screenClass(), event.screenName()}, 4);
  own["duration"] = event.duration() ? json::Json(*event.duration()) : json::Json();
  return catalogue::withEventMembers(std::move(own), event);
}

json::Decoded<VernaloEventOtherScreenTime> WireForm<VernaloEventOtherScreenTime>::fromJson(
    const json::Json& json) {
  // The first failure wins: a problem in the screen members is reported before one in the duration
  // or in Event's members.
  auto members = catalogue::kScreenMemberFields.read(json);
  if (!members) return std::unexpected(members.error());
  auto reader = json::ObjectReader::of(json);
  if (!reader) return std::unexpected(reader.error());
  // The member must be there; null is what an absent duration writes, so it reads back as absent.
  if (!reader->contains("duration")) {
    return std::unexpected(json::DecodeError{reader->childPath("duration"), "key missing"});
  }
  auto duration = reader->optional<std::int64_t>("duration");
  // This tests for a decoding failure, not for absence: after a null, duration holds an empty
  // optional, which *duration passes on below.
  if (!duration) return std::unexpected(duration.error());
  auto base = WireForm<Event>::fromJson(json);
  if (!base) return std::unexpected(base.error());
  return VernaloEventOtherScreenTime(std::move(*base), std::move(members->screenClass),
                                     std::move(members->screenName), *duration);
}

}  // namespace vernalo
