// VisibilitySensor and ProximitySensor: the viewer position from the
// model-view matrix, and enter and exit events from the last draw's result.
#include "sensor_support.h"
#include "vrml2gl/glsensors.h"

namespace {

// Builds a uniform scale followed by a translation, with the translation in elements 12 to 14 as
// in OpenGL's column-major order; viewerInBox inverts it, so translated(-3, 0, -10, 2) puts the
// eye at ((0 + 3) / 2, 0, 10 / 2) = (1.5, 0, 5).
Matrix4f translated(float x, float y, float z, float scale = 1.0f) {
  Matrix4f m(true);
  m[0] = m[5] = m[10] = scale;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// The eye sits at the origin of eye space, so the point reported is the inverse model-view applied
// to it, and inside needs that point strictly within half the size of the center on each axis:
// with center z 11 and size 2, the point z 10 lies exactly on the face and counts as outside.
TEST(ProximitySensor, ViewerPositionInTheSensorsCoordinates) {
  struct Case {
    Matrix4f m;
    float center[3], size[3];
    float p[3];
    bool inside;
  } cases[] = {
      {translated(0, 0, 0), {0, 0, 0}, {2, 2, 2}, {0, 0, 0}, true},
      {translated(0, 0, 0), {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},  // no size: never entered
      {translated(0, 0, -10), {0, 0, 0}, {2, 2, 2}, {0, 0, 10}, false},
      {translated(0, 0, -10), {0, 0, 5}, {30, 30, 30}, {0, 0, 10}, true},
      {translated(0, 0, -10), {0, 0, 11}, {2, 2, 2}, {0, 0, 10}, false},  // on the face: outside
      {translated(-3, 0, -10, 2), {0, 0, 0}, {4, 4, 12}, {1.5f, 0, 5}, true},  // scaled sensor
  };
  for (const Case& c : cases) {
    float p[3] = {-1, -1, -1};
    // Seeded with the opposite answer, so a call that leaves the flag untouched fails.
    bool inside = !c.inside;
    ASSERT_TRUE(viewerInBox(c.m.m, c.center, c.size, p, &inside));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.p[k], 1e-5) << k;
    EXPECT_EQ(inside, c.inside) << c.p[2];
  }
  // A zero scale makes the matrix singular: the call returns false and leaves the output point as
  // it was.
  Matrix4f flat = translated(1, 2, 3, 0.0f);  // collapsed: no inverse
  float p[3] = {7, 7, 7};
  bool inside = true;
  EXPECT_FALSE(viewerInBox(flat.m, p, p, p, &inside));
  EXPECT_EQ(p[0], 7.0f);
}

template <class D>
D* dataOf(VRNode* node) {
  return node ? dynamic_cast<D*>(node->nodeData()) : nullptr;
}

TEST(ProximitySensor, EntersAndLeavesWithTheLastDrawsResult) {
  auto scene = loadSensorWorld("DEF P ProximitySensor { size 2 2 2 }\n");
  VRNode* p = defNode(*scene, "P");
  scene->advanceTime(2.5);  // 0.5: the record is made, nothing inside yet
  auto* d = dataOf<GLProximitySensorData>(p);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->isActive->value);
  // Writes the record as the draw pass would; only the next tick turns it into events.
  d->inside = true;
  d->positionChanged->value[0] = 0.5f;
  scene->advanceTime(0.5);  // 1.0
  EXPECT_TRUE(d->isActive->value);
  EXPECT_EQ(d->enterTime->value, 1.0L);
  EXPECT_EQ(d->positionChanged->lastEventTime(), 1.0L);
  EXPECT_EQ(d->orientationChanged->lastEventTime(), 1.0L);
  scene->advanceTime(0.5);  // still inside: position sent again, no new entry
  EXPECT_EQ(d->enterTime->value, 1.0L);
  EXPECT_EQ(d->positionChanged->lastEventTime(), 1.5L);
  d->inside = false;
  scene->advanceTime(0.5);  // 2.0
  EXPECT_FALSE(d->isActive->value);
  EXPECT_EQ(d->exitTime->value, 2.0L);
  EXPECT_EQ(d->positionChanged->lastEventTime(), 1.5L);
}

// The disabled sensor is also marked visible, but it ignores that and never sends enterTime.
TEST(VisibilitySensor, EntersAndLeavesUnlessDisabled) {
  auto scene = loadSensorWorld(
      "DEF V VisibilitySensor { size 1 1 1 }\n"
      "DEF Off VisibilitySensor { enabled FALSE }\n");
  scene->advanceTime(2.5);
  for (const char* name : {"V", "Off"}) {
    auto* d = dataOf<GLVisibilitySensorData>(defNode(*scene, name));
    ASSERT_NE(d, nullptr) << name;
    d->visible = true;
  }
  scene->advanceTime(0.5);
  auto* v = dataOf<GLVisibilitySensorData>(defNode(*scene, "V"));
  auto* off = dataOf<GLVisibilitySensorData>(defNode(*scene, "Off"));
  EXPECT_TRUE(v->isActive->value);
  EXPECT_EQ(v->enterTime->value, 1.0L);
  EXPECT_FALSE(off->isActive->value);
  EXPECT_EQ(off->enterTime->lastEventTime(), 0.0L);
  v->visible = false;
  scene->advanceTime(0.5);
  EXPECT_FALSE(v->isActive->value);
  EXPECT_EQ(v->exitTime->value, 1.5L);
}

}  // namespace
