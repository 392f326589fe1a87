#include "core/config/ConfigurationInForce.hpp"

namespace vernalo {

ConfigurationInForce& ConfigurationInForce::shared() {
  static ConfigurationInForce instance;
  return instance;
}

SdkConfiguration ConfigurationInForce::placeholder() {
  return SdkConfiguration("", std::string(), std::nullopt, std::nullopt, LogLevel::error);
}

ConfigurationInForce::ConfigurationInForce()
    : current_(std::make_shared<const SdkConfiguration>(placeholder())) {}

std::shared_ptr<const SdkConfiguration> ConfigurationInForce::current() const {
  return current_.load(std::memory_order_acquire);
}

void ConfigurationInForce::publish(SdkConfiguration configuration) {
  current_.store(std::make_shared<const SdkConfiguration>(std::move(configuration)),
                 std::memory_order_release);
}

void ConfigurationInForce::update(const std::function<void(SdkConfiguration&)>& edit) {
  auto seen = current_.load(std::memory_order_acquire);
  while (true) {
    auto next = std::make_shared<SdkConfiguration>(*seen);
    edit(*next);
    std::shared_ptr<const SdkConfiguration> published = std::move(next);
    if (current_.compare_exchange_weak(seen, published, std::memory_order_acq_rel)) return;
  }
}

}  // namespace vernalo
