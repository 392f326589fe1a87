#pragma once
// The configuration in force for the whole SDK. Many threads read it while a start replaces it and
// writes the Info.plist fallbacks into it, so it is published as an immutable snapshot: readers
// keep the snapshot they took, writers publish a new one. A lock held only to copy or swap the
// pointer guards it (never while a snapshot is built or edited).
//
// The process's one is made by the composition root (VernaloSdk) and handed, by reference, to the
// facade that writes it and to every object that reads it; a test makes its own.

#include <functional>
#include <memory>
#include <mutex>

#include <vernalo/SdkConfiguration.hpp>

namespace vernalo {

class ConfigurationInForce {
 public:
  // The placeholder until a start publishes: empty app key and empty (present) API base URL, log
  // level error, default networking.
  static SdkConfiguration placeholder();

  ConfigurationInForce();

  // Never null. Safe from any thread.
  std::shared_ptr<const SdkConfiguration> current() const;

  void publish(SdkConfiguration configuration);

  // Applies `edit` to a copy of the current snapshot and publishes it; retried if another writer
  // published meanwhile, so concurrent edits are never lost. `edit` may run more than once.
  void update(const std::function<void(SdkConfiguration&)>& edit);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const SdkConfiguration> current_;
};

}  // namespace vernalo
