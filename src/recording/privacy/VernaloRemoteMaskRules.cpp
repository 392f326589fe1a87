/*
 * Compiles tag lists and server rules into a mask list and an unmask list, then tests a view's
 * attributes against them. The constructor works out from both lists which attributes are needed,
 * element reads just those from a view, and masks and unmasks compare that one snapshot with their
 * own list. The two answers are independent, so both can be true for the same view and screen.
 */
#include "recording/privacy/VernaloRemoteMaskRules.hpp"

#include <algorithm>

#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/TextInputs.hpp"

namespace vernalo {
namespace {

using Rule = VernaloScreenRecordingPrivacyRule;

// With wildcard set, "card*" becomes a pattern and "card" stays a plain string; with it clear,
// "card*" equals only that literal text, star included.
VernaloRemoteMaskRules::Matcher matcherOf(const std::string& value, bool wildcard) {
  if (wildcard && value.find('*') != std::string::npos) return VernaloWildcard::parse(value);
  return value;
}

// The variant holds one of two types, so a failed string test leaves the wildcard; with a third
// alternative, std::get could throw.
bool accepts(const VernaloRemoteMaskRules::Matcher& matcher, const std::string& value) {
  if (const auto* exact = std::get_if<std::string>(&matcher)) return *exact == value;
  return std::get<VernaloWildcard>(matcher).matches(value);
}

// Turning an empty attribute into none keeps it from matching an entry whose value is empty or a
// pattern that would accept empty text.
std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::vector<VernaloRemoteMaskRules::Compiled> compileList(const std::vector<std::string>& tags,
                                                          const std::vector<Rule>& rules,
                                                          Rule::Action action) {
  std::vector<VernaloRemoteMaskRules::Compiled> out;
  // The empty screen list makes a tag entry apply everywhere.
  for (const auto& tag : tags) out.push_back({Rule::Target::tag, matcherOf(tag, true), {}});
  for (const auto& rule : rules) {
    if (rule.action != action) continue;
    out.push_back({rule.target, matcherOf(rule.value, rule.match == Rule::Match::matches),
                   rule.screenNames()});
  }
  return out;
}

// A screen with neither name nor address meets only unlimited entries. An entry listing "Cart"
// applies when either the name or the address equals "Cart" exactly.
bool appliesOn(const VernaloRemoteMaskRules::Compiled& entry, const VernaloMaskScreen& screen) {
  if (entry.screens.empty()) return true;
  const auto listed = [&](const std::optional<std::string>& value) {
    return value &&
           std::find(entry.screens.begin(), entry.screens.end(), *value) != entry.screens.end();
  };
  return listed(screen.name) || listed(screen.href);
}

bool anyMatch(const std::vector<VernaloRemoteMaskRules::Compiled>& entries,
              const VernaloMaskElement& element, const VernaloMaskScreen& screen) {
  for (const auto& entry : entries) {
    if (appliesOn(entry, screen) && entry.matches(element)) return true;
  }
  return false;
}

}  // namespace

bool VernaloRemoteMaskRules::Compiled::matches(const VernaloMaskElement& element) const {
  // A view can have several roles and one hit is enough; with no roles the answer is false.
  if (target == Target::role) {
    return std::any_of(element.roles.begin(), element.roles.end(),
                       [&](const std::string& role) { return accepts(matcher, role); });
  }
  // An absent attribute matches nothing.
  const std::optional<std::string>& value = target == Target::tag    ? element.tag
                                            : target == Target::text ? element.text
                                                                     : element.description;
  return value && accepts(matcher, *value);
}

VernaloRemoteMaskRules VernaloRemoteMaskRules::compile(const std::vector<std::string>& maskTags,
                                                       const std::vector<std::string>& unmaskTags,
                                                       const std::vector<Rule>& rules) {
  return VernaloRemoteMaskRules(compileList(maskTags, rules, Rule::Action::mask),
                                compileList(unmaskTags, rules, Rule::Action::unmask));
}

VernaloRemoteMaskRules::VernaloRemoteMaskRules(std::vector<Compiled> mask,
                                               std::vector<Compiled> unmask)
    : mask_(std::move(mask)),
      unmask_(std::move(unmask)),
      rolesByClass_(std::make_shared<VernaloRoleCache>()) {
  // The flags cover both lists because one element serves masks and unmasks alike. The loop reads
  // the members, as the parameters have already been moved from.
  for (const auto* list : {&mask_, &unmask_}) {
    for (const auto& entry : *list) {
      readsTag_ = readsTag_ || entry.target == Target::tag;
      readsRole_ = readsRole_ || entry.target == Target::role;
      readsText_ = readsText_ || entry.target == Target::text;
      readsDescription_ = readsDescription_ || entry.target == Target::description;
    }
  }
}

// Attributes that no entry targets stay none, so an element should be matched only against the
// rules that built it or a copy of them: other rules may target an attribute skipped here.
VernaloMaskElement VernaloRemoteMaskRules::element(const platform::View& view) const {
  VernaloMaskElement element;
  if (readsTag_) element.tag = nonEmpty(view.accessibilityIdentifier());
  if (readsRole_) element.roles = rolesByClass_->roles(view);
  if (readsText_) element.text = nonEmpty(text(view));
  if (readsDescription_) element.description = nonEmpty(view.accessibilityLabel());
  return element;
}

bool VernaloRemoteMaskRules::masks(const VernaloMaskElement& element,
                                   const VernaloMaskScreen& screen) const {
  return anyMatch(mask_, element, screen);
}

bool VernaloRemoteMaskRules::unmasks(const VernaloMaskElement& element,
                                     const VernaloMaskScreen& screen) const {
  return anyMatch(unmask_, element, screen);
}

// Subclasses of these controls pass the casts too. Subviews are not searched, so a container
// holding a label has no text of its own here, and a field's placeholder is not consulted.
std::optional<std::string> VernaloRemoteMaskRules::text(const platform::View& view) {
  if (const auto* label = dynamic_cast<const platform::Label*>(&view)) return label->text();
  if (const auto* field = dynamic_cast<const platform::TextField*>(&view)) return field->text();
  if (const auto* textView = dynamic_cast<const platform::TextView*>(&view))
    return textView->text();
  if (const auto* button = dynamic_cast<const platform::Button*>(&view))
    return button->currentTitle();
  return std::nullopt;
}

}  // namespace vernalo
