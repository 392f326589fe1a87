#pragma once
// A stack view: lays its arranged subviews out in a row or a column with a fixed spacing.
//
// Along the axis each arranged view keeps its own length (its frame's width or height; a label's
// fitting size when that is zero), or all share the length equally (fillEqually). Across the axis
// they fill the stack or keep their size at the leading edge, the centre or the trailing edge.
// Hidden arranged views take no space. Layout runs in the layout pass (layoutIfNeeded).
// Main thread only.

#include <memory>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT StackView : public View {
 public:
  enum class Axis { horizontal, vertical };
  enum class Distribution { fill, fillEqually };
  enum class Alignment { fill, leading, center, trailing };

  static std::shared_ptr<StackView> make(Rect frame = {},
                                         std::vector<std::shared_ptr<View>> arranged = {},
                                         std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit StackView(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  Axis axis() const { return axis_; }
  void setAxis(Axis axis);
  double spacing() const { return spacing_; }
  void setSpacing(double spacing);
  Distribution distribution() const { return distribution_; }
  void setDistribution(Distribution distribution);
  Alignment alignment() const { return alignment_; }
  void setAlignment(Alignment alignment);

  // In order; an arranged view is also a subview.
  std::vector<std::shared_ptr<View>> arrangedSubviews() const;
  void addArrangedSubview(std::shared_ptr<View> view);
  // Stops arranging `view` (it stays a subview, as on the platform).
  void removeArrangedSubview(const View& view);

  void layoutSubviews() override;

 private:
  std::vector<std::weak_ptr<View>> arranged_;
  Axis axis_ = Axis::horizontal;
  double spacing_ = 0;
  Distribution distribution_ = Distribution::fill;
  Alignment alignment_ = Alignment::fill;
};

}  // namespace vernalo::platform
