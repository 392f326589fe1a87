#pragma once
// Captures, for its lifetime, the decoding warnings the catalogue logs: each as the decoder wrote
// it, without the logger's area prefix and call-site suffix.

#include <string>
#include <string_view>
#include <vector>

#include "platform/log/SystemLog.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {

class DecodingWarningCapture {
 public:
  // The texts of the error entries that carry a decoding warning, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& entry : capture_.entries()) {
      if (entry.type != platform::LogType::error) continue;
      const std::string& line = entry.message;
      const auto from = line.find(kWarning);
      const auto to = line.rfind(" [");
      if (from == std::string::npos || to == std::string::npos || to < from) continue;
      texts.push_back(line.substr(from, to - from));
    }
    return texts;
  }

 private:
  static constexpr std::string_view kWarning = "[VernaloSDK] Warning: ";
  LogCapture capture_;
};

}  // namespace vernalo::testing
