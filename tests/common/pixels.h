// Comparing pixels read back from a drawing. Header-only.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

namespace qmtest {

// Channel-wise match of two 0xRRGGBB colours within a tolerance.
inline ::testing::AssertionResult colorNear(unsigned long got, unsigned long want, int tolerance) {
  for (int shift : {16, 8, 0}) {
    int g = (got >> shift) & 0xFF, w = (want >> shift) & 0xFF;
    if (std::abs(g - w) > tolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << got << " is not near 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qmtest
