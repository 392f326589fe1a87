#pragma once
// Small view trees written as text, for tables of cases:
//
//   "a(b[0,0,50,50] c@0.5(*x d!))"
//
// a name per view; children in parentheses, back to front; [x,y,w,h] its frame (default
// 0,0,100,100); @alpha; ! hidden; ~ takes no touches; a leading * makes a stand-alone sublayer of
// the parent's layer instead of a view. Views carry their name as accessibility identifier, every
// layer as its layer name.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"

namespace vernalo::platform::testing {

class TreeParser {
 public:
  explicit TreeParser(std::string_view text) : text_(text) {}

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

  // Parses one node (and, with `many`, its siblings) into `parent`.
  void parseInto(View& parent, bool many) {
    do {
      const bool standAlone = take('*');
      const std::string label = name();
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
        auto view = View::make(frame);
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
  std::size_t at_ = 0;
};

inline std::shared_ptr<View> tree(std::string_view text) { return TreeParser(text).parse(); }

inline std::string nameOf(const View& view) { return view.accessibilityIdentifier().value_or("?"); }

}  // namespace vernalo::platform::testing
