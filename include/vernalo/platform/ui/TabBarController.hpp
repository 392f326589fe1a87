#pragma once
// Tabs of view controllers; the selected one's view shows. Main thread.

#include <cstddef>
#include <memory>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/ViewController.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT TabBarController : public ViewController {
 public:
  static std::shared_ptr<TabBarController> make(
      const std::vector<std::shared_ptr<ViewController>>& tabs = {},
      std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit TabBarController(std::shared_ptr<const ClassInfo> cls = nullptr);

  std::vector<std::shared_ptr<ViewController>> viewControllers() const { return children(); }
  // Sets the tabs; the first is selected.
  void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers);
  std::size_t selectedIndex() const { return selected_; }
  // Selects a tab (an index past the end is ignored): the old tab disappears, the new one appears.
  void setSelectedIndex(std::size_t index);
  std::shared_ptr<ViewController> selectedViewController() const;

  void loadView() override;

 protected:
  std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override;

 private:
  void showSelectedView();
  std::size_t selected_ = 0;
};

}  // namespace vernalo::platform
