#pragma once
// Connects the request pipeline to the lanes side of the event queue: the kept-request queue, the
// lane registry and the foreground window's parking. The start-up path calls it once before the
// first request; until then the pipeline's defaults answer (nothing kept, no lane records, no
// parking).

namespace vernalo {

// Installs the real implementations into PipelineNeighbours and makes the registry and the window
// install their own queue seams. Idempotent. Any thread.
void installPipelineNeighbours();

}  // namespace vernalo
