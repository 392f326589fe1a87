/*
 * Shows columns of text rows with the selected row of each column in the vertical middle. There is
 * no scrolling state: rebuild() throws away the labels and makes new ones for the selected row and
 * its near neighbours. It runs when the contents or a selection are set, and at layout when the
 * bounds have changed.
 */
#include "platform/ui/controls/PickerView.hpp"

#include <algorithm>

#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/PlatformClasses.hpp"

namespace vernalo::platform {

std::shared_ptr<PickerView> PickerView::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<PickerView>(frame, std::move(cls));
}

PickerView::PickerView(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kPickerView, std::move(cls))) {
  setOpaque(false);
  setClipsToBounds(true);
}

void PickerView::setComponents(std::vector<std::vector<std::string>> components) {
  components_ = std::move(components);
  // Keeps one selection per column, which rebuild() relies on when it indexes both lists together.
  // An empty column also holds 0 here, but selectedRow() reports -1 for it.
  selected_.assign(components_.size(), 0);
  rebuild();
}

int PickerView::numberOfRows(int component) const {
  if (component < 0 || component >= numberOfComponents()) return 0;
  return static_cast<int>(components_[static_cast<std::size_t>(component)].size());
}

int PickerView::selectedRow(int component) const {
  if (numberOfRows(component) == 0) return -1;
  return selected_[static_cast<std::size_t>(component)];
}

void PickerView::selectRow(int row, int component) {
  // numberOfRows() gives 0 for an unknown component, so this one test also rejects a bad column
  // before it is used as an index.
  if (row < 0 || row >= numberOfRows(component)) return;
  selected_[static_cast<std::size_t>(component)] = row;
  rebuild();
}

void PickerView::layoutSubviews() {
  if (bounds() != builtFor_) rebuild();
}

void PickerView::rebuild() {
  for (const auto& label : labels_) label->removeFromSuperview();
  labels_.clear();
  const Rect b = bounds();
  // Remembers the bounds these labels were made for, so that layoutSubviews() does not build them
  // again on each pass.
  builtFor_ = b;
  const auto columns = components_.size();
  if (columns == 0) return;
  const double columnWidth = b.width() / static_cast<double>(columns);
  const double midY = b.center().y;
  for (std::size_t c = 0; c < columns; ++c) {
    const auto& rows = components_[c];
    const int selected = selected_[c];
    const int first = std::max(0, selected - kRowsAround);
    // For an empty column last is -1, so the loop below makes no labels.
    const int last = std::min(static_cast<int>(rows.size()) - 1, selected + kRowsAround);
    for (int row = first; row <= last; ++row) {
      // The selected row is centred on midY and the others are whole rows away. With rows 32 high
      // and midY at 100, the selected row starts at 84 and the next at 116.
      const double y = midY - kRowHeight / 2 + (row - selected) * kRowHeight;
      auto label = Label::make({{b.minX() + c * columnWidth, y}, {columnWidth, kRowHeight}},
                               rows[static_cast<std::size_t>(row)]);
      label->setTextAlignment(TextAlignment::center);
      label->setFont(Font::systemFont(row == selected ? 21 : 17));
      if (row != selected) label->setTextColor(sharedColor(Color::secondaryLabel()));
      addSubview(label);
      // The move must follow addSubview(), as it leaves the local pointer empty.
      labels_.push_back(std::move(label));
    }
  }
}

}  // namespace vernalo::platform
