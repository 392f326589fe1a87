/*
 * Turns the start of a vote into an event and back, with the keys held in the table it shares with
 * the completed vote.
 */
#include <vernalo/catalogue/OtherActivity.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventOtherVoteInitiated::VernaloEventOtherVoteInitiated(std::string storeName,
                                                               std::optional<std::string> source,
                                                               const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      storeName_(std::move(storeName)),
      source_(std::move(source)) {
  // Sets the whole parameter list in one go: the caller's parameters first, then the typed ones
  // over them, read from the members initialised above.
  catalogue::kStoreVoteFields<VernaloEventOtherVoteInitiated>.build(*this, parameters);
}

VernaloEventOtherVoteInitiated::VernaloEventOtherVoteInitiated(catalogue::DecodeKey,
                                                               Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kStoreVoteFields<VernaloEventOtherVoteInitiated>.read(*this, kShortName);
}

}  // namespace vernalo
