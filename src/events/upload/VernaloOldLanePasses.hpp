#pragma once
// Drains old lanes with their own credentials while the current session runs, and retires a lane
// from the registry once it holds nothing any more. One pass per lane at a time, lanes side by side
// on "qx.vernalo.old-lanes".

#include <string>

namespace vernalo {

class VernaloOldLanePasses {
 public:
  // The process-wide instance, made on first use and never destroyed.
  static VernaloOldLanePasses& shared();

  // Starts a pass for every old lane that has none running, while the session gate is open with a
  // token; `reason` becomes the upload trigger of every batch the passes send. Returns at once;
  // any thread.
  void trigger(const std::string& reason);
};

}  // namespace vernalo
