#pragma once
// Controls that hold a value the user changes: a switch, a slider, a segmented control and a date
// picker. Each sends valueChanged when a touch changes its value (never when code sets it).
// Main thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/controls/Control.hpp"
#include "vernalo/platform/ui/controls/Label.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT Switch : public Control {
 public:
  static constexpr Size kSize{51, 31};

  static std::shared_ptr<Switch> make(Point origin = {},
                                      std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit Switch(Rect frame = {{0, 0}, kSize}, std::shared_ptr<const ClassInfo> cls = nullptr);

  bool isOn() const { return on_; }
  void setOn(bool on) { on_ = on; }
  // Unset: the platform's green.
  const std::shared_ptr<const Color>& onTintColor() const { return onTint_; }
  void setOnTintColor(std::shared_ptr<const Color> color) { onTint_ = std::move(color); }
  const std::shared_ptr<const Color>& thumbTintColor() const { return thumbTint_; }
  void setThumbTintColor(std::shared_ptr<const Color> color) { thumbTint_ = std::move(color); }

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 protected:
  void endTracking(const Touch& touch, bool inside) override;

 private:
  bool on_ = false;
  std::shared_ptr<const Color> onTint_;
  std::shared_ptr<const Color> thumbTint_;
};

class VERNALO_EXPORT Slider : public Control {
 public:
  static constexpr double kThumbDiameter = 28;

  static std::shared_ptr<Slider> make(Rect frame = {},
                                      std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit Slider(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  float value() const { return value_; }
  // Kept within minimum … maximum (a NaN counts as the minimum).
  void setValue(float value);
  float minimumValue() const { return minimum_; }
  // The other end moves along when needed so that minimum ≤ maximum; the value is clamped again.
  void setMinimumValue(float value);
  float maximumValue() const { return maximum_; }
  void setMaximumValue(float value);
  // Continuous: valueChanged with every move; else once, when the finger lifts.
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool continuous) { continuous_ = continuous; }
  const std::shared_ptr<const Color>& minimumTrackTintColor() const { return minTrack_; }
  void setMinimumTrackTintColor(std::shared_ptr<const Color> c) { minTrack_ = std::move(c); }
  const std::shared_ptr<const Color>& maximumTrackTintColor() const { return maxTrack_; }
  void setMaximumTrackTintColor(std::shared_ptr<const Color> c) { maxTrack_ = std::move(c); }
  const std::shared_ptr<const Color>& thumbTintColor() const { return thumbTint_; }
  void setThumbTintColor(std::shared_ptr<const Color> c) { thumbTint_ = std::move(c); }

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 protected:
  bool beginTracking(const Touch& touch) override;
  bool continueTracking(const Touch& touch) override;
  void endTracking(const Touch& touch, bool inside) override;

 private:
  // The value under `x` (the control's coordinates) along the track.
  float valueAt(double x) const;
  void follow(const Touch& touch);

  float value_ = 0;
  float minimum_ = 0;
  float maximum_ = 1;
  bool continuous_ = true;
  bool changedWhileTracking_ = false;
  std::shared_ptr<const Color> minTrack_;
  std::shared_ptr<const Color> maxTrack_;
  std::shared_ptr<const Color> thumbTint_;
};

class VERNALO_EXPORT SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;

  static std::shared_ptr<SegmentedControl> make(Rect frame = {},
                                                std::vector<std::string> titles = {},
                                                std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit SegmentedControl(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  int numberOfSegments() const { return static_cast<int>(segments_.size()); }
  // A segment without a title shows an image.
  void insertSegment(std::optional<std::string> title, int index);
  void removeSegment(int index);
  void removeAllSegments();
  std::optional<std::string> titleForSegment(int index) const;
  void setTitle(std::optional<std::string> title, int index);
  // 0: the segment takes an equal share of what the fixed widths leave.
  double widthForSegment(int index) const;
  void setWidth(double width, int index);
  int selectedSegmentIndex() const { return selected_; }
  // An index out of range selects none.
  void setSelectedSegmentIndex(int index);
  const std::shared_ptr<const Color>& selectedSegmentTintColor() const { return selectedTint_; }
  void setSelectedSegmentTintColor(std::shared_ptr<const Color> c) { selectedTint_ = std::move(c); }

  // The frames of the segments in the control's coordinates, in order.
  std::vector<Rect> segmentFrames() const;

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 protected:
  void endTracking(const Touch& touch, bool inside) override;

 private:
  struct Segment {
    std::optional<std::string> title;
    double width = 0;
  };
  std::vector<Segment> segments_;
  int selected_ = kNoSegment;
  std::shared_ptr<const Color> selectedTint_;
};

class VERNALO_EXPORT DatePicker : public Control {
 public:
  enum class Mode { time, date, dateAndTime, countDownTimer };
  using Date = std::chrono::system_clock::time_point;

  static std::shared_ptr<DatePicker> make(Rect frame = {},
                                          std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit DatePicker(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  Date date() const { return date_; }
  void setDate(Date date) { date_ = date; }
  Mode mode() const { return mode_; }
  void setMode(Mode mode) { mode_ = mode; }
  // The date as the picker shows it (UTC): "2026-01-31", "14:05" or both.
  std::string displayedText() const;

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  Date date_{};
  Mode mode_ = Mode::dateAndTime;
};

}  // namespace vernalo::platform
