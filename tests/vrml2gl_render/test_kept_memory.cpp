// What a world's face sets keep from one frame to the next is charged to the
// world's budget: the program's operator new counts what they hold.
#include <cmath>
#include <string>
#include <vector>

#include "render_support.h"
#include "tests/common/heap_peak.h"

namespace {

// One face that crosses itself a * b times: `a` edges zigzag up and down,
// `b` long edges zigzag across them all, and the rest of n corners close it
// round an arc that crosses nothing. Corners as "x y 0" points and the
// coordIndex of the face.
struct Face {
  std::string points, index;
};
Face tangled(int a, int b, int n) {
  std::vector<std::pair<double, double>> c;
  for (int i = 0; i <= a; ++i) c.emplace_back(i, i % 2);
  for (int j = 0; j <= b; ++j) c.emplace_back(j % 2 == 0 ? a + 0.5 : -0.5, 0.1 + 0.8 * j / b);
  const int arc = n - static_cast<int>(c.size());
  for (int k = 0; k < arc; ++k) c.emplace_back(-1 - 0.5 * std::sin(M_PI * k / (arc - 1)), 0.9 - 1.4 * k / (arc - 1));
  Face f;
  for (std::size_t k = 0; k < c.size(); ++k) {
    f.points += std::to_string(c[k].first / (a + 2)) + " " + std::to_string(c[k].second / (a + 2)) + " 0, ";
    f.index += std::to_string(k) + " ";
  }
  f.index += "-1";
  return f;
}

// Face sets of faces that cross themselves keep the points made where their
// edges cross beside their triangles, through the tessellator (faces of a
// few dozen corners) and through the sweep (of hundreds); faces that do not
// cross keep triangles alone.
TEST_F(RenderTest, WhatFaceSetsKeepIsChargedToTheWorld) {
  const struct Case {
    const char* what;
    Face face;
  } cases[] = {
      {"tessellated, 48 crossings", tangled(6, 8, 30)},
      {"swept, 48 crossings", tangled(6, 8, 400)},
      {"swept, no crossings", tangled(0, 1, 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string world = "Viewpoint { position 0 0 3 }\n";
    for (int k = 0; k < 40; ++k)
      world += "Shape { geometry IndexedFaceSet { convex FALSE solid FALSE coord " +
               (k == 0 ? "DEF C Coordinate { point [ " + c.face.points + "] }" : std::string("USE C")) +
               " coordIndex [ " + c.face.index + " ] } }\n";
    auto scene = loadWorld(world);
    ASSERT_NE(scene, nullptr);
    frame(*scene);  // what the first of all frames sets up once
    auto again = loadWorld(world);
    ASSERT_NE(again, nullptr);
    const std::size_t before = again->worldState()->budgetUsed;
    qmtest::markHeap();
    frame(*again);
    const std::size_t held = qmtest::heapHeldSinceMark(), charged = again->worldState()->budgetUsed - before;
    EXPECT_LE(held, charged);
    int drawn = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) drawn += colorNear(pixel(x, y), 0xFFFFFF);
    EXPECT_GT(drawn, 20) << "pixels of the faces";
  }
}

}  // namespace
