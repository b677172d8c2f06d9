// The frame of a world: passes, clearing, the automatic camera and culling.
#include <GL/gl.h>

#include <string>

#include "platform/memfile.h"
#include "render_support.h"
#include "tests/common/frame_rule.h"

namespace {

using Passes = std::vector<int>;

TEST_F(RenderTest, PassesSeenByNodesInEachKindOfWorld) {
  struct Case {
    const char* world;
    Passes seen;  // over the first frame
  } cases[] = {
      // top level: the bound viewpoint ends the bind pass, then lights and draw
      {"Viewpoint {} PassProbe {}", {kPassBound, kPassLights, kPassDraw}},
      // groups stop walking once a viewpoint is bound
      {"Viewpoint {} Group { children PassProbe {} }", {kPassLights, kPassDraw}},
      // unchosen choices are walked in the culled pass
      {"Viewpoint {} Switch { whichChoice 1 choice [ PassProbe {} Group {} ] }",
       {kPassCulled, kPassCulled}},
      // no viewpoint: a measuring draw pass, then lights and draw; the bind
      // pass only applies the environment
      {"PassProbe {}", {kPassDraw, kPassLights, kPassDraw}},
      // a box far to the side is culled in the draw pass
      {"Viewpoint {} Group { bboxCenter 1000 0 0 bboxSize 1 1 1 children PassProbe {} }",
       {kPassLights, kPassCulled}},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(c.world);
    probe() = ProbeRecord();
    frame(*scene);
    EXPECT_EQ(probe().passes, c.seen) << c.world;
  }
}

TEST_F(RenderTest, BackgroundClearsToItsFirstSkyColor) {
  auto scene = loadWorld("Background { skyColor [ 0 0 1, 1 0 0 ] } Background { skyColor 0 1 0 } Viewpoint {}");
  frame(*scene);
  EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0x0000FF));
  EXPECT_TRUE(colorNear(pixel(0, 0), 0x0000FF));
  // An empty sky leaves the clear colour as it was.
  auto plain = loadWorld("Background { skyColor [ ] } Viewpoint {}");
  glClearColor(1, 1, 0, 0);
  frame(*plain);
  EXPECT_TRUE(colorNear(pixel(3, 3), 0xFFFF00));
}

TEST_F(RenderTest, ScissorTestIsOffForTheFirstClearsOfAWorld) {
  auto scene = loadWorld("Viewpoint {}");
  frame(*scene);
  EXPECT_EQ(scissorClearCounter, 1);
  frame(*scene);
  EXPECT_EQ(scissorClearCounter, 0);
  // the measuring run of a world without viewpoints uses up one count
  auto framed = loadWorld("WorldInfo {}");
  frame(*framed);
  EXPECT_EQ(scissorClearCounter, 0);
  // a new sky colour clears this frame and the next without the scissor test
  auto sky = loadWorld("Background { skyColor 0.5 0 0 } Viewpoint {}");
  scissorClearCounter = 0;
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  frame(*sky);
  EXPECT_TRUE(colorNear(pixel(kSize - 1, kSize - 1), 0x800000));
  EXPECT_EQ(scissorClearCounter, 1);
  glDisable(GL_SCISSOR_TEST);
}

TEST_F(RenderTest, AutomaticCameraFramesTheMeasuredBox) {
  auto scene = loadWorld(
      "PassProbe {} Group { bboxCenter 1 2 3 bboxSize 2 2 2 }\n"
      "Transform { translation 1 2 3 children Group { bboxCenter 0 0 0 bboxSize 1 1 1 } }");
  scene->setRotation(30, 0);
  frame(*scene);
  VRWorldState* ws = scene->worldState();
  EXPECT_TRUE(ws->automaticCamera);
  EXPECT_FALSE(ws->boundingBoxRequest);
  auto* c = dynamic_cast<SFVec3f*>(scene->ownField("bboxCenter"));
  auto* s = dynamic_cast<SFVec3f*>(scene->ownField("bboxSize"));
  ASSERT_TRUE(c && s);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(c->value[i], 1.0f + i);
    EXPECT_FLOAT_EQ(s->value[i], 2.0f);
  }
  EXPECT_NEAR(ws->fitScale.x, 2.2094f, 1e-3f);
  // The measuring run and the framed run each drew once; the framed one puts
  // the box centre 10 in front of the eye, the box scaled by the fit.
  ASSERT_EQ(probe().drawMatrices.size(), 2u);
  const Matrix4f& m = probe().drawMatrices[1];
  Vector3f centre = m.transformPoint(Vector3f(1, 2, 3));
  EXPECT_NEAR(centre.x, 0, 1e-4);
  EXPECT_NEAR(centre.y, 0, 1e-4);
  EXPECT_NEAR(centre.z, -10, 1e-4);
  Vector3f corner = m.transformPoint(Vector3f(2, 3, 4));
  Vector3f d;
  d.difference(corner, centre);
  EXPECT_NEAR(d.length(), 2.2094f * 1.7320508f, 1e-3);
  // the 30-degree spin about x tips the +z side of the box down
  Vector3f front = m.transformPoint(Vector3f(1, 2, 4));
  EXPECT_NEAR(front.y, -2.2094f * 0.5f, 1e-3);

  // Later frames reuse the box without measuring again.
  probe() = ProbeRecord();
  frame(*scene);
  EXPECT_EQ(probe().drawMatrices.size(), 1u);
}

TEST_F(RenderTest, WorldsWithoutViewpointAreFramedWholeAtAnySize) {
  for (const char* size : {"0.001", "0.02", "1", "20000", "100000"}) {
    for (const char* navigation : {"", "NavigationInfo { headlight FALSE }"}) {
      auto scene = loadWorld(std::string(navigation) +
                             " Shape { appearance Appearance { material Material { diffuseColor 0 "
                             "0 0 emissiveColor 1 0 0 } } geometry Box { size " +
                             size + " " + size + " " + size + " } }");
      frame(*scene);
      const std::string label = std::string(size) + " " + navigation;
      EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0xFF0000)) << label;
      EXPECT_TRUE(colorNear(pixel(1, 1), 0x000000)) << label;
      // The framed box lies between the near and far planes, which stay
      // close enough together for the depth buffer.
      float m[16];
      glGetFloatv(GL_PROJECTION_MATRIX, m);
      const float nearD = m[14] / (m[10] - 1), farD = m[14] / (m[10] + 1);
      const float radius = scene->worldState()->fitScale.z * std::stof(size) * 0.8660254f;
      EXPECT_LT(nearD, 10 - radius) << label;
      EXPECT_GT(farD, 10 + radius) << label;
      EXPECT_LT(farD / nearD, 1000) << label;
    }
  }
}

TEST_F(RenderTest, SwitchingViewpointsOffMeasuresAgain) {
  auto scene = loadWorld(
      "Viewpoint { position 0 0 7 }\n"
      "DEF T Transform { translation 0 0 0 children Group { bboxCenter 0 0 0 bboxSize 2 2 2 } }");
  frame(*scene);
  EXPECT_EQ(scene->ownField("bboxCenter"), nullptr);  // a bound viewpoint measures nothing
  scene->setViewpoints(false);
  frame(*scene);
  auto* c = dynamic_cast<SFVec3f*>(scene->ownField("bboxCenter"));
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->value[0], 0.0f);
  // The Transform moves; a second request overwrites the scene's box.
  dynamic_cast<SFVec3f*>(defNode(*scene, "T")->field("translation", false))->value[0] = 4;
  scene->setViewpoints(false);
  frame(*scene);
  EXPECT_EQ(dynamic_cast<SFVec3f*>(scene->ownField("bboxCenter")), c);
  EXPECT_FLOAT_EQ(c->value[0], 4.0f);
  EXPECT_FLOAT_EQ(scene->worldState()->sceneBoxCenter.x, 4.0f);
}

TEST_F(RenderTest, SceneBoxOutlineIsDrawnCentred) {
  auto scene = loadWorld("Group { bboxCenter 5 5 5 bboxSize 2 2 2 }");
  scene->worldState()->showBoundingBoxes = true;
  frame(*scene);
  int minX = kSize, maxX = -1, minY = kSize, maxY = -1;
  std::vector<unsigned char> rgb(kSize * kSize * 4);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, rgb.data());
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (rgb[(y * kSize + x) * 4] > 200) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
  ASSERT_GE(maxX, 0) << "no box drawn";
  EXPECT_NEAR((minX + maxX) / 2.0, kSize / 2.0, 2.0);
  EXPECT_NEAR((minY + maxY) / 2.0, kSize / 2.0, 2.0);
  EXPECT_GT(minX, 0);  // framed: inside the view
  EXPECT_LT(maxX, kSize - 1);
}

TEST_F(RenderTest, GroupsMeasureTheirBoxesThroughTransforms) {
  auto scene = loadWorld(
      "Viewpoint {} DEF OUTER Group { children DEF T Transform { translation 5 0 0 "
      "children Group { bboxCenter 0 0 0 bboxSize 2 2 2 } } }");
  frame(*scene);
  auto vec = [&](const char* def, const char* field) {
    auto* f = dynamic_cast<SFVec3f*>(defNode(*scene, def)->field(field, false));
    return f ? Vector3f(f->value[0], f->value[1], f->value[2]) : Vector3f(-9, -9, -9);
  };
  Vector3f tc = vec("T", "bboxCenter"), ts = vec("T", "bboxSize");
  Vector3f oc = vec("OUTER", "bboxCenter"), os = vec("OUTER", "bboxSize");
  EXPECT_FLOAT_EQ(tc.x, 0);
  EXPECT_FLOAT_EQ(ts.x, 2);
  EXPECT_FLOAT_EQ(oc.x, 5);
  EXPECT_FLOAT_EQ(os.y, 2);
}

TEST_F(RenderTest, UseSharingCannotMultiplyTheWorkOfAFrame) {
  // 2^17 probe renders if every shared group were walked in full: within
  // what a world may hold, far past the allowance set below.
  std::string world = "Viewpoint {} DEF L0 Group { children PassProbe {} }\n";
  for (int i = 1; i <= 17; ++i)
    world += "DEF L" + std::to_string(i) + " Group { children [ USE L" + std::to_string(i - 1) +
             " USE L" + std::to_string(i - 1) + " ] }\n";
  auto scene = loadWorld(world);
  maxRendersPerFrame = 20000;
  std::string err = qmtest::stderrOf([&] {
    frame(*scene);
    frame(*scene);
  });
  // Each pass has its own allowance; the draw pass of each frame drew some.
  EXPECT_LE(probe().renders, 2 * 2 * 20000);
  EXPECT_LE(probe().drawn.size(), 2u * 20000);
  EXPECT_GT(probe().drawn.size(), 0u);
  const auto first = err.find("nodes to render in one frame");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("nodes to render in one frame", first + 1), std::string::npos) << err;
}

const char* const kThreeShapes =
    "Viewpoint { position 0 0 5 } NavigationInfo { headlight FALSE }\n"
    "Transform { translation -1.5 0 0 children Shape { appearance Appearance {"
    " material Material { emissiveColor 1 0 0 } } geometry Box { size 0.8 0.8 0.8 } } }\n"
    "Shape { appearance Appearance { material Material { emissiveColor 0 1 0 } }"
    " geometry Sphere { radius 0.4 } }\n"
    "Transform { translation 1.5 0 0 children Shape { appearance Appearance {"
    " material Material { emissiveColor 0 0 1 } } geometry Sphere { radius 0.4 } } }\n";

// Each draw pass draws at most its allowance of triangles (lowered here,
// once the world has loaded, as events could make it grow); what comes after
// is left out, with one line however many frames, and is not even read: the
// face set after the cut names a point it lacks, which a read would find and
// empty its list for.
TEST_F(RenderTest, AFrameDrawsNoMoreTrianglesThanItsAllowance) {
  auto scene = loadWorld(std::string(kThreeShapes) +
                         "Shape { geometry DEF LATE IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0 ] }"
                         " coordIndex [ 0 1 2 3 -1 ] } }\n");
  mostFrameTriangles = 600;  // the box (12) and one sphere (512)
  std::string err = qmtest::stderrOf([&] {
    frame(*scene);
    frame(*scene);
  });
  EXPECT_TRUE(colorNear(pixel(kSize / 2 - 23, kSize / 2), 0xFF0000, 12));
  EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0x00FF00, 12));
  EXPECT_TRUE(colorNear(pixel(kSize / 2 + 23, kSize / 2), 0x000000)) << "the second sphere is left out";
  EXPECT_EQ(err, "more than 600 triangles to draw in one frame; the rest of the world is left out\n");
  auto* late = defNode(*scene, "LATE") ? dynamic_cast<MFInt32*>(defNode(*scene, "LATE")->ownField("coordIndex")) : nullptr;
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->count(), 5) << "the list left out was read";
}

// A frame may draw more than the least (lowered here) for a world that writes
// its shapes out: one that loads under the rule draws whole in every frame.
TEST_F(RenderTest, AWorldThatLoadsIsDrawnWhole) {
  const qmtest::FrameRule rule(600);
  auto scene = loadWorld(kThreeShapes);  // 1,036 triangles, 16 node statements
  std::string err = qmtest::stderrOf([&] {
    frame(*scene);
    frame(*scene);
  });
  EXPECT_TRUE(colorNear(pixel(kSize / 2 - 23, kSize / 2), 0xFF0000, 12));
  EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0x00FF00, 12));
  EXPECT_TRUE(colorNear(pixel(kSize / 2 + 23, kSize / 2), 0x0000FF, 12));
  EXPECT_EQ(err, "");
}

// The load counts what a frame draws, no more and no less: with the
// allowance at exactly that count (and nothing for the text) a world loads
// and every frame draws it whole, the red box it ends with included; one
// triangle less and it is refused. Counted: a Collision's children, not its
// proxy; the points a PointSet's Coordinate gets through IS; a face set of a
// PROTO body drawn outside the instance by USE, with the instance's list.
TEST_F(RenderTest, TheLoadCountsWhatAFrameDraws) {
  const std::string redBox =
      "Shape { appearance Appearance { material Material { emissiveColor 1 0 0 } } geometry Box { size 1 1 1 } }\n";
  struct Case {
    const char* what;
    std::string world;
    std::uint64_t triangles;
  };
  const Case cases[] = {
      {"a Collision's proxy", "Collision { proxy Shape { geometry Sphere { } } children [ " + redBox + " ] }\n", 12},
      {"points through IS",
       "PROTO Points [ field MFVec3f p [ ] ] { Shape { geometry PointSet { coord Coordinate { point IS p } } } }\n"
       "Points { p [ 9 9 9, 9 9 8, 9 8 8 ] }\n" + redBox,
       3 + 12},
      {"a PROTO body's face set USEd outside",
       "PROTO Faces [ field MFInt32 i [ ] ] { Shape { geometry DEF FACES IndexedFaceSet {\n"
       " coord Coordinate { point [ 9 9 9, 9 9 8, 9 8 8, 9 8 9 ] } coordIndex IS i } } }\n"
       "Faces { i [ 0 1 2 3 -1 ] } Shape { geometry USE FACES } Shape { geometry USE FACES }\n" + redBox,
       3 * 2 + 12},
  };
  for (const Case& c : cases) {
    for (const std::uint64_t least : {c.triangles, c.triangles - 1}) {
      const qmtest::FrameRule rule(least, 0);
      const std::string name = qmtest::memoryFileWith(
          "#VRML V2.0 utf8\nViewpoint { position 0 0 5 } NavigationInfo { headlight FALSE }\n" + c.world);
      auto scene = std::make_unique<VRScene>();
      bool ok = false;
      std::string err = qmtest::stderrOf([&] { ok = scene->load(name, name); });
      pf::removeFile(name.c_str());
      if (least < c.triangles) {
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(err, name + ": each frame would draw more than " + std::to_string(least) + " triangles; file refused\n")
            << c.what;
        continue;
      }
      EXPECT_TRUE(ok) << c.what << "\n" << err;
      if (!ok) continue;
      err = qmtest::stderrOf([&] {
        frame(*scene);
        frame(*scene);
      });
      EXPECT_EQ(err, "") << c.what;
      EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0xFF0000, 12)) << c.what;
    }
  }
}

TEST_F(RenderTest, TheOtherPassesCannotUseUpTheDrawPassesAllowance) {
  // 16,000 group children: the lights pass walks them all before the draw
  // pass, each within its own allowance.
  std::string world;
  for (int i = 0; i < 8000; ++i) world += "Transform { children Group { children PassProbe {} } }\n";
  auto scene = loadWorld(world + "Viewpoint {}");
  maxRendersPerFrame = 20000;
  std::string err = qmtest::stderrOf([&] { frame(*scene); });
  EXPECT_EQ(probe().drawn.size(), 8000u);
  EXPECT_EQ(err, "");
}

TEST_F(RenderTest, DeletedWorldIsNoLongerCurrent) {
  auto scene = loadWorld("Viewpoint {}");
  frame(*scene);
  EXPECT_EQ(currentWorldState(), scene->worldState());
  scene.reset();
  EXPECT_EQ(currentWorldState(), nullptr);
  EXPECT_EQ(currentSceneData(), nullptr);
}

TEST_F(RenderTest, NodesWithoutProcessesDoNotStopTheirSiblings) {
  auto scene = loadWorld("Viewpoint {} Sound {} AudioClip {} NULL {} PassProbe {}");
  frame(*scene);
  frame(*scene);
  EXPECT_EQ(probe().drawMatrices.size(), 2u);
}

}  // namespace
