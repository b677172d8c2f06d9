/*
 * Checks two canvas helpers. windowRectForSize centres a window whose sides are scale tenths of
 * the canvas, with the scale held to 1..10 and each side rounded down to a multiple of four; a
 * preview-sized canvas is filled whole. randomSpeed is checked to stay within a quarter of its
 * base.
 */
#include <gtest/gtest.h>

#include "platform/random.h"
#include "saver/modelcanvas.h"

using namespace qm;

namespace {

// Worked case: 1024x768 at scale 3 gives 307.2 and 230.4, cut to 304 and 228, so x = (1024 - 304)
// / 2 = 360 and y = (768 - 228) / 2 = 270.
TEST(WindowRect, SizesAreTenthsInMultiplesOfFourAndCentred) {
  const struct {
    int cw, ch;
    float scale;
    pf::Rect want;
  } cases[] = {
      {1024, 768, 5.0f, {256, 192, 512, 384}},
      {1024, 768, 3.0f, {360, 270, 304, 228}},   // 307 and 230 down to multiples of 4
      {1024, 768, 0.0f, {462, 346, 100, 76}},    // acts as 1
      {1024, 768, 12.0f, {0, 0, 1024, 768}},     // acts as 10
      {1280, 1024, 4.0f, {384, 308, 512, 408}},
      {400, 300, 3.0f, {0, 0, 400, 300}},        // a preview is filled whole
      {499, 300, 10.0f, {0, 0, 499, 300}},
      {0, 0, 5.0f, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cw) + "x" + std::to_string(c.ch) + " scale " + std::to_string(c.scale));
    pf::Rect r = windowRectForSize(c.cw, c.ch, c.scale);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width);
    EXPECT_EQ(r.height, c.want.height);
  }
}

TEST(RandomSpeed, StaysWithinAQuarterOfTheBase) {
  // A fixed seed makes the 2000 draws the same on every run, so the lowest and highest pixel
  // counts can be asserted exactly.
  pf::seedRandom(12345);
  int lowest = 100, highest = 0;
  for (int i = 0; i < 2000; ++i) {
    float s = randomSpeed(4.0f);
    ASSERT_GE(s, 3.0f);
    ASSERT_LE(s, 5.0f);
    int pixels = static_cast<int>(s);  // as a bounce uses it
    lowest = std::min(lowest, pixels);
    highest = std::max(highest, pixels);
  }
  EXPECT_EQ(lowest, 3);
  EXPECT_EQ(highest, 4);  // 5 only for the generator's largest value
}

}  // namespace
