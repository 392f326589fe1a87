/*
 * Chooses the wire form by the event's runtime class, because through a base reference
 * WireForm<Event> would leave out the screen classes' own members.
 */
#include "catalogue/common/CatalogueJson.hpp"

namespace vernalo::catalogue {

json::Json eventJson(const Event& event) {
  if (const auto* view = dynamic_cast<const VernaloEventOtherScreenView*>(&event)) {
    return WireForm<VernaloEventOtherScreenView>::toJson(*view);
  }
  if (const auto* time = dynamic_cast<const VernaloEventOtherScreenTime*>(&event)) {
    return WireForm<VernaloEventOtherScreenTime>::toJson(*time);
  }
  return WireForm<Event>::toJson(event);
}

}  // namespace vernalo::catalogue
