// A view the policy fails closed on is recorded in wireframes without what it draws itself: a
// host's subclass of a framework container that draws content of its own (a drawing override, or
// an image it gives its layer) keeps its node with its text, input values and images masked, and
// what it holds is recorded by its own verdicts; a subclass no recorder knows is a placeholder of
// its frame, as every view no recorder knows that draws itself is. Read from the records the walk,
// backend and processor emit.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WireframeProcessorHarness.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/controls/StackView.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "recording/capture/VernaloNodeIDGenerator.hpp"

namespace vernalo {
namespace {

using Json = nlohmann::json;
using TextPrivacy = VernaloScreenRecordingTextPrivacy;
using ImagePrivacy = VernaloScreenRecordingImagePrivacy;
using platform::Color;
using platform::Rect;
using platform::View;

constexpr const char* kSecret = "Ann Shopper";
constexpr Rect kCard{{10, 120}, {370, 300}};

platform::Image photo() { return platform::Image::filled({40, 30}, 1, Color::rgba(0.8, 0.5, 0.2)); }

// A host's subclass drawing content of its own through its drawing override.
template <class Base>
struct HostDrawing : Base {
  explicit HostDrawing(Rect frame) : Base(frame) {}
  void drawContent(platform::GraphicsContext& /*context*/, Rect /*bounds*/) const override {}
};

// A host's subclass that draws nothing itself but gives its layer an image.
template <class Base>
struct HostLayerContents : Base {
  explicit HostLayerContents(Rect frame) : Base(frame) {
    this->layer()->setContents(std::make_shared<const platform::Image>(photo()));
  }
};

// A host's subclass that only lays out what it holds.
template <class Base>
struct HostLayout : Base {
  explicit HostLayout(Rect frame) : Base(frame) {}
  void layoutSubviews() override { Base::layoutSubviews(); }
};

// The framework's own class.
template <class Base>
using Framework = Base;

using Make = std::function<std::shared_ptr<View>(Rect)>;
struct Kind {
  std::string what;
  Make make;
  bool recorded = true;  // a recorder knows the container's class
};

// The container kinds, each made as `Host<container>`.
template <template <class> class Host>
std::vector<Kind> containers(const std::string& how) {
  const auto kind = [&]<class Base>(const char* what, bool recorded) {
    return Kind{what + how, [](Rect frame) { return std::make_shared<Host<Base>>(frame); },
                recorded};
  };
  return {kind.template operator()<platform::ScrollView>("a scroll view", true),
          kind.template operator()<platform::NavigationBar>("a navigation bar", true),
          kind.template operator()<platform::TabBar>("a tab bar", true),
          kind.template operator()<platform::StackView>("a stack view", false),
          kind.template operator()<platform::Toolbar>("a toolbar", false),
          kind.template operator()<platform::VisualEffectView>("an effect view", false)};
}

// Every node of a snapshot's tree, parents before children.
std::vector<Json> nodes(const Json& snapshot) {
  std::vector<Json> out;
  if (!snapshot.contains("wireframes")) return out;
  out.push_back(snapshot["wireframes"][0]);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i].contains("childWireframes")) continue;
    for (const auto& child : out[i]["childWireframes"]) out.push_back(child);
  }
  return out;
}

class WireframeFailClosedTest : public testing::WireframeCaptureHarness {
 protected:
  void TearDown() override { platform::Application::shared().reset(); }

  struct Snapshot {
    Json tree;
    std::int64_t id = 0;    // the container's node id
    std::string className;  // the container's class
  };

  // The full snapshot of a window holding one container made by `make`, with a name label and a
  // photo inside.
  Snapshot snapshot(const Make& make) {
    auto window = platform::Window::make(Rect{{0, 0}, {390, 844}});
    auto container = make(kCard);
    // A tint makes it a node of its own wherever a recorder knows it.
    container->setBackgroundColor(std::make_shared<const Color>(Color::rgba(0.9, 0.9, 1)));
    container->addSubview(platform::Label::make(Rect{{16, 16}, {300, 30}}, kSecret));
    auto image = platform::ImageView::make(Rect{{16, 60}, {120, 90}});
    image->setImage(photo());
    container->addSubview(image);
    window->addSubview(container);
    window->makeKeyAndVisible();
    const auto shipped = pass(window, ForcedReason::newScreen);
    Snapshot out{Json{}, VernaloNodeIDGenerator{}.id(*container),
                 container->classInfo().unqualifiedName};
    platform::Application::shared().reset();
    if (shipped.size() == 1 && shipped[0].events.size() >= 2)
      out.tree = Json::parse(shipped[0].events[1].data.dump());
    return out;
  }

  std::int64_t failClosed(const std::string& className) const {
    return telemetry.counter(VernaloScreenRecordingTelemetry::Metric::maskFailClosed,
                             {{"class", className}});
  }
};

TEST_F(WireframeFailClosedTest, AFailClosedContainerIsRecordedWhatItHoldsByItsOwnVerdicts) {
  std::vector<Kind> kinds = containers<HostDrawing>(" drawing");
  for (Kind& kind : containers<HostLayerContents>(" with layer contents"))
    kinds.push_back(std::move(kind));
  const TextPrivacy texts[]{TextPrivacy::allow, TextPrivacy::maskInputs, TextPrivacy::maskAll};
  const ImagePrivacy images[]{ImagePrivacy::allow, ImagePrivacy::maskNonBundled,
                              ImagePrivacy::maskAll};
  for (const Kind& kind : kinds) {
    for (const TextPrivacy text : texts) {
      for (const ImagePrivacy image : images) {
        SCOPED_TRACE(kind.what + ", text " + rawValue(text) + ", images " + rawValue(image));
        privacy.text = text;
        privacy.images = image;
        const std::string className = kind.make(kCard)->classInfo().unqualifiedName;
        const std::int64_t counted = failClosed(className);
        const Snapshot shot = snapshot(kind.make);
        const std::vector<Json> all = nodes(shot.tree);
        ASSERT_GE(all.size(), 2U) << shot.tree;
        const Json& node = all[1];
        EXPECT_EQ(node["id"], shot.id);
        EXPECT_EQ(failClosed(className), counted + 1) << "counted once per pass";
        const bool named = shot.tree.dump().find(kSecret) != std::string::npos;
        bool photo = false;
        for (const Json& n : all) photo = photo || n["type"] == "image";
        if (!kind.recorded) {
          // No recorder knows it: a placeholder of its frame, nothing it holds recorded.
          EXPECT_EQ(node["type"], "placeholder");
          EXPECT_FALSE(node.contains("childWireframes")) << node;
          EXPECT_FALSE(named || photo);
          continue;
        }
        EXPECT_NE(node["type"], "placeholder");
        ASSERT_TRUE(node.contains("childWireframes")) << node;
        // The name and the photo by their own verdicts: the name under any text level but
        // MaskAll, the photo under images Allow only.
        EXPECT_EQ(named, text != TextPrivacy::maskAll) << shot.tree;
        EXPECT_EQ(photo, image == ImagePrivacy::allow) << shot.tree;
      }
    }
  }
}

// Controls: the framework's own containers, and a host's subclass of one that only lays out, draw
// nothing of their own; what they hold is recorded by its own verdicts (the name under text allow).
TEST_F(WireframeFailClosedTest, TheFrameworksContainersRecordWhatTheyHold) {
  std::vector<Kind> kinds = containers<Framework>(" of the framework");
  for (Kind& kind : containers<HostLayout>(" subclass that only lays out"))
    kinds.push_back(std::move(kind));
  for (const Kind& kind : kinds) {
    const Json tree = snapshot(kind.make).tree;
    EXPECT_NE(tree.dump().find(kSecret), std::string::npos) << kind.what;
    bool image = false;
    for (const Json& node : nodes(tree)) image = image || node["type"] == "image";
    EXPECT_TRUE(image) << kind.what;
  }
}

}  // namespace
}  // namespace vernalo
