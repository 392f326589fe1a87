#include "core/config/ConfigurationInForce.hpp"

namespace vernalo {

SdkConfiguration ConfigurationInForce::placeholder() {
  return SdkConfiguration("", std::string(), std::nullopt, std::nullopt, LogLevel::error);
}

ConfigurationInForce::ConfigurationInForce()
    : current_(std::make_shared<const SdkConfiguration>(placeholder())) {}

std::shared_ptr<const SdkConfiguration> ConfigurationInForce::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void ConfigurationInForce::publish(SdkConfiguration configuration) {
  auto next = std::make_shared<const SdkConfiguration>(std::move(configuration));
  std::lock_guard lock(mutex_);
  current_.swap(next);  // the replaced snapshot is released after the lock, by `next`
}

void ConfigurationInForce::update(const std::function<void(SdkConfiguration&)>& edit) {
  auto seen = current();
  while (true) {
    auto next = std::make_shared<SdkConfiguration>(*seen);
    edit(*next);  // outside the lock: an edit may read the configuration in force
    std::shared_ptr<const SdkConfiguration> published = std::move(next);
    std::lock_guard lock(mutex_);
    if (current_ == seen) {
      current_.swap(published);
      return;
    }
    seen = current_;
  }
}

}  // namespace vernalo
