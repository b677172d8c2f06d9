// The process table and the camera fit, without a display.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>

#include "vrml2gl/glprocesses.h"

namespace {

// Registration yields a table of 54 names. The test checks the first four names, the names at
// indexes 34, 38 and 53, and that every name leads back through findProcess to a GLProcess
// carrying that same name.
TEST(ProcessTable, AllFiftyFourNamesAreRegisteredInTableOrder) {
  registerOpenGLProcesses();
  registerOpenGLProcesses();  // a second call registers nothing again
  int count = 0;
  const char* const* names = openGLProcessNames(&count);
  ASSERT_EQ(count, 54);
  const std::string expectedEnds[] = {"OpenGL", "Group", "Anchor", "Billboard"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(names[i], expectedEnds[i]);
  EXPECT_STREQ(names[34], "Scene");
  EXPECT_STREQ(names[38], "Viewpoint");
  EXPECT_STREQ(names[53], "WorldInfo");
  for (int i = 0; i < count; ++i) {
    VRProcess* p = findProcess(names[i]);
    ASSERT_NE(p, nullptr) << names[i];
    EXPECT_EQ(p->name(), names[i]);
    EXPECT_NE(dynamic_cast<GLProcess*>(p), nullptr) << names[i];
  }
  // Lookup matches case exactly, so "group" does not find "Group"; the sound nodes and NULL have
  // no process at all.
  for (const char* none : {"AudioClip", "Sound", "NULL", "group"}) EXPECT_EQ(findProcess(none), nullptr) << none;
}

TEST(ProcessTable, NamesMapToTheirFamilies) {
  registerOpenGLProcesses();
  // typeid on the dereferenced pointer gives the dynamic type, so "OpenGL" must map to GLProcess
  // itself and not to a subclass.
  EXPECT_EQ(typeid(*findProcess("OpenGL")), typeid(GLProcess));
  for (const char* group : {"Group", "Anchor", "Collision", "Transform", "Billboard"})
    EXPECT_NE(dynamic_cast<GLGroupProcess*>(findProcess(group)), nullptr) << group;
  EXPECT_NE(dynamic_cast<GLTransformProcess*>(findProcess("Transform")), nullptr);
  // Switch has children but is not a GLGroupProcess.
  EXPECT_EQ(dynamic_cast<GLGroupProcess*>(findProcess("Switch")), nullptr);
  for (const char* i : {"ColorInterpolator", "CoordinateInterpolator", "NormalInterpolator",
                        "OrientationInterpolator", "PositionInterpolator", "ScalarInterpolator"})
    EXPECT_NE(dynamic_cast<GLInterpolatorProcess*>(findProcess(i)), nullptr) << i;
  EXPECT_NE(dynamic_cast<GLSceneProcess*>(findProcess("Scene")), nullptr);
  EXPECT_NE(dynamic_cast<GLViewpointProcess*>(findProcess("Viewpoint")), nullptr);
  EXPECT_NE(dynamic_cast<GLSpotLightProcess*>(findProcess("SpotLight")), nullptr);
}

// The field of view is pi/4. For the first case the half-diagonal of a 2×2×2 box is 1.732 and
// 10·sin(pi/8) is 3.827, so 3.827 / 1.732 gives 2.2094.
TEST(CameraFit, FramesBoxesAtTheCameraDistance) {
  const float quarter = 0.785398f;
  struct Case {
    Vector3f size;
    float aspect;
    float fit;
  } cases[] = {
      // dAll = 1.732 decides: 10 sin(pi/8) / 1.732
      {{2, 2, 2}, 1.0f, 2.2094f},
      // only the vertical extent limits: 10 sin(pi/8) / 2, over (1 + aspect) / 2
      {{0, 4, 0}, 2.0f, static_cast<float>(10 * std::sin(0.392699) / 2.0 / 1.5)},
      // a single point has nothing to fit
      {{0, 0, 0}, 1.0f, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(fitForBox(c.size, c.aspect, quarter), c.fit, 1e-3f)
        << c.size.x << " " << c.size.y << " " << c.size.z << " aspect " << c.aspect;
}

// 128 is the largest spot exponent OpenGL accepts, and 0 spreads the light evenly over the cone.
TEST(SpotLight, ExponentLeavesHalfPowerAtTheBeamWidth) {
  EXPECT_NEAR(spotExponent(1.570796f, 0.785398f), 1.0f, 1e-4f);
  // beams without a defined falloff stay within what OpenGL accepts
  EXPECT_EQ(spotExponent(0.0f, 0.785398f), 128.0f);
  EXPECT_EQ(spotExponent(2.0f, 1.8f), 0.0f);
}

}  // namespace
