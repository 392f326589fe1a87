/*
 * Checks that the default token store reads the secure store on each call, so a token set later is
 * seen, and that invalidating leaves the stored item in place.
 */
#include "pipeline/TokenStore.hpp"

#include <gtest/gtest.h>

#include "core/storage/KeychainWrapper.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo {
namespace {

TEST(DefaultTokenStore, ReadsTheSecureStoreItemAndNeverDropsIt) {
  testing::TestSandbox sandbox;
  DefaultTokenStore own;
  TokenStoreProtocol& store = own;
  EXPECT_EQ(store.getCurrentToken(), std::nullopt);
  ASSERT_TRUE(KeychainWrapper::shared().set(kAccessTokenItem, "tok-1"));
  EXPECT_EQ(store.getCurrentToken(), "tok-1");
  store.invalidateToken();
  EXPECT_EQ(store.getCurrentToken(), "tok-1");
}

}  // namespace
}  // namespace vernalo
