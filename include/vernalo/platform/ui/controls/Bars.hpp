#pragma once
// Bars: the navigation bar (a title, an optional back title), the tab bar (one item per tab, a
// selected one, chosen by a tap) and the toolbar (a row of item titles). Each draws a bar tint
// (its background when it has none of its own) and its texts. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"
#include "vernalo/platform/ui/graphics/Image.hpp"
#include "vernalo/platform/ui/touch/TouchResponder.hpp"

namespace vernalo::platform {

// What bars share: the bar tint colour.
class VERNALO_EXPORT Bar : public View {
 public:
  const std::shared_ptr<const Color>& barTintColor() const { return barTint_; }
  void setBarTintColor(std::shared_ptr<const Color> color) { barTint_ = std::move(color); }
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent) { translucent_ = translucent; }

 protected:
  Bar(Rect frame, std::shared_ptr<const ClassInfo> cls);
  // Fills the bar tint (when the view has no background of its own) and the hairline.
  void drawBar(GraphicsContext& context, Rect bounds, bool lineAtTop) const;

 private:
  std::shared_ptr<const Color> barTint_;
  bool translucent_ = true;
};

class VERNALO_EXPORT NavigationBar : public Bar {
 public:
  static constexpr double kHeight = 44;

  static std::shared_ptr<NavigationBar> make(Rect frame = {},
                                             std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit NavigationBar(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  const std::optional<std::string>& backTitle() const { return backTitle_; }
  void setBackTitle(std::optional<std::string> title) { backTitle_ = std::move(title); }

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  std::optional<std::string> title_;
  std::optional<std::string> backTitle_;
};

struct VERNALO_EXPORT TabBarItem {
  std::string title;
  std::optional<Image> image;
};

class VERNALO_EXPORT TabBar : public Bar, public TouchResponder {
 public:
  static constexpr double kHeight = 49;
  using SelectionHandler = std::function<void(TabBar& bar, int index)>;

  static std::shared_ptr<TabBar> make(Rect frame = {}, std::vector<TabBarItem> items = {},
                                      std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit TabBar(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  const std::vector<TabBarItem>& items() const { return items_; }
  // The selection is kept within the new items (none when there are none).
  void setItems(std::vector<TabBarItem> items);
  // -1: none.
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);
  // Runs when a tap selects an item (not when code does).
  void setSelectionHandler(SelectionHandler handler) { onSelect_ = std::move(handler); }
  std::vector<Rect> itemFrames() const;

  void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  std::vector<TabBarItem> items_;
  int selected_ = -1;
  SelectionHandler onSelect_;
};

class VERNALO_EXPORT Toolbar : public Bar {
 public:
  static constexpr double kHeight = 44;

  static std::shared_ptr<Toolbar> make(Rect frame = {}, std::vector<std::string> items = {},
                                       std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit Toolbar(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  const std::vector<std::string>& items() const { return items_; }
  void setItems(std::vector<std::string> items) { items_ = std::move(items); }

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  std::vector<std::string> items_;
};

}  // namespace vernalo::platform
