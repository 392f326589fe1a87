#pragma once
// Records every appearance call of every view controller, through the hook entries, as
// "title+" (will appear), "title*" (did appear), "title-" (will disappear), "title." (did
// disappear), space-separated.

#include <string>
#include <vector>

#include "platform/ui/ViewController.hpp"

namespace vernalo::platform::testing {

class AppearanceLog {
 public:
  AppearanceLog() {
    watch(ViewController::kViewWillAppear, "+");
    watch(ViewController::kViewDidAppear, "*");
    watch(ViewController::kViewWillDisappear, "-");
    watch(ViewController::kViewDidDisappear, ".");
  }
  ~AppearanceLog() {
    for (auto token : tokens_) MethodHooks::shared().unsubscribe(token);
  }
  AppearanceLog(const AppearanceLog&) = delete;
  AppearanceLog& operator=(const AppearanceLog&) = delete;

  // The calls since the last take.
  std::string take() {
    std::string out;
    out.swap(text_);
    return out;
  }

 private:
  void watch(const char* selector, const char* mark) {
    tokens_.push_back(
        ViewController::subscribeAppearance(selector, [this, mark](ViewController& c, bool) {
          text_ += (text_.empty() ? "" : " ") + c.title() + mark;
        }));
  }

  std::vector<HookToken> tokens_;
  std::string text_;
};

inline std::shared_ptr<ViewController> controller(std::string title) {
  auto c = ViewController::make();
  c->setTitle(std::move(title));
  return c;
}

}  // namespace vernalo::platform::testing
