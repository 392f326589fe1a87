#pragma once
// Connects the upload coordinator to the parts that call it: the pipeline's word of queued events
// and the session gate's pending-events check, the API client's drains after a network recovery,
// the start service's upload-timer switch (on: restart from the limits in force; off: stop), and
// the foreground window's note of the background. The start-up path calls it once; until then those
// calls do nothing.

namespace vernalo {

// Idempotent. Any thread.
void installBatchUploadCoordinator();

}  // namespace vernalo
