#pragma once
// Which publisher currently receives the recording's appearance and layout hooks. The hooks are
// subscribed once through the counted registry and read these slots on every call, so a newer
// publisher takes over from an older one without touching the subscription, and the last one to
// leave empties its slot.
//
// The composition root owns one VernaloPublisherSlots beside its hook registry and hands both to
// every publisher it makes; nothing here is process-wide.
//
// Threads: main only (publishers install and uninstall there, and the hooks read the slots only
// after checking they run there).

#include <string_view>
#include <utility>

#include "platform/runtime/ClassInfo.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"

namespace vernalo {

class VernaloAppearancePublisher;
class VernaloRedrawPublisher;

struct VernaloPublisherSlots {
  VernaloAppearancePublisher* appearance = nullptr;
  VernaloRedrawPublisher* redraw = nullptr;
};

// One publisher's share of a hook: its installed flag, its count in the registry and the slot it
// takes. `Hook` is the hook entry's signature. Main thread.
template <class Publisher, class Hook>
class VernaloPublisherHook {
 public:
  VernaloPublisherHook(VernaloScreenRecordingSwizzler& swizzler, Publisher*& slot,
                       const platform::ClassInfo& cls, std::string_view selector)
      : swizzler_(swizzler), slot_(slot), cls_(cls), selector_(selector) {}

  // Installed already: nothing. Otherwise `self` takes the slot (the publisher that held it keeps
  // its flag but receives nothing more) and counts one user of the hook, subscribing `hook` when it
  // is the first.
  void install(Publisher* self, Hook hook) {
    if (installed_) return;
    installed_ = true;
    slot_ = self;
    swizzler_.install<Hook>(cls_, selector_, std::move(hook));
  }
  // Not installed: nothing. Otherwise counts one user less (the last removes the subscription) and
  // empties the slot when `self` holds it.
  void uninstall(const Publisher* self) {
    if (!installed_) return;
    installed_ = false;
    swizzler_.uninstall(cls_, selector_);
    if (slot_ == self) slot_ = nullptr;
  }
  bool installed() const { return installed_; }

 private:
  VernaloScreenRecordingSwizzler& swizzler_;
  Publisher*& slot_;
  const platform::ClassInfo& cls_;
  std::string_view selector_;
  bool installed_ = false;
};

}  // namespace vernalo
