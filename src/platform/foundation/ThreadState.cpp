/*
 * Seeds and hands out one random engine per thread, so draws need no lock.
 */
#include "platform/foundation/ThreadState.hpp"

namespace vernalo::platform {
namespace {

// threadState() makes its type without arguments; a bare engine would then start every thread on
// the same default seed.
struct SeededEngine {
  SeededEngine() : engine(seeded()) {}

  static std::mt19937_64 seeded() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }

  std::mt19937_64 engine;
};

}  // namespace

std::mt19937_64& threadRandomEngine() { return threadState<SeededEngine>().engine; }

}  // namespace vernalo::platform
