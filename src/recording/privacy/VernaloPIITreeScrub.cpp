// The personal-data scrub of a wireframe tree (VernaloPIITextScanner::scrubTree).

#include <optional>
#include <string>
#include <vector>

#include "recording/model/VernaloNodeModel.hpp"
#include "recording/privacy/VernaloPIITextScanner.hpp"
#include "recording/privacy/VernaloPIIVerdictCache.hpp"

namespace vernalo {
namespace {

class TreeScrub {
 public:
  TreeScrub(const VernaloPIIRuleSet& rules, VernaloPIIVerdictCache* cache)
      : rules_(rules), cache_(cache) {}

  // The cleaned form of one clear-text field, its counts added to the totals; "***" when the
  // scan could not read the whole text.
  std::string clean(const std::string& text) {
    std::optional<VernaloPIITextScanner::Result> direct;
    const VernaloPIITextScanner::Result& result =
        cache_ ? cache_->scrub(text, rules_)
               : direct.emplace(VernaloPIITextScanner::scrub(text, rules_));
    for (const auto& [rule, count] : result.matches) totals_[rule] += count;
    return result.sensitive ? std::string("***") : result.text;
  }

  // Scans the node's clear-text fields and writes back those that changed (texts are the same
  // when their bytes are); the node is left untouched when none did.
  void visit(VernaloNodeAttributes& node) {
    auto cleaned = [&](const std::optional<std::string>& field,
                       VernaloCleartextFields flag) -> std::optional<std::string> {
      if (!node.cleartext.contains(flag) || !field) return std::nullopt;
      std::string out = clean(*field);
      if (out == *field) return std::nullopt;
      return out;
    };
    std::optional<std::string> text = cleaned(node.text, VernaloCleartextFields::text);
    std::optional<std::string> label = cleaned(node.label, VernaloCleartextFields::label);
    std::optional<std::string> value;
    if (node.value && node.value->stringValue()) {
      value = cleaned(*node.value->stringValue(), VernaloCleartextFields::value);
    }
    if (text) node.text = std::move(text);
    if (label) node.label = std::move(label);
    if (value) node.value = VernaloNodeValue::string(std::move(*value));
  }

  VernaloPIITextScanner::Counts takeTotals() { return std::move(totals_); }

 private:
  const VernaloPIIRuleSet& rules_;
  VernaloPIIVerdictCache* cache_;
  VernaloPIITextScanner::Counts totals_;
};

}  // namespace

VernaloPIITextScanner::Counts VernaloPIITextScanner::scrubTree(VernaloNodeAttributes& root,
                                                               const VernaloPIIRuleSet& rules,
                                                               VernaloPIIVerdictCache* cache) {
  TreeScrub scrub(rules, cache);
  // Depth first, a node's own fields before its children, without recursion: a tree's depth is
  // the host's. Only fields are rewritten, so the pointers into `children` stay valid.
  std::vector<VernaloNodeAttributes*> pending{&root};
  while (!pending.empty()) {
    VernaloNodeAttributes* node = pending.back();
    pending.pop_back();
    scrub.visit(*node);
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
  return scrub.takeTotals();
}

}  // namespace vernalo
