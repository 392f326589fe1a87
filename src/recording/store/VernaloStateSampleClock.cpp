/*
 * Adapts the platform's shared clock to host-state sampling, looking it up anew on each call
 * instead of keeping it.
 */
#include "recording/store/VernaloStateSampleClock.hpp"

#include <chrono>
#include <memory>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

VernaloStateSampleClock VernaloStateSampleClock::system() {
  return VernaloStateSampleClock{
      [] { return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count(); },
      [](double delay, std::function<void()> fire) {
        // A negative delay becomes 0, and so does NaN, for which the comparison is false.
        const auto wait = std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(delay > 0 ? delay : 0));
        platform::Clock::shared()->scheduleAfter(wait, [fire = std::move(fire)]() mutable {
          // The clock's callback only posts the work, so sampling does not run inside it.
          platform::DispatchQueue::global(platform::Qos::utility).async(std::move(fire));
        });
      }};
}

}  // namespace vernalo
