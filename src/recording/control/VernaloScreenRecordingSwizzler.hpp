#pragma once
// Screen recording's hooks into platform methods (view-controller appearance, view layout),
// counted so that several users share one hook: the first install subscribes once, the last
// uninstall removes that subscription by its own token, and an uninstall without an install is
// ignored. A subscription removed by its token never takes another user's hook with it (screen
// tracking's stays), and the host's own method keeps running first.
//
// One registry lives for the process in the composition root, so counts persist from one install
// to the next.
//
// Threads: any. The registry's lock makes each install and uninstall one step; under it only the
// method hooks (their own lock, taken after this one) and the recording logger are called.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/runtime/MethodHooks.hpp"

namespace vernalo {

class VernaloScreenRecordingSwizzler {
 public:
  explicit VernaloScreenRecordingSwizzler(platform::MethodHooks& hooks) : hooks_(hooks) {}
  VernaloScreenRecordingSwizzler(const VernaloScreenRecordingSwizzler&) = delete;
  VernaloScreenRecordingSwizzler& operator=(const VernaloScreenRecordingSwizzler&) = delete;

  // Makes sure `hook` (of signature Fn) is subscribed to (`cls`, `selector`) and counts one more
  // user. Installed already: only the count rises (this `hook` is dropped; the first one stays).
  // A class that does not respond to the selector gets nothing and logs "Swizzle install failed
  // for <selector> on <class>" at the error level; the caller is not told.
  template <class Fn>
  void install(const platform::ClassInfo& cls, std::string_view selector,
               std::type_identity_t<Fn> hook) {
    installErased(cls, selector, [&](const std::string& className) {
      return hooks_.subscribe<Fn>(className, selector, std::move(hook));
    });
  }

  // Counts one user less; the last one removes the subscription. Unknown pairs are ignored.
  void uninstall(const platform::ClassInfo& cls, std::string_view selector);

  // Users of (`cls`, `selector`); 0 when not installed.
  std::int64_t refCount(const platform::ClassInfo& cls, std::string_view selector) const;

 private:
  struct Entry {
    platform::HookToken token = 0;
    std::int64_t refCount = 0;
  };
  // A class by identity and the host's selector.
  using Key = std::pair<const platform::ClassInfo*, std::string>;

  void installErased(const platform::ClassInfo& cls, std::string_view selector,
                     const std::function<platform::HookToken(const std::string&)>& subscribe);

  platform::MethodHooks& hooks_;
  mutable std::mutex mutex_;
  std::map<Key, Entry, std::less<>> installed_;
};

}  // namespace vernalo
