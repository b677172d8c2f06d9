// The memory the sweep of a large face takes, counted by the program's
// operator new, against the room its caller charges the world for it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/common/heap_peak.h"
#include "tests/common/world_nodes.h"
#include "vrml2/vrinput.h"
#include "vrml2gl/gloutline.h"
#include "vrml2gl/glsweep.h"

namespace {

using Outline = std::vector<std::pair<double, double>>;

// Bays within bays round the origin: a face that never crosses itself.
Outline coastline(int n) {
  Outline c;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    double r = 0.7;
    for (int q = 0; q < 14; ++q) r += 0.12 / std::pow(1.9, 0.6 * q) * std::sin(std::round(3 * std::pow(1.9, q)) * t + q * 1.7);
    c.emplace_back(r * std::cos(t), r * std::sin(t));
  }
  return c;
}

// Teeth hanging from a spine: a region for every tooth.
Outline comb(int n) {
  const int teeth = (n - 2) / 4;
  const double w = 2.0 / teeth;
  Outline c;
  for (int t = 0; t < teeth; ++t) {
    const double x = -1 + t * w;
    c.insert(c.end(), {{x, t == 0 ? 1 : 0.8}, {x, -1}, {x + w / 2, -1}, {x + w / 2, 0.8}});
  }
  c.insert(c.end(), {{1, 0.8}, {1, 1}});
  return c;
}

// `a` edges zigzag up and down, `b` long edges zigzag across all of them
// (a * b crossings, a even and b odd), and the rest of n corners close the
// outline round an arc that crosses nothing.
Outline tangled(int a, int b, int n) {
  Outline c;
  for (int i = 0; i <= a; ++i) c.emplace_back(i, i % 2);
  for (int j = 0; j <= b; ++j) c.emplace_back(j % 2 == 0 ? a + 0.5 : -0.5, 0.1 + 0.8 * j / b);
  const int arc = n - static_cast<int>(c.size());
  for (int k = 0; k < arc; ++k) c.emplace_back(-1 - 0.5 * std::sin(M_PI * k / (arc - 1)), 0.9 - 1.4 * k / (arc - 1));
  return c;
}

// Spokes out from one point and back, all through it.
Outline spokes(int n) {
  Outline c;
  for (int k = 0; k < n / 2; ++k) {
    const double t = 2 * M_PI * k / (n / 2);
    c.insert(c.end(), {{0, 0}, {std::cos(t), std::sin(t)}});
  }
  return c;
}

// The outline with its coordinates of 0 moved to 1e-30: its corners need a
// grid of far more than 62 bits.
Outline wide(Outline c) {
  for (auto& [x, y] : c) {
    if (x == 0) x = 1e-30;
    if (y == 0) y = 1e-30;
  }
  return c;
}

// Random corners: crossings everywhere.
Outline scattered(int n) {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> at(-1, 1);
  Outline c;
  for (int i = 0; i < n; ++i) c.emplace_back(at(random), at(random));
  return c;
}

struct Sweep {
  faceset::GridOutline grid;
  std::size_t crossings = 0;
  std::size_t charged = 0;  // what the caller holds while it sweeps
};

Sweep prepare(const Outline& outline) {
  std::vector<double> xy;
  for (const auto& [x, y] : outline) xy.insert(xy.end(), {x, y});
  Sweep s;
  EXPECT_TRUE(faceset::snapOutline(xy.data(), static_cast<int>(outline.size()), s.grid));
  s.crossings = static_cast<std::size_t>(faceset::countMeetings(s.grid, LONG_MAX, LONG_MAX).crossings);
  const std::size_t m = s.grid.size();
  s.charged = faceset::triangulationBytes(m, s.crossings, s.grid.wide) + (3 * m + 6 * s.crossings) * sizeof(int);
  return s;
}

// The sweep of 100,000 corners, and of a few hundred that cross everywhere,
// holds no more than the room its caller charged the world for it: past it,
// it charges each step it grows, and gives up where the world has no room
// left. On faces that do not cross themselves, or not often, that room is
// enough and not far more than what it takes.
TEST(SweepMemoryTest, TheSweepHoldsNoMoreThanTheRoomChargedForIt) {
  const struct Case {
    std::string name;
    Outline outline;
    bool fits;  // ends within the room charged for it
    bool wide;  // its corners need a grid of more than 62 bits
  } cases[] = {
      {"a coastline", coastline(100000), true, true},
      {"a comb", comb(100000), true, true},
      {"990 crossings", tangled(18, 55, 100000), true, false},
      {"39,960 crossings", tangled(40, 999, 100000), true, false},
      {"990 crossings on a wide grid", wide(tangled(18, 55, 100000)), true, true},
      {"spokes", spokes(100000), false, true},
      {"300 scattered corners", scattered(300), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sweep s = prepare(c.outline);
    EXPECT_EQ(s.grid.wide, c.wide);
    const qmtest::LoweredBudget budget(s.charged);
    std::size_t used = 0;
    const VRBudgetScope scope(used);
    faceset::OutlineTriangles out;
    bool ended = true;
    qmtest::markHeap();
    try {
      const VRBudgetHold held(s.charged);
      faceset::triangulate(s.grid, s.crossings, out, 7);
    } catch (const VRWorldTooLarge&) {
      ended = false;
    }
    const std::size_t peak = qmtest::heapPeakSinceMark();
    EXPECT_LE(peak, s.charged);
    if (c.fits) {
      EXPECT_TRUE(ended);
      // Past the room for crossings ahead, which only outlines whose
      // crossings wait ahead together fill.
      const std::size_t ahead = s.crossings * faceset::sweep::kBytesPerCrossingAhead;
      EXPECT_GT(peak, (s.charged - ahead) / 10 * 9) << "charged far more than it takes";
    }
  }
}

}  // namespace
