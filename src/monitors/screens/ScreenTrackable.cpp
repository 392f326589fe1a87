#include <vernalo/ScreenTrackable.hpp>

namespace vernalo {

// Out of line, so the type's identity (its type information) lives in the library and a host's
// controllers are recognised across the library boundary.
ScreenTrackable::~ScreenTrackable() = default;

}  // namespace vernalo
