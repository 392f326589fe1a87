#pragma once
// Per-control recorders of the wireframe walk: each knows one kind of platform control and
// describes a view of it as a recorded node (wire and input type, the texts and values it shows,
// its style, whether the walk goes on into its subviews, and the children it invents for parts
// without views of their own). The registry asks them in a fixed order; the first that matches
// describes the view.
//
// Recorders hold nothing and never report anything; a recorder handed a view of another class
// declines (the walk then treats the view as transparent).
//
// Threads: main only (they read controls).

#include <memory>
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/ui/View.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/model/VernaloNodeModel.hpp"

namespace vernalo {

class VernaloNodeRecorder {
 public:
  virtual ~VernaloNodeRecorder() = default;
  // Whether this recorder handles the view (a class-membership test).
  virtual bool matches(const platform::View& view) const = 0;
  // The view's description; none to decline.
  virtual std::optional<VernaloRecordedNode> describe(platform::View& view) const = 0;

  // A bar as a group that walks its children: the base style, with the bar tint as background when
  // the view has none of its own.
  static VernaloRecordedNode chromeGroupNode(const platform::View& view,
                                             const platform::Color* barTintColor);
};

// The recorders in match order. The list is fixed once made; the answer for each C++ type of view
// is remembered (a recorder's match is a class-membership test, which the type decides), so a
// walk pays the tests once per type. Main thread only, as the walk.
class VernaloNodeRecorderRegistry {
 public:
  explicit VernaloNodeRecorderRegistry(std::vector<std::unique_ptr<VernaloNodeRecorder>> recorders)
      : recorders_(std::move(recorders)) {}

  // Text field, text view, button, switch, slider, progress view, segmented control, picker view,
  // image view, label, navigation bar, tab bar, container (scroll views): a text view is a scroll
  // view too, and is taken before the container recorder sees it.
  static VernaloNodeRecorderRegistry standard();

  // The first recorder that matches; null when none does.
  const VernaloNodeRecorder* recorder(const platform::View& view) const;

 private:
  std::vector<std::unique_ptr<VernaloNodeRecorder>> recorders_;
  // Keyed by the address of the view's type information: hashing and comparing it by address
  // avoids the name hashing and string compares of a type index. A type whose information has two
  // addresses (two shared objects) merely has two entries with the same answer.
  mutable std::unordered_map<const std::type_info*, const VernaloNodeRecorder*> byType_;
};

// ---- the standard recorders ----

// A recorder of the platform class V (or a subclass).
template <class V>
class VernaloTypedNodeRecorder : public VernaloNodeRecorder {
 public:
  bool matches(const platform::View& view) const final {
    return dynamic_cast<const V*>(&view) != nullptr;
  }
  std::optional<VernaloRecordedNode> describe(platform::View& view) const final {
    auto* typed = dynamic_cast<V*>(&view);
    if (typed == nullptr) return std::nullopt;
    return describeTyped(*typed);
  }

 protected:
  virtual std::optional<VernaloRecordedNode> describeTyped(V& view) const = 0;
};

}  // namespace vernalo
