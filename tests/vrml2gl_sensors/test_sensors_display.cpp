// Visibility and proximity measured in real frames: a frame's draw pass
// records where the viewer is, the next tick sends the events.
#include "tests/vrml2gl_render/render_support.h"
#include "vrml2gl/glsensors.h"

namespace {

template <class F>
F* fieldOf(VRNode* n, const char* name) {
  return n ? dynamic_cast<F*>(n->field(name, false)) : nullptr;
}

TEST_F(RenderTest, ProximitySensorAroundTheViewerIsEntered) {
  auto scene = loadWorld(
      "Viewpoint { position 0 0 10 }\n"
      "DEF Near ProximitySensor { center 0 0 10 size 4 4 4 }\n"
      "DEF Far ProximitySensor { center 0 0 -10 size 4 4 4 }\n"
      "Transform { translation 0 0 9 children DEF Moved ProximitySensor { size 4 4 4 } }\n");
  frame(*scene, 2.5);  // draw pass measures
  frame(*scene, 0.5);  // tick sends
  VRNode* nearSensor = defNode(*scene, "Near");
  auto* active = fieldOf<SFBool>(nearSensor, "isActive");
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->value);
  auto* position = fieldOf<SFVec3f>(nearSensor, "position_changed");
  ASSERT_NE(position, nullptr);
  EXPECT_NEAR(position->value[0], 0.0f, 1e-3);
  EXPECT_NEAR(position->value[1], 0.0f, 1e-3);
  EXPECT_NEAR(position->value[2], 10.0f, 1e-3);
  EXPECT_FALSE(fieldOf<SFBool>(defNode(*scene, "Far"), "isActive")->value);
  // a sensor inside a Transform measures in its own coordinates
  auto* moved = fieldOf<SFVec3f>(defNode(*scene, "Moved"), "position_changed");
  ASSERT_NE(moved, nullptr);
  EXPECT_NEAR(moved->value[2], 1.0f, 1e-3);
  EXPECT_TRUE(fieldOf<SFBool>(defNode(*scene, "Moved"), "isActive")->value);
}

TEST_F(RenderTest, VisibilitySensorSeesOnlyBoxesInView) {
  auto scene = loadWorld(
      "Viewpoint { position 0 0 10 }\n"
      "DEF Ahead VisibilitySensor { size 1 1 1 }\n"
      "DEF Behind VisibilitySensor { center 0 0 30 size 1 1 1 }\n");
  frame(*scene, 2.5);
  frame(*scene, 0.5);
  EXPECT_TRUE(fieldOf<SFBool>(defNode(*scene, "Ahead"), "isActive")->value);
  EXPECT_EQ(fieldOf<SFTime>(defNode(*scene, "Ahead"), "enterTime")->value, 1.0L);
  EXPECT_FALSE(fieldOf<SFBool>(defNode(*scene, "Behind"), "isActive")->value);
}

}  // namespace
