/*
 * Ties an event to a screen's class and name and converts it to and from JSON. The public
 * constructor writes both strings to the event parameters under snake_case keys; toJson also
 * writes them as members beside Event's, and fromJson takes them from those members rather than
 * from the parameters.
 */
#include <vernalo/catalogue/ScreenEvents.hpp>

#include "catalogue/ScreenEventJson.hpp"
#include "catalogue/common/CatalogueEvent.hpp"
#include "catalogue/common/CatalogueJson.hpp"

namespace vernalo {

VernaloEventOtherScreenView::VernaloEventOtherScreenView(std::string screenClass,
                                                         std::string screenName,
                                                         const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("screen_name", screenName)
                                                  .string("screen_class", screenClass))
                                        .take()),
      screenClass_(std::move(screenClass)),
      screenName_(std::move(screenName)) {}

VernaloEventOtherScreenView::VernaloEventOtherScreenView(Event&& decoded, std::string screenClass,
                                                         std::string screenName)
    : Event(std::move(decoded)),
      screenClass_(std::move(screenClass)),
      screenName_(std::move(screenName)) {}

json::Json WireForm<VernaloEventOtherScreenView>::toJson(const VernaloEventOtherScreenView& event) {
  // The braces fill ScreenMembers by position, class first and name second. Both are strings, so a
  // swap would still compile.
  return catalogue::screenEventJson({event.screenClass(), event.screenName()}, event);
}

json::Decoded<VernaloEventOtherScreenView> WireForm<VernaloEventOtherScreenView>::fromJson(
    const json::Json& json) {
  // The screen members and the base are read from the same object, and either failure is returned
  // before an event is built.
  auto members = catalogue::kScreenMemberFields.read(json);
  if (!members) return std::unexpected(members.error());
  auto base = WireForm<Event>::fromJson(json);
  if (!base) return std::unexpected(base.error());
  return VernaloEventOtherScreenView(std::move(*base), std::move(members->screenClass),
                                     std::move(members->screenName));
}

}  // namespace vernalo
