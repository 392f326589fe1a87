/*
 * Gives the view-controller side of screen tracking neutral answers: no controller is tracked,
 * names come back empty, there is no top screen, and the setup and appearance hooks do nothing.
 */
#include "screens/ScreenTracker.hpp"

namespace vernalo {

void ScreenTracker::setupSwizzling() {}
bool ScreenTracker::shouldTrackViewController(const platform::ViewController&) { return false; }
std::string ScreenTracker::getScreenName(const platform::ViewController&) { return {}; }
std::string ScreenTracker::className(const platform::ViewController&) { return {}; }
std::optional<ScreenTimeTracker::Screen> ScreenTracker::topScreen() { return std::nullopt; }
void ScreenTracker::viewDidAppear(platform::ViewController&) {}
void ScreenTracker::viewDidDisappear(platform::ViewController&) {}

}  // namespace vernalo
