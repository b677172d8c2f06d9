// Interpolators: key search, blending and extrapolation, key values that run
// short, and a route chain from a TimeSensor to a Transform.
#include <cmath>
#include <vector>

#include "sensor_support.h"
#include "vrml2gl/glinterpolators.h"

namespace {

TEST(KeyPair, SearchAndExtrapolation) {
  struct Case {
    std::vector<float> keys;
    float f;
    int a, b;
    float t;
  } cases[] = {
      {{0, 0.5f, 1}, 0.25f, 0, 1, 0.5f},
      {{0, 0.5f, 1}, 0.5f, 1, 2, 0.0f},
      {{0, 0.5f, 1}, 1.0f, 1, 2, 1.0f},     // at the last key: the last pair
      {{0.2f, 1}, 0.0f, 0, 1, -0.25f},      // below the first key
      {{0, 1}, 1.5f, 0, 1, 1.5f},           // beyond the last key
      {{0, 0.5f, 0.5f}, 0.7f, 1, 2, 2000},  // equal keys: width 0.0001
      {{1, 0}, 0.5f, 0, 1, -5000},          // falling keys: width 0.0001
      {{0.5f}, 0.7f, 0, 0, 2000},
  };
  for (const Case& c : cases) {
    int a = -1, b = -1;
    float t = 0;
    ASSERT_TRUE(findKeyPair(c.keys.data(), static_cast<int>(c.keys.size()), c.f, &a, &b, &t));
    EXPECT_EQ(a, c.a) << c.f;
    EXPECT_EQ(b, c.b) << c.f;
    EXPECT_NEAR(t, c.t, 1e-3 * (1 + std::abs(c.t))) << c.f;
  }
  int a, b;
  float t;
  EXPECT_FALSE(findKeyPair(nullptr, 0, 0.5f, &a, &b, &t));
}

// The value_changed components after one set_fraction event.
std::vector<float> valueAfter(const std::string& node, float fraction) {
  auto scene = loadSensorWorld("DEF I " + node + "\n");
  VRNode* i = defNode(*scene, "I");
  EXPECT_NE(i, nullptr);
  VRField* vc = i ? i->field("value_changed", true) : nullptr;  // as a route makes it
  sendFloat(i, "set_fraction", fraction, 1.0L);
  std::vector<float> out;
  if (auto* f = dynamic_cast<SFFloat*>(vc)) out = {f->value};
  if (auto* f = dynamic_cast<SFVec3f*>(vc)) out.assign(f->value, f->value + 3);
  if (auto* f = dynamic_cast<SFColor*>(vc)) out.assign(f->value, f->value + 3);
  if (auto* f = dynamic_cast<SFRotation*>(vc)) out.assign(f->value, f->value + 4);
  if (auto* f = dynamic_cast<MFVec3f*>(vc)) out.assign(f->values(), f->values() + 3 * f->count());
  if (vc && vc->lastEventTime() != 1.0L) out.push_back(-999);  // no event sent
  return out;
}

TEST(Interpolators, ValuesAtKeysBetweenThemAndBeyond) {
  struct Case {
    std::string node;
    float fraction;
    std::vector<float> value;
  } cases[] = {
      {"ScalarInterpolator { key [0 0.5 1] keyValue [0 10 40] }", 0.0f, {0}},
      {"ScalarInterpolator { key [0 0.5 1] keyValue [0 10 40] }", 0.25f, {5}},
      {"ScalarInterpolator { key [0 0.5 1] keyValue [0 10 40] }", 0.75f, {25}},
      {"ScalarInterpolator { key [0 0.5 1] keyValue [0 10 40] }", 1.0f, {40}},
      {"ScalarInterpolator { key [0.2 1] keyValue [0 8] }", 0.0f, {-2}},
      {"PositionInterpolator { key [0 1] keyValue [0 0 0, 2 4 -6] }", 0.5f, {1, 2, -3}},
      {"ColorInterpolator { key [0 1] keyValue [1 0 0, 0 0 1] }", 0.25f, {0.75f, 0, 0.25f}},
      // axis and angle blended one by one, the axis not normalised
      {"OrientationInterpolator { key [0 1] keyValue [1 0 0 0, 0 1 0 2] }", 0.5f, {0.5f, 0.5f, 0, 1}},
      // two keys and six key values: three points per key
      {"CoordinateInterpolator { key [0 1] keyValue [0 0 0, 1 1 1, 2 2 2, 4 4 4, 5 5 5, 6 6 6] }",
       0.5f, {2, 2, 2, 3, 3, 3, 4, 4, 4}},
      {"NormalInterpolator { key [0 1] keyValue [1 0 0, 0 1 0] }", 0.5f, {0.5f, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    std::vector<float> v = valueAfter(c.node, c.fraction);
    ASSERT_EQ(v.size(), c.value.size()) << c.node << " at " << c.fraction;
    for (std::size_t k = 0; k < v.size(); ++k)
      EXPECT_NEAR(v[k], c.value[k], 1e-5) << c.node << " at " << c.fraction << " [" << k << "]";
  }
}

TEST(Interpolators, ShortOrMissingKeyValuesSendNothing) {
  // the pair (1, 2) needs three key values
  EXPECT_EQ(valueAfter("ScalarInterpolator { key [0 0.5 1] keyValue [0 10] }", 0.75f),
            (std::vector<float>{0, -999}));
  // but a fraction in the first pair still works
  EXPECT_EQ(valueAfter("ScalarInterpolator { key [0 0.5 1] keyValue [0 10] }", 0.25f),
            (std::vector<float>{5}));
  EXPECT_EQ(valueAfter("PositionInterpolator { key [0 1] keyValue [1 2 3] }", 0.5f),
            (std::vector<float>{0, 0, 0, -999}));
  EXPECT_EQ(valueAfter("ScalarInterpolator { keyValue [1 2] }", 0.5f), (std::vector<float>{0, -999}));
  // fewer key values than keys: not even one point per key, and no empty
  // list that would make the morphed shape vanish
  EXPECT_EQ(valueAfter("CoordinateInterpolator { key [0 0.5 1] keyValue [1 1 1, 2 2 2] }", 0.5f),
            (std::vector<float>{-999}));
  EXPECT_EQ(valueAfter("NormalInterpolator { key [0 1] keyValue [1 0 0] }", 0.5f),
            (std::vector<float>{-999}));
  // leftover values beyond whole blocks are not read
  EXPECT_EQ(valueAfter("CoordinateInterpolator { key [0 1] keyValue [0 0 0, 2 2 2, 9 9 9] }", 1.0f),
            (std::vector<float>{2, 2, 2}));
}

TEST(Interpolators, SetFractionIsKeptWithoutAnOutputRoute) {
  auto scene = loadSensorWorld("DEF I ScalarInterpolator { key [0 1] keyValue [0 1] }\n");
  VRNode* i = defNode(*scene, "I");
  sendFloat(i, "set_fraction", 0.5f, 1.0L);
  EXPECT_FLOAT_EQ(fieldOf<SFFloat>(i, "set_fraction")->value, 0.5f);
  EXPECT_EQ(i->field("value_changed", false), nullptr);  // none made
}

TEST(Interpolators, TimeSensorMovesATransformThroughRoutes) {
  auto scene = loadSensorWorld(
      "DEF Clock TimeSensor { cycleInterval 4 loop TRUE }\n"
      "DEF Path PositionInterpolator { key [0 0.5 1] keyValue [0 0 0, 10 0 0, 10 20 0] }\n"
      "DEF Box Transform { }\n"
      "ROUTE Clock.fraction TO Path.fraction\n"
      "ROUTE Path.value_changed TO Box.set_translation\n");
  VRNode* box = defNode(*scene, "Box");
  struct Step {
    double dt;
    float x, y;
  } steps[] = {{3.0, 5.0f, 0}, {1.0, 10.0f, 0}, {1.5, 10.0f, 15.0f}, {2.5, 10.0f, 0}};
  for (const Step& s : steps) {
    scene->advanceTime(s.dt);
    auto* t = fieldOf<SFVec3f>(box, "translation");
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(t->value[0], s.x, 1e-4);
    EXPECT_NEAR(t->value[1], s.y, 1e-4);
  }
}

TEST(Interpolators, LongSessionsPassEveryTickOn) {
  // Ticks a millisecond apart after a day of world time still reach the end
  // of the chain each time: event times are not rounded to floats there.
  auto scene = loadSensorWorld(
      "DEF Clock TimeSensor { cycleInterval 1 loop TRUE }\n"
      "DEF Fan ScalarInterpolator { key [0 1] keyValue [0 1000] }\n"
      "DEF Sink ScalarInterpolator { }\n"
      "ROUTE Clock.fraction_changed TO Fan.set_fraction\n"
      "ROUTE Fan.value_changed TO Sink.set_fraction\n");
  scene->advanceTime(86400.0 + 2.0);
  auto* sink = fieldOf<SFFloat>(defNode(*scene, "Sink"), "set_fraction");
  ASSERT_NE(sink, nullptr);
  float last = sink->value;
  int moved = 0;
  for (int i = 0; i < 20; ++i) {
    scene->advanceTime(0.001);
    if (sink->value != last) ++moved;
    last = sink->value;
  }
  EXPECT_EQ(moved, 20);
}

}  // namespace

namespace {

TEST(Interpolators, OutputsInsidePrototypesLeaveTheSharedDefaultAlone) {
  auto scene = loadSensorWorld(
      "PROTO Mover [ eventIn SFFloat frac exposedField SFVec3f pos 1 1 1 ] {\n"
      "  Transform { translation IS pos }\n"
      "  PositionInterpolator { key [0 1] keyValue [0 0 0, 8 0 0]\n"
      "                         set_fraction IS frac value_changed IS pos } }\n"
      "DEF Clock TimeSensor { cycleInterval 4 loop TRUE }\n"
      "DEF A Mover { }\n"
      "DEF B Mover { }\n"
      "ROUTE Clock.fraction_changed TO A.frac\n");
  scene->advanceTime(3.0);  // 1: fraction 0.25
  VRNode* a = defNode(*scene, "A");
  VRNode* b = defNode(*scene, "B");
  auto* moved = dynamic_cast<SFVec3f*>(a->ownField("pos"));
  ASSERT_NE(moved, nullptr);  // the instance got a field of its own
  EXPECT_FLOAT_EQ(moved->value[0], 2.0f);
  auto* still = fieldOf<SFVec3f>(b, "pos");  // the prototype's default
  ASSERT_NE(still, nullptr);
  EXPECT_FLOAT_EQ(still->value[0], 1.0f);
  EXPECT_FLOAT_EQ(still->value[1], 1.0f);
}

}  // namespace
