#pragma once

// Everything of the dispatch layer in one include.
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/dispatch/ManualClock.hpp"
#include "platform/dispatch/Qos.hpp"
#include "platform/dispatch/SystemClock.hpp"
