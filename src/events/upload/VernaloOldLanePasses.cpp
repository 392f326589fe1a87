#include "events/upload/VernaloOldLanePasses.hpp"

namespace vernalo {

VernaloOldLanePasses& VernaloOldLanePasses::shared() {
  static auto* const instance = new VernaloOldLanePasses();
  return *instance;
}

// Passes are not built yet: a trigger starts nothing.
void VernaloOldLanePasses::trigger(const std::string& /*reason*/) {}

}  // namespace vernalo
