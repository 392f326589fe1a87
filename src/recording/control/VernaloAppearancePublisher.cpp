/*
 * Hooks the view controller class's appearance method and passes main-thread calls to the callback
 * of whichever publisher the shared slot holds at that moment. Installing and uninstalling go
 * through the hook with this publisher as the identity, and the destructor uninstalls as well.
 */
#include "recording/control/VernaloAppearancePublisher.hpp"

#include <utility>

#include "platform/dispatch/MainLoop.hpp"
#include "platform/runtime/ClassInfo.hpp"

namespace vernalo {

namespace {

const platform::ClassInfo& viewControllerClass() {
  platform::View::registerPlatformMethods();
  // Never destroyed: an appearance may be published while the process exits.
  static const auto* const cls = new std::shared_ptr<const platform::ClassInfo>(
      platform::ClassRegistry::shared().lookup(platform::ClassRegistry::kViewController));
  return **cls;
}

}  // namespace

VernaloAppearancePublisher::VernaloAppearancePublisher(VernaloScreenRecordingSwizzler& swizzler,
                                                       VernaloPublisherSlots& slots,
                                                       OnAppear onAppear)
    : onAppear_(std::move(onAppear)),
      slots_(slots),
      hook_(swizzler, slots.appearance, viewControllerClass(),
            platform::ViewController::kViewDidAppear) {}

VernaloAppearancePublisher::~VernaloAppearancePublisher() { uninstall(); }

void VernaloAppearancePublisher::install() {
  // The hook reads the slot, not this publisher: it outlives any one publisher.
  hook_.install(this, [&slots = slots_](platform::ViewController& controller, bool) {
    if (!platform::MainLoop::isMainThread()) return;
    // Read anew at each appearance, so a publisher that has left the slot is no longer called. An
    // empty callback is skipped because calling an empty std::function throws.
    if (auto* publisher = slots.appearance; publisher && publisher->onAppear_) {
      publisher->onAppear_(controller);
    }
  });
}

void VernaloAppearancePublisher::uninstall() { hook_.uninstall(this); }

}  // namespace vernalo
