/*
 * Spells out upload paths and answers as short text, printing for an answer only the field that
 * its case uses.
 */
#include "recording/upload/VernaloShotsUpload.hpp"

namespace vernalo {

const char* VernaloUploadPath::rawValue() const { return value_ == bundle ? "bundle" : "direct"; }

const char* rawValue(VernaloUploadPath path) { return path.rawValue(); }

std::string VernaloShotsAnswer::description() const {
  switch (kind_) {
    case Case::status:
      return "status(" + std::to_string(code_) + ")";
    case Case::transportFailure:
      return std::string("transportFailure(offline: ") + (offline_ ? "true" : "false") + ")";
    case Case::overBundleCap:
      // Leaves the switch for the return below, which also ends the function for the compiler.
      break;
  }
  return "overBundleCap";
}

}  // namespace vernalo
