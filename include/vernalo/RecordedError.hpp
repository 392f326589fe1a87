#pragma once
// An error the app handled and wants reported as a non-fatal error report.

#include <cstdint>
#include <string>

#include <vernalo/Export.hpp>

namespace vernalo {

struct VERNALO_EXPORT RecordedError {
  std::string typeName = "Error";  // the printed name of the error's type, "exception"."className"
  std::string domain;              // sent as customData "domain"
  std::int64_t code = 0;           // sent as customData "code", in decimal
  std::string description;         // "exception"."message"
};

}  // namespace vernalo
