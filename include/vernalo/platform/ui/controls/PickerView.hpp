#pragma once
// A picker: columns (components) of rows, one selected row per column, shown as label subviews
// stacked round the picker's vertical centre (the selected row on it). Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"

namespace vernalo::platform {

class Label;

class VERNALO_EXPORT PickerView : public View {
 public:
  static constexpr double kRowHeight = 32;
  // Rows shown above and below the selected one.
  static constexpr int kRowsAround = 2;

  static std::shared_ptr<PickerView> make(Rect frame = {},
                                          std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit PickerView(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  // The rows of every component; selections start at row 0 (kept within the new rows).
  void setComponents(std::vector<std::vector<std::string>> components);
  int numberOfComponents() const { return static_cast<int>(components_.size()); }
  int numberOfRows(int component) const;
  // -1 for a component out of range or without rows.
  int selectedRow(int component) const;
  // A row out of range is ignored.
  void selectRow(int row, int component);
  // The labels that show the rows, each column's top to bottom, columns left to right.
  const std::vector<std::shared_ptr<Label>>& rowLabels() const { return labels_; }

  void layoutSubviews() override;

 private:
  // Puts the labels of the visible rows in place.
  void rebuild();

  std::vector<std::vector<std::string>> components_;
  std::vector<int> selected_;
  std::vector<std::shared_ptr<Label>> labels_;
  // The bounds the labels were placed for: a layout pass in the same bounds keeps the labels (and
  // so their identities).
  Rect builtFor_;
};

}  // namespace vernalo::platform
