#pragma once
// The settings' mask and unmask tag lists and the server's privacy rules compiled into two lists
// of matchers (mask, unmask) over what a view shows: its accessibility identifier (Tag), its roles
// (Role), its visible text (Text) and its accessibility label (Description), each entry limited to
// listed screens or to every screen. Only the attributes some entry targets are read from a view.
//
// Which of a mask and an unmask match wins is the privacy policy's decision, not this type's.
//
// Threads: main only, inside capture passes. A compiled value is immutable except its role memo,
// which every copy shares and which takes no lock.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/View.hpp"
#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"
#include "recording/privacy/VernaloRoleCache.hpp"
#include "recording/privacy/VernaloWildcard.hpp"

namespace vernalo {

// What the rules read from a view; an attribute not read, absent or empty is none.
struct VernaloMaskElement {
  std::optional<std::string> tag;
  std::vector<std::string> roles;
  std::optional<std::string> text;
  std::optional<std::string> description;

  bool operator==(const VernaloMaskElement&) const = default;
};

// The screen the entries' screen lists are compared with.
struct VernaloMaskScreen {
  std::optional<std::string> name;
  std::optional<std::string> href;

  bool operator==(const VernaloMaskScreen&) const = default;
};

class VernaloRemoteMaskRules {
 public:
  using Target = VernaloScreenRecordingPrivacyRule::Target;
  // An attribute equal to the string (case-sensitive, untrimmed), or passing a wildcard.
  using Matcher = std::variant<std::string, VernaloWildcard>;

  struct Compiled {
    Target target = Target::tag;
    Matcher matcher;
    // Names or addresses the entry is limited to; empty: every screen.
    std::vector<std::string> screens;

    bool matches(const VernaloMaskElement& element) const;
  };

  // Tags first, then rules of the action, each in input order. A tag with "*" and a Matches rule
  // with "*" become wildcards; everything else compares exactly (an Equals rule even with "*").
  static VernaloRemoteMaskRules compile(
      const std::vector<std::string>& maskTags, const std::vector<std::string>& unmaskTags,
      const std::vector<VernaloScreenRecordingPrivacyRule>& rules);

  VernaloRemoteMaskRules(std::vector<Compiled> mask, std::vector<Compiled> unmask);

  // What the entries need of `view`, nothing more.
  VernaloMaskElement element(const platform::View& view) const;
  // Whether an entry of the list applies on `screen` and matches `element` (first hit ends).
  bool masks(const VernaloMaskElement& element, const VernaloMaskScreen& screen) const;
  bool unmasks(const VernaloMaskElement& element, const VernaloMaskScreen& screen) const;

  // The text of a label, text field or text view, a button's current title; none otherwise or
  // when the control has none.
  static std::optional<std::string> text(const platform::View& view);

  const std::vector<Compiled>& maskEntries() const { return mask_; }
  const std::vector<Compiled>& unmaskEntries() const { return unmask_; }
  bool readsTag() const { return readsTag_; }
  bool readsRole() const { return readsRole_; }
  bool readsText() const { return readsText_; }
  bool readsDescription() const { return readsDescription_; }

 private:
  std::vector<Compiled> mask_;
  std::vector<Compiled> unmask_;
  bool readsTag_ = false;
  bool readsRole_ = false;
  bool readsText_ = false;
  bool readsDescription_ = false;
  std::shared_ptr<VernaloRoleCache> rolesByClass_;
};

// The rules in force for one capture and the screen they are matched on.
struct VernaloRemoteRuleScope {
  std::shared_ptr<const VernaloRemoteMaskRules> rules;
  VernaloMaskScreen screen;
};

}  // namespace vernalo
