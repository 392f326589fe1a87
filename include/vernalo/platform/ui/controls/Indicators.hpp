/*
 * Both views hold small private state that their setters change and the const drawContent override
 * can only read, so painting never alters progress, animation or colours. Colours are shared
 * pointers to immutable values, which lets several views use one colour.
 */
#pragma once
// Views that show progress: a progress bar and a spinning activity indicator. Main thread only.

#include <memory>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"
#include "vernalo/platform/ui/graphics/Color.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT ProgressView : public View {
 public:
  static std::shared_ptr<ProgressView> make(Rect frame = {},
                                            std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit ProgressView(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  float progress() const { return progress_; }
  // Kept within 0 … 1 (a NaN counts as 0).
  void setProgress(float progress);
  // Refers to the member itself, so a later setProgressTintColor shows through it; copy the
  // pointer to keep the earlier colour.
  const std::shared_ptr<const Color>& progressTintColor() const { return progressTint_; }
  void setProgressTintColor(std::shared_ptr<const Color> c) { progressTint_ = std::move(c); }
  const std::shared_ptr<const Color>& trackTintColor() const { return trackTint_; }
  void setTrackTintColor(std::shared_ptr<const Color> c) { trackTint_ = std::move(c); }

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  // Stays within 0 … 1 because setProgress is the way in: 1.5 is held as 1, -0.2 as 0.
  float progress_ = 0;
  // Null until a colour is set, and setting null returns it to that state, so check before
  // dereferencing.
  std::shared_ptr<const Color> progressTint_;
  std::shared_ptr<const Color> trackTint_;
};

class VERNALO_EXPORT ActivityIndicatorView : public View {
 public:
  enum class Style { medium, large };

  static std::shared_ptr<ActivityIndicatorView> make(
      Style style = Style::medium, std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit ActivityIndicatorView(Style style = Style::medium,
                                 std::shared_ptr<const ClassInfo> cls = nullptr);

  Style style() const { return style_; }
  bool isAnimating() const { return animating_; }
  // Starting shows the indicator; stopping hides it when hidesWhenStopped.
  void startAnimating();
  void stopAnimating();
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);
  const std::shared_ptr<const Color>& color() const { return color_; }
  void setColor(std::shared_ptr<const Color> c) { color_ = std::move(c); }

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  // Has no initializer here and no setter, so the constructor must fill it in.
  Style style_;
  bool animating_ = false;
  // Starts true, so call setHidesWhenStopped(false) before stopAnimating to keep a stopped
  // indicator on screen.
  bool hidesWhenStopped_ = true;
  std::shared_ptr<const Color> color_;
};

}  // namespace vernalo::platform
