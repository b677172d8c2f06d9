// Fixtures for the renderer tests: the prototype library, worlds from text,
// an off-screen GL context with pixel reads, and a probe node type whose
// process records the pass and matrix of every render.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/pixels.h"
#include "tests/common/test_io.h"
#include "tests/common/world_nodes.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrframecost.h"
#include "vrml2/vrmath.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glprocesses.h"

// The library in its memory file and the renderer's processes (once).
void installRenderer();

// A scene read from `text`; fails the test when it does not load.
std::unique_ptr<VRScene> loadWorld(const std::string& text);
using qmtest::defNode;

// What the "PassProbe" nodes saw. A world declares the type with
// "PROTO PassProbe [ ] { }".
struct ProbeRecord {
  std::vector<int> passes;
  std::vector<Matrix4f> drawMatrices;  // model-view of each draw-pass render
  std::vector<std::string> drawn;      // DEF name of each draw-pass render
  std::vector<unsigned> lightsOn;      // GL lights 0-7 on at each, one bit each
  long renders = 0;
};
ProbeRecord& probe();

class RenderTest : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;
  RenderTest();
  ~RenderTest() override;
  void SetUp() override;
  void TearDown() override;
  // The pixel at (x, y) of the off-screen buffer as 0xRRGGBB.
  unsigned long pixel(int x, int y);
  // One frame: the world advances by dt, then renders.
  static void frame(VRScene& scene, double dt = 0.1);
};

// Channel-wise colour match within a tolerance.
inline ::testing::AssertionResult colorNear(unsigned long got, unsigned long want,
                                             int tolerance = 3) {
  return qmtest::colorNear(got, want, tolerance);
}
