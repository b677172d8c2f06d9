// ROUTE name variants, event passing and world time.
#include <algorithm>
#include <cmath>

#include "scene_support.h"

namespace {

// Walks the source field's listener list by index and reports whether the destination is one of
// them; a null source or destination, as when a field was never created, counts as not listening.
bool listensTo(VRField* source, VRField* destination) {
  if (!source || !destination) return false;
  for (int i = 0; i < source->listenerCount(); ++i)
    if (source->listener(i) == destination) return true;
  return false;
}

struct RouteCase {
  const char* from;
  const char* to;
  // The name the route must resolve to, whichever spelling the ROUTE used: "T.fraction" and
  // "P.value" both end on the eventOut with its _changed suffix.
  const char* sourceField;       // the field that gets the listener
  const char* destinationField;  // null: nothing connects
};

// Each case loads a world of four DEF'd nodes and a single ROUTE, then checks that the resolved
// eventOut has exactly that one listener, or none when the target node or field does not exist.
TEST_F(SceneTest, RouteNameVariantsConnectTheDeclaredFields) {
  const RouteCase cases[] = {
      {"T.fraction_changed", "P.set_fraction", "fraction_changed", "set_fraction"},
      {"T.fraction", "P.fraction", "fraction_changed", "set_fraction"},
      {"P.value_changed", "X.translation", "value_changed", "translation"},
      {"P.value_changed", "X.set_translation", "value_changed", "translation"},
      {"P.value", "X.set_translation", "value_changed", "translation"},
      {"X.translation_changed", "Y.translation", "translation", "translation"},
      {"X.translation", "Y.set_translation", "translation", "translation"},
      {"P.value_changed", "X.nosuchfield", "value_changed", nullptr},
      {"P.value_changed", "NOBODY.translation", "value_changed", nullptr},
  };
  for (const auto& c : cases) {
    bool ok = false;
    std::string text = std::string("#VRML V2.0 utf8\n") +
                       "DEF T TimeSensor {} DEF P PositionInterpolator {}\n"
                       "DEF X Transform {} DEF Y Transform {}\n"
                       "ROUTE " + c.from + " TO " + c.to + "\n";
    auto scene = loadWorld(text, &ok);
    ASSERT_TRUE(ok);
    // The node name is the part of the ROUTE end before its first dot, so "T.fraction_changed"
    // gives "T"; every case here has a dot.
    std::string fromNode(c.from, std::string(c.from).find('.'));
    std::string toNode(c.to, std::string(c.to).find('.'));
    VRNode* source = defNode(*scene, fromNode);
    // Looked up even when the route cannot connect: the source field is expected to exist with
    // zero listeners, not to be missing.
    VRField* out = source->ownField(c.sourceField);
    ASSERT_NE(out, nullptr) << c.from;
    if (c.destinationField) {
      EXPECT_TRUE(listensTo(out, defNode(*scene, toNode)->ownField(c.destinationField)))
          << c.from << " TO " << c.to;
      // Exactly one listener shows that a variant spelling such as "X.translation_changed" did not
      // also connect through a second field name.
      EXPECT_EQ(out->listenerCount(), 1) << c.from << " TO " << c.to;
    } else {
      EXPECT_EQ(out->listenerCount(), 0) << c.from << " TO " << c.to;
    }
  }
}

struct MalformedRouteCase {
  // Text appended after "DEF T TimeSensor {} DEF P PositionInterpolator {}"; `message` is the
  // whole expected error output and `routes` the count kept in the world state.
  const char* tail;  // after two DEF'd nodes
  const char* message;
  std::size_t routes;
};

TEST_F(SceneTest, MalformedRoutesAreDroppedAndReadingGoesOn) {
  // A ROUTE cut short reports missing name data; one without TO is dropped silently, and the Group
  // after it is still read; only the last, complete form adds a route.
  const MalformedRouteCase cases[] = {
      {"ROUTE", "No data for VRName\n", 0},
      {"ROUTE T.fraction_changed TO", "No data for VRName\n", 0},
      {"ROUTE T.fraction_changed P.set_fraction Group {}", "", 0},
      {"ROUTE T.fraction_changed TO P.set_fraction", "", 1},
  };
  for (const auto& c : cases) {
    bool ok = false;
    std::string err;
    auto scene = loadWorld(std::string("#VRML V2.0 utf8\nDEF T TimeSensor {} DEF P "
                                       "PositionInterpolator {}\n") + c.tail + "\n",
                           &ok, &err);
    ASSERT_TRUE(ok) << c.tail;
    EXPECT_EQ(err, c.message) << c.tail;
    EXPECT_EQ(scene->worldState()->routes.size(), c.routes) << c.tail;
  }
  // The statement that follows a malformed ROUTE is read as usual.
  bool ok = false;
  // Without TO, the reader drops "ROUTE A.b C.d" and still reads DEF G, so G must be found.
  auto scene = loadWorld("#VRML V2.0 utf8\nROUTE A.b C.d DEF G Group {}\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(defNode(*scene, "G"), nullptr);
}

TEST_F(SceneTest, RouteBetweenFieldsOfDifferentTypesIsSkipped) {
  bool ok = false;
  std::string err;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "DEF T TimeSensor {} DEF X Transform {} DEF P PositionInterpolator {}\n"
      "ROUTE T.fraction_changed TO X.translation\n"
      "ROUTE T.fraction_changed TO P.set_fraction\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  // The mismatched route is reported and skipped, while the second ROUTE from the same eventOut
  // still connects, which leaves one listener.
  EXPECT_EQ(err,
            "ROUTE T.fraction_changed TO X.translation connects fields of different types; "
            "ignored\n");
  VRField* out = defNode(*scene, "T")->ownField("fraction_changed");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->listenerCount(), 1);
  // An event then reaches only the interpolator, and nothing reads a float as a vector.
  scene->advanceTime(3.0);
  EXPECT_EQ(recorder().events, (std::vector<std::string>{"P.set_fraction"}));
}

// Two nodes share the DEF name S and three share D: the ROUTE fans out from the first S to every
// D, while the second S never gets the field, and the ROUTE inside the PROTO body is kept neither
// on IN nor in the world's route list.
TEST_F(SceneTest, SharedDefNamesAndProtoBodyRoutes) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "DEF S TimeSensor {} DEF S TimeSensor {}\n"
      "DEF D ScalarInterpolator {} DEF D ScalarInterpolator {} DEF D ScalarInterpolator {}\n"
      "ROUTE S.fraction_changed TO D.set_fraction\n"
      "PROTO P [] { DEF IN TimeSensor {} DEF OUT ScalarInterpolator {}\n"
      "             ROUTE IN.fraction_changed TO OUT.set_fraction }\n"
      "P {}\n",
      &ok);
  ASSERT_TRUE(ok);
  std::vector<VRNode*> sources, targets;
  // defNodes holds every DEF'd node, duplicates included, in the order they were read, so
  // sources[0] is the first S.
  for (VRNode* n : scene->worldState()->defNodes) {
    if (n->defName() == "S") sources.push_back(n);
    if (n->defName() == "D") targets.push_back(n);
  }
  ASSERT_EQ(sources.size(), 2u);
  ASSERT_EQ(targets.size(), 3u);
  VRField* out = sources[0]->ownField("fraction_changed");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->listenerCount(), 3);
  for (VRNode* t : targets) EXPECT_TRUE(listensTo(out, t->ownField("set_fraction")));
  EXPECT_EQ(sources[1]->ownField("fraction_changed"), nullptr);
  // The ROUTE written directly in the PROTO body stays with the prototype.
  EXPECT_EQ(defNode(*scene, "IN")->ownField("fraction_changed"), nullptr);
  EXPECT_EQ(scene->worldState()->routes.size(), 1u);
}

TEST_F(SceneTest, WorldTimeAdvancesAndTicksSensorsThroughTheirProcess) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "DEF T TimeSensor {} DEF P PositionInterpolator {} DEF X Transform {}\n"
      "ROUTE T.fraction_changed TO P.set_fraction\n"
      "ROUTE P.value_changed TO X.set_translation\n",
      &ok);
  ASSERT_TRUE(ok);
  VRWorldState* ws = scene->worldState();
  // Four steps of 0.5 take world time from -2 to exactly 0 and tick the sensor each time, but no
  // event is sent at a time of 0 or earlier.
  EXPECT_EQ(ws->worldTime, -2.0L);
  for (int i = 0; i < 4; ++i) scene->advanceTime(0.5);
  EXPECT_EQ(ws->worldTime, 0.0L);
  EXPECT_FLOAT_EQ(ws->timeStep, 0.5f);
  EXPECT_EQ(recorder().ticks, 4);
  EXPECT_TRUE(recorder().events.empty());  // no event at a time stamp of 0 or before

  // The fifth step reaches 0.5, the first positive time, and P receives a fraction of 0.125.
  scene->advanceTime(0.5);
  EXPECT_EQ(recorder().ticks, 5);
  EXPECT_EQ(recorder().events, (std::vector<std::string>{"P.set_fraction"}));
  auto* fraction = fieldAs<SFFloat>(defNode(*scene, "P"), "set_fraction");
  ASSERT_NE(fraction, nullptr);
  EXPECT_FLOAT_EQ(fraction->value, 0.125f);

  // With events off, time still advances (to 1.0) but the sensor is not ticked again, so the count
  // stays at 5.
  scene->setEvents(false);
  scene->advanceTime(0.5);
  EXPECT_EQ(ws->worldTime, 1.0L);
  EXPECT_EQ(recorder().ticks, 5);
}

TEST_F(SceneTest, WorldStateStartsAtItsDefaultsAndTakesTheModuleOptions) {
  VRScene scene;
  // A scene built without loading anything still has a world state holding every default;
  // halfAngleTangent is tan of half the field of view, tan(pi/8).
  const VRWorldState& ws = *scene.worldState();
  EXPECT_EQ(ws.worldTime, -2.0L);
  EXPECT_TRUE(ws.active && ws.events && ws.viewpoints);
  EXPECT_FALSE(ws.texturing || ws.showBoundingBoxes || ws.automaticCamera || ws.boundingBoxRequest);
  EXPECT_NEAR(ws.fieldOfView, M_PI / 4, 1e-6);
  EXPECT_NEAR(ws.halfAngleTangent, std::tan(M_PI / 8), 1e-6);
  EXPECT_EQ(ws.aspect, 1.0f);
  EXPECT_EQ(ws.defaultViewDistance, 10.0f);
  EXPECT_EQ(ws.nearDistance, 0.1f);
  EXPECT_EQ(ws.farDistance, 100000.0f);
  EXPECT_EQ(ws.cycleTime, 5.0f);
  EXPECT_EQ(ws.farScaleFactor, 1.0f);
  EXPECT_EQ(ws.sceneBoxMin.w, 1.0f);
  EXPECT_EQ(ws.fitScale.x, 0.0f);

  scene.setRotation(30.0f, -15.0f);
  scene.setCycleTime(8.0f);
  EXPECT_EQ(ws.xRotation, 30.0f);
  EXPECT_EQ(ws.yRotation, -15.0f);
  EXPECT_EQ(ws.cycleTime, 8.0f);
  // Viewpoints off asks for the automatic camera and a measured box; on
  // again takes neither request back.
  scene.setViewpoints(false);
  EXPECT_FALSE(ws.viewpoints);
  EXPECT_TRUE(ws.automaticCamera && ws.boundingBoxRequest);
  scene.setViewpoints(true);
  EXPECT_TRUE(ws.viewpoints);
  EXPECT_TRUE(ws.automaticCamera && ws.boundingBoxRequest);
}

// The event into O.outer passes through Outer's IS to Inner.inner and then to LEAF's set_fraction;
// it is logged as "LEAF.outer", under the name the outer instance received it by.
TEST_F(SceneTest, EventsIntoRenamedFieldsOfNestedInstancesReachTheBody) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "PROTO Inner [ exposedField SFFloat inner 0 ] {\n"
      "  DEF LEAF ScalarInterpolator { set_fraction IS inner }\n"
      "}\n"
      "PROTO Outer [ exposedField SFFloat outer 0 ] { Inner { inner IS outer } }\n"
      "DEF O Outer {}\n"
      "DEF T TimeSensor {}\n"
      "ROUTE T.fraction_changed TO O.outer\n",
      &ok);
  ASSERT_TRUE(ok);
  // Three steps of 1.0 take time from -2 to 1; only the last one is past 0, so a single event
  // arrives, carrying 0.25.
  for (int i = 0; i < 3; ++i) scene->advanceTime(1.0);
  // The body node receives the instance's field, as the instance got it.
  EXPECT_EQ(recorder().events, (std::vector<std::string>{"LEAF.outer"}));
  auto* outer = fieldAs<SFFloat>(defNode(*scene, "O"), "outer");
  ASSERT_NE(outer, nullptr);
  EXPECT_FLOAT_EQ(outer->value, 0.25f);
}

TEST_F(SceneTest, ReceivedEventsArePassedOnAlongTheReceiversRoutes) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "DEF T TimeSensor {} DEF A ScalarInterpolator {} DEF B ScalarInterpolator {}\n"
      "PROTO Silent [ exposedField SFFloat f 0 ] { }\n"
      "DEF R Silent {}\n"
      "ROUTE T.fraction_changed TO A.set_fraction\n"
      "ROUTE A.set_fraction TO B.set_fraction\n"
      "ROUTE B.set_fraction TO A.set_fraction\n"
      "ROUTE T.fraction_changed TO R.f\n"
      "ROUTE R.f TO A.set_fraction\n",
      &ok);
  ASSERT_TRUE(ok);
  // As above, only the step to time 1 sends: A passes the value to B, B's route back to A is cut
  // because A has already sent at this time, and R, whose prototype body is empty, passes nothing
  // on to A.
  for (int i = 0; i < 3; ++i) scene->advanceTime(1.0);
  // The cycle A -> B -> A ends after one round: A already sent at this time.
  EXPECT_EQ(recorder().events, (std::vector<std::string>{"A.set_fraction", "B.set_fraction"}));
  EXPECT_FLOAT_EQ(fieldAs<SFFloat>(defNode(*scene, "B"), "set_fraction")->value, 0.25f);
  // A node without a process takes no value.
  EXPECT_EQ(fieldAs<SFFloat>(defNode(*scene, "R"), "f")->value, 0.0f);
}

}  // namespace
