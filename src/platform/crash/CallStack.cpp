#include "platform/crash/CallStack.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "platform/crash/RawCrashReport.hpp"
#include "platform/crash/UnwindLibrary.hpp"

namespace vernalo::platform {

CallStack CallStack::current(int maxFrames) {
  CallStack stack;
  // Without the unwinder (its loader says why when crash capture is installed) no frame is known.
  const auto unwinder = detail::loadUnwindLibrary();
  if (!unwinder) return stack;
  std::vector<void*> frames(static_cast<std::size_t>(maxFrames) + 1);
  const int count = (*unwinder)->unw_backtrace(frames.data(), static_cast<int>(frames.size()));
  // Frame 0 of the walk is current() itself.
  for (int i = 1; i < count; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]);
    stack.symbolLines.push_back(symbolLine(stack.returnAddresses.size(), address));
    stack.returnAddresses.push_back(address);
  }
  return stack;
}

std::string CallStack::symbolLine(std::size_t index, std::uintptr_t address) {
  Dl_info info{};
  std::string image = "???";
  std::string symbol = "???";
  std::uintptr_t offset = 0;
  // A return address points past its call: look up the byte before it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): dladdr takes the address as a pointer
  if (address != 0 && dladdr(reinterpret_cast<void*>(address - 1), &info) != 0) {
    if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
      image = std::filesystem::path(info.dli_fname).filename().string();
    }
    if (info.dli_sname != nullptr) {
      symbol = RawCrashReport::demangle(info.dli_sname);
      offset = address - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    }
  }
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%zu", index);
  char addressText[32];
  std::snprintf(addressText, sizeof addressText, "0x%016llx",
                static_cast<unsigned long long>(address));
  return std::string(prefix) + " " + RawCrashReport::validUtf8(image) + " " + addressText + " " +
         RawCrashReport::validUtf8(symbol) + " + " + std::to_string(offset);
}

}  // namespace vernalo::platform
