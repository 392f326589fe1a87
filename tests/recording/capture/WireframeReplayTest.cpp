// Wireframes end to end on the fixture screens: walk, backend and processor, with a reducer that
// replays what a player receives. After every scripted change the incremental mutation applied to
// the last full snapshot must rebuild exactly the full snapshot the processor emits next; and no
// event ever carries the personal data of the personal-data screen.

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WireframeProcessorHarness.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/capture/VernaloWireframeBackend.hpp"
#include "recording/capture/VernaloWireframeWalker.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/recording/WireframeReplay.hpp"

namespace vernalo {
namespace {

using Json = nlohmann::json;  // compared without regard to member order
using ForcedReason = VernaloScreenRecordingTelemetry::ForcedReason;
using TextPrivacy = VernaloScreenRecordingTextPrivacy;
namespace fixture = vernalo::testing;

// Goes through the written text, so the replay and the comparisons work on what a reader of the
// record would parse and not on the object in memory.
Json plain(const json::Json& value) { return Json::parse(value.dump()); }

class WireframeReplayTest : public fixture::WireframeCaptureHarness {
 protected:
  void TearDown() override { platform::Application::shared().reset(); }

  // Starts the replay on the window's full snapshot.
  void start(const std::shared_ptr<platform::Window>& window) {
    // A forced reason makes the pass ship a full snapshot, which the replay needs as its base
    // before any mutation can be applied. An ASSERT that fails in here leaves only this helper;
    // the calling test goes on.
    auto first = pass(window, ForcedReason::orientation);
    ASSERT_EQ(first.size(), 1U);
    for (const auto& event : first[0].events) replay.apply(event.type, plain(event.data));
  }

  // The change must ship as one incremental event that rebuilds the next full snapshot.
  void expectReplayed(const std::shared_ptr<platform::Window>& window, const char* change,
                      const std::function<void()>& make) {
    SCOPED_TRACE(change);
    make();
    // The order is the heart of the check: change, unforced pass, forced pass. Nothing changes
    // between the two passes, so the mutation and the full snapshot describe the same state and
    // must lead to the same tree.
    auto incremental = pass(window);
    ASSERT_EQ(incremental.size(), 1U);
    ASSERT_EQ(types(incremental[0]), (std::vector<std::int64_t>{3}));
    replay.apply(3, plain(incremental[0].events[0].data));
    auto full = pass(window, ForcedReason::orientation);
    ASSERT_EQ(full.size(), 1U);
    // A forced pass yields two events, 4 and then 2. The tree is in the data of the second one,
    // hence the index 1 below, while an unforced pass yields a single event of type 3.
    ASSERT_EQ(types(full[0]), (std::vector<std::int64_t>{4, 2}));
    EXPECT_EQ(replay.tree(), plain(full[0].events[1].data["wireframes"][0]));
    // The next mutation builds on this snapshot, so the replay moves onto it. It also keeps a
    // mismatch in one step from spoiling the steps after it.
    replay.apply(2, plain(full[0].events[1].data));
  }

  // Holds the tree rebuilt so far and carries it from step to step; a full snapshot gives it a new
  // base.
  fixture::WireframeReplay replay;
};

TEST_F(WireframeReplayTest, ScriptedChangesOfTheListScreenReplayExactly) {
  auto list = fixture::makeListScreen();
  start(list.window);
  // The steps build on one another and cannot be reordered freely: the scroll decides which row
  // the following ones work on.
  expectReplayed(list.window, "scroll", [&] { list.list->setContentOffset({0, 300}); });
  auto& first = list.titles[6];  // the first row still in view after the scroll
  expectReplayed(list.window, "text set", [&] { first->setText("Renamed"); });
  // Here the text goes away altogether, so the mutation must be able to say that a value is gone
  // and not only that it is different.
  expectReplayed(list.window, "text unset", [&] { first->setText(std::nullopt); });
  auto row = first->superview();
  auto subtitle = row->subviews()[1];
  // The nodes stay the same and only their order among siblings changes, which the rebuilt tree
  // must reflect.
  expectReplayed(list.window, "sibling swap", [&] { row->insertSubviewAbove(first, *subtitle); });
  // addSubview takes the title out of the row it was in, so one change both removes a node from
  // one place and puts it in another.
  expectReplayed(list.window, "move to another parent", [&] { row->addSubview(list.titles[7]); });
  // Brings back the rows that were scrolled out, on top of the edits made meanwhile.
  expectReplayed(list.window, "scroll back", [&] { list.list->setContentOffset({0, 0}); });
}

TEST_F(WireframeReplayTest, APushAndAnEnabledButtonReplayExactly) {
  auto login = fixture::makeLoginScreen();
  // Disabled before the first snapshot, so that enabling it is a change the mutation has to carry.
  login.signIn->setEnabled(false);
  start(login.window);
  expectReplayed(login.window, "disabled button enabled", [&] { login.signIn->setEnabled(true); });

  auto window = platform::Window::make(platform::Rect{{0, 0}, fixture::kPhoneSize});
  auto first = platform::ViewController::make();
  first->view()->addSubview(platform::Label::make({{16, 100}, {200, 24}}, "Orders"));
  auto navigation = platform::NavigationController::make(first);
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  // Starts over on a second window; the replay takes this window's full snapshot as its new base,
  // and nothing of the login screen should remain in the comparison.
  start(window);
  auto second = platform::ViewController::make();
  second->view()->addSubview(platform::Label::make({{16, 140}, {200, 24}}, "Order 42"));
  // Pushed without animation, so the new screen is in place when the pass runs right after the
  // change.
  expectReplayed(window, "push",
                 [&] { ASSERT_TRUE(navigation->pushViewController(second, false)); });
  expectReplayed(window, "pop", [&] { ASSERT_TRUE(navigation->popViewController(false)); });
}

TEST_F(WireframeReplayTest, InsetsThatAreNotNumbersLeaveRecordsWritableAndQuiet) {
  auto login = fixture::makeLoginScreen();
  auto notes = platform::TextView::make({{16, 600}, {300, 120}});
  notes->setText("Leave at the door");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN and infinity are harmful in two ways: JSON has no form for them, and NaN is unequal even
  // to itself, so a style holding it would look changed on every pass.
  notes->setTextContainerInset({nan, nan, 8, std::numeric_limits<double>::infinity()});
  auto box = platform::View::make({{16, 740}, {300, 60}});
  // The background makes the box a group, and groups are where layout margins are read as
  // paddings.
  box->setBackgroundColor(std::make_shared<const platform::Color>(platform::Color::white()));
  box->setLayoutMargins({nan, 4, nan, nan});
  box->addSubview(platform::Label::make({{8, 8}, {100, 20}}, "Inside"));
  login.controller->view()->addSubview(notes);
  login.controller->view()->addSubview(box);
  const auto first = pass(login.window);
  ASSERT_EQ(first.size(), 1U);
  const VernaloScreenRecordingRecordStamp stamp{"session-1"};
  EXPECT_TRUE(json::encode(first[0].recordJSON(stamp, json::Json::object(), false)));
  EXPECT_TRUE(pass(login.window).empty());  // nothing changed: no style update every pass
  // Shows why the second pass was empty: the frame was skipped as a duplicate and not dropped for
  // some other cause.
  EXPECT_EQ(telemetry.counter(Metric::framesSkippedDedup, {{"mode", "wireframe"}}), 1);
}

TEST_F(WireframeReplayTest, NoEventCarriesThePersonalDataScreensData) {
  for (const auto text : {TextPrivacy::allow, TextPrivacy::maskAll}) {
    SCOPED_TRACE(rawValue(text));
    privacy.text = text;
    // Both privacy modes run within one test, so what the harness collected and the shared
    // application must be cleared by hand; TearDown runs only after the second round.
    emitted.clear();
    auto screen = fixture::makePersonalDataScreen();
    const auto shipped = pass(screen.window);
    ASSERT_EQ(shipped.size(), 1U);
    // The search covers the whole written snapshot, so a leaked value is found in whichever field
    // it sits, not only in text and values.
    const std::string wire = shipped[0].events[1].data.dump();
    for (const auto secret :
         {fixture::kPersonalEmail, fixture::kPersonalCard, fixture::kPersonalPhone,
          fixture::kPersonalSecret, fixture::kPersonalDrawnText, fixture::kPersonalWebAddress}) {
      EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
    }
    const Json root = plain(shipped[0].events[1].data["wireframes"][0]);
    // Doubles as the queue of a breadth-first walk: children are appended while the loop runs.
    // That is why it goes by index, as appending may move the vector's storage.
    std::vector<Json> nodes{root};
    std::map<std::string, Json> byText;
    std::vector<std::string> types;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // Copied, not referenced, because the push_back calls below can reallocate `nodes`.
      const Json node = nodes[i];
      if (node.contains("text")) byText[node["text"]] = node;
      if (node.contains("value")) {
        // Input values must be masked in both modes, even when text is allowed.
        EXPECT_EQ(node["value"], "***") << node;
      }
      types.push_back(node["type"]);
      if (node.contains("childWireframes")) {
        for (const auto& child : node["childWireframes"]) nodes.push_back(child);
      }
    }
    if (text == TextPrivacy::allow) {
      // With text allowed only the personal part of a label is replaced and the word ahead of it
      // stays readable.
      EXPECT_TRUE(byText.contains("Email ***"));
      EXPECT_TRUE(byText.contains("Card ***"));
      EXPECT_TRUE(byText.contains("Phone ***"));
    } else {
      // Under maskAll the characters become x while the space stays, so the label's own word is
      // gone too.
      EXPECT_TRUE(byText.contains("xxxxx xxxxxxxxxxxxxxxxxxxxxxxx"));
    }
    // These two make the absence of the secrets meaningful: the web view and the placeholder are
    // still recorded as nodes, just without their content.
    EXPECT_NE(std::find(types.begin(), types.end(), "web_view"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "placeholder"), types.end());
    platform::Application::shared().reset();
  }
}

}  // namespace
}  // namespace vernalo
