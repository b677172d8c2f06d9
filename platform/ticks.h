// The 32-bit millisecond counter: wraps like the original; take differences unsigned.
#pragma once
#include <cstdint>

namespace pf {
std::uint32_t tickCount();
void sleepMilliseconds(unsigned ms);
}  // namespace pf
