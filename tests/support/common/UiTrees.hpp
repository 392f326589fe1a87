#pragma once
// Small view trees written as text, for tables of cases:
//
//   "a(b[0,0,50,50] c@0.5(*x d!) e:UILabel)"
//
// a name per view; children in parentheses, back to front; [x,y,w,h] its frame (default
// 0,0,100,100); @alpha; ! hidden; ~ takes no touches; a leading * makes a stand-alone sublayer of
// the parent's layer instead of a view; :kind after the name says what the view is: the suite's
// factory makes it (a label, a web view), else it is a plain view of the registered class of that
// name. Views carry their name as accessibility identifier, every layer as its layer name.

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"

namespace vernalo::platform::testing {

// Makes the view of a node written "name:kind"; null leaves it to the default (a plain view of
// the registered class `kind`).
using ViewFactory = std::function<std::shared_ptr<View>(std::string_view kind, Rect frame)>;

class TreeParser {
 public:
  explicit TreeParser(std::string_view text, ViewFactory factory = {})
      : text_(text), factory_(std::move(factory)) {}

  std::shared_ptr<View> parse() {
    auto root = View::make({{0, 0}, {100, 100}});
    parseInto(*root, false);
    return root->subviews().empty() ? nullptr : root->subviews().front();
  }

 private:
  void skipSpaces() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  bool take(char c) {
    skipSpaces();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  double number() {
    const char* begin = text_.data() + at_;
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    at_ += static_cast<std::size_t>(end - begin);
    return value;
  }
  std::string name() {
    skipSpaces();
    std::string out;
    while (at_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[at_])))
      out += text_[at_++];
    return out;
  }
  // A class name: letters, digits, '.' and '_'.
  std::string kindName() {
    std::string out;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                  text_[at_] == '.' || text_[at_] == '_'))
      out += text_[at_++];
    return out;
  }
  std::shared_ptr<View> makeView(const std::string& kind, Rect frame) {
    if (kind.empty()) return View::make(frame);
    if (factory_) {
      if (auto view = factory_(kind, frame)) return view;
    }
    return View::make(frame, ClassRegistry::shared().lookup(kind));
  }

  // Parses one node (and, with `many`, its siblings) into `parent`.
  void parseInto(View& parent, bool many) {
    do {
      const bool standAlone = take('*');
      const std::string label = name();
      const std::string kind = take(':') ? kindName() : std::string();
      Rect frame{{0, 0}, {100, 100}};
      if (take('[')) {
        frame.origin.x = number();
        take(',');
        frame.origin.y = number();
        take(',');
        frame.size.width = number();
        take(',');
        frame.size.height = number();
        take(']');
      }
      double alpha = 1;
      bool hidden = false;
      bool touches = true;
      for (;;) {
        if (take('@')) {
          alpha = number();
        } else if (take('!')) {
          hidden = true;
        } else if (take('~')) {
          touches = false;
        } else {
          break;
        }
      }
      if (standAlone) {
        auto layer = Layer::make();
        layer->setName(label);
        layer->setFrame(frame);
        parent.layer()->addSublayer(layer);
      } else {
        auto view = makeView(kind, frame);
        view->setAccessibilityIdentifier(label);
        view->layer()->setName(label);
        view->setAlpha(alpha);
        view->setHidden(hidden);
        view->setUserInteractionEnabled(touches);
        parent.addSubview(view);
        if (take('(')) {
          parseInto(*view, true);
          take(')');
        }
      }
      skipSpaces();
    } while (many && at_ < text_.size() && text_[at_] != ')');
  }

  std::string_view text_;
  ViewFactory factory_;
  std::size_t at_ = 0;
};

inline std::shared_ptr<View> tree(std::string_view text, ViewFactory factory = {}) {
  return TreeParser(text, std::move(factory)).parse();
}

// The view of `root` (or below) whose name is `label`; null when none.
inline std::shared_ptr<View> find(const std::shared_ptr<View>& root, std::string_view label) {
  if (!root) return nullptr;
  if (root->accessibilityIdentifier() == label) return root;
  for (const auto& child : root->subviews()) {
    if (auto found = find(child, label)) return found;
  }
  return nullptr;
}

inline std::string nameOf(const View& view) { return view.accessibilityIdentifier().value_or("?"); }

}  // namespace vernalo::platform::testing
