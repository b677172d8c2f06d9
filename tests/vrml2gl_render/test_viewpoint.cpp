// The bind pass: the viewpoint tour and the bound environment.
#include <GL/gl.h>

#include <cmath>

#include "render_support.h"

namespace {

// Returns null when the world has no scene data or holds another kind.
GLSceneData* sceneData(VRScene& s) { return dynamic_cast<GLSceneData*>(s.worldState()->sceneData.get()); }

// Compares each component separately, so a failure names the axis and carries the label.
void expectNear(const Vector3f& got, const Vector3f& want, float tolerance, const char* what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// With t at 0 it gives a, with t at 1 it gives b; it predicts eye and sight points part way
// through a transition.
Vector3f lerp(const Vector3f& a, const Vector3f& b, float t) {
  return Vector3f(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

// A at (0 0 10) looking down -z; B at (10 0 0) turned a right angle about y,
// looking down -x; B's field of view is twice A's.
const char* kTwoViews =
    "DEF A Viewpoint { position 0 0 10 fieldOfView 0.6 }\n"
    "DEF B Viewpoint { position 10 0 0 orientation 0 1 0 1.5707963 fieldOfView 1.2 }\n";

// At a cycle time of 5 s and 0.1 s per frame a transition takes 50 frames. The sight point lies
// 1000 ahead of the eye: A's eye (0 0 10) plus 1000 along -z gives (0 0 -990). halfAngleTangent is
// tan(fieldOfView / 2).
TEST_F(RenderTest, TourBlendsEyeSightUpAndFieldOfViewOverTheCycle) {
  auto scene = loadWorld(kTwoViews);
  scene->setCycleTime(5.0f);
  VRWorldState* ws = scene->worldState();
  // Frame 1 shows A and ends its transition at once.
  frame(*scene, 0.1);
  GLSceneData* sd = sceneData(*scene);
  ASSERT_NE(sd, nullptr);
  expectNear(sd->eye, Vector3f(0, 0, 10), 1e-4f, "eye at A");
  expectNear(sd->center, Vector3f(0, 0, -990), 1e-2f, "looking down -z");
  expectNear(sd->up, Vector3f(0, 1, 0), 1e-5f, "up");
  EXPECT_FLOAT_EQ(sd->fieldOfView, 0.6f);
  EXPECT_TRUE(ws->transitionEnded);
  EXPECT_NEAR(ws->halfAngleTangent, std::tan(0.3f), 1e-6f);

  // Half the cycle toward B: 25 steps of 0.1 s at a cycle time of 5 s.
  for (int i = 0; i < 25; ++i) frame(*scene, 0.1);
  // The head of the viewpoint list is the target of the running transition.
  EXPECT_EQ(ws->viewpointList[0], defNode(*scene, "B"));
  EXPECT_NEAR(ws->transitionProgress, 0.5f, 1e-4f);
  // (5 0 5) is the midpoint of A at (0 0 10) and B at (10 0 0), and 0.9 is the mean of 0.6 and
  // 1.2.
  expectNear(sd->eye, Vector3f(5, 0, 5), 1e-3f, "eye half way");
  expectNear(sd->center, lerp(Vector3f(0, 0, -990), Vector3f(-990, 0, 0), 0.5f), 0.1f, "sight half way");
  expectNear(sd->up, Vector3f(0, 1, 0), 1e-5f, "up half way");
  EXPECT_NEAR(sd->fieldOfView, 0.9f, 1e-4f);

  // The full cycle reaches B after 50 steps and turns back toward A.
  for (int i = 25; i < 49; ++i) frame(*scene, 0.1);
  // After 25 + 24 = 49 steps the progress is 0.98, so the transition has not yet ended; the 50th
  // step reaches 1.
  EXPECT_FALSE(ws->transitionEnded);
  frame(*scene, 0.1);
  EXPECT_TRUE(ws->transitionEnded);
  expectNear(sd->eye, Vector3f(10, 0, 0), 1e-3f, "eye at B");
  expectNear(sd->center, Vector3f(-990, 0, 0), 0.1f, "looking down -x");
  EXPECT_NEAR(sd->fieldOfView, 1.2f, 1e-5f);
  // One step past B the target becomes A again, and 0.1 s of a 5 s cycle is 0.02 of the way.
  frame(*scene, 0.1);
  EXPECT_EQ(ws->viewpointList[0], defNode(*scene, "A"));
  expectNear(sd->eye, lerp(Vector3f(10, 0, 0), Vector3f(0, 0, 10), 0.02f), 1e-3f, "heading back");
}

TEST_F(RenderTest, ZeroCycleTimeJumpsStraightToTheNextViewpoint) {
  auto scene = loadWorld(kTwoViews);
  scene->setCycleTime(0.0f);
  // frames drawn without the clock moving: 0 / 0 would leave the camera at NaN
  frame(*scene, 0.0);
  // The first frame binds A and the second lands on B at once, with the transition already ended.
  frame(*scene, 0.0);
  GLSceneData* sd = sceneData(*scene);
  expectNear(sd->eye, Vector3f(10, 0, 0), 1e-3f, "eye at B");
  EXPECT_TRUE(scene->worldState()->transitionEnded);
}

TEST_F(RenderTest, OneViewpointHoldsTheCameraAndFollowsItsTransform) {
  auto scene = loadWorld("Transform { translation 0 5 0 children Viewpoint { } }");
  scene->setDefaultViewDistance(25);
  for (int i = 0; i < 3; ++i) frame(*scene, 1.0);
  GLSceneData* sd = sceneData(*scene);
  // no position given: the default view distance, inside the Transform
  expectNear(sd->eye, Vector3f(0, 5, 25), 1e-4f, "eye");
  EXPECT_EQ(probe().renders, 0);
}

// The position reaches the Viewpoint through IS from the PROTO's field default, because the
// instance gives no value.
TEST_F(RenderTest, ViewpointPositionFromAProtoDefault) {
  auto scene = loadWorld(
      "PROTO Camera [ field SFVec3f at 0 0 3 ] { Viewpoint { position IS at } }\n"
      "Camera { }\n");
  frame(*scene);
  expectNear(sceneData(*scene)->eye, Vector3f(0, 0, 3), 1e-4f, "eye at the PROTO's default");
}

TEST_F(RenderTest, BindPassAppliesTheFirstOfEachEnvironmentNode) {
  auto scene = loadWorld(
      "Viewpoint {}\n"
      "Background { skyColor 0 1 0 } Background { skyColor 1 0 0 }\n"
      "Fog { visibilityRange 40 color 1 0 0 } Fog { visibilityRange 7 }\n"
      "NavigationInfo { avatarSize [ 1 1.6 0.75 ] visibilityLimit 500 headlight FALSE }\n"
      "NavigationInfo { avatarSize [ 3 ] visibilityLimit 9 }\n");
  VRWorldState* ws = scene->worldState();
  frame(*scene);
  // Only the first NavigationInfo counts: its avatarSize of 1 gives a near distance of 0.5, and
  // its visibilityLimit gives the far distance.
  EXPECT_FLOAT_EQ(ws->nearDistance, 0.5f);
  EXPECT_FLOAT_EQ(ws->farDistance, 500.0f);
  EXPECT_TRUE(colorNear(pixel(5, 5), 0x00FF00));
  EXPECT_FALSE(glIsEnabled(GL_FOG));  // the frame's attribute pop undoes it

  // Within the bind pass: fog of the first Fog, headlight off.
  setCurrentWorldState(ws);
  RenderPass = kPassBind;
  // Rendering with no node applies the bound environment without binding a camera.
  GLViewpointProcess environment("");
  environment.render(nullptr);
  EXPECT_EQ(RenderPass, kPassBind);  // no node: no camera bound
  float end = 0, color[4] = {};
  glGetFloatv(GL_FOG_END, &end);
  glGetFloatv(GL_FOG_COLOR, color);
  EXPECT_TRUE(glIsEnabled(GL_FOG));
  // A fog end of 80 and a red colour come from the first Fog, whose visibilityRange is 40; the
  // second Fog is ignored.
  EXPECT_FLOAT_EQ(end, 80.0f);
  EXPECT_FLOAT_EQ(color[0], 1.0f);
  EXPECT_FLOAT_EQ(color[1], 0.0f);
  // With the headlight off, no light slot is used, so the next free light stays GL_LIGHT0.
  EXPECT_EQ(currentSceneData()->nextLight, static_cast<unsigned>(GL_LIGHT0));
  // No frame pops this state, so fog is switched off by hand to keep it out of later tests.
  glDisable(GL_FOG);
}

TEST_F(RenderTest, NavigationInfoSetsNearFarAndHeadlight) {
  struct Case {
    const char* node;
    float nearD, farD;
    bool headlight;
  } cases[] = {
      {"NavigationInfo { avatarSize [ 0.1 1.6 0.75 ] visibilityLimit 0 }", 0.1f, 10000.0f, true},
      {"NavigationInfo { avatarSize [ 1 1.6 0.75 ] visibilityLimit 500 }", 0.5f, 500.0f, true},
      {"NavigationInfo { }", 0.125f, 10000.0f, true},
      {"NavigationInfo { avatarSize [ ] headlight FALSE }", 0.125f, 10000.0f, false},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(c.node);
    VRWorldState* ws = scene->worldState();
    // A fresh GLSceneData gives the bind pass a light counter without a frame being drawn, and
    // disabling GL_LIGHT0 first means its state afterwards comes from this render alone.
    ws->sceneData = std::make_unique<GLSceneData>();
    setCurrentWorldState(ws);
    glDisable(GL_LIGHT0);
    RenderPass = kPassBind;
    ws->navigationInfos[0]->render();
    EXPECT_FLOAT_EQ(ws->nearDistance, c.nearD) << c.node;
    EXPECT_FLOAT_EQ(ws->farDistance, c.farD) << c.node;
    EXPECT_EQ(glIsEnabled(GL_LIGHT0) == GL_TRUE, c.headlight) << c.node;
    // A headlight takes GL_LIGHT0 and moves the next free light on to GL_LIGHT1.
    EXPECT_EQ(currentSceneData()->nextLight, static_cast<unsigned>(c.headlight ? GL_LIGHT1 : GL_LIGHT0)) << c.node;
  }
}

// A viewpoint 50000 away scales the view by 0.1 and one 250000 away by 0.01; at 10000 nothing is
// scaled.
TEST_F(RenderTest, FarOffViewpointsScaleTheViewOnce) {
  struct Case {
    const char* position;
    bool scaled;
    float factor;
  } cases[] = {
      {"0 0 50000", true, 0.1f},
      {"0 0 250000", true, 0.01f},
      {"0 0 10000", false, 1.0f},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string("Viewpoint { position ") + c.position + " }");
    frame(*scene);
    EXPECT_EQ(scene->worldState()->farScale, c.scaled) << c.position;
    EXPECT_FLOAT_EQ(scene->worldState()->farScaleFactor, c.factor) << c.position;
  }
}

TEST_F(RenderTest, UnreachableViewpointsAreEachTriedOnce) {
  auto scene = loadWorld(
      "Switch { whichChoice 1 choice [ DEF HIDDEN Viewpoint { position 1 2 3 } PassProbe {} ] }\n"
      "DEF SHOWN Viewpoint { position 0 0 7 }");
  VRWorldState* ws = scene->worldState();
  // HIDDEN heads the list because it appears first in the file, yet the Switch chooses the
  // PassProbe, so HIDDEN is walked only in the culled pass.
  ASSERT_EQ(ws->viewpointList[0], defNode(*scene, "HIDDEN"));
  frame(*scene);
  // The hidden one is walked in the culled pass and binds nothing; the list
  // moves on and the next one binds.
  EXPECT_EQ(ws->viewpointList[0], defNode(*scene, "SHOWN"));
  expectNear(sceneData(*scene)->eye, Vector3f(0, 0, 7), 1e-4f, "eye");
}

TEST_F(RenderTest, ProjectionTakesFieldOfViewAspectAndDistances) {
  struct Case {
    const char* world;
    float fov, aspect, nearD, farD;
  } cases[] = {
      {"Viewpoint { fieldOfView 0.6 } NavigationInfo { avatarSize 1 visibilityLimit 500 }", 0.6f,
       2.0f, 0.5f, 500.0f},
      {"Viewpoint { }", 0.785398f, 1.0f, 0.1f, 100000.0f},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(c.world);
    scene->setAspect(c.aspect);
    frame(*scene);
    float m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    // The expected terms follow the usual perspective matrix in column order: f/aspect, f,
    // (far+near)/(near-far) and 2·far·near/(near-far). The last is checked as a ratio because its
    // size varies widely between cases.
    const float f = 1.0f / std::tan(c.fov / 2);
    EXPECT_NEAR(m[0], f / c.aspect, 1e-4f) << c.world;
    EXPECT_NEAR(m[5], f, 1e-4f) << c.world;
    EXPECT_NEAR(m[10], (c.farD + c.nearD) / (c.nearD - c.farD), 1e-4f) << c.world;
    EXPECT_NEAR(m[14] / (2 * c.farD * c.nearD / (c.nearD - c.farD)), 1.0f, 1e-3f) << c.world;
  }
}

// The viewer stands on +x looking down -x. Both the y-axis billboard and the one with a zero axis
// must map their local z onto eye-space +z, which points back at the viewer.
TEST_F(RenderTest, BillboardTurnsItsZAxisTowardTheViewer) {
  auto scene = loadWorld(
      "Viewpoint { position 10 0 0 orientation 0 1 0 1.5707963 }\n"
      "Billboard { axisOfRotation 0 1 0 children PassProbe {} }\n"
      "Billboard { axisOfRotation 0 0 0 children PassProbe {} }\n");
  frame(*scene);
  ASSERT_EQ(probe().drawMatrices.size(), 2u);
  for (const Matrix4f& m : probe().drawMatrices) {
    Vector3f z;
    z.difference(m.transformPoint(Vector3f(0, 0, 1)), m.transformPoint(Vector3f(0, 0, 0)));
    expectNear(z, Vector3f(0, 0, 1), 1e-4f, "z axis toward the eye");
  }
}

TEST_F(RenderTest, VisibilityTestOfBoxes) {
  auto scene = loadWorld("Viewpoint {}");
  VRWorldState* ws = scene->worldState();
  setCurrentWorldState(ws);
  glMatrixMode(GL_MODELVIEW);
  // An identity modelview puts the eye at the origin looking down -z, so box coordinates are eye
  // coordinates.
  glLoadIdentity();
  struct Case {
    Vector3f center, size;
    bool visible;
  } cases[] = {
      {{0, 0, -10}, {1, 1, 1}, true},
      {{0, 0, 10}, {1, 1, 1}, false},          // wholly behind the eye
      {{0, 0, 0.2f}, {1, 1, 1}, true},         // behind, but reaching in front
      {{0, 0, -200000}, {1, 1, 1}, false},     // beyond the far distance
      {{100, 0, -10}, {1, 1, 1}, false},       // off to the side
      {{4.6f, 0, -10}, {1, 1, 1}, true},       // the side test counts the radius
  };
  for (const Case& c : cases) {
    SFVec3f center, size;
    for (int i = 0; i < 3; ++i) {
      center.value[i] = (&c.center.x)[i];
      size.value[i] = (&c.size.x)[i];
    }
    EXPECT_EQ(isBoxVisible(&center, &size), c.visible) << c.center.x << " " << c.center.z;
  }
}

}  // namespace
