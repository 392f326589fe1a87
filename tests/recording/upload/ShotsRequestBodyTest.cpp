// The values of one upload and the bytes of the shots and bundle bodies.
#include <gtest/gtest.h>

#include "recording/upload/VernaloShotsRequestBody.hpp"
#include "recording/upload/VernaloShotsUpload.hpp"

namespace vernalo {
namespace {

TEST(UploadValues, PathFollowsTheBatchingSwitch) {
  EXPECT_EQ(VernaloUploadPath::chosen(true), VernaloUploadPath::bundle);
  EXPECT_EQ(VernaloUploadPath::chosen(false), VernaloUploadPath::direct);
  EXPECT_STREQ(rawValue(VernaloUploadPath::bundle), "bundle");
  EXPECT_STREQ(rawValue(VernaloUploadPath::direct), "direct");
}

TEST(UploadValues, AnswersAreEqualByCaseAndPayload) {
  EXPECT_EQ(VernaloShotsAnswer::status(200), VernaloShotsAnswer::status(200));
  EXPECT_NE(VernaloShotsAnswer::status(200), VernaloShotsAnswer::status(201));
  EXPECT_NE(VernaloShotsAnswer::transportFailure(true),
            VernaloShotsAnswer::transportFailure(false));
  EXPECT_EQ(VernaloShotsAnswer::overBundleCap().statusCode(), std::nullopt);
  EXPECT_EQ(VernaloShotsAnswer::status(413).statusCode(), 413);
}

}  // namespace
}  // namespace vernalo
