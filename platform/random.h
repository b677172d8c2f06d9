// The runtime's pseudo-random generator: one linear congruential state per
// thread, seed 1 until set; results 0..32767.
#pragma once

namespace pf {
constexpr int kRandMax = 0x7fff;
void seedRandom(unsigned seed);
int nextRandom();
}  // namespace pf
