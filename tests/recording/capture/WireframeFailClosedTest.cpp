// A view the policy fails closed on is hidden whole in wireframes, as in screenshots: a host's
// subclass of a framework container that draws content of its own (a drawing override, or an
// image it gives its layer) becomes one placeholder of its frame, and nothing it holds is recorded,
// whatever the text and image levels. Read from the records the walk, backend and processor emit.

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
};

// The container kinds, each made as `Host<container>`.
template <template <class> class Host>
std::vector<Kind> containers(const std::string& how) {
  const auto kind = [&]<class Base>(const char* what) {
    return Kind{what + how, [](Rect frame) { return std::make_shared<Host<Base>>(frame); }};
  };
  return {kind.template operator()<platform::ScrollView>("a scroll view"),
          kind.template operator()<platform::NavigationBar>("a navigation bar"),
          kind.template operator()<platform::TabBar>("a tab bar"),
          kind.template operator()<platform::StackView>("a stack view"),
          kind.template operator()<platform::Toolbar>("a toolbar"),
          kind.template operator()<platform::VisualEffectView>("an effect view")};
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

  // The full snapshot of a window holding one container made by `make`, with a name label and a
  // photo inside; and the container's node id.
  std::pair<Json, std::int64_t> snapshot(const Make& make) {
    auto window = platform::Window::make(Rect{{0, 0}, {390, 844}});
    auto container = make(kCard);
    container->addSubview(platform::Label::make(Rect{{16, 16}, {300, 30}}, kSecret));
    auto image = platform::ImageView::make(Rect{{16, 60}, {120, 90}});
    image->setImage(photo());
    container->addSubview(image);
    window->addSubview(container);
    window->makeKeyAndVisible();
    const auto shipped = pass(window, ForcedReason::newScreen);
    const std::int64_t id = VernaloNodeIDGenerator{}.id(*container);
    platform::Application::shared().reset();
    if (shipped.size() != 1 || shipped[0].events.size() < 2) return {Json{}, id};
    return {Json::parse(shipped[0].events[1].data.dump()), id};
  }
};

TEST_F(WireframeFailClosedTest, AFailClosedContainerIsOnePlaceholderUnderEveryLevel) {
  std::vector<Kind> kinds = containers<HostDrawing>(" drawing");
  for (Kind& kind : containers<HostLayerContents>(" with layer contents"))
    kinds.push_back(std::move(kind));
  const TextPrivacy texts[]{TextPrivacy::allow, TextPrivacy::maskInputs, TextPrivacy::maskAll};
  const ImagePrivacy images[]{ImagePrivacy::allow, ImagePrivacy::maskNonBundled,
                              ImagePrivacy::maskAll};
  int leaking = 0;
  int holding = 0;
  for (const Kind& kind : kinds) {
    for (const TextPrivacy text : texts) {
      for (const ImagePrivacy image : images) {
        SCOPED_TRACE(kind.what + ", text " + rawValue(text) + ", images " + rawValue(image));
        privacy.text = text;
        privacy.images = image;
        const auto [tree, id] = snapshot(kind.make);
        const std::vector<Json> all = nodes(tree);
        const bool leaks = tree.dump().find(kSecret) != std::string::npos;
        EXPECT_FALSE(leaks);
        leaking += leaks ? 1 : 0;
        // The window and the container alone.
        EXPECT_EQ(all.size(), 2U) << tree;
        holding += all.size() > 2 ? 1 : 0;
        if (all.size() < 2) continue;
        const Json& node = all[1];
        EXPECT_EQ(node["id"], id);
        EXPECT_EQ(node["type"], "placeholder");
        EXPECT_FALSE(node.contains("childWireframes")) << node;
        EXPECT_FALSE(node.contains("text")) << node;
      }
    }
  }
  EXPECT_EQ(leaking, 0);
  EXPECT_EQ(holding, 0);
}

// Controls: the framework's own containers, and a host's subclass of one that only lays out, draw
// nothing of their own; what they hold is recorded by its own verdicts (the name under text allow).
TEST_F(WireframeFailClosedTest, TheFrameworksContainersRecordWhatTheyHold) {
  std::vector<Kind> kinds = containers<Framework>(" of the framework");
  for (Kind& kind : containers<HostLayout>(" subclass that only lays out"))
    kinds.push_back(std::move(kind));
  for (const Kind& kind : kinds) {
    const auto [tree, id] = snapshot(kind.make);
    EXPECT_NE(tree.dump().find(kSecret), std::string::npos) << kind.what;
    bool image = false;
    for (const Json& node : nodes(tree)) image = image || node["type"] == "image";
    EXPECT_TRUE(image) << kind.what;
  }
}

}  // namespace
}  // namespace vernalo
