// Comparing pixels read back from a drawing. Header-only.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace qmtest {

// Channel-wise match of two 0xRRGGBB colours within a tolerance.
inline ::testing::AssertionResult colorNear(unsigned long got, unsigned long want, int tolerance) {
  for (int shift : {16, 8, 0}) {
    int g = (got >> shift) & 0xFF, w = (want >> shift) & 0xFF;
    if (std::abs(g - w) <= tolerance) continue;
    // Each << of an assertion result formats on its own: build the text first.
    std::ostringstream text;
    text << std::hex << std::setfill('0') << "0x" << std::setw(6) << got << " is not near 0x" << std::setw(6) << want;
    return ::testing::AssertionFailure() << text.str();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qmtest
