#pragma once
// Which of two privacy configurations hides more: the order by which a record made under one
// configuration is judged against what the collection service asks for later.
//
// A configuration `made` is no looser than `asked` when, field by field:
//   mode           screenshots are looser than wireframes (a wireframe hides every pixel);
//   privacyText, privacyImages, privacyTouch
//                  `made` is at least as strict (screenRecordingStrictness);
//   privacyMaskViewClasses, privacyMaskTags, piiCustomPatterns
//                  `made` holds every item `asked` holds;
//   privacyUnmaskViewClasses, privacyUnmaskTags
//                  `asked` holds every item `made` holds;
//   privacyRules   `made` holds every mask rule of `asked`, and `asked` every unmask rule of
//                  `made`;
//   piiRules       every personal-data rule `asked` has on is on in `made` (a rule a map does not
//                  name counts as on, as the scanner reads it).
// Lists compare as sets (order and duplicates play no part). Each field is a preorder and the
// whole is their product, so the relation is reflexive and transitive; two configurations may be
// neither looser nor stricter than each other. Pure functions, any thread.

#include <optional>
#include <string_view>

#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"

namespace vernalo {

// The settings key of the first field (in the order above) on which `made` is looser than
// `asked`; none when `made` is no looser on any field.
std::optional<std::string_view> vernaloLooserField(
    const VernaloScreenRecordingSessionSnapshot& made,
    const VernaloScreenRecordingSessionSnapshot& asked);

inline bool vernaloIsLooser(const VernaloScreenRecordingSessionSnapshot& made,
                            const VernaloScreenRecordingSessionSnapshot& asked) {
  return vernaloLooserField(made, asked).has_value();
}

}  // namespace vernalo
