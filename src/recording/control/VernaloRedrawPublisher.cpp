#include "recording/control/VernaloRedrawPublisher.hpp"

#include <utility>

#include "platform/dispatch/MainLoop.hpp"
#include "platform/runtime/ClassInfo.hpp"

namespace vernalo {

namespace {

const platform::ClassInfo& viewClass() {
  platform::View::registerPlatformMethods();
  // Never destroyed: a redraw may be published while the process exits.
  static const auto* const cls = new std::shared_ptr<const platform::ClassInfo>(
      platform::ClassRegistry::shared().lookup(platform::ClassRegistry::kView));
  return **cls;
}

}  // namespace

VernaloRedrawPublisher::VernaloRedrawPublisher(VernaloScreenRecordingSwizzler& swizzler,
                                               VernaloPublisherSlots& slots, OnRedraw onRedraw)
    : onRedraw_(std::move(onRedraw)),
      slots_(slots),
      hook_(swizzler, slots.redraw, viewClass(), platform::View::kLayoutSublayersOfLayer) {}

VernaloRedrawPublisher::~VernaloRedrawPublisher() { uninstall(); }

void VernaloRedrawPublisher::install() {
  // The hook reads the slot, not this publisher: it outlives any one publisher.
  hook_.install(this, [&slots = slots_](platform::View&) {
    if (!platform::MainLoop::isMainThread()) return;
    if (auto* publisher = slots.redraw; publisher && publisher->onRedraw_) publisher->onRedraw_();
  });
}

void VernaloRedrawPublisher::uninstall() { hook_.uninstall(this); }

}  // namespace vernalo
