/*
 * Keeps titles, colours and images for each control state and shows the ones that fit the current
 * state. Text goes through a label subview: a setter or a state change ends in refreshTitle(),
 * which works out text, colour and opacity anew. Images take another path and are looked up when
 * the button draws. An optional configuration supplies a last-resort title, a foreground colour
 * that wins over the title colours, and its own insets.
 */
#include "platform/ui/controls/Button.hpp"

#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo::platform {

std::shared_ptr<Button> Button::make(Rect frame, ButtonType type,
                                     std::shared_ptr<const ClassInfo> cls) {
  auto button = std::make_shared<Button>(frame, type, std::move(cls));
  // Creates the label at once. Until it exists, refreshTitle() returns early and titles are only
  // stored.
  button->titleLabel();
  return button;
}

Button::Button(Rect frame, ButtonType type, std::shared_ptr<const ClassInfo> cls)
    : Control(frame, controlClass(ControlClassNames::kButton, std::move(cls))), type_(type) {
  setOpaque(false);
  if (type_ == ButtonType::system) titleColors_[ControlState::normal] = sharedColor(Color::tint());
}

template <class T>
std::optional<T> Button::forState(const std::map<ControlState, T>& values, ControlState state) {
  // An exact match wins over the parts. With values for normal and selected only, a state of
  // highlighted and selected finds no exact entry, misses highlighted, and returns the value for
  // selected.
  if (auto found = values.find(state); found != values.end()) return found->second;
  // A combined state falls back to its highlighted, disabled or selected part, then to normal.
  for (const auto part :
       {ControlState::highlighted, ControlState::disabled, ControlState::selected}) {
    if ((state & part) == part) {
      if (auto found = values.find(part); found != values.end()) return found->second;
    }
  }
  if (auto found = values.find(ControlState::normal); found != values.end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> Button::title(ControlState state) const {
  return forState(titles_, state);
}

// No title erases the entry for that state, so lookups fall back again, while an empty string is
// stored as a title and stops the fallback.
void Button::setTitle(std::optional<std::string> title, ControlState state) {
  if (title) {
    titles_[state] = std::move(*title);
  } else {
    titles_.erase(state);
  }
  refreshTitle();
}

std::optional<std::string> Button::attributedTitle(ControlState state) const {
  return forState(attributedTitles_, state);
}

void Button::setAttributedTitle(std::optional<std::string> title, ControlState state) {
  if (title) {
    attributedTitles_[state] = std::move(*title);
  } else {
    attributedTitles_.erase(state);
  }
  refreshTitle();
}

std::shared_ptr<const Color> Button::titleColor(ControlState state) const {
  return forState(titleColors_, state).value_or(nullptr);
}

void Button::setTitleColor(std::shared_ptr<const Color> color, ControlState state) {
  if (color) {
    titleColors_[state] = std::move(color);
  } else {
    titleColors_.erase(state);
  }
  refreshTitle();
}

std::optional<Image> Button::image(ControlState state) const { return forState(images_, state); }

// Needs no refreshTitle(), since images are not part of the label.
void Button::setImage(std::optional<Image> image, ControlState state) {
  if (image) {
    images_[state] = std::move(*image);
  } else {
    images_.erase(state);
  }
}

std::optional<std::string> Button::currentTitle() const {
  // Because title() already falls back to normal, a plain title for normal hides an attributed
  // title set for the current state.
  if (auto t = title(state())) return t;
  if (auto t = attributedTitle(state())) return t;
  if (configuration_) return configuration_->title;
  return std::nullopt;
}

const std::shared_ptr<Label>& Button::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = Label::make(contentRect());
    titleLabel_->setTextAlignment(TextAlignment::center);
    titleLabel_->setFont(Font::systemFont(17, FontWeight::medium));
    addSubview(titleLabel_);
    // Titles and colours may have been set before the label existed, so they are applied now.
    refreshTitle();
  }
  return titleLabel_;
}

void Button::setContentEdgeInsets(EdgeInsets insets) {
  contentEdgeInsets_ = insets;
  setNeedsLayout();
}

void Button::setConfiguration(std::optional<ButtonConfiguration> configuration) {
  configuration_ = std::move(configuration);
  if (configuration_ && configuration_->baseBackgroundColor) {
    setBackgroundColor(configuration_->baseBackgroundColor);
  }
  refreshTitle();
  setNeedsLayout();
}

Rect Button::contentRect() const {
  const Rect b = bounds();
  EdgeInsets in = contentEdgeInsets_;
  // The configuration's insets replace the button's own; the two are not added.
  if (configuration_) {
    const auto& c = configuration_->contentInsets;
    in = {c.top, c.leading, c.bottom, c.trailing};
  }
  // In bounds of 100 by 40, insets of 8 at the sides and 4 above and below leave 84 by 32 at (8,
  // 4). Insets larger than the button give a size of zero, not a negative one.
  return {{b.minX() + in.left, b.minY() + in.top},
          {std::max(0.0, b.width() - in.left - in.right),
           std::max(0.0, b.height() - in.top - in.bottom)}};
}

void Button::refreshTitle() {
  if (!titleLabel_) return;
  titleLabel_->setText(currentTitle());
  auto color = titleColor(state());
  if (configuration_ && configuration_->baseForegroundColor) {
    color = configuration_->baseForegroundColor;
  }
  // Dimming comes after the configuration's colour is chosen, so that colour fades too when the
  // button is disabled.
  if (color && !isEnabled()) color = sharedColor(color->withAlphaComponent(0.35));
  // With no colour for this state the label keeps the one it has.
  if (color) titleLabel_->setTextColor(std::move(color));
  titleLabel_->setAlpha(isHighlighted() && type_ == ButtonType::system ? 0.2 : 1.0);
}

// Control calls this after it has changed its flags, so state() already gives the new value.
void Button::stateDidChange() { refreshTitle(); }

void Button::layoutSubviews() {
  if (titleLabel_) titleLabel_->setFrame(contentRect());
}

void Button::drawContent(GraphicsContext& context, Rect) const {
  if (auto shown = currentImage(); shown && !shown->empty()) {
    const Rect area = contentRect();
    const Size size = shown->size();
    // The image keeps its own size, at the left of the content area and centred in height: 20 high
    // in an area 40 high starts 10 down.
    const Rect at{{area.minX(), area.center().y - size.height / 2}, size};
    context.drawImage(*shown, at, tintColor() ? std::optional<Color>(*tintColor()) : std::nullopt);
  }
}

}  // namespace vernalo::platform
