/*
 * Turns a completed vote into an event and back; the initiated vote uses the same field table
 * template, so the two keep one shape.
 */
#include <vernalo/catalogue/OtherActivity.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventOtherVoteCompleted::VernaloEventOtherVoteCompleted(std::string storeName,
                                                               std::optional<std::string> source,
                                                               const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      storeName_(std::move(storeName)),
      source_(std::move(source)) {
  catalogue::kStoreVoteFields<VernaloEventOtherVoteCompleted>.build(*this, parameters);
}

// The event name stays as decoded and is not reset to kWireName; the table only sets the typed
// properties, through the setters.
VernaloEventOtherVoteCompleted::VernaloEventOtherVoteCompleted(catalogue::DecodeKey,
                                                               Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kStoreVoteFields<VernaloEventOtherVoteCompleted>.read(*this, kShortName);
}

}  // namespace vernalo
