#pragma once
// The store and the client of the suites that send through an API client of their own: an event
// queue in the test sandbox's caches folder, and a client over it that sends each request once over
// a plain URL-session transport (the retries are the transport suites' concern).
//
//   BatchStorageRouter storage{settledQueueStore};
//   TokenAwareAPIClient::Environment environment;
//   environment.offline = &online;
//   environment.storage = &storage;
//   client = makeSendOnceClient(environment);
//   api = std::make_unique<APIClient>(client);

#include <memory>
#include <optional>
#include <string_view>

#include "client/TokenAwareAPIClient.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "pipeline/Transport.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/net/UrlSessionConfiguration.hpp"

namespace vernalo::testing {

// A queue store in the caches folder of the sandbox in force, made on first use by a
// BatchStorageRouter and settled (its start-up work done) before the router hands it out.
inline std::shared_ptr<BatchEventStorage> settledQueueStore() {
  auto store = BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  store->waitUntilIdle();
  return store;
}

// A transport that sends each request once: a URL session of its own, no retries.
inline std::shared_ptr<TransportProtocol> sendOnceTransport() {
  return std::make_shared<URLSessionTransport>(std::string_view("lane"), std::nullopt,
                                               platform::UrlSessionConfiguration{});
}

// A client of its own over `environment`, sending once when the environment names no transport.
inline std::shared_ptr<TokenAwareAPIClient> makeSendOnceClient(
    TokenAwareAPIClient::Environment environment) {
  if (!environment.transport) environment.transport = sendOnceTransport();
  return TokenAwareAPIClient::create(std::move(environment));
}

}  // namespace vernalo::testing
