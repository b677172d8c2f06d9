/*
 * Advances the calling thread's own linear congruential state, returning its bits 16 to 30.
 */
#include "platform/random.h"

namespace pf {

namespace {
thread_local unsigned t_seed = 1;
}

void seedRandom(unsigned seed) { t_seed = seed; }

int nextRandom() {
  t_seed = t_seed * 1103515245u + 12345u;
  return static_cast<int>((t_seed >> 16) & 0x7fff);
}

}  // namespace pf
