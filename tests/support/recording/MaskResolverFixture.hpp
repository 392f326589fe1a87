#pragma once
// A mask rect resolver over a privacy policy that allows text and images, on the manual clock, with
// the application's windows cleared around each test: what the mask walk and cover suites start
// from. Main thread only.

#include <gtest/gtest.h>

#include "platform/ui/Application.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloMaskRectResolver.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::testing {

class MaskResolverFixture : public ::testing::Test {
 protected:
  MaskResolverFixture() : policy_([this] { return effective_; }, telemetry_), resolver_(policy_) {
    effective_.text = VernaloScreenRecordingTextPrivacy::allow;
    effective_.images = VernaloScreenRecordingImagePrivacy::allow;
  }
  void SetUp() override { platform::Application::shared().reset(); }
  void TearDown() override { platform::Application::shared().reset(); }

  ScopedManualClock clock;
  VernaloEffectivePrivacy effective_;
  VernaloScreenRecordingTelemetry telemetry_;
  VernaloPrivacyPolicy policy_;
  VernaloMaskRectResolver resolver_;
};

}  // namespace vernalo::testing
