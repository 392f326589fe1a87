#pragma once
// Marker views: small invisible views placed over (and, to unmask, also under) a host's content so
// content without a view of its own can be masked or shown in recordings.
//
// - Mask: an overlay marker of the content's size whose own screenRecordingMask is on; the mask
//   walk blacks out its rectangle. The wrapped content itself reads as marked while it stays in
//   its wrapper (screenRecordingTags), so whatever it draws is masked wherever the host's layout
//   puts it (moved, grown, a subview hanging past it) and it is left out of every wireframe.
// - Unmask: a zero-size anchor at the content's centre, under the content, and an overlay marker,
//   linked. While the marker is in a window it sets screenRecordingUnmask on every view strictly
//   between anchor and marker (in pre-order from their nearest common ancestor) that is not
//   already unmasked, and from platform major 26 the layer unmask mark on content layers under its
//   rectangle; it clears exactly the marks it set when it leaves the window or refreshes.
//
// Overlay markers take their content's frame: when they enter a window and again before every
// mask walk and wireframe pass (VernaloScreenRecordingSwiftUIMaskTags::refresh), so they follow
// the content through every layout of the host. A marker draws nothing, so its move after a
// commit changes no pixel (the mask walk does not count it as a change of the tree).
//
// Marker classes are registered under the SDK's bundle, so the policy never takes them for the
// platform's. The host's entry points that place markers (screenRecordingMask,
// screenRecordingUnmask) are declared with the platform's views. Threads: main only; nothing is
// locked.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "vernalo/platform/ui/ScreenRecordingMasking.hpp"

namespace vernalo {

inline constexpr const char* kScreenRecordingTagMarkerLayerName = "screen-recording-tag-marker";
// The bundle the marker classes are registered under.
inline constexpr const char* kVernaloClassBundle = "com.vernalo.VernaloSDK";

class VernaloScreenRecordingTagMarkerView : public platform::View {
 public:
  static constexpr const char* kClassName = "VernaloScreenRecordingTagMarkerView";

  // The content an overlay marker was placed over (held weakly); null for a marker made alone.
  std::shared_ptr<platform::View> content() const { return content_.lock(); }
  void setContent(const std::shared_ptr<platform::View>& content) { content_ = content; }
  // Takes the content's frame, in the superview's coordinates, while the content lies below this
  // marker's superview; a frame already equal is not set again.
  void followContent();

 protected:
  // Zero frame, clear and not opaque, takes no touches, hidden from accessibility.
  explicit VernaloScreenRecordingTagMarkerView(std::string_view className);
  // For didMoveToWindow: lists the marker among those refreshed before every pass while it is in
  // a window, and forgets it otherwise; true when it is in one.
  bool listInWindow();

 private:
  std::weak_ptr<platform::View> content_;
};

class VernaloScreenRecordingMaskMarkerView final : public VernaloScreenRecordingTagMarkerView {
 public:
  static constexpr const char* kClassName = "VernaloScreenRecordingMaskMarkerView";
  static std::shared_ptr<VernaloScreenRecordingMaskMarkerView> make();
  VernaloScreenRecordingMaskMarkerView();

  // In a window it is refreshed (follows its content) before every pass over the window.
  void didMoveToWindow() override;
};

class VernaloScreenRecordingUnmaskAnchorView final : public VernaloScreenRecordingTagMarkerView {
 public:
  static constexpr const char* kClassName = "VernaloScreenRecordingUnmaskAnchorView";
  static std::shared_ptr<VernaloScreenRecordingUnmaskAnchorView> make();
  VernaloScreenRecordingUnmaskAnchorView();
};

// Shared by an anchor and its marker; holds the anchor weakly.
struct VernaloScreenRecordingTagLink {
  std::weak_ptr<platform::View> anchor;
};

class VernaloScreenRecordingUnmaskMarkerView final : public VernaloScreenRecordingTagMarkerView {
 public:
  static constexpr const char* kClassName = "VernaloScreenRecordingUnmaskMarkerView";
  // Class names of containers never marked; those not registered are left out.
  static const std::vector<std::shared_ptr<const platform::ClassInfo>>& ignoredContainerClasses();

  static std::shared_ptr<VernaloScreenRecordingUnmaskMarkerView> make();
  VernaloScreenRecordingUnmaskMarkerView();

  const std::shared_ptr<VernaloScreenRecordingTagLink>& link() const { return link_; }
  void setLink(std::shared_ptr<VernaloScreenRecordingTagLink> link) { link_ = std::move(link); }

  // Follows its content (the anchor to the content's centre), clears the marks it set, then sets
  // them again for the hierarchy as it is now.
  void refreshTags();
  void didMoveToWindow() override;

 private:
  void releaseTags();
  std::vector<std::shared_ptr<platform::Layer>> collectContentLayers() const;

  std::shared_ptr<VernaloScreenRecordingTagLink> link_;
  std::vector<std::weak_ptr<platform::View>> taggedViews_;
  std::vector<std::weak_ptr<platform::Layer>> taggedLayers_;
};

struct VernaloScreenRecordingSwiftUIMaskTags {
  // Refreshes every marker under `root` that is in a window: an unmask marker its marks, a mask
  // marker its frame. The mask walk and the wireframe walk call it on the window they walk, before
  // walking. Visits only the markers in a window (kept as they enter and leave one), so a pass
  // over a window without markers costs nothing.
  static void refresh(const platform::View& root);
  // How many mask and unmask markers are in a window now.
  static std::size_t markersInWindows();
  // The content wrapped for masking below `root` whose marker is in a window and that still stands
  // in its wrapper, wherever the host's layout has put it since. Costs nothing while no marker is
  // in a window.
  static std::vector<std::shared_ptr<platform::View>> wrappedContents(const platform::View& root);
};

// Whether `view` is a marker that stands for other views rather than for itself: an unmask anchor
// or marker (it marks the views between them), or a mask marker whose content still stands in its
// wrapper (the content is masked itself, where it is now, and the marker may not have followed it
// yet). A mask marker whose content left its wrapper is a marked view of its own.
bool screenRecordingMarkerStandsAside(const platform::View& view);

}  // namespace vernalo
