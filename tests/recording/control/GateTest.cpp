/*
 * Feeds events to a recording gate and checks the effects it orders, the configuration it puts in
 * force and whether upload is allowed. The gate keeps its state between events: the open session,
 * the number of buffered records, the latest configuration and the upload holds. The same event
 * can therefore give different effects depending on what came before, and each script needs a gate
 * of its own. Effects are compared as exact ordered lists. The last test covers the list functions
 * for merging privacy settings on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/control/PrivacyListAlgebra.hpp"
#include "recording/control/VernaloRecordingGateController.hpp"

namespace vernalo {
namespace {

using Gate = VernaloRecordingGateController;
using E = Gate::Effect;
using Settings = VernaloScreenRecordingSettings;
using Strings = std::vector<std::string>;

Settings enabledSettings(bool enabled = true) {
  Settings s;
  s.enabled = enabled;
  return s;
}

// A live configuration whose first flag is set, which opens upload. In the scripts below, a
// configuration with neither flag set changes settings without an openUpload effect.
Gate::LiveConfig opening(Settings s) { return Gate::LiveConfig{std::move(s), true, false}; }

// Handling the event still advances the gate's state; only the rest of the decision is dropped.
std::vector<E> effects(Gate& gate, const Gate::Event& event) { return gate.handle(event).effects; }

// With no configuration yet, the session records on the default settings, but upload stays closed,
// so records can only be buffered or queued.
TEST(RecordingGate, FirstSessionWithoutConfigRecordsWithTheDefaults) {
  Gate gate;
  std::vector<Gate::SessionOutcome> outcomes;
  gate.setOnSessionOutcome([&](Gate::SessionOutcome o) { outcomes.push_back(o); });
  auto decision = gate.handle(Gate::SessionStarted{"s1"});
  EXPECT_EQ(decision.effects, (std::vector<E>{E::startCapture}));
  EXPECT_TRUE(decision.capturing);
  EXPECT_FALSE(decision.uploadAllowed);
  EXPECT_EQ(decision.effectiveConfig,
            VernaloScreenRecordingSessionSnapshot::of(Settings::defaults()));
  EXPECT_EQ(outcomes, (std::vector<Gate::SessionOutcome>{Gate::SessionOutcome::recording}));

  // The gate has recording turned off by the time s2 starts, so that start reports disabled,
  // although s1 had been recording.
  gate.handle(Gate::Installed{enabledSettings(false)});
  gate.handle(Gate::SessionStarted{"s2"});
  EXPECT_EQ(outcomes.back(), Gate::SessionOutcome::disabled);
}

TEST(RecordingGate, ScriptedSequencesGiveExactEffects) {
  // The expected list is complete: an empty one means the event must cause no effect.
  struct Step {
    Gate::Event event;
    std::vector<E> expected;
  };
  struct Script {
    const char* name;
    std::vector<Step> steps;
  };
  Settings wireframe;
  wireframe.mode = VernaloScreenRecordingMode::wireframe;
  std::vector<Script> scripts;
  {
    Script s{"second session start with three buffered", {}};
    s.steps.push_back({Gate::SessionStarted{"a"}, {E::startCapture}});
    for (int i = 0; i < 3; ++i) s.steps.push_back({Gate::RecordProduced{}, {E::bufferRecord}});
    // Starting b while a is still open ends a first. Its three records are flushed before capture
    // stops, and only then does capture start for b, so they do not end up in the new session.
    s.steps.push_back(
        {Gate::SessionStarted{"b"}, {E::flushToQueue, E::stopCapture, E::startCapture}});
    // The count was reset: a quiet period finds nothing.
    s.steps.push_back({Gate::QuietPeriodElapsed{}, {}});
    scripts.push_back(std::move(s));
  }
  // The number of buffered records that triggers a flush depends on the mode: 10 for screenshots,
  // 50 for wireframes.
  for (auto [mode, threshold] : {std::pair{Settings{}, 10}, std::pair{wireframe, 50}}) {
    Script s{threshold == 10 ? "screenshot threshold" : "wireframe threshold", {}};
    // Installed before the session starts, because an open screenshot session would not simply go
    // on in wireframe mode.
    s.steps.push_back({Gate::Installed{mode}, {}});
    s.steps.push_back({Gate::SessionStarted{"a"}, {E::startCapture}});
    s.steps.push_back({opening(mode), {E::openUpload}});
    // One record fewer than the threshold, 9 or 49, is only buffered. The next one reaches it and
    // also flushes and requests an upload.
    for (int i = 1; i < threshold; ++i)
      s.steps.push_back({Gate::RecordProduced{}, {E::bufferRecord}});
    s.steps.push_back(
        {Gate::RecordProduced{}, {E::bufferRecord, E::flushToQueue, E::requestUpload}});
    // The flush set the count back to zero, so the record after it is only buffered again.
    s.steps.push_back({Gate::RecordProduced{}, {E::bufferRecord}});
    scripts.push_back(std::move(s));
  }
  {
    Script s{"backlog before upload opens flushes at the first record after", {}};
    s.steps.push_back({Gate::SessionStarted{"a"}, {E::startCapture}});
    // Twelve records exceed the screenshot threshold of 10, yet nothing is flushed while upload is
    // closed. Opening upload does not flush either; the thirteenth record does.
    for (int i = 0; i < 12; ++i) s.steps.push_back({Gate::RecordProduced{}, {E::bufferRecord}});
    s.steps.push_back({opening(Settings{}), {E::openUpload}});
    // Upload is already open, so a second opening has no effect.
    s.steps.push_back({opening(Settings{}), {}});
    s.steps.push_back(
        {Gate::RecordProduced{}, {E::bufferRecord, E::flushToQueue, E::requestUpload}});
    scripts.push_back(std::move(s));
  }
  {
    Script s{"disable drops, enable restarts", {}};
    s.steps.push_back({Gate::SessionStarted{"a"}, {E::startCapture}});
    for (int i = 0; i < 5; ++i) s.steps.push_back({Gate::RecordProduced{}, {E::bufferRecord}});
    // Turning recording off discards the five buffered records instead of flushing them, and
    // capture stops before the buffer is dropped.
    s.steps.push_back({Gate::LiveConfig{enabledSettings(false)}, {E::stopCapture, E::dropBuffer}});
    // Ignored while recording is off. That leaves the buffer empty, which is why the second
    // disable below stops capture without a dropBuffer.
    s.steps.push_back({Gate::RecordProduced{}, {}});
    s.steps.push_back({Gate::LiveConfig{enabledSettings(true)}, {E::startCapture}});
    s.steps.push_back({Gate::LiveConfig{enabledSettings(false)}, {E::stopCapture}});
    // Capture is already stopped and nothing is buffered, so closing has nothing to order; the
    // repeated close finds no open session.
    s.steps.push_back({Gate::SessionClosed{}, {}});
    s.steps.push_back({Gate::SessionClosed{}, {}});
    scripts.push_back(std::move(s));
  }
  {
    Script s{"quiet period flushes while upload is closed; close flushes", {}};
    s.steps.push_back({Gate::SessionStarted{"a"}, {E::startCapture}});
    for (int i = 0; i < 4; ++i) s.steps.push_back({Gate::RecordProduced{}, {E::bufferRecord}});
    // The quiet period moves the four records to the queue without requesting an upload, since
    // upload is closed. The next quiet period finds the buffer empty and does nothing.
    s.steps.push_back({Gate::QuietPeriodElapsed{}, {E::flushToQueue}});
    s.steps.push_back({Gate::QuietPeriodElapsed{}, {}});
    s.steps.push_back({Gate::RecordProduced{}, {E::bufferRecord}});
    s.steps.push_back({Gate::SessionClosed{}, {E::flushToQueue, E::stopCapture}});
    scripts.push_back(std::move(s));
  }
  for (const auto& script : scripts) {
    Gate gate;
    for (std::size_t i = 0; i < script.steps.size(); ++i)
      EXPECT_EQ(effects(gate, script.steps[i].event), script.steps[i].expected)
          << script.name << ", step " << i;
  }
}

TEST(RecordingGate, UploadStaysOpenAcrossSessions) {
  Gate gate;
  gate.handle(Gate::SessionStarted{"a"});
  // Here only the second flag is set, and it opens upload just as the first does. Closing the
  // session and starting another must not take that back.
  EXPECT_TRUE(gate.handle(Gate::LiveConfig{Settings{}, false, true}).uploadAllowed);
  EXPECT_TRUE(gate.handle(Gate::SessionClosed{}).uploadAllowed);
  EXPECT_TRUE(gate.handle(Gate::SessionStarted{"b"}).uploadAllowed);
}

// The session starts strict and then receives looser settings. Mask lists may grow, unmask lists
// may only shrink, and the stricter of two values stays until the next session.
TEST(RecordingGate, PrivacyOnlyTightensInsideASession) {
  Gate gate;
  Settings strict;
  strict.privacyText = VernaloScreenRecordingTextPrivacy::maskAll;
  strict.privacyTouch = VernaloScreenRecordingTouchPrivacy::hide;
  strict.privacyMaskViewClasses = {"A"};
  strict.privacyUnmaskTags = {"x", "y"};
  strict.piiRules = {{VernaloPIIRule::email, false}};
  strict.mode = VernaloScreenRecordingMode::wireframe;
  gate.handle(Gate::Installed{strict});
  gate.handle(Gate::SessionStarted{"a"});

  Settings loose;
  loose.mode = VernaloScreenRecordingMode::screenshot;
  loose.privacyMaskViewClasses = {"B"};
  loose.privacyUnmaskTags = {"y", "z"};
  loose.piiRules = {};
  auto snapshot = gate.handle(Gate::LiveConfig{loose}).effectiveConfig;
  EXPECT_EQ(snapshot.mode, VernaloScreenRecordingMode::wireframe);
  EXPECT_EQ(gate.sessionMode(), VernaloScreenRecordingMode::wireframe);
  EXPECT_EQ(snapshot.privacyText, VernaloScreenRecordingTextPrivacy::maskAll);
  EXPECT_EQ(snapshot.privacyTouch, VernaloScreenRecordingTouchPrivacy::hide);
  EXPECT_EQ(snapshot.maskViewClasses, (Strings{"A", "B"}));
  EXPECT_EQ(snapshot.unmaskTags, (Strings{"y"}));
  // The strict settings turn the email rule off and the loose ones do not mention it. A missing
  // entry counts as enabled, so the merged rule is on.
  EXPECT_EQ(snapshot.piiRules, (std::map<VernaloPIIRule, bool>{{VernaloPIIRule::email, true}}));

  loose.privacyMaskViewClasses = {"C"};
  loose.privacyUnmaskTags = {};
  snapshot = gate.handle(Gate::LiveConfig{loose}).effectiveConfig;
  // B is gone: each new configuration is merged with what the session started with, not with the
  // previous merge. A from the start and C from the latest remain.
  EXPECT_EQ(snapshot.maskViewClasses, (Strings{"A", "C"}));
  EXPECT_EQ(snapshot.unmaskTags, Strings{});
  EXPECT_EQ(snapshot.privacyText, VernaloScreenRecordingTextPrivacy::maskAll);

  // The touch privacy of the open session reaches the frustration settings.
  EXPECT_EQ(gate.effectiveFrustrationSettings().privacyTouch,
            VernaloScreenRecordingTouchPrivacy::hide);

  // A new session starts from the latest configuration in full.
  snapshot = gate.handle(Gate::SessionStarted{"b"}).effectiveConfig;
  EXPECT_EQ(snapshot.privacyText, VernaloScreenRecordingTextPrivacy::allow);
  EXPECT_EQ(snapshot.mode, VernaloScreenRecordingMode::screenshot);
  EXPECT_EQ(gate.sessionMode(), VernaloScreenRecordingMode::screenshot);
  // Neither A nor the strict text privacy survives, since the new session takes over nothing from
  // the old one.
  EXPECT_EQ(snapshot.maskViewClasses, (Strings{"C"}));
}

// Screenshots to wireframes is a tightening the gate applies at once: the screenshot session
// closes (flushing as a close does) and the next session, which the install begins, takes the
// configuration whole. A configuration that stops recording, or keeps the mode, leaves the session
// open.
TEST(RecordingGate, ASwitchToWireframesClosesTheScreenshotSession) {
  Settings wireframe;
  wireframe.mode = VernaloScreenRecordingMode::wireframe;
  Settings wireframeOff = wireframe;
  wireframeOff.enabled = false;
  // The field open says whether the session must still be open after the configuration has been
  // handled.
  struct Case {
    const char* name;
    Gate::Event config;
    std::vector<E> expected;
    bool open;
  };
  const Case cases[]{
      {"first answer asks for wireframes",
       opening(wireframe),
       {E::flushToQueue, E::stopCapture, E::openUpload},
       false},
      {"a later answer asks for wireframes",
       Gate::LiveConfig{wireframe},
       {E::flushToQueue, E::stopCapture},
       false},
      {"wireframes, recording off",
       Gate::LiveConfig{wireframeOff},
       {E::stopCapture, E::dropBuffer},
       true},
      {"screenshots again", Gate::LiveConfig{Settings{}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    gate.handle(Gate::SessionStarted{"a"});
    // One buffered record makes the difference visible: a switch of mode flushes it, while turning
    // recording off drops it.
    gate.handle(Gate::RecordProduced{});
    const auto decision = gate.handle(c.config);
    EXPECT_EQ(decision.effects, c.expected);
    EXPECT_EQ(gate.sessionOpen(), c.open);
    if (c.open) continue;
    EXPECT_FALSE(decision.capturing);
    // The session is closed, yet the decision already shows the mode the next session will use.
    EXPECT_EQ(decision.effectiveConfig.mode, VernaloScreenRecordingMode::wireframe);
    const auto next = gate.handle(Gate::SessionStarted{"b"});
    EXPECT_EQ(next.effects, (std::vector<E>{E::startCapture}));
    EXPECT_EQ(next.effectiveConfig.mode, VernaloScreenRecordingMode::wireframe);
    // Wireframes back to screenshots is a loosening: the session keeps its wireframes.
    EXPECT_EQ(gate.handle(Gate::LiveConfig{Settings{}}).effects, std::vector<E>{});
    EXPECT_EQ(gate.sessionMode(), VernaloScreenRecordingMode::wireframe);
  }
}

// A hold keeps the drains from sending although upload has opened, until every hold is released.
TEST(RecordingGate, AHeldUploadReadsClosedUntilEveryHoldIsReleased) {
  Gate gate;
  gate.holdUpload();
  gate.holdUpload();
  // The decision reports upload as open despite the holds; only the gate's own uploadAllowed takes
  // them into account. Two holds need two releases.
  EXPECT_TRUE(gate.handle(opening(Settings{})).uploadAllowed);
  EXPECT_FALSE(gate.uploadAllowed());
  gate.releaseUploadHold();
  EXPECT_FALSE(gate.uploadAllowed());
  gate.releaseUploadHold();
  EXPECT_TRUE(gate.uploadAllowed());
  gate.releaseUploadHold();  // one too many changes nothing
  EXPECT_TRUE(gate.uploadAllowed());
}

TEST(RecordingGate, ListAlgebra) {
  // The union keeps the first list as it is, duplicates included, and appends each value of the
  // second that is not there yet: B is added once and the final A is skipped.
  EXPECT_EQ(vernaloUnion({"A", "A"}, {"B", "B", "A"}), (Strings{"A", "A", "B"}));
  EXPECT_EQ(vernaloUnion({"A"}, {}), (Strings{"A"}));
  // The intersection filters the first list by the second, so both copies of y stay and x goes.
  EXPECT_EQ(vernaloIntersection({"y", "y", "x"}, {"y"}), (Strings{"y", "y"}));
  EXPECT_EQ(vernaloIntersection({}, {"y"}), Strings{});

  using M = std::map<VernaloPIIRule, bool>;
  const auto email = VernaloPIIRule::email;
  // A rule ends up off only if both maps turn it off; an entry missing from one map counts as on.
  EXPECT_EQ(vernaloEitherEnabled(M{{email, false}}, M{}), (M{{email, true}}));
  EXPECT_EQ(vernaloEitherEnabled(M{{email, false}}, M{{email, false}}), (M{{email, false}}));

  using Rule = VernaloScreenRecordingPrivacyRule;
  auto rule = [](Rule::Action action, std::string value) {
    Rule r;
    r.action = action;
    r.value = std::move(value);
    return r;
  };
  const auto m1 = rule(Rule::Action::mask, "m1");
  const auto m2 = rule(Rule::Action::mask, "m2");
  const auto u1 = rule(Rule::Action::unmask, "u1");
  const auto u2 = rule(Rule::Action::unmask, "u2");
  // Mask rules from either list are kept, unmask rules only if both lists have them. So u1 falls
  // out, u2 stays, m2 is appended, and m1 is not repeated.
  EXPECT_EQ(vernaloEffectiveRules({m1, u1, u2}, {u2, m2, m1}), (std::vector<Rule>{m1, u2, m2}));
}

}  // namespace
}  // namespace vernalo
