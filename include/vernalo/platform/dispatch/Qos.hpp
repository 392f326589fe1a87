#pragma once

#include <functional>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

// Quality of service of a queue. Kept as a label (and as the thread name suffix): Linux threads of
// one process are not reprioritised by it.
enum class Qos { background, utility, defaultQos, userInitiated, userInteractive, unspecified };

// Serial queues run one block at a time in submission order; concurrent queues run blocks side by
// side, except barrier blocks, which run alone.
enum class QueueKind { serial, concurrent };

// A unit of work handed to a queue, a clock or a timer. Move-only captures (promises, unique_ptrs)
// are fine.
using DispatchBlock = std::move_only_function<void()>;

VERNALO_EXPORT const char* qosName(Qos qos);

}  // namespace vernalo::platform
