/*
 * Maps a pair of class address and selector to a hook token and a user count, with lookup and
 * change done under one lock. An entry is stored only for a non-zero token and erased when its
 * last user leaves, so a stored count is at least 1.
 */
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"

#include "core/log/SdkLogger.hpp"

namespace vernalo {

void VernaloScreenRecordingSwizzler::installErased(
    const platform::ClassInfo& cls, std::string_view selector,
    const std::function<platform::HookToken(const std::string&)>& subscribe) {
  std::lock_guard lock(mutex_);
  Key key{&cls, std::string(selector)};
  if (auto it = installed_.find(key); it != installed_.end()) {
    ++it->second.refCount;
    return;
  }
  // Zero means no subscription, whether the class lacks the selector or subscribing itself gave 0.
  // Nothing is stored then, so a later install tries again.
  platform::HookToken token = 0;
  if (hooks_.respondsTo(cls, selector)) token = subscribe(cls.name);
  if (token == 0) {
    lr.error([&] {
      return "Swizzle install failed for " + std::string(selector) + " on " + cls.unqualifiedName;
    });
    return;
  }
  installed_.emplace(std::move(key), Entry{token, 1});
}

void VernaloScreenRecordingSwizzler::uninstall(const platform::ClassInfo& cls,
                                               std::string_view selector) {
  std::lock_guard lock(mutex_);
  auto it = installed_.find(Key{&cls, std::string(selector)});
  if (it == installed_.end()) return;
  if (--it->second.refCount >= 1) return;
  // The token lives in the entry, so it must be used before the erase destroys it.
  hooks_.unsubscribe(it->second.token);
  installed_.erase(it);
}

std::int64_t VernaloScreenRecordingSwizzler::refCount(const platform::ClassInfo& cls,
                                                      std::string_view selector) const {
  std::lock_guard lock(mutex_);
  auto it = installed_.find(Key{&cls, std::string(selector)});
  return it == installed_.end() ? 0 : it->second.refCount;
}

}  // namespace vernalo
