// Fixtures for the VRML 1.0 renderer tests: scenes read from text, the
// renderer's process-wide values put back to their start, and an
// off-screen GL buffer whose pixels are read back.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/common/pixels.h"
#include "vrml1/qvrender.h"

namespace vrml1render {

// Reads a whole file; the nodes live until the next reset.
QvGroup* readScene(const std::string& text);

// Each test starts without a scene and with the renderer's start values.
class Vrml1RendererTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// As the model loads a world: reset, read, fit pass; then frames.
class Vrml1DisplayTest : public Vrml1RendererTest {
 protected:
  static constexpr int kSize = 64;
  void SetUp() override;
  QvGroup* load(const std::string& text);
  void frame();
  // 0xRRGGBB of the pixel at (x, y), y counted from the bottom.
  unsigned long pixel(int x, int y);
  // Window position of a world point under the last frame's view.
  void project(float x, float y, float z, int& wx, int& wy);
  // Light 0 as the model module keeps it on, here in one colour and shining
  // along the view; frames leave it as they found it.
  void moduleLight(float r, float g, float b);

  QvGroup* root = nullptr;
};

inline ::testing::AssertionResult colorNear(unsigned long got, unsigned long want,
                                             int tolerance = 6) {
  return qmtest::colorNear(got, want, tolerance);
}

}  // namespace vrml1render
