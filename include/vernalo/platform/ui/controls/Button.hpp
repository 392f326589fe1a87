#pragma once
// A button: a title (and an image) per control state, shown by its title label; a tap inside
// sends touchUpInside and then primaryActionTriggered. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/controls/Control.hpp"
#include "vernalo/platform/ui/controls/Label.hpp"
#include "vernalo/platform/ui/graphics/Image.hpp"

namespace vernalo::platform {

// Insets that follow the reading direction (leading, trailing).
struct VERNALO_EXPORT DirectionalEdgeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
  bool operator==(const DirectionalEdgeInsets&) const = default;
};

// The newer way of describing a button's look.
struct VERNALO_EXPORT ButtonConfiguration {
  std::optional<std::string> title;
  DirectionalEdgeInsets contentInsets{6, 12, 6, 12};
  std::shared_ptr<const Color> baseForegroundColor;
  std::shared_ptr<const Color> baseBackgroundColor;
  static ButtonConfiguration plain() { return {}; }
  static ButtonConfiguration filled() {
    ButtonConfiguration c;
    c.baseForegroundColor = sharedColor(Color::white());
    c.baseBackgroundColor = sharedColor(Color::systemBlue());
    return c;
  }
};

class VERNALO_EXPORT Button : public Control {
 public:
  enum class ButtonType { custom, system };

  static std::shared_ptr<Button> make(Rect frame = {}, ButtonType type = ButtonType::system,
                                      std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit Button(Rect frame = {}, ButtonType type = ButtonType::system,
                  std::shared_ptr<const ClassInfo> cls = nullptr);

  ButtonType buttonType() const { return type_; }

  // Per state; a state without its own value shows the normal state's.
  std::optional<std::string> title(ControlState state) const;
  void setTitle(std::optional<std::string> title, ControlState state = ControlState::normal);
  // The plain string of the attributed title.
  std::optional<std::string> attributedTitle(ControlState state) const;
  void setAttributedTitle(std::optional<std::string> title,
                          ControlState state = ControlState::normal);
  std::shared_ptr<const Color> titleColor(ControlState state) const;
  void setTitleColor(std::shared_ptr<const Color> color, ControlState state = ControlState::normal);
  std::optional<Image> image(ControlState state) const;
  void setImage(std::optional<Image> image, ControlState state = ControlState::normal);

  // What the button shows in its current state.
  std::optional<std::string> currentTitle() const;
  std::optional<Image> currentImage() const { return image(state()); }
  // The label that shows the title (created with the button; never walked as a separate view by
  // readers of the button).
  const std::shared_ptr<Label>& titleLabel();

  EdgeInsets contentEdgeInsets() const { return contentEdgeInsets_; }
  void setContentEdgeInsets(EdgeInsets insets);
  const std::optional<ButtonConfiguration>& configuration() const { return configuration_; }
  void setConfiguration(std::optional<ButtonConfiguration> configuration);

  void layoutSubviews() override;
  void drawContent(GraphicsContext& context, Rect bounds) const override;

 protected:
  void stateDidChange() override;
  bool triggersPrimaryActionOnTouchUpInside() const override { return true; }

 private:
  template <class T>
  // The library's own (instantiated inside it only).
  __attribute__((visibility("hidden"))) static std::optional<T> forState(
      const std::map<ControlState, T>& values, ControlState state);
  void refreshTitle();
  Rect contentRect() const;

  ButtonType type_;
  std::map<ControlState, std::string> titles_;
  std::map<ControlState, std::string> attributedTitles_;
  std::map<ControlState, std::shared_ptr<const Color>> titleColors_;
  std::map<ControlState, Image> images_;
  std::shared_ptr<Label> titleLabel_;
  EdgeInsets contentEdgeInsets_;
  std::optional<ButtonConfiguration> configuration_;
};

}  // namespace vernalo::platform
