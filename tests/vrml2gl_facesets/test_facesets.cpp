// Face sets, extrusions and elevation grids: what they draw, and the normals,
// texture coordinates and index lists they leave on their nodes.
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "render_support.h"
#include "vrml2gl/glextrusion.h"
#include "vrml2gl/glfaceset.h"
#include "vrml2gl/glscene.h"

namespace {

using qmtest::repeated;

// A frame looking down -z from (0, 0, 5): one unit is about 15 pixels.
const char* const kFront = "Viewpoint { position 0 0 5 }\n";
const char* const kSquare = "coord Coordinate { point [ -1 -1 0, 1 -1 0, 1 1 0, -1 1 0 ] }\n";

VRNode* heldNode(VRNode* node, const char* field) {
  auto* f = dynamic_cast<SFNode*>(node->field(field, false));
  return f ? f->node() : nullptr;
}

template <class F>
F* fieldOf(VRNode* node, const char* name) {
  return node ? dynamic_cast<F*>(node->field(name, false)) : nullptr;
}

std::vector<Vector3f> vectors(const MFVec3f* f) {
  std::vector<Vector3f> v;
  if (f)
    for (int i = 0; i < f->count(); ++i)
      v.emplace_back(f->values()[3 * i], f->values()[3 * i + 1], f->values()[3 * i + 2]);
  return v;
}

// The normals a face set carries after its first frame.
std::vector<Vector3f> normalsOf(VRNode* node) {
  return vectors(fieldOf<MFVec3f>(heldNode(node, "normal"), "vector"));
}

::testing::AssertionResult near(const Vector3f& got, const Vector3f& want, float tol = 1e-4f) {
  if (std::fabs(got.x - want.x) > tol || std::fabs(got.y - want.y) > tol ||
      std::fabs(got.z - want.z) > tol)
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z
                                         << ") is not (" << want.x << ", " << want.y << ", "
                                         << want.z << ")";
  return ::testing::AssertionSuccess();
}

class FaceSetTest : public RenderTest {};

TEST_F(FaceSetTest, QuadIsDrawnInTheColoursItsListsAllow) {
  struct Case {
    const char* fields;
    unsigned long centre;
    int colorIndexAfter;  // entries left in colorIndex
  } cases[] = {
      {"color Color { color 1 0 0 } colorPerVertex FALSE", 0xFF0000, 0},
      {"color Color { color [ 1 0 0, 0 1 0 ] } colorPerVertex FALSE colorIndex 1", 0x00FF00, 1},
      {"color Color { color [ 0 0 1, 0 0 1, 0 0 1, 0 0 1 ] }", 0x0000FF, 0},
      {"color Color { color [ 0 0 1, 0 1 0 ] } colorIndex [ 1 1 1 1 ]", 0x00FF00, 4},
      // too short for the corners, and too few colours without it: white
      {"color Color { color [ 0 0 1, 0 1 0 ] } colorIndex [ 1 1 1 ]", 0xFFFFFF, 0},
      // too few per-face colours
      {"color Color { color [ ] } colorPerVertex FALSE", 0xFFFFFF, 0},
      // an index past the colours empties the list; the colours are used per point
      {"color Color { color [ 1 0 0, 1 0 0, 1 0 0, 1 0 0 ] } colorIndex [ 0 0 7 0 ]", 0xFF0000, 0},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string(kFront) + "DEF F IndexedFaceSet { " + kSquare +
                           " coordIndex [ 0 1 2 3 ] " + c.fields + " }");
    frame(*scene);
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), c.centre)) << c.fields;
    EXPECT_TRUE(colorNear(pixel(2, 2), 0x000000)) << c.fields;
    EXPECT_EQ(fieldOf<MFInt32>(defNode(*scene, "F"), "colorIndex")->count(), c.colorIndexAfter)
        << c.fields;
    // drawn on its own, outside a frame's saved state, it leaves the
    // colour white and colour material off
    glColor3f(0.2f, 0.3f, 0.4f);
    glEnable(GL_COLOR_MATERIAL);
    setCurrentWorldState(nullptr);
    RenderPass = kPassDraw;
    defNode(*scene, "F")->render();
    const bool used = c.centre != 0xFFFFFF;
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    if (used) {
      EXPECT_FLOAT_EQ(colour[0] + colour[1] + colour[2], 3.0f) << c.fields;
    }
    EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL)) << c.fields;
    glColor3f(1, 1, 1);
  }
}

TEST_F(FaceSetTest, WindingAndSolidDecideWhichSideIsCulled) {
  // The square's corners run clockwise as seen from the viewer.
  const char* back = "coordIndex [ 0 3 2 1 ]";
  struct Case {
    const char* fields;
    unsigned long centre;
  } cases[] = {{"", 0x000000}, {"solid FALSE", 0xFFFFFF}, {"ccw FALSE", 0xFFFFFF}};
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string(kFront) + "IndexedFaceSet { " + kSquare + back + " " +
                           c.fields + " }");
    frame(*scene);
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), c.centre)) << c.fields;
  }
}

TEST_F(FaceSetTest, NonConvexFaceIsTessellatedAroundItsNotch) {
  // An L: the upper right quarter is left out.
  auto scene = loadWorld(std::string(kFront) +
                         "IndexedFaceSet { convex FALSE coord Coordinate { point [ -1 -1 0, 1 -1 "
                         "0, 1 0 0, 0 0 0, 0 1 0, -1 1 0 ] } coordIndex [ 0 1 2 3 4 5 -1 ] }");
  frame(*scene);
  const int c = kSize / 2, d = 8;  // about half a unit
  EXPECT_TRUE(colorNear(pixel(c + d, c + d), 0x000000)) << "notch";
  EXPECT_TRUE(colorNear(pixel(c - d, c + d), 0xFFFFFF)) << "upper arm";
  EXPECT_TRUE(colorNear(pixel(c + d, c - d), 0xFFFFFF)) << "right arm";
  EXPECT_TRUE(colorNear(pixel(c - d, c - d), 0xFFFFFF)) << "corner";
}

TEST_F(FaceSetTest, GeneratedNormalsFollowTheCreaseAngle) {
  const std::string cube =
      "coord Coordinate { point [ -1 -1 -1, 1 -1 -1, 1 1 -1, -1 1 -1, -1 -1 1, 1 -1 1, 1 1 1, "
      "-1 1 1 ] } coordIndex [ 0 3 2 1 -1, 4 5 6 7 -1, 0 1 5 4 -1, 2 3 7 6 -1, 1 2 6 5 -1, "
      "0 4 7 3 ]";
  const Vector3f faces[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
  const int corners[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  const float points[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  struct Case {
    const char* crease;
    bool perVertex;
    bool smooth;  // corner normals point along the diagonal of their point
  } cases[] = {{"0", false, false},    {"0.015", false, false}, {"0.016", true, false},
               {"0.5", true, false},   {"1.6", true, true}};
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string(kFront) + "DEF F IndexedFaceSet { creaseAngle " + c.crease +
                           " " + cube + " }");
    frame(*scene);
    VRNode* f = defNode(*scene, "F");
    std::vector<Vector3f> n = normalsOf(f);
    EXPECT_EQ(fieldOf<SFBool>(f, "normalPerVertex")->value, c.perVertex) << c.crease;
    ASSERT_EQ(n.size(), c.perVertex ? 24u : 6u) << c.crease;
    for (int face = 0; face < 6; ++face) {
      if (!c.perVertex) {
        EXPECT_TRUE(near(n[face], faces[face])) << c.crease << " face " << face;
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        const float* p = points[corners[face][k]];
        const float s = 1.0f / std::sqrt(3.0f);
        Vector3f want = c.smooth ? Vector3f(p[0] * s, p[1] * s, p[2] * s) : faces[face];
        EXPECT_TRUE(near(n[4 * face + k], want)) << c.crease << " face " << face << " corner " << k;
      }
    }
  }
}

TEST_F(FaceSetTest, FlatNormalsOfSingleTriangles) {
  struct Case {
    const char* fields;
    Vector3f normal;
  } cases[] = {
      {"coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 ]", {0, 0, 1}},
      {"ccw FALSE coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 ]",
       {0, 0, -1}},
      // collinear points
      {"coord Coordinate { point [ 0 0 0, 1 0 0, 2 0 0 ] } coordIndex [ 0 1 2 ]", {0, 1, 0}},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string(kFront) + "DEF F IndexedFaceSet { " + c.fields + " }");
    frame(*scene);
    std::vector<Vector3f> n = normalsOf(defNode(*scene, "F"));
    ASSERT_EQ(n.size(), 1u) << c.fields;
    EXPECT_TRUE(near(n[0], c.normal)) << c.fields;
  }
}

TEST_F(FaceSetTest, TextureCoordinatesSpanTheLongestSide) {
  auto scene = loadWorld(std::string(kFront) +
                         "DEF F IndexedFaceSet { coord Coordinate { point [ 0 0 0, 4 0 0, 4 1 0, "
                         "0 1 1 ] } coordIndex [ 0 1 2 3 ] }");
  scene->worldState()->texturing = true;
  frame(*scene);
  auto* tc = fieldOf<MFVec2f>(heldNode(defNode(*scene, "F"), "texCoord"), "point");
  ASSERT_NE(tc, nullptr);
  ASSERT_EQ(tc->count(), 4);
  const float want[4][2] = {{0, 0}, {1, 0}, {1, 0.25f}, {0, 0.25f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(tc->values()[2 * k], want[k][0], 1e-6) << k;
    EXPECT_NEAR(tc->values()[2 * k + 1], want[k][1], 1e-6) << k;
  }
  // without texturing nothing is generated
  auto plain = loadWorld(std::string(kFront) + "DEF F IndexedFaceSet { " + kSquare +
                         " coordIndex [ 0 1 2 3 ] }");
  frame(*plain);
  EXPECT_EQ(heldNode(defNode(*plain, "F"), "texCoord"), nullptr);
}

TEST_F(FaceSetTest, IndexListsThatDoNotFitAreEmptied) {
  struct Case {
    const char* fields;
    const char* list;  // the list that ends empty
    unsigned long centre;
  } cases[] = {
      // a point index past the points: nothing drawn, now or later
      {"coordIndex [ 0 1 5 -1 ]", "coordIndex", 0x000000},
      {"coordIndex [ 0 1 2 3 ] normal Normal { vector [ 0 0 1 ] } normalIndex [ 0 0 ]",
       "normalIndex", 0xFFFFFF},
      {"coordIndex [ 0 1 2 3 ] normal Normal { vector 0 0 1 } normalIndex [ 0 0 0 3 ]",
       "normalIndex", 0xFFFFFF},
      {"coordIndex [ 0 1 2 3 ] texCoordIndex [ 0 1 ]", "texCoordIndex", 0xFFFFFF},
      // empty groups do not push per-face data past the faces
      {"coordIndex [ -1 -1 0 1 2 3 -1 -1 ] colorPerVertex FALSE color Color { color 1 0 0 }",
       "normalIndex", 0xFF0000},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string(kFront) + "DEF F IndexedFaceSet { " + kSquare + c.fields +
                           " }");
    scene->worldState()->texturing = std::string(c.list) == "texCoordIndex";
    frame(*scene);
    frame(*scene);
    EXPECT_EQ(fieldOf<MFInt32>(defNode(*scene, "F"), c.list)->count(), 0) << c.fields;
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), c.centre)) << c.fields;
  }
}

TEST_F(FaceSetTest, ExtrusionOfASquareAlongAStraightSpine) {
  auto scene = loadWorld("Viewpoint { position 0 0.5 5 } DEF E Extrusion { }");
  frame(*scene);
  VRNode* e = defNode(*scene, "E");
  auto* index = fieldOf<MFInt32>(e, "coordIndex");
  auto* points = fieldOf<MFVec3f>(heldNode(e, "coord"), "point");
  ASSERT_NE(index, nullptr);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(index->count(), 48);  // four quads of two triangles, two caps of two
  EXPECT_EQ(fieldOf<MFInt32>(e, "texCoordIndex")->count(), 48);
  int triangles = 0, largest = -1;
  for (int i = 0; i < index->count(); ++i) {
    if (index->values()[i] < 0) ++triangles;
    largest = std::max(largest, static_cast<int>(index->values()[i]));
  }
  EXPECT_EQ(triangles, 12);
  EXPECT_EQ(largest, 8);  // the closed cross-section reuses its first point
  // two rows of the cross-section, at heights 0 and 1, in the x z plane
  for (int k = 0; k < 10; ++k) {
    const float* p = points->values() + 3 * k;
    EXPECT_FLOAT_EQ(std::fabs(p[0]), 1.0f) << k;
    EXPECT_FLOAT_EQ(p[1], k < 5 ? 0.0f : 1.0f) << k;
    EXPECT_FLOAT_EQ(std::fabs(p[2]), 1.0f) << k;
  }
  EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0xFFFFFF));
  EXPECT_TRUE(colorNear(pixel(2, kSize / 2), 0x000000));
  // built once: a second frame keeps the lists as they are
  frame(*scene);
  EXPECT_EQ(fieldOf<MFInt32>(e, "coordIndex")->count(), 48);

  // a sweep of more than a million points is not built, and says so once
  std::string spine = "spine [", cross = "crossSection [";
  for (int i = 0; i < 1100; ++i) spine += " 0 " + std::to_string(i) + " 0";
  for (int i = 0; i < 1000; ++i) cross += " " + std::to_string(i) + " 0";
  auto huge = loadWorld("DEF E Extrusion { " + spine + " ] " + cross + " ] }");
  std::string err = qmtest::stderrOf([&] {
    frame(*huge);
    frame(*huge);
  });
  EXPECT_EQ(fieldOf<MFInt32>(defNode(*huge, "E"), "coordIndex")->count(), 0);
  EXPECT_EQ(err,
            "Extrusion of 1100 spine points by 1000 cross-section points is larger than 1048576 "
            "points: not drawn\n");
}

TEST_F(FaceSetTest, LargeExtrusionCapsStayClosed) {
  // A circle of 700 points (the last repeats the first) swept up by 1: each
  // cap is one polygon of 699 corners, so 697 triangles.
  constexpr int kCross = 700;
  std::string cross = "crossSection [";
  std::vector<float> circle;
  for (int j = 0; j < kCross; ++j) {
    const double a = 2 * 3.14159265358979 * (j % (kCross - 1)) / (kCross - 1);
    circle.push_back(static_cast<float>(std::cos(a)));
    circle.push_back(static_cast<float>(-std::sin(a)));
  }
  const float spine[] = {0, 0, 0, 0, 1, 0};
  std::vector<float> points(2 * kCross * 3), tex((2 * kCross + kCross) * 2);
  std::vector<std::int32_t> index(20 * kCross), texIndex(20 * kCross);
  extrusion::Output out{points.data(), index.data(), tex.data(), texIndex.data(), 20 * kCross};
  const int n = extrusion::build(spine, 2, circle.data(), kCross, nullptr, 0, nullptr, 0, true,
                                 true, out);
  const int sides = 2 * (kCross - 1), caps = 2 * (kCross - 1 - 2);
  EXPECT_EQ(n, 4 * (sides + caps));
  EXPECT_EQ(std::count(texIndex.begin(), texIndex.begin() + n, -1), sides + caps);

  // Seen from above and from below, each cap covers a full disk (of about
  // 26 pixels' radius).
  for (std::size_t j = 0; j < circle.size(); j += 2)
    cross += " " + std::to_string(circle[j]) + " " + std::to_string(circle[j + 1]);
  for (const char* view : {"position 0 4 0 orientation 1 0 0 -1.5708",
                           "position 0 -3 0 orientation 1 0 0 1.5708"}) {
    auto scene = loadWorld(std::string("Viewpoint { ") + view + " }\nExtrusion { " + cross + " ] }");
    frame(*scene);
    for (int k = 0; k < 64; ++k) {
      const double a = 2 * 3.14159265358979 * k / 64;
      const int x = kSize / 2 + static_cast<int>(std::lround(20 * std::cos(a)));
      const int y = kSize / 2 + static_cast<int>(std::lround(20 * std::sin(a)));
      EXPECT_TRUE(colorNear(pixel(x, y), 0xFFFFFF)) << view << " at " << k * 360 / 64 << " degrees";
    }
  }
}

TEST_F(FaceSetTest, ExtrusionBuilderFramesAndCaps) {
  // A square swept along x: the cross-section stands across the spine.
  const float spine[] = {0, 0, 0, 2, 0, 0};
  const float square[] = {1, 1, 1, -1, -1, -1, -1, 1, 1, 1};
  std::vector<float> points(200 * 3), tex(200 * 2);
  std::vector<std::int32_t> index(200), texIndex(200);
  extrusion::Output out{points.data(), index.data(), tex.data(), texIndex.data(), 200};
  const float scale[] = {0.5f, 0.5f};
  int n = extrusion::build(spine, 2, square, 5, scale, 1, nullptr, 0, false, true, out);
  EXPECT_EQ(n, 32 + 8);  // sides, and the end cap only
  EXPECT_EQ(out.texCoordCount, 5 + 10);
  for (int k = 0; k < 10; ++k) {
    EXPECT_FLOAT_EQ(points[3 * k], k < 5 ? 0.0f : 2.0f) << k;
    EXPECT_FLOAT_EQ(std::fabs(points[3 * k + 1]), 0.5f) << k;
    EXPECT_FLOAT_EQ(std::fabs(points[3 * k + 2]), 0.5f) << k;
  }
  // every index written stays inside its list
  for (int i = 0; i < n; ++i) {
    EXPECT_LT(index[i], 10);
    EXPECT_LT(texIndex[i], 15);
  }
  // a closed ring of a spine closes its sides on the first row
  const float ring[] = {1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, -1, 1, 0, 0};
  n = extrusion::build(ring, 5, square, 5, nullptr, 0, nullptr, 0, false, false, out);
  EXPECT_EQ(n, 4 * 4 * 8);
  EXPECT_LT(*std::max_element(index.begin(), index.begin() + n), 4 * 5);
  // index lists with less room than the faces need are filled no further
  std::vector<std::int32_t> small(13, 99), smallTex(13, 99);
  extrusion::Output tight{points.data(), small.data(), tex.data(), smallTex.data(), 12};
  EXPECT_LE(extrusion::build(spine, 2, square, 5, nullptr, 0, nullptr, 0, true, true, tight), 12);
  EXPECT_EQ(small[12], 99);
  EXPECT_EQ(smallTex[12], 99);
}

// The grey of a white diffuse surface with normal n under one white
// directional light shining from `toLight`: OpenGL's global ambient of 0.2 on
// the material's ambient of 0.2, and the diffuse term.
int litGrey(Vector3f n, Vector3f toLight) {
  n.normalize();
  toLight.normalize();
  const float level = 0.04f + std::max(0.0f, Vector3f::dot(n, toLight));
  return static_cast<int>(std::lround(255 * std::min(1.0f, level)));
}

unsigned long grey(int level) { return (unsigned long)level * 0x010101; }

const char* const kWhiteMaterial =
    "appearance Appearance { material Material { diffuseColor 1 1 1 } }";

// A roof of two faces whose ridge runs along y at x = 0, seen from the front
// with the light coming from the right: the left face is dim, the right one
// bright, and smooth normals meet half way at the ridge.
TEST_F(FaceSetTest, LitFaceSetIsShadedByItsNormals) {
  const Vector3f light(1, 0, 1), left(-1, 0, 2), right(1, 0, 2), up(0, 0, 1);
  const std::string roof =
      "coord Coordinate { point [ -1 -1 0, 0 -1 0.5, 0 1 0.5, -1 1 0, 1 -1 0, 1 1 0 ] } "
      "coordIndex [ 0 1 2 3 -1, 1 4 5 2 ] ";
  struct Case {
    const char* label;
    const char* fields;
    int leftGrey, rightGrey;  // across each face, for flat shading
  } flat[] = {
      {"generated flat", "creaseAngle 0", litGrey(left, light), litGrey(right, light)},
      {"given per face", "normalPerVertex FALSE normal Normal { vector [ 0 0 1, -1 0 0 ] }",
       litGrey(up, light), litGrey(Vector3f(-1, 0, 0), light)},
      {"given per corner", "normal Normal { vector [ 0 0 1, 0.7071068 0 0.7071068 ] } "
       "normalIndex [ 0 0 0 0 -1 1 1 1 1 ]", litGrey(up, light), litGrey(Vector3f(1, 0, 1), light)},
  };
  const int y = kSize / 2, leftMid = 24, rightMid = 40, leftRidge = 31, rightRidge = 33;
  for (const Case& c : flat) {
    auto scene = loadWorld(std::string(kFront) +
                           "NavigationInfo { headlight FALSE } DirectionalLight { direction -1 0 -1 }"
                           " Shape { " + kWhiteMaterial + " geometry IndexedFaceSet { " + roof +
                           c.fields + " } }");
    frame(*scene);
    for (int x : {leftMid, leftRidge})
      EXPECT_TRUE(colorNear(pixel(x, y), grey(c.leftGrey), 4)) << c.label << " at " << x;
    for (int x : {rightMid, rightRidge})
      EXPECT_TRUE(colorNear(pixel(x, y), grey(c.rightGrey), 4)) << c.label << " at " << x;
  }
  // Smooth: the faces shade toward the ridge, where both meet the normal
  // that points straight ahead.
  auto scene = loadWorld(std::string(kFront) +
                         "NavigationInfo { headlight FALSE } DirectionalLight { direction -1 0 -1 }"
                         " Shape { " + kWhiteMaterial + " geometry IndexedFaceSet { " + roof +
                         "creaseAngle 1 } }");
  frame(*scene);
  auto level = [&](int x) { return static_cast<int>(pixel(x, y) & 0xFF); };
  const int ridge = litGrey(up, light);
  EXPECT_NEAR(level(leftRidge), ridge, 15);
  EXPECT_NEAR(level(rightRidge), ridge, 15);
  EXPECT_GT(level(leftMid), litGrey(left, light) + 15);
  EXPECT_LT(level(leftMid), ridge - 15);
  EXPECT_LT(level(rightMid), litGrey(right, light) - 15);
  EXPECT_GT(level(rightMid), ridge + 15);
}

// The same roof as an ElevationGrid seen from above: heights 0, 0.5, 0 across
// x, the light from the right and above.
TEST_F(FaceSetTest, LitElevationGridIsShadedByItsNormals) {
  const Vector3f light(1, 1, 0), left(-1, 2, 0), right(1, 2, 0), up(0, 1, 0);
  const char* view = "Viewpoint { position 1 3 0.5 orientation 1 0 0 -1.5708 }\n"
                     "NavigationInfo { headlight FALSE } DirectionalLight { direction -1 -1 0 }\n";
  const std::string grid = "xDimension 3 zDimension 2 xSpacing 1 zSpacing 1 "
                           "height [ 0 0.5 0, 0 0.5 0 ] ";
  const int y = kSize / 2, leftMid = 19, rightMid = 45, leftRidge = 30, rightRidge = 34;
  struct Case {
    const char* label;
    const char* fields;
    int leftGrey, rightGrey;
  } flat[] = {
      {"given per face",
       "normalPerVertex FALSE normal Normal { vector [ -0.4472136 0.8944272 0, 0.4472136 "
       "0.8944272 0 ] }",
       litGrey(left, light), litGrey(right, light)},
      {"given per vertex", "normal Normal { vector [ 0 1 0, 0 1 0, 0 1 0, 0 1 0, 0 1 0, 0 1 0 ] }",
       litGrey(up, light), litGrey(up, light)},
  };
  for (const Case& c : flat) {
    auto scene = loadWorld(std::string(view) + "Shape { " + kWhiteMaterial +
                           " geometry ElevationGrid { " + grid + c.fields + " } }");
    frame(*scene);
    for (int x : {leftMid, leftRidge})
      EXPECT_TRUE(colorNear(pixel(x, y), grey(c.leftGrey), 4)) << c.label << " at " << x;
    for (int x : {rightMid, rightRidge})
      EXPECT_TRUE(colorNear(pixel(x, y), grey(c.rightGrey), 4)) << c.label << " at " << x;
  }
  // Generated normals are smooth.
  auto scene = loadWorld(std::string(view) + "Shape { " + kWhiteMaterial +
                         " geometry ElevationGrid { " + grid + " } }");
  frame(*scene);
  auto level = [&](int x) { return static_cast<int>(pixel(x, y) & 0xFF); };
  const int ridge = litGrey(up, light);
  EXPECT_NEAR(level(leftRidge), ridge, 15);
  EXPECT_NEAR(level(rightRidge), ridge, 15);
  EXPECT_GT(level(leftMid), litGrey(left, light) + 15);
  EXPECT_LT(level(leftMid), ridge - 15);
  EXPECT_GT(level(rightMid), ridge + 15);
}

TEST_F(FaceSetTest, ElevationGridColoursPerFaceAndPerVertex) {
  // Two cells across x, seen from above: x = 0 at pixel 6, 1 at 32, 2 at 58.
  const char* view = "Viewpoint { position 1 3 0.5 orientation 1 0 0 -1.5708 }\n";
  const std::string grid = "xDimension 3 zDimension 2 xSpacing 1 zSpacing 1 "
                           "height [ 0 0 0, 0 0 0 ] ";
  struct Case {
    const char* fields;
    int x;
    unsigned long seen;
  } cases[] = {
      {"colorPerVertex FALSE color Color { color [ 1 0 0, 0 1 0 ] }", 19, 0xFF0000},
      {"colorPerVertex FALSE color Color { color [ 1 0 0, 0 1 0 ] }", 45, 0x00FF00},
      {"color Color { color [ 1 0 0, 0 1 0, 0 0 1, 1 0 0, 0 1 0, 0 0 1 ] }", 7, 0xFF0000},
      {"color Color { color [ 1 0 0, 0 1 0, 0 0 1, 1 0 0, 0 1 0, 0 0 1 ] }", 32, 0x00FF00},
      {"color Color { color [ 1 0 0, 0 1 0, 0 0 1, 1 0 0, 0 1 0, 0 0 1 ] }", 57, 0x0000FF},
      // halfway between the red and the green vertices
      {"color Color { color [ 1 0 0, 0 1 0, 0 0 1, 1 0 0, 0 1 0, 0 0 1 ] }", 19, 0x808000},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string(view) + "ElevationGrid { " + grid + c.fields + " }");
    frame(*scene);
    EXPECT_TRUE(colorNear(pixel(c.x, kSize / 2), c.seen, 16)) << c.fields << " at " << c.x;
  }
}

TEST_F(FaceSetTest, ExtrusionOrientationAndScalePerSpinePoint) {
  const float square[] = {1, 1, 1, -1, -1, -1, -1, 1, 1, 1};
  std::vector<float> points(200 * 3), tex(200 * 2);
  std::vector<std::int32_t> index(400), texIndex(400);
  extrusion::Output out{points.data(), index.data(), tex.data(), texIndex.data(), 400};
  // Up y in three steps, each row scaled on its own.
  const float spine[] = {0, 0, 0, 0, 1, 0, 0, 2, 0};
  const float scale[] = {1, 1, 2, 3, 0.5f, 0.25f};
  extrusion::build(spine, 3, square, 5, scale, 3, nullptr, 0, false, false, out);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) {
      const float* p = &points[3 * (5 * i + j)];
      EXPECT_FLOAT_EQ(p[0], square[2 * j] * scale[2 * i]) << i << " " << j;
      EXPECT_FLOAT_EQ(p[1], static_cast<float>(i)) << i << " " << j;
      EXPECT_FLOAT_EQ(p[2], square[2 * j + 1] * scale[2 * i + 1]) << i << " " << j;
    }
  // A quarter turn about the spine at the second point only: its cross-section
  // x runs along -z, its z along x.
  const float spine2[] = {0, 0, 0, 0, 1, 0};
  const float turns[] = {0, 1, 0, 0, 0, 1, 0, 1.5707963f};
  extrusion::build(spine2, 2, square, 5, nullptr, 0, turns, 2, false, false, out);
  for (int j = 0; j < 5; ++j) {
    const float* bottom = &points[3 * j];
    const float* top = &points[3 * (5 + j)];
    EXPECT_NEAR(bottom[0], square[2 * j], 1e-6) << j;
    EXPECT_NEAR(bottom[2], square[2 * j + 1], 1e-6) << j;
    EXPECT_NEAR(top[0], square[2 * j + 1], 1e-6) << j;
    EXPECT_NEAR(top[1], 1, 1e-6) << j;
    EXPECT_NEAR(top[2], -square[2 * j], 1e-6) << j;
  }
}

TEST_F(FaceSetTest, ExtrusionCapAndSideTextureCoordinates) {
  // A 2 x 2 image: red, green along the bottom row, blue, yellow above.
  const std::string shape =
      "Shape { appearance Appearance { texture PixelTexture { image 2 2 3 0xFF0000 0x00FF00 "
      "0x0000FF 0xFFFF00 } } geometry Extrusion { } }";
  struct Case {
    const char* view;
    int x, y;
    unsigned long seen;
  } cases[] = {
      // The top cap from above: the image as it is, s along x and t along -z.
      {"position 0 4 0 orientation 1 0 0 -1.5708", 19, 19, 0xFF0000},
      {"position 0 4 0 orientation 1 0 0 -1.5708", 45, 19, 0x00FF00},
      {"position 0 4 0 orientation 1 0 0 -1.5708", 19, 45, 0x0000FF},
      {"position 0 4 0 orientation 1 0 0 -1.5708", 45, 45, 0xFFFF00},
      // The front side, the last quarter of the way round the square: the
      // image's right column, t up the spine.
      {"position 0 0.5 5", 32, 27, 0x00FF00},
      {"position 0 0.5 5", 32, 37, 0xFFFF00},
      // The right side, the first quarter: its left column.
      {"position 5 0.5 0 orientation 0 1 0 1.5708", 32, 27, 0xFF0000},
      {"position 5 0.5 0 orientation 0 1 0 1.5708", 32, 37, 0x0000FF},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string("Viewpoint { ") + c.view + " }\n" + shape);
    scene->worldState()->texturing = true;
    frame(*scene);
    EXPECT_TRUE(colorNear(pixel(c.x, c.y), c.seen)) << c.view << " at " << c.x << "," << c.y;
  }
}

TEST_F(FaceSetTest, ElevationGridNormalsTextureAndShortHeights) {
  const char* view = "Viewpoint { position 1 5 1 orientation 1 0 0 -1.5708 }\n";
  {
    auto scene = loadWorld(std::string(view) +
                           "DEF G ElevationGrid { xDimension 3 zDimension 3 xSpacing 1 zSpacing 1 "
                           "creaseAngle 3 height [ 0 0 0, 0 0 0, 0 0 0 ] }");
    scene->worldState()->texturing = true;
    glEnable(GL_TEXTURE_2D);
    frame(*scene);
    glDisable(GL_TEXTURE_2D);
    VRNode* g = defNode(*scene, "G");
    std::vector<Vector3f> n = normalsOf(g);
    ASSERT_EQ(n.size(), 9u);
    for (const Vector3f& v : n) EXPECT_TRUE(near(v, Vector3f(0, 1, 0)));
    auto* tc = fieldOf<MFVec2f>(heldNode(g, "texCoord"), "point");
    ASSERT_NE(tc, nullptr);
    ASSERT_EQ(tc->count(), 9);
    EXPECT_FLOAT_EQ(tc->values()[2 * 4], 0.5f);
    EXPECT_FLOAT_EQ(tc->values()[2 * 4 + 1], 0.5f);
    EXPECT_FLOAT_EQ(tc->values()[2 * 8], 1.0f);
    EXPECT_FLOAT_EQ(tc->values()[2 * 8 + 1], 1.0f);
  }
  {
    auto scene = loadWorld(std::string(view) +
                           "DEF G ElevationGrid { xDimension 3 zDimension 3 xSpacing 1 zSpacing 1 "
                           "solid FALSE ccw FALSE height [ 0 0 0, 0 0 0, 0 0 0 ] }");
    frame(*scene);
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0xFFFFFF));
    for (const Vector3f& v : normalsOf(defNode(*scene, "G")))
      EXPECT_TRUE(near(v, Vector3f(0, -1, 0)));
  }
  {
    auto scene = loadWorld(std::string(view) +
                           "ElevationGrid { xDimension 3 zDimension 3 xSpacing 1 zSpacing 1 "
                           "height [ 0 0 0, 0 0 0, 0 0 ] }");
    ::testing::internal::CaptureStderr();
    frame(*scene);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "We don't have enough heights\n");
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0x000000));
  }
}

}  // namespace

namespace {

TEST_F(FaceSetTest, TessellationSurvivesPointsThatAreNotNumbers) {
  const char* worlds[] = {
      "IndexedFaceSet { convex FALSE coord Coordinate { point [ 0 0 0, nan 1 0, 1 inf 0, 0 1 0, "
      "-inf nan 0 ] } coordIndex [ 0 1 2 3 4 -1 0 2 1 ] }",
      "Extrusion { spine [ 0 0 0, nan 1 0, 0 2 inf ] crossSection [ 0 0, nan 1, 1 -inf, 0 0 ] }",
      "Extrusion { crossSection [ 0 0, 1 0, 0 0, 1 1, 0 1, 2 0.5, 0 0 ] }",  // crossing cap
  };
  for (const char* w : worlds) {
    auto scene = loadWorld(std::string(kFront) + w);
    frame(*scene);
    frame(*scene);
  }
}

}  // namespace

namespace {

using Outline = std::vector<std::pair<double, double>>;

// A face set of the given faces (corners as x, y pairs at z 0), convex FALSE
// (or TRUE) and seen from both sides, with its points in a Coordinate named C.
std::string concaveFaces(const std::vector<Outline>& faces, bool convex = false) {
  std::string points, index;
  int k = 0;
  for (const Outline& face : faces) {
    for (const auto& [x, y] : face) {
      points += std::to_string(x) + " " + std::to_string(y) + " 0, ";
      index += std::to_string(k++) + " ";
    }
    index += "-1 ";
  }
  return std::string("DEF F IndexedFaceSet { convex ") + (convex ? "TRUE" : "FALSE") +
         " solid FALSE coord DEF C Coordinate { point [ " + points + "] } coordIndex [ " + index + "] }";
}

// One such face seen from the front.
std::string concaveFace(const Outline& corners) { return kFront + concaveFaces({corners}); }

// The star polygon that joins every `step`-th of n points on a circle: its
// edges cross n * (step - 1) times.
Outline star(int n, int step, double radius) {
  Outline c;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * ((k * step) % n) / n + M_PI / 2;
    c.emplace_back(radius * std::cos(a), radius * std::sin(a));
  }
  return c;
}

// The share of lit pixels in a block of the buffer.
double litShare(int x0, int y0, int x1, int y1) {
  std::vector<unsigned char> rgba(static_cast<std::size_t>(x1 - x0) * (y1 - y0) * 4);
  glFinish();
  glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  int lit = 0;
  for (std::size_t p = 0; p < rgba.size(); p += 4) lit += rgba[p] > 128;
  return static_cast<double>(lit) / (rgba.size() / 4);
}

TEST_F(FaceSetTest, NonConvexFacesAreTessellatedOnceUntilTheirGeometryChanges) {
  // An L (the upper right quarter left out) and a triangle far off.
  auto scene = loadWorld(std::string(kFront) +
                         "DEF F IndexedFaceSet { convex FALSE coord DEF C Coordinate { point [ -1 "
                         "-1 0, 1 -1 0, 1 0 0, 0 0 0, 0 1 0, -1 1 0, 5 5 0, 6 5 0, 5 6 0 ] } "
                         "coordIndex [ 0 1 2 3 4 5 -1 6 7 8 ] }");
  const faceset::TessellationCounts before = faceset::tessellationCounts();
  auto tessellated = [&] { return faceset::tessellationCounts().faces - before.faces; };
  const int c = kSize / 2, d = 8;
  for (int f = 0; f < 3; ++f) {
    frame(*scene);
    EXPECT_EQ(tessellated(), 1u) << "frame " << f + 1;  // the triangle needs no tessellator
    EXPECT_TRUE(colorNear(pixel(c + d, c + d), 0x000000)) << "notch, frame " << f + 1;
    EXPECT_TRUE(colorNear(pixel(c - d, c + d), 0xFFFFFF)) << "upper arm, frame " << f + 1;
  }
  // The notch's corner moves out to the square's: the face is made anew.
  float* inner = fieldOf<MFVec3f>(defNode(*scene, "C"), "point")->values() + 3 * 3;
  inner[0] = inner[1] = 1;
  frame(*scene);
  frame(*scene);
  EXPECT_EQ(tessellated(), 2u);
  EXPECT_TRUE(colorNear(pixel(c + d, c + d), 0xFFFFFF)) << "notch filled";
  // So is it when its index list changes: the face turns round.
  VRInt* index = fieldOf<MFInt32>(defNode(*scene, "F"), "coordIndex")->values();
  std::reverse(index, index + 6);
  frame(*scene);
  frame(*scene);
  EXPECT_EQ(tessellated(), 3u);
}

TEST_F(FaceSetTest, KeptTrianglesTakeTheCornersColoursOfEachFrame) {
  // A triangle off screen, then the L; each corner's colour is chosen by its
  // place in the index list. New colours show without a new tessellation.
  auto scene = loadWorld(std::string(kFront) +
                         "DEF F IndexedFaceSet { convex FALSE coord Coordinate { point [ 5 5 0, 6 5 "
                         "0, 5 6 0, -1 -1 0, 1 -1 0, 1 0 0, 0 0 0, 0 1 0, -1 1 0 ] } "
                         "color DEF K Color { color [ 1 0 0, 0 1 0 ] } "
                         "coordIndex [ 0 1 2 -1 3 4 5 6 7 8 -1 ] "
                         "colorIndex [ 0 0 0 -1 1 1 1 1 1 1 -1 ] }");
  const int c = kSize / 2, d = 8;
  frame(*scene);
  EXPECT_TRUE(colorNear(pixel(c - d, c + d), 0x00FF00)) << "upper arm";
  EXPECT_TRUE(colorNear(pixel(c + d, c - d), 0x00FF00)) << "right arm";
  const unsigned long tessellated = faceset::tessellationCounts().faces;
  float* green = fieldOf<MFColor>(defNode(*scene, "K"), "color")->values() + 3;
  green[0] = 0, green[1] = 0, green[2] = 1;
  frame(*scene);
  EXPECT_TRUE(colorNear(pixel(c - d, c + d), 0x0000FF)) << "upper arm";
  EXPECT_EQ(faceset::tessellationCounts().faces, tessellated);
}

TEST_F(FaceSetTest, SelfCrossingFacesAreTessellatedUpToABound) {
  const int c = kSize / 2;
  {
    // A pentagram: its five crossings are resolved; the tips are drawn, the
    // pentagon inside them is encircled twice and stays empty.
    auto scene = loadWorld(concaveFace(star(5, 2, 1.8)));
    const unsigned long crossings = faceset::tessellationCounts().crossings;
    ::testing::internal::CaptureStderr();
    frame(*scene);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(faceset::tessellationCounts().crossings - crossings, 5u);
    EXPECT_TRUE(colorNear(pixel(c, c), 0x000000)) << "inner pentagon";
    EXPECT_TRUE(colorNear(pixel(c, c + 22), 0xFFFFFF)) << "upper tip";
  }
  {
    // A star of 101 points joined every 50th crosses itself 4949 times: it is
    // drawn as a fan, which covers its centre (left empty by tessellating),
    // with one line however many frames it is drawn in.
    auto scene = loadWorld(concaveFace(star(101, 50, 1.8)));
    const faceset::TessellationCounts before = faceset::tessellationCounts();
    ::testing::internal::CaptureStderr();
    for (int f = 0; f < 3; ++f) frame(*scene);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "A face of 101 corners crosses itself too often to be tessellated: drawn as a "
              "fan\n");
    EXPECT_EQ(faceset::tessellationCounts().faces, before.faces);
    EXPECT_EQ(faceset::tessellationCounts().crossings, before.crossings);
    EXPECT_TRUE(colorNear(pixel(c, c), 0xFFFFFF)) << "centre";
  }
}

TEST_F(FaceSetTest, ConcaveCombOfThousandsOfCornersIsDrawnFilled) {
  // 1000 teeth hanging from a spine along the top, counter-clockwise from
  // the upper right: the teeth are narrower than a pixel, so about half the
  // pixels between them are lit, where a fan would light them all.
  const int teeth = 1000;
  const double w = 3.0 / teeth;
  Outline corners = {{1.5, 1.5}, {-1.5, 1.5}};
  for (int t = 0; t < teeth; ++t) {
    const double x = -1.5 + t * w;
    if (t > 0) corners.emplace_back(x, 0.5);
    corners.emplace_back(x, -1.5);
    corners.emplace_back(x + w / 2, -1.5);
    corners.emplace_back(x + w / 2, 0.5);
  }
  corners.emplace_back(1.5, 0.5);
  auto scene = loadWorld(concaveFace(corners));
  const unsigned long tessellated = faceset::tessellationCounts().swept;
  ::testing::internal::CaptureStderr();
  frame(*scene);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(faceset::tessellationCounts().swept - tessellated, 1u);
  const int c = kSize / 2;
  EXPECT_TRUE(colorNear(pixel(c, c + 15), 0xFFFFFF)) << "spine";
  EXPECT_TRUE(colorNear(pixel(c, c - 28), 0x000000)) << "below the teeth";
  const double share = litShare(c - 16, c - 16, c + 16, c);
  EXPECT_GT(share, 0.3);
  EXPECT_LT(share, 0.7);
}

// A plate with round holes of 18 corners in `columns` chains of `rows`,
// counter-clockwise: each chain is joined to the lower rim by a channel
// 0.02 wide that runs up through its holes, so the outline never crosses
// itself. Holes of radius 0.3, 1 apart, from (0.5, 0.5).
Outline perforatedPlate(int columns, int rows) {
  constexpr double r = 0.3, w = 0.02;
  const double d = std::asin(w / 2 / r);
  Outline c = {{0, 0}};
  auto arc = [&](double cx, double cy, double from, double to, int n) {
    for (int i = 0; i < n; ++i) {
      const double a = from + (to - from) * i / (n - 1);
      c.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
  };
  for (int col = 0; col < columns; ++col) {
    const double x = col + 0.5;
    c.emplace_back(x - w / 2, 0);
    // Up the left sides of the holes, round the top one, down the right sides.
    for (int row = 0; row + 1 < rows; ++row) arc(x, row + 0.5, 1.5 * M_PI - d, 0.5 * M_PI + d, 9);
    arc(x, rows - 0.5, 1.5 * M_PI - d, -0.5 * M_PI + d, 18);
    for (int row = rows - 2; row >= 0; --row) arc(x, row + 0.5, 0.5 * M_PI - d, -0.5 * M_PI + d, 9);
    c.emplace_back(x + w / 2, 0);
  }
  c.insert(c.end(), {{columns, 0}, {columns, rows}, {0, rows}});
  return c;
}

// A rake of teeth 0.5 wide and 1 apart that hang 20 below its handle and
// slant right by as much, counter-clockwise from the handle's upper right.
Outline rake(int teeth) {
  constexpr double drop = 20;
  Outline c = {{teeth + drop, 1}, {0, 1}};
  for (int t = 0; t < teeth; ++t) {
    if (t > 0) c.emplace_back(t, 0);
    c.insert(c.end(), {{t + drop, -drop}, {t + drop + 0.5, -drop}, {t + 0.5, 0}});
  }
  c.emplace_back(teeth + drop, 0);
  return c;
}

// A square rim round `holes` round holes of 18 corners, each joined by a
// bridge of no width (out and back along one segment) to the rim's corner at
// the origin, which the outline so passes through once per hole: holes of
// radius 0.3 on an arc of radius 30 about that corner, taken clockwise from
// the rim's left side as the rim is counter-clockwise.
Outline keyholeStar(int holes) {
  constexpr double r = 0.3, arc = 30, side = 40;
  Outline c = {{0, 0}};
  for (int k = holes - 1; k >= 0; --k) {
    const double a = (k + 0.5) / holes * M_PI / 2, x = arc * std::cos(a), y = arc * std::sin(a);
    c.emplace_back(x - r * std::cos(a), y - r * std::sin(a));
    for (int j = 1; j < 18; ++j) {
      const double t = a + M_PI - 2 * M_PI * j / 18;
      c.emplace_back(x + r * std::cos(t), y + r * std::sin(t));
    }
    c.push_back(c[c.size() - 18]);
    c.emplace_back(0, 0);
  }
  c.insert(c.end(), {{side, 0}, {side, side}, {0, side}});
  return c;
}

// Outlines whose edges lie side by side across any line through them, that
// never cross themselves: each is tessellated, so its holes and gaps show
// the background where a fan would cover them, and is an Extrusion's cap.
TEST_F(FaceSetTest, FacesThatDoNotCrossThemselvesAreTessellatedWhateverTheirSize) {
  auto crossSection = [](const Outline& o) {
    std::string s;
    for (const auto& [x, y] : o) s += std::to_string(x) + " " + std::to_string(y) + ", ";
    return s;
  };
  const Outline plate = perforatedPlate(2, 30);  // 1,088 corners
  const Outline star = keyholeStar(50);           // 1,004 corners
  // The middle hole of the star, looked at from 5 above a face, from 4 above a cap.
  const double a = 25.5 / 50 * M_PI / 2;
  const std::string holeX = std::to_string(30 * std::cos(a)), holeY = std::to_string(30 * std::sin(a));
  // A C open to the right: a fan from its first corner covers the notch.
  const Outline cee = {{-4, 0}, {-2, 0}, {-2, 0.7}, {-3.3, 0.7}, {-3.3, 1.3}, {-2, 1.3}, {-2, 2}, {-4, 2}};
  // A square hole joined to the rim by a bridge of no width: edges touch.
  const Outline keyhole = {{-1.5, -1.5}, {0, -1.5},  {0, -0.5},   {-0.5, -0.5}, {-0.5, 0.5},
                           {0.5, 0.5},   {0.5, -0.5}, {0, -0.5},  {0, -1.5},    {1.5, -1.5},
                           {1.5, 1.5},   {-1.5, 1.5}, {-1.5, -1.5}};
  // Pixels about 15 apart per unit at 5 units from a face; 19 from a cap at 4.
  const unsigned long kHole = 0x000000, kFace = 0xFFFFFF;
  struct Probe {
    int x, y;
    unsigned long colour;
  };
  struct Case {
    const char* label;
    std::string world;
    std::vector<Probe> probes;
  } cases[] = {
      {"plate of 60 holes, seen about two of them",
       "Viewpoint { position 1 1.5 5 }\n" + concaveFaces({plate}),
       {{24, 32, kHole}, {40, 32, kHole}, {32, 32, kFace}, {32, 24, kFace}}},
      {"rake of 100 slanted teeth, seen about tooth 50 half way down",
       "Viewpoint { position 60.5 -10 5 }\n" + concaveFaces({rake(100)}),
       {{28, 32, kFace}, {36, 32, kHole}, {28, 17, kFace}, {36, 17, kHole}}},
      {"a C after the plate in the same face set",
       "Viewpoint { position -3 1 5 }\n" + concaveFaces({plate, cee}),
       {{38, 32, kHole}, {38, 22, kFace}, {38, 42, kFace}, {22, 32, kFace}}},
      {"square with a keyhole", kFront + concaveFaces({keyhole}),
       {{32, 32, kHole}, {17, 32, kFace}, {47, 32, kFace}, {35, 17, kFace}}},
      {"Extrusion whose cross-section is the plate, seen from above",
       "Viewpoint { position 1 5 1.5 orientation 1 0 0 -1.5708 }\n"
       "Extrusion { solid FALSE crossSection [ " + crossSection(plate) + "] }",
       {{22, 32, kHole}, {42, 32, kHole}, {32, 32, kFace}}},
      {"star of 50 keyholes bridged to one corner, seen about its middle hole",
       "Viewpoint { position " + holeX + " " + holeY + " 5 }\n" + concaveFaces({star}),
       {{32, 32, kHole}, {41, 32, kFace}, {23, 32, kFace}, {32, 41, kFace}}},
      {"Extrusion whose cross-section is the star, seen from above its middle hole",
       "Viewpoint { position " + holeX + " 5 " + holeY + " orientation 1 0 0 -1.5708 }\n"
           "Extrusion { solid FALSE crossSection [ " + crossSection(star) + "] }",
       {{32, 32, kHole}, {43, 32, kFace}, {21, 32, kFace}, {32, 43, kFace}}},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(c.world);
    EXPECT_EQ(qmtest::stderrOf([&] { frame(*scene); }), "") << c.label;
    for (const Probe& p : c.probes)
      EXPECT_TRUE(colorNear(pixel(p.x, p.y), p.colour)) << c.label << " at " << p.x << ", " << p.y;
  }
}

// A coastline of n corners round the origin, the same shape whatever n: bays
// within bays, each tenth the size of the last, down to a tenth of a pixel.
Outline coastline(int n, double scale) {
  Outline c;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    double r = 0.7;
    for (int q = 0; q < 14; ++q) r += 0.12 / std::pow(1.9, 0.6 * q) * std::sin(std::round(3 * std::pow(1.9, q)) * t + q * 1.7);
    c.emplace_back(scale * r * std::cos(t), scale * r * std::sin(t));
  }
  return c;
}

// Faces far past the tessellator's reach are drawn as their shape is, by
// the sweep and never the tessellator, which would chew on each for far
// longer than its corners: a coastline, a comb, and faces it chewed on for
// minutes: two far corners and hundreds within 5e-8 of the third, which
// cross one another there thousands of times, as the floats have them (as
// a face, drawn as a fan, and as an Extrusion's cap, which is left out),
// corners going back and forth along one line, which runs along itself
// more than twice per corner (a fan that covers nothing), and spokes out
// from one point and back (covering nothing). Each is drawn as the convex
// pieces its shape is made of are.
TEST_F(FaceSetTest, FacesPastTheTessellatorsReachAreDrawnAsTheirShapeIs) {
  const Outline coast = coastline(3000, 1.3);
  Outline coastFan;  // triangles from the origin, round which it is a star
  std::vector<Outline> fan;
  for (std::size_t i = 0; i < coast.size(); ++i) fan.push_back({{0, 0}, coast[i], coast[(i + 1) % coast.size()]});
  // 70 teeth 0.03 wide hanging from a spine, counter-clockwise.
  const int teeth = 70;
  const double w = 3.0 / teeth;
  Outline comb = {{1.5, 1.5}, {-1.5, 1.5}};
  std::vector<Outline> combPieces = {{{-1.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {-1.5, 1.5}}};
  for (int t = 0; t < teeth; ++t) {
    const double x = -1.5 + t * w;
    if (t > 0) comb.emplace_back(x, 0.5);
    comb.insert(comb.end(), {{x, -1.5}, {x + w / 2, -1.5}, {x + w / 2, 0.5}});
    combPieces.push_back({{x, -1.5}, {x + w / 2, -1.5}, {x + w / 2, 0.5}, {x, 0.5}});
  }
  comb.emplace_back(1.5, 0.5);
  // Two far corners and n corners within 5e-8 of a third at the origin
  // (where they stay apart as floats), written with all their digits, as a
  // face and as an Extrusion's cross-section.
  const std::string aside = "Viewpoint { position 1 1 5 }\n";
  const std::string above = "Viewpoint { position 1 5 1 orientation 1 0 0 -1.5708 }\n";
  auto cluster = [&](int n) {
    std::mt19937 random(5);
    Outline c = {{2.5, 0}, {0, 2.5}};
    for (int k = 0; k < n; ++k) c.emplace_back(5e-14 * (random() % 1000000), 5e-14 * (random() % 1000000));
    std::string points, index;
    for (std::size_t k = 0; k < c.size(); ++k) {
      char point[64];
      std::snprintf(point, sizeof point, "%.17g %.17g", c[k].first, c[k].second);
      points += std::string(point) + (n < 1000 ? " 0, " : ", ");
      index += std::to_string(k) + " ";
    }
    return n < 1000 ? aside + "IndexedFaceSet { convex FALSE solid FALSE coord Coordinate { point [ " + points +
                          "] } coordIndex [ " + index + "] }"
                    : above + "DEF E Extrusion { solid FALSE spine [ 0 -1 0, 0 0 0 ] crossSection [ " + points + "] }";
  };
  const Outline corner = {{2.5, 0}, {0, 2.5}, {0, 0}};
  Outline zigzag, spokes;
  for (int i = 0; i < 1000; ++i) {
    const double x = -1.5 + 0.001 * (i / 2 + 2 * (i % 2));
    zigzag.emplace_back(x, x / 2);
    spokes.insert(spokes.end(), {{0, 0}, {1.5 * std::cos(i * 0.0063), 1.5 * std::sin(i * 0.0063)}});
  }
  auto walls = [&](const Outline& o) {  // an extrusion without its caps
    std::string s;
    for (const auto& [x, y] : o) s += std::to_string(x) + " " + std::to_string(y) + ", ";
    return above + "Extrusion { beginCap FALSE endCap FALSE solid FALSE spine [ 0 -1 0, 0 0 0 ] crossSection [ " +
           s + "] }";
  };
  const auto fanned = [](int corners) {
    return "A face of " + std::to_string(corners) + " corners crosses itself too often to be tessellated: drawn as a fan\n";
  };
  struct Case {
    const char* label;
    std::string world, pieces;
    unsigned long tessellated;  // faces of the world the tessellator gets
    std::string line;           // on the error stream
  } cases[] = {
      {"coastline of 3,000 corners", concaveFace(coast), kFront + concaveFaces(fan, true), 0, ""},
      {"comb of 70 teeth", concaveFace(comb), kFront + concaveFaces(combPieces, true), 0, ""},
      {"400 corners within 5e-8 of a third", cluster(400), aside + concaveFaces({corner}, true), 0, fanned(402)},
      {"2,000 such corners as a cap", cluster(2000), walls(corner), 0, ""},
      {"back and forth along one line", concaveFace(zigzag), kFront, 0, fanned(1000)},
      {"spokes out and back", concaveFace(spokes), kFront, 0, ""},
  };
  auto picture = [] {
    std::vector<unsigned char> rgb(kSize * kSize * 3);
    glFinish();
    glReadPixels(0, 0, kSize, kSize, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
  };
  for (const Case& c : cases) {
    auto pieces = loadWorld(c.pieces);
    frame(*pieces);
    const std::vector<unsigned char> want = picture();
    const faceset::TessellationCounts before = faceset::tessellationCounts();
    auto scene = loadWorld(c.world);
    EXPECT_EQ(qmtest::stderrOf([&] { frame(*scene); }), c.line) << c.label;
    const std::vector<unsigned char> got = picture();
    int differ = 0, lit = 0;
    for (std::size_t p = 0; p < got.size(); p += 3) {
      differ += std::abs(got[p] - want[p]) > 8;
      lit += want[p] > 128;
    }
    EXPECT_LE(differ, kSize * kSize / 100) << c.label << ": pixels that differ, of " << lit << " lit";
    // The tessellator resolves none of the crossings of the cluster.
    EXPECT_EQ(faceset::tessellationCounts().crossings, before.crossings) << c.label;
    EXPECT_EQ(faceset::tessellationCounts().faces - before.faces, c.tessellated) << c.label;
  }
  // The cluster's caps are left out: its extrusion is the sides' two
  // triangles per segment of the cross-section.
  auto scene = loadWorld(cluster(2000));
  frame(*scene);
  const auto* index = fieldOf<MFInt32>(defNode(*scene, "E"), "coordIndex");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->count(), 8 * 2001);
}

// What making a face's triangles holds counts against the world's budget
// while it is made: a face whose triangles cannot be made within it is left
// out with a line, and the other faces of its set are drawn (a square on the
// left, a coastline of 20,000 corners on the right, 3 MB in all here).
TEST_F(FaceSetTest, AFaceWhoseTrianglesCannotBeMadeWithinTheBudgetIsLeftOut) {
  installRenderer();  // the library is read under the full budget
  const qmtest::LoweredBudget budget(std::size_t{3} << 20);
  Outline coast = coastline(20000, 1);
  for (auto& [x, y] : coast) x += 1.2;
  const Outline square = {{-2, -0.5}, {-1, -0.5}, {-1, 0.5}, {-2, 0.5}};
  auto scene = loadWorld(kFront + concaveFaces({square, coast}));
  ASSERT_NE(scene, nullptr);
  const std::string err = qmtest::stderrOf([&] { frame(*scene); });
  EXPECT_EQ(err, "A face of 20000 corners is left out: the world needs more than 3 MB of memory to tessellate it\n");
  EXPECT_TRUE(colorNear(pixel(32 - 22, 32), 0xFFFFFF)) << "the square";
  EXPECT_TRUE(colorNear(pixel(32 + 18, 32), 0x000000)) << "the coastline";
}

// Face sets of one square each with its upper right quarter cut out, listed
// from the cut's outer corner so that a fan covers the cut, all on the
// Coordinate C (DEF `coordName` holds the first set's points of its own when
// given). On a wide grid, the cut's inner corner lies 1e-30 right of 0.
std::string notchedSquares(int sets, const std::string& coordName = "", bool wide = false) {
  const std::string points = std::string("Coordinate { point [ 1 0 0, ") + (wide ? "1e-30" : "0") +
                             " 0 0, 0 1 0, -1 1 0, -1 -1 0, 1 -1 0 ] }";
  std::string text;
  for (int k = 0; k < sets; ++k) {
    std::string coord = k == 0 ? "DEF C " + points : "USE C";
    if (k == 0 && !coordName.empty()) coord = "DEF " + coordName + " " + points;
    if (k == 1 && !coordName.empty()) coord = "DEF C " + points;
    text += "Shape { geometry IndexedFaceSet { convex FALSE solid FALSE coord " + coord +
            " coordIndex [ 0 1 2 3 4 5 ] } }\n";
  }
  return text;
}

// Lowers the tessellation each world may do while it lives.
class LoweredFaceSteps {
 public:
  explicit LoweredFaceSteps(unsigned long long steps) : before_(faceset::faceStepsPerWorld) {
    faceset::faceStepsPerWorld = steps;
  }
  ~LoweredFaceSteps() { faceset::faceStepsPerWorld = before_; }
  LoweredFaceSteps(const LoweredFaceSteps&) = delete;
  LoweredFaceSteps& operator=(const LoweredFaceSteps&) = delete;

 private:
  unsigned long long before_;
};

unsigned long long faceStepsLeft(VRScene& scene) {
  auto* sd = dynamic_cast<GLSceneData*>(scene.worldState()->sceneData.get());
  return sd ? sd->faceAllowance.steps : 0;
}

class FaceStepsTest : public FaceSetTest {
 protected:
  // What tessellating one notched square takes of its world's allowance.
  static unsigned long long stepsOfOneNotchedSquare(bool wide = false) {
    auto one = loadWorld(kFront + notchedSquares(1, "", wide));
    frame(*one);
    return faceset::faceStepsPerWorld - faceStepsLeft(*one);
  }
};

// The tessellation of all the face sets of a world, and of its Inline worlds,
// is bounded together: past what the world may spend, faces are drawn as
// fans, with one line for the world, however many frames are drawn.
TEST_F(FaceStepsTest, TheFaceSetsOfAWorldShareOneAllowanceOfTessellation) {
  const int c = kSize / 2, d = 4;  // (0.27, 0.27) lies in the cut and in the fan's first triangle
  {
    // Under the full allowance every face is tessellated: the cut stays empty.
    auto scene = loadWorld(kFront + notchedSquares(40));
    const unsigned long before = faceset::tessellationCounts().faces;
    EXPECT_EQ(qmtest::stderrOf([&] { frame(*scene); }), "");
    EXPECT_EQ(faceset::tessellationCounts().faces - before, 40u);
    EXPECT_TRUE(colorNear(pixel(c + d, c + d), 0x000000)) << "the cut";
  }
  qmtest::putMemoryFile("notched-squares.wrl", "#VRML V2.0 utf8\n" + notchedSquares(20));
  const struct {
    const char* label;
    std::string world;
    unsigned long long one;  // what one of its faces spends
  } cases[] = {
      {"40 face sets", kFront + notchedSquares(40), stepsOfOneNotchedSquare()},
      {"20 and 20 in an Inline world", kFront + notchedSquares(20) + "Inline { url \"notched-squares.wrl\" }\n",
       stepsOfOneNotchedSquare()},
      {"40 face sets on a wide grid", kFront + notchedSquares(40, "", true), stepsOfOneNotchedSquare(true)},
  };
  for (const auto& k : cases) {
    // Room for thirty faces and a half: more than the world's own 20.
    const unsigned long long one = k.one;
    ASSERT_GT(one, 0u) << k.label;
    const LoweredFaceSteps lowered(30 * one + one / 2);
    auto scene = loadWorld(k.world);
    const unsigned long before = faceset::tessellationCounts().faces;
    const std::string err = qmtest::stderrOf([&] {
      for (int f = 0; f < 3; ++f) frame(*scene);
    });
    const std::string line = "more than " + std::to_string(30 * one + one / 2) +
                             " steps of tessellation in one world; the faces past them are drawn as fans\n";
    // (beside the Inline's first try of the url relative to the world)
    EXPECT_NE(err.find(line), std::string::npos) << k.label << ": " << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << k.label << ": " << err;
    EXPECT_EQ(err.find("face"), err.find(line) + line.find("face")) << k.label << ": " << err;
    const unsigned long tessellated = faceset::tessellationCounts().faces - before;
    EXPECT_GE(tessellated, 30u) << k.label;
    EXPECT_LE(tessellated, 31u) << k.label;
    EXPECT_TRUE(colorNear(pixel(c + d, c + d), 0xFFFFFF)) << k.label << ": the cut, under fans";
    EXPECT_TRUE(colorNear(pixel(c - d, c - d), 0xFFFFFF)) << k.label << ": the square";
  }
  // Extrusion caps spend from it too: a notched square along z, its cut
  // (turned to the lower right) empty in the cap the tessellator makes, and
  // covered by a fan once the world has nothing left.
  const std::string extrusion = std::string(kFront) +
                                "Extrusion { solid FALSE spine [ 0 0 -1, 0 0 0 ] crossSection [ 1 0, 0 0, 0 1, "
                                "-1 1, -1 -1, 1 -1, 1 0 ] }";
  for (const bool spent : {false, true}) {
    const LoweredFaceSteps lowered(spent ? 1 : faceset::kFaceStepsPerWorld);
    auto scene = loadWorld(extrusion);
    const std::string err = qmtest::stderrOf([&] { frame(*scene); });
    EXPECT_EQ(err, spent ? "more than 1 steps of tessellation in one world; the faces past them are drawn as fans\n"
                         : "");
    EXPECT_TRUE(colorNear(pixel(c + d, c - d), spent ? 0xFFFFFF : 0x000000)) << "the cut, spent " << spent;
    EXPECT_TRUE(colorNear(pixel(c - d, c + d), 0xFFFFFF)) << "the square, spent " << spent;
  }
}

// A face set whose faces are made anew when its points change gives back
// what it spent before: it is tessellated again each time, and the world's
// allowance stays as it was, however often that happens.
TEST_F(FaceStepsTest, AFaceSetMadeAnewSpendsItsOwnShareAgain) {
  const unsigned long long one = stepsOfOneNotchedSquare();
  const LoweredFaceSteps lowered(2 * one + one / 2);
  auto scene = loadWorld(kFront + notchedSquares(4, "A"));
  std::string err = qmtest::stderrOf([&] { frame(*scene); });
  EXPECT_NE(err, "");  // the last faces did not fit
  const unsigned long long left = faceStepsLeft(*scene);
  float* cut = fieldOf<MFVec3f>(defNode(*scene, "A"), "point")->values() + 3;  // the cut's inner corner
  for (int k = 1; k <= 5; ++k) {
    cut[0] = cut[1] = 0.01f * k;
    const unsigned long before = faceset::tessellationCounts().faces;
    err = qmtest::stderrOf([&] { frame(*scene); });
    EXPECT_EQ(err, "") << "change " << k;
    EXPECT_EQ(faceset::tessellationCounts().faces - before, 1u) << "change " << k;
    EXPECT_EQ(faceStepsLeft(*scene), left) << "change " << k;
  }
}

// A non-convex face set is charged what its triangles keep, not a reserve
// for crossings it may never have: a thousand of them fit in 16 MB.
TEST_F(FaceSetTest, NonConvexFaceSetsAreChargedWhatTheyKeep) {
  installRenderer();  // the library is read under the full budget
  const qmtest::LoweredBudget budget(std::size_t{16} << 20);
  auto scene = loadWorld(kFront + notchedSquares(1000));
  ASSERT_NE(scene, nullptr);
  const std::size_t loaded = scene->worldState()->budgetUsed;
  const unsigned long before = faceset::tessellationCounts().faces;
  EXPECT_EQ(qmtest::stderrOf([&] { frame(*scene); }), "");
  EXPECT_EQ(faceset::tessellationCounts().faces - before, 1000u);
  EXPECT_LT(scene->worldState()->budgetUsed - loaded, std::size_t{1000} * 2048) << "bytes charged by drawing";
  const int c = kSize / 2, d = 4;
  EXPECT_TRUE(colorNear(pixel(c + d, c + d), 0x000000)) << "the cut";
  EXPECT_TRUE(colorNear(pixel(c - d, c - d), 0xFFFFFF)) << "the square";
}

// A figure-eight of 2m whole-number corners (u, v): from the tip of a lobe
// round (r, 0), counter-clockwise through the origin into the lobe's mirror
// image round (-r, 0), which it goes round clockwise, and back through the
// origin. The lobes' areas cancel: the corners' normals sum to none.
Outline figureEight(int m, double r) {
  Outline lobe, c;
  for (int i = 0; i < m; ++i) {
    const double a = 2 * M_PI * i / m;
    lobe.emplace_back(std::round(r + r * std::cos(a)), std::round(r * std::sin(a)));
  }
  auto mirrored = [&](int i) { return std::make_pair(-lobe[i].first, lobe[i].second); };
  for (int i = 0; i <= m / 2; ++i) c.push_back(lobe[i]);
  for (int i = m / 2 + 1; i < m; ++i) c.push_back(mirrored(i));
  for (int i = 0; i < m / 2; ++i) c.push_back(mirrored(i));
  for (int i = m / 2; i < m; ++i) c.push_back(lobe[i]);
  return c;
}

// Both lobes of such a figure-eight are drawn, in the x-z plane and in one
// tilted about the z axis, in which the face would fall on a line if its
// corners lost their z, by the tessellator (100 corners) and by the sweep
// (300). Each is turned to face the viewer, its lobes 0.8 left and right.
TEST_F(FaceSetTest, AFigureEightWhoseLobesCancelIsDrawnInItsPlane) {
  constexpr double r = 2000;
  struct Plane {
    const char* label;
    int u[3];  // (x, y, z) = u * (u[0], u[1], 0) + v * (0, 0, u[2])
    std::string before, after;  // the Transforms round the shape
  } planes[] = {
      {"x-z plane", {1, 0, 1}, "Transform { rotation 1 0 0 1.5708 scale 0.0004 0.0004 0.0004 children [ ", "] }"},
      {"plane x = 0.75 y", {3, 4, 5},
       "Transform { rotation 1 0 0 1.5708 children Transform { rotation 0 0 1 -0.927295 "
       "scale 0.00008 0.00008 0.00008 children [ ",
       "] } }"},
  };
  for (const Plane& plane : planes)
    for (int corners : {100, 300}) {
      std::string points, index;
      int k = 0;
      for (const auto& [u, v] : figureEight(corners / 2, r)) {
        points += std::to_string(u * plane.u[0]) + " " + std::to_string(u * plane.u[1]) + " " +
                  std::to_string(v * plane.u[2]) + ", ";
        index += std::to_string(k++) + " ";
      }
      const std::string label = std::string(plane.label) + ", " + std::to_string(corners) + " corners";
      auto scene = loadWorld(kFront + plane.before +
                             "Shape { geometry IndexedFaceSet { convex FALSE solid FALSE coord Coordinate { point [ " +
                             points + "] } coordIndex [ " + index + "] } } " + plane.after);
      const faceset::TessellationCounts before = faceset::tessellationCounts();
      EXPECT_EQ(qmtest::stderrOf([&] { frame(*scene); }), "") << label;
      EXPECT_EQ(faceset::tessellationCounts().faces - before.faces, corners > 256 ? 0u : 1u) << label;
      EXPECT_EQ(faceset::tessellationCounts().swept - before.swept, corners > 256 ? 1u : 0u) << label;
      EXPECT_TRUE(colorNear(pixel(32 - 12, 32), 0xFFFFFF)) << label << ": left lobe";
      EXPECT_TRUE(colorNear(pixel(32 + 12, 32), 0xFFFFFF)) << label << ": right lobe";
      for (const auto& [x, y] : {std::pair{32, 52}, {32, 12}, {4, 32}, {60, 32}})
        EXPECT_TRUE(colorNear(pixel(x, y), 0x000000)) << label << ": outside, at " << x << ", " << y;
    }
}

// The whole picture, as red, green, blue bytes from the bottom row up.
std::vector<unsigned char> picture() {
  std::vector<unsigned char> rgb(64 * 64 * 3);
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  return rgb;
}

// A comb of `teeth` teeth 1 / (2 teeth) wide hanging down to 0 from a spine
// along the top of [0, 1] x [0, 1], counter-clockwise from the spine's upper
// right, and, unless `far` is 0, one corner more out along the spine at
// x = far.
Outline farComb(int teeth, double far) {
  const double w = 1.0 / teeth;
  Outline c = {{1, 1}, {0, 1}};
  for (int t = 0; t < teeth; ++t) {
    const double x = t * w;
    if (t > 0) c.emplace_back(x, 0.8);
    c.insert(c.end(), {{x, 0}, {x + w / 2, 0}, {x + w / 2, 0.8}});
  }
  c.emplace_back(1, 0.8);
  if (far != 0) c.emplace_back(far, 0.9);
  return c;
}

// A corner far out along a comb's spine takes none of its teeth away: seen
// from close by, a comb of 199 corners (the tessellator's) and one of 303
// (the sweep's) look the same with a corner at 1e6, 1e9 or 3e38 (near the
// largest float) as without, a tooth or a gap about every 4 pixels.
TEST_F(FaceSetTest, ACornerFarOutTakesNoTeethOffAComb) {
  const std::string view = "Viewpoint { position 0.5 0.4 0.2 }\n";
  for (int teeth : {49, 75})
    for (double far : {1e6, 1e9, 3e38}) {
      auto comb = loadWorld(view + concaveFaces({farComb(teeth, 0)}));
      frame(*comb);
      const std::vector<unsigned char> want = picture();
      auto scene = loadWorld(view + concaveFaces({farComb(teeth, far)}));
      const faceset::TessellationCounts before = faceset::tessellationCounts();
      const std::string label = std::to_string(4 * teeth + 3) + " corners, one at " + std::to_string(far);
      EXPECT_EQ(qmtest::stderrOf([&] { frame(*scene); }), "") << label;
      EXPECT_EQ(faceset::tessellationCounts().swept - before.swept, teeth > 64 ? 1u : 0u) << label;
      const std::vector<unsigned char> got = picture();
      int differ = 0, lit = 0;
      for (std::size_t p = 0; p < got.size(); p += 3) {
        differ += std::abs(got[p] - want[p]) > 8;
        lit += want[p] > 128;
      }
      EXPECT_GT(lit, 64 * 64 * 3 / 10) << label;
      EXPECT_LT(lit, 64 * 64 * 7 / 10) << label;
      EXPECT_LE(differ, 64 * 64 / 100) << label << ": pixels that differ";
    }
}

// A weave: `strands` strands across [-1, 1] x [-1, 1] to and fro, then as
// many up and down, each of `pieces` edges along one line, joined at the
// rims: about strands^2 crossings.
Outline weave(int strands, int pieces) {
  Outline c;
  for (int across = 0; across < 2; ++across)
    for (int k = 0; k < strands; ++k) {
      const double at = -1 + (2.0 * k + 1) / strands;
      for (int i = 0; i <= pieces; ++i) {
        const double along = (k % 2 ? 1 : -1) * (1 - 2.0 * i / pieces);
        c.emplace_back(across == 0 ? along : at, across == 0 ? at : -along);
      }
    }
  return c;
}

// Points made where a face's edges cross carry what their edges carry: the
// colour, or the texture coordinate, each corner has as it lies in the face,
// interpolated. A weave whose corners' colours change evenly across it (or
// whose texture coordinates are made from its box) is drawn with the colour
// (the texel) of each pixel's place, however its cells are cut, by the
// tessellator (12 strands each way, 48 corners) and by the sweep (22 strands
// of 5 edges, 264 corners), seen from 2.6 ahead.
TEST_F(FaceSetTest, PointsMadeWhereEdgesCrossCarryWhatTheirEdgesCarry) {
  const double unitsPerPixel = 2.6 * std::tan(0.785398 / 2) / 32;
  auto place = [&](int p) { return (p + 0.5 - 32) * unitsPerPixel; };
  // Colour per corner, and the 4 x 4 texels of the texture: red grows to the
  // right and green upwards, blue stays.
  auto colourAt = [](double x, double y) { return std::array<double, 3>{0.5 + 0.45 * x, 0.5 + 0.45 * y, 0.3}; };
  auto texel = [](int i, int j) { return std::array<int, 3>{0x20 + 0x40 * i, 0x20 + 0x40 * j, 0x80}; };
  std::string image;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const auto [r, g, b] = texel(i, j);
      char hex[16];
      std::snprintf(hex, sizeof hex, " 0x%02X%02X%02X", r, g, b);
      image += hex;
    }
  for (const auto& [strands, pieces] : {std::pair{12, 1}, {22, 5}})
    for (bool textured : {false, true}) {
      const Outline face = weave(strands, pieces);
      std::string points, colours, index;
      for (std::size_t k = 0; k < face.size(); ++k) {
        const auto [x, y] = face[k];
        points += std::to_string(x) + " " + std::to_string(y) + " 0, ";
        const auto [r, g, b] = colourAt(x, y);
        colours += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + ", ";
        index += std::to_string(k) + " ";
      }
      const std::string label =
          std::to_string(face.size()) + " corners, " + (textured ? "textured" : "coloured per corner");
      auto scene = loadWorld(
          "Viewpoint { position 0 0 2.6 }\nShape { " +
          (textured ? "appearance Appearance { texture PixelTexture { image 4 4 3" + image + " } } " : "") +
          "geometry IndexedFaceSet { convex FALSE solid FALSE coord Coordinate { point [ " + points + "] } " +
          (textured ? "" : "color Color { color [ " + colours + "] } ") + "coordIndex [ " + index + "] } }");
      scene->worldState()->texturing = true;
      const faceset::TessellationCounts before = faceset::tessellationCounts();
      EXPECT_EQ(qmtest::stderrOf([&] { frame(*scene); }), "") << label;
      EXPECT_EQ(faceset::tessellationCounts().swept - before.swept, pieces > 1 ? 1u : 0u) << label;
      if (pieces == 1) {
        EXPECT_GE(faceset::tessellationCounts().crossings - before.crossings, 144u) << label;
      }
      const std::vector<unsigned char> got = picture();
      int lit = 0, wrong = 0;
      for (int py = 0; py < 64; ++py)
        for (int px = 0; px < 64; ++px) {
          const unsigned char* rgb = &got[3 * (py * 64 + px)];
          if (rgb[2] < 0x30) continue;  // the background
          ++lit;
          const double x = place(px), y = place(py);
          if (textured) {
            // the texel, away from the texels' borders
            const double s = 4 * (x + 1) / 2, t = 4 * (y + 1) / 2;
            const double margin = 2 * unitsPerPixel;
            if (std::fabs(s - std::round(s)) < margin || std::fabs(t - std::round(t)) < margin) continue;
            const auto want = texel(std::clamp(static_cast<int>(s), 0, 3), std::clamp(static_cast<int>(t), 0, 3));
            wrong += std::abs(rgb[0] - want[0]) > 4 || std::abs(rgb[1] - want[1]) > 4;
          } else {
            const auto want = colourAt(x, y);
            wrong += std::abs(rgb[0] - 255 * want[0]) > 8 || std::abs(rgb[1] - 255 * want[1]) > 8;
          }
        }
      EXPECT_GT(lit, 64 * 64 / 4) << label;
      EXPECT_LE(wrong, lit / 200) << label << ": pixels of the wrong colour, of " << lit;
    }
}

// A face set whose edges cross is charged, while it keeps them, the points
// made where they cross with what each carries (a normal, a colour and a
// texture coordinate), beside its triangles: a weave of 22 strands of 5
// edges each way, cut by the sweep.
TEST_F(FaceSetTest, PointsMadeWhereEdgesCrossAreChargedWithWhatTheyCarry) {
  const Outline face = weave(22, 5);
  // The face's triangles and made points, cut as the face set cuts them: on
  // its corners as the world's text gives them.
  std::vector<double> xy;
  for (const auto& [x, y] : face) xy.insert(xy.end(), {std::stod(std::to_string(x)), std::stod(std::to_string(y))});
  faceset::GridOutline grid;
  ASSERT_TRUE(faceset::snapOutline(xy.data(), static_cast<int>(face.size()), grid));
  faceset::OutlineTriangles cut;
  faceset::triangulate(grid, 0, cut);
  ASSERT_GT(cut.made.size(), 400u);
  auto scene = loadWorld(kFront + concaveFaces({face}));
  const std::size_t loaded = scene->worldState()->budgetUsed;
  const unsigned long swept = faceset::tessellationCounts().swept;
  EXPECT_EQ(qmtest::stderrOf([&] { frame(*scene); }), "");
  EXPECT_EQ(faceset::tessellationCounts().swept - swept, 1u);
  // Two numbers for each triangle corner; three for each made point's place
  // and eight for what it carries.
  EXPECT_GE(scene->worldState()->budgetUsed - loaded,
            cut.corners.size() * 2 * sizeof(int) + cut.made.size() * 11 * sizeof(float));
}

// The meetings of the edges of an outline of whole-number corners, found by
// weighing every pair of edges, and every pair of passages through each point
// where the outline has a corner (a corner's two edges, or an edge that runs
// on through the point), by the order of their directions round it.
faceset::EdgeMeetings meetingsOfEveryPair(const Outline& outline) {
  struct P {
    long long x, y;
    bool operator==(const P&) const = default;
    P operator-(P o) const { return {x - o.x, y - o.y}; }
  };
  std::vector<P> c;
  for (const auto& [x, y] : outline)
    if (c.empty() || !(c.back() == P{std::llround(x), std::llround(y)}))
      c.push_back({std::llround(x), std::llround(y)});
  while (c.size() > 1 && c.back() == c.front()) c.pop_back();
  const int m = static_cast<int>(c.size());
  auto cross = [](P a, P b) { return a.x * b.y - a.y * b.x; };
  auto turn = [&](P o, P a, P b) {
    const long long v = cross(a - o, b - o);
    return (v > 0) - (v < 0);
  };
  auto inside = [&](P a, P b, P q) {  // strictly between a and b
    return turn(a, b, q) == 0 && (q - a).x * (b - q).x + (q - a).y * (b - q).y > 0;
  };
  // Directions by their angle from the x axis, counter-clockwise.
  auto before = [&](P u, P v) {
    const bool hu = u.y < 0 || (u.y == 0 && u.x < 0), hv = v.y < 0 || (v.y == 0 && v.x < 0);
    return hu != hv ? hv : cross(u, v) > 0;
  };
  auto same = [&](P u, P v) { return !before(u, v) && !before(v, u); };
  using Passage = std::pair<P, P>;
  auto interleave = [&](Passage a, Passage b) {
    for (P u : {a.first, a.second})
      for (P v : {b.first, b.second})
        if (same(u, v)) return false;
    const P lo = before(a.first, a.second) ? a.first : a.second;
    const P hi = before(a.first, a.second) ? a.second : a.first;
    auto between = [&](P v) { return before(lo, v) && before(v, hi); };
    return between(b.first) != between(b.second);
  };
  faceset::EdgeMeetings met;
  for (int i = 0; i < m; ++i)
    for (int j = i + 1; j < m; ++j) {
      const P a0 = c[i], a1 = c[(i + 1) % m], b0 = c[j], b1 = c[(j + 1) % m];
      if (turn(a0, a1, b0) == 0 && turn(a0, a1, b1) == 0) {
        met.overlaps += inside(a0, a1, b0) || inside(a0, a1, b1) || inside(b0, b1, a0) ||
                        inside(b0, b1, a1) || (a0 == b1 && a1 == b0) || (a0 == b0 && a1 == b1);
      } else if (turn(a0, a1, b0) * turn(a0, a1, b1) < 0 && turn(b0, b1, a0) * turn(b0, b1, a1) < 0) {
        // counted below when they cross at a corner
        met.crossings += std::none_of(c.begin(), c.end(), [&](P q) {
          return turn(a0, a1, q) == 0 && turn(b0, b1, q) == 0;
        });
      }
    }
  for (int k = 0; k < m; ++k) {
    const P p = c[k];
    if (std::find(c.begin(), c.begin() + k, p) != c.begin() + k) continue;
    std::vector<Passage> through;
    for (int i = 0; i < m; ++i) {
      if (c[i] == p) through.push_back({c[(i + m - 1) % m] - p, c[(i + 1) % m] - p});
      const P a = c[i], b = c[(i + 1) % m];
      if (inside(a, b, p)) {
        ++met.touches;
        through.push_back({b - a, a - b});
      }
    }
    for (std::size_t i = 0; i < through.size(); ++i)
      for (std::size_t j = i + 1; j < through.size(); ++j) met.crossings += interleave(through[i], through[j]);
  }
  return met;
}

// Petals of three corners round a corner at the origin, taken every `step`-th
// (coprime to their number, at most half of it): their passages through the
// origin cross petals * (step - 1) times; their edges meet nowhere else.
Outline flower(int petals, int step) {
  Outline c;
  for (int k = 0; k < petals; ++k) {
    const double a = 2 * M_PI * ((k * step) % petals) / petals, w = M_PI / petals / 2;
    c.insert(c.end(), {{0, 0},
                       {std::round(1000 * std::cos(a - w)), std::round(1000 * std::sin(a - w))},
                       {std::round(1000 * std::cos(a + w)), std::round(1000 * std::sin(a + w))}});
  }
  return c;
}

// Where many passages meet at one point, only those whose directions
// interleave round it cross; the rest touch there. Bridges of no width and
// laps of one segment are edges along one another; a corner inside another
// edge touches it.
TEST(EdgeMeetingsTest, PassagesThroughOnePointCrossOnlyWhereTheyInterleave) {
  Outline laps;
  for (int k = 0; k < 5; ++k) laps.insert(laps.end(), {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  Outline star = keyholeStar(50);
  for (auto& [x, y] : star) x = std::round(x * 4096), y = std::round(y * 4096);
  struct Case {
    const char* label;
    Outline outline;
    long crossings, overlaps, touches;
  } cases[] = {
      {"4 petals in turn", flower(4, 1), 0, 0, 0},
      {"9 petals in turn", flower(9, 1), 0, 0, 0},
      {"5 petals, every second", flower(5, 2), 5, 0, 0},
      {"9 petals, every fourth", flower(9, 4), 27, 0, 0},
      {"lobes through one corner, crossing there",
       {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {-2, -2}, {-2, 0}}, 1, 0, 0},
      {"a corner on another edge", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}, 0, 0, 1},
      {"a corner on another edge, crossing it", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, -4}}, 1, 0, 1},
      {"a face folded flat", {{0, 0}, {4, 0}, {2, 0}}, 0, 2, 1},
      {"a square lapped 5 times", laps, 0, 40, 0},
      {"50 keyholes bridged to one corner", star, 0, 50, 0},
  };
  for (const Case& c : cases) {
    const faceset::EdgeMeetings want = meetingsOfEveryPair(c.outline);
    EXPECT_EQ(want.crossings, c.crossings) << c.label << ", weighing every pair";
    EXPECT_EQ(want.overlaps, c.overlaps) << c.label << ", weighing every pair";
    EXPECT_EQ(want.touches, c.touches) << c.label << ", weighing every pair";
    std::vector<double> xy;
    for (const auto& [x, y] : c.outline) xy.insert(xy.end(), {x, y});
    faceset::EdgeMeetings got;
    ASSERT_TRUE(faceset::countMeetings(xy.data(), static_cast<int>(c.outline.size()), LONG_MAX,
                                       LONG_MAX, got));
    EXPECT_EQ(got.crossings, c.crossings) << c.label;
    EXPECT_EQ(got.overlaps, c.overlaps) << c.label;
    EXPECT_EQ(got.touches, c.touches) << c.label;
  }
}

TEST(EdgeMeetingsTest, SweepFindsWhatWeighingEveryPairFinds) {
  std::vector<std::pair<std::string, Outline>> outlines;
  Outline laps, keyhole, petals, zigzag, doubled, asterisk, comb;
  for (int k = 0; k < 5; ++k) laps.insert(laps.end(), {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  // a square hole joined to the rim by a bridge of no width, corners along the rim
  for (int x = 0; x <= 10; ++x) keyhole.emplace_back(x, 0);
  keyhole.insert(keyhole.end(), {{10, 10}, {5, 10}, {5, 7}, {3, 7}, {3, 3}, {7, 3}, {7, 7}, {5, 7}, {5, 10}, {0, 10}});
  for (int k = 0; k < 6; ++k)  // petals through one point
    petals.insert(petals.end(), {{0, 0}, {k % 3 + 2, k - 3}, {k % 2 + 2, k - 2}});
  for (int k = 0; k < 10; ++k) zigzag.insert(zigzag.end(), {{k, 0}, {k + 5, 0}});
  zigzag.emplace_back(3, 3);
  for (const auto& p : keyhole) doubled.insert(doubled.end(), {p, p});
  doubled.push_back(keyhole.front());
  for (const auto& [x, y] : Outline{{3, 0}, {0, 3}, {2, 2}, {2, -2}, {4, 1}, {1, 4}, {4, -1}, {1, -4}, {5, 2}})
    asterisk.insert(asterisk.end(), {{x, y}, {-x, -y}});  // edges crossing at the origin
  comb = {{0, 0}, {0, 10}, {8, 10}};  // teeth whose tips touch the rim and each other
  for (int t = 8; t > 0; t -= 2) comb.insert(comb.end(), {{t, 10}, {t, 0}, {t - 1, 0}, {t - 1, 10}, {t - 1, 5}});
  outlines = {{"laps", laps},         {"keyhole", keyhole},   {"petals", petals},
              {"zigzag", zigzag},     {"doubled", doubled},   {"asterisk", asterisk},
              {"comb", comb},         {"star", star(7, 3, 5)}, {"plate", perforatedPlate(2, 2)}};
  std::mt19937 random(25);
  for (int k = 0; k < 300; ++k) {
    // small grids pile corners and lay edges along one another; large ones
    // cross, and pass through one point again and again when every third
    // corner is that point
    const int size = k % 3 == 1 ? 6 : 1000, corners = 5 + static_cast<int>(random() % 60);
    Outline o;
    for (int i = 0; i < corners; ++i)
      if (k % 3 == 2 && i % 3 == 0)
        o.emplace_back(500, 500);
      else
        o.emplace_back(static_cast<double>(random() % size), static_cast<double>(random() % size));
    outlines.emplace_back("random " + std::to_string(k), o);
  }
  for (auto& [name, outline] : outlines) {
    if (name == "star" || name == "plate")  // whole numbers: a larger scale
      for (auto& [x, y] : outline) x = std::round(x * 4096), y = std::round(y * 4096);
    const faceset::EdgeMeetings want = meetingsOfEveryPair(outline);
    std::vector<double> xy;
    for (const auto& [x, y] : outline) xy.insert(xy.end(), {x, y});
    const int n = static_cast<int>(outline.size());
    const long laps = std::max(want.overlaps, want.touches);
    faceset::EdgeMeetings got;
    const std::pair<long, long> limits[] = {{LONG_MAX, LONG_MAX}, {want.crossings, laps}};
    for (const auto& [crossings, most] : limits) {
      ASSERT_TRUE(faceset::countMeetings(xy.data(), n, crossings, most, got)) << name;
      EXPECT_EQ(got.crossings, want.crossings) << name << " within " << crossings << ", " << most;
      EXPECT_EQ(got.overlaps, want.overlaps) << name << " within " << crossings << ", " << most;
      EXPECT_EQ(got.touches, want.touches) << name << " within " << crossings << ", " << most;
    }
    if (want.crossings > 0) {
      faceset::countMeetings(xy.data(), n, want.crossings - 1, LONG_MAX, got);
      EXPECT_GE(got.crossings, want.crossings) << name << " past its crossings";
    }
    if (laps > 0) {
      faceset::countMeetings(xy.data(), n, LONG_MAX, laps - 1, got);
      EXPECT_GE(std::max(got.overlaps, got.touches), laps) << name << " past its laps";
    }
  }
  const double notNumbers[] = {0, 0, 1, 0, NAN, 1, 0, 1};
  faceset::EdgeMeetings got;
  EXPECT_FALSE(faceset::countMeetings(notNumbers, 4, 0, 0, got));
}

// Outlines of the kinds the tests above draw, and random ones that cross
// themselves, pile corners on points and lay corners on other edges, each
// corner a whole number below `size`.
std::vector<std::pair<std::string, Outline>> outlinesToSweep() {
  std::vector<std::pair<std::string, Outline>> outlines;
  Outline laps3, laps2, zigzag, spokes, wedges, comb;
  for (int k = 0; k < 3; ++k) laps3.insert(laps3.end(), {{0, 0}, {40, 0}, {40, 40}, {0, 40}});
  laps2.assign(laps3.begin(), laps3.begin() + 8);
  for (int k = 0; k < 30; ++k) zigzag.insert(zigzag.end(), {{2 * k, k}, {2 * k + 4, k + 2}});
  for (int k = 0; k < 24; ++k) {
    const double a = 2 * M_PI * k / 24;
    spokes.insert(spokes.end(), {{500, 500}, {std::round(500 + 400 * std::cos(a)), std::round(500 + 400 * std::sin(a))}});
    wedges.insert(wedges.end(), {{500, 500}, {std::round(500 + 400 * std::cos(a)), std::round(500 + 400 * std::sin(a))},
                                 {std::round(500 + 400 * std::cos(a + 0.1)), std::round(500 + 400 * std::sin(a + 0.1))}});
  }
  comb = {{200, 100}, {0, 100}};
  for (int t = 0; t < 20; ++t)
    comb.insert(comb.end(), {{10 * t, 0}, {10 * t + 5, 0}, {10 * t + 5, 90}, {10 * t + 10, 90}});
  Outline asterisk, doubled;  // edges crossing at a point that is no corner; every corner twice
  for (const auto& [x, y] : Outline{{3, 0}, {0, 3}, {2, 2}, {2, -2}, {4, 1}, {1, 4}, {4, -1}, {1, -4}, {5, 2}})
    asterisk.insert(asterisk.end(), {{x, y}, {-x, -y}});
  for (const auto& p : comb) doubled.insert(doubled.end(), {p, p});
  auto whole = [](Outline o, double scale) {
    for (auto& [x, y] : o) x = std::round(x * scale), y = std::round(y * scale);
    return o;
  };
  outlines = {{"square lapped 3 times", laps3},  {"square lapped twice", laps2},
              {"zigzag along one line", zigzag}, {"spokes out and back", spokes},
              {"wedges round one point", wedges}, {"comb", comb},
              {"rake", whole(rake(12), 8)},      {"plate", whole(perforatedPlate(2, 3), 4096)},
              {"keyhole star", whole(keyholeStar(8), 256)}, {"star polygon", whole(star(11, 4, 1), 1000)},
              {"flower", flower(9, 4)},         {"asterisk", asterisk},
              {"comb with every corner twice", doubled}};
  std::mt19937 random(31);
  for (int k = 0; k < 240; ++k) {
    const int size = k % 4 == 0 ? 6 : k % 4 == 1 ? 60 : 1000, corners = 17 + static_cast<int>(random() % 120);
    Outline o;
    for (int i = 0; i < corners; ++i) {
      if (k % 2 == 1 && i >= 2 && random() % 3 == 0) {
        // a corner on an earlier edge, where it passes a whole point
        const auto [ax, ay] = o[random() % (i - 1)];
        const auto [bx, by] = o[random() % (i - 1)];
        const double x = (ax + bx) / 2, y = (ay + by) / 2;
        if (x == std::round(x) && y == std::round(y)) {
          o.emplace_back(x, y);
          continue;
        }
      }
      o.emplace_back(static_cast<double>(random() % size), static_cast<double>(random() % size));
    }
    outlines.emplace_back("random " + std::to_string(k), o);
  }
  return outlines;
}

// The sweep's tree takes its shape from a seed drawn at random; the order it
// keeps, and so the count, never depends on it.
TEST(EdgeMeetingsTest, TheCountIsTheSameWhateverTheSeed) {
  for (const auto& [name, outline] : outlinesToSweep()) {
    const faceset::EdgeMeetings want = meetingsOfEveryPair(outline);
    std::vector<double> xy;
    for (const auto& [x, y] : outline) xy.insert(xy.end(), {x, y});
    for (unsigned seed = 1; seed < 40; seed += 3) {
      faceset::EdgeMeetings got;
      ASSERT_TRUE(faceset::countMeetings(xy.data(), static_cast<int>(outline.size()), LONG_MAX, LONG_MAX,
                                         got, seed));
      EXPECT_EQ(got.crossings, want.crossings) << name << ", seed " << seed;
      EXPECT_EQ(got.overlaps, want.overlaps) << name << ", seed " << seed;
      EXPECT_EQ(got.touches, want.touches) << name << ", seed " << seed;
    }
  }
}

// An outline on a grid of fewer than 2^62 steps, and one on a wide grid.
faceset::GridOutline narrowOutline(const std::vector<faceset::GridPoint>& corners) {
  faceset::GridOutline o;
  o.corners = corners;
  o.origin.resize(corners.size());
  return o;
}
faceset::GridOutline wideOutline(const std::vector<faceset::WideGridPoint>& corners) {
  faceset::GridOutline o;
  o.wide = true;
  o.wideCorners = corners;
  o.origin.resize(corners.size());
  return o;
}

// v times 2^bits, on a wide grid.
faceset::Int<5> timesPowerOfTwo(long long v, int bits) {
  faceset::Int<5> r(v);
  for (int k = 0; k < bits; ++k) r = r + r;
  return r;
}

// The corners 2^shift times as far out, on a wide grid.
std::vector<faceset::WideGridPoint> scaled(const std::vector<faceset::GridPoint>& corners, int shift) {
  std::vector<faceset::WideGridPoint> wide;
  for (const faceset::GridPoint& p : corners)
    wide.push_back({timesPowerOfTwo(p.x, shift), timesPowerOfTwo(p.y, shift)});
  return wide;
}

// 32 laps one way round a square of side n and 32 the other way, with a
// clockwise triangle of one unit between: its area is -1/2, beside laps whose
// areas, summed in doubles, lose it.
template <class P, class C>
std::vector<P> lapsWithUnitTriangle(const C& n) {
  const C o(0), u(1);
  std::vector<P> laps;
  for (int k = 0; k < 32; ++k) laps.insert(laps.end(), {P{o, o}, P{n, o}, P{n, n}, P{o, n}});
  laps.insert(laps.end(), {P{o, o}, P{o, u}, P{u, o}});
  for (int k = 0; k < 32; ++k) laps.insert(laps.end(), {P{o, o}, P{o, n}, P{n, n}, P{n, o}});
  return laps;
}

// The turn of an outline is its area's sign, exactly, on either grid: laps
// that cancel leave the turn of a unit triangle between them, on a square of
// 2^24 or of 2^61 steps, and on a wide grid where the square is 2^270 steps
// and the triangle still one.
TEST(OutlineTurnTest, TurnIsTheExactSignOfTheArea) {
  using faceset::GridPoint, faceset::WideGridPoint;
  const std::vector<GridPoint> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const std::vector<GridPoint> squareClockwise = {{0, 0}, {0, 4}, {4, 4}, {4, 0}};
  const std::vector<GridPoint> eight = {{0, 0}, {2, 2}, {4, 0}, {4, 2}, {2, 0}, {0, 2}};
  const std::vector<GridPoint> line = {{0, 0}, {3, 3}, {1, 1}};
  const struct {
    const char* label;
    faceset::GridOutline outline;
    int turn;
  } cases[] = {
      {"square counter-clockwise", narrowOutline(square), 1},
      {"square clockwise", narrowOutline(squareClockwise), -1},
      {"figure eight of equal loops", narrowOutline(eight), 0},
      {"corners on one line", narrowOutline(line), 0},
      {"laps of 2^24 with a clockwise unit triangle", narrowOutline(lapsWithUnitTriangle<GridPoint>(1LL << 24)), -1},
      {"laps of 2^61 with a clockwise unit triangle", narrowOutline(lapsWithUnitTriangle<GridPoint>(1LL << 61)), -1},
      {"wide square counter-clockwise", wideOutline(scaled(square, 250)), 1},
      {"wide square clockwise", wideOutline(scaled(squareClockwise, 250)), -1},
      {"wide figure eight of equal loops", wideOutline(scaled(eight, 250)), 0},
      {"wide corners on one line", wideOutline(scaled(line, 250)), 0},
      {"wide laps of 2^270 with a clockwise unit triangle",
       wideOutline(lapsWithUnitTriangle<WideGridPoint>(timesPowerOfTwo(1, 270))), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(faceset::turnOf(c.outline), c.turn) << c.label;
}

// The sweep's triangles cover each point once where the outline goes round
// it an odd number of times and nowhere else (edges walked twice, as bridges
// and spokes are, cancel), turn as the outline does, and come out the same
// whatever the seed of the sweep's tree.
TEST(OutlineTriangulationTest, TrianglesCoverWhereTheOutlineGoesRoundOddly) {
  for (const auto& [name, outline] : outlinesToSweep()) {
    std::vector<double> xy;
    for (const auto& [x, y] : outline) xy.insert(xy.end(), {x, y});
    faceset::GridOutline grid;
    ASSERT_TRUE(faceset::snapOutline(xy.data(), static_cast<int>(outline.size()), grid)) << name;
    faceset::OutlineTriangles got;
    faceset::triangulate(grid, 0, got, 7);
    for (unsigned seed : {1u, 12345u}) {
      faceset::OutlineTriangles again;
      faceset::triangulate(grid, 0, again, seed);
      EXPECT_EQ(again.corners, got.corners) << name << ", seed " << seed;
    }
    // Corners in the outline's own numbers; points made where edges cross on
    // the edge they were made on.
    const int m = static_cast<int>(grid.corners.size());
    auto point = [&](int c) -> std::pair<double, double> {
      if (c >= 0) return outline[grid.origin[c]];
      const faceset::OutlineTriangles::Made& made = got.made[~c];
      const auto [ax, ay] = outline[grid.origin[made.edge]];
      const auto [bx, by] = outline[grid.origin[(made.edge + 1) % m]];
      return {ax + made.t * (bx - ax), ay + made.t * (by - ay)};
    };
    double area = 0, lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (std::size_t i = 0; i < outline.size(); ++i) {
      const auto [ax, ay] = outline[i];
      const auto [bx, by] = outline[(i + 1) % outline.size()];
      area += ax * by - ay * bx;
      lo[0] = std::min(lo[0], ax), lo[1] = std::min(lo[1], ay), hi[0] = std::max(hi[0], ax), hi[1] = std::max(hi[1], ay);
    }
    auto turnOf = [](std::pair<double, double> o, std::pair<double, double> a, std::pair<double, double> b) {
      return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
    };
    // An outline of no area (laps that cancel) turns counter-clockwise.
    const double sign = area < 0 ? -1 : 1;
    int wrongTurns = 0;
    for (std::size_t k = 0; k < got.corners.size(); k += 3)
      wrongTurns += turnOf(point(got.corners[k]), point(got.corners[k + 1]), point(got.corners[k + 2])) * sign <= 0;
    EXPECT_EQ(wrongTurns, 0) << name;
    // Points of a grid across the outline's box, each counted once for
    // every triangle round it.
    constexpr int kSamples = 41;
    const double dx = (hi[0] - lo[0]) / kSamples, dy = (hi[1] - lo[1]) / kSamples;
    auto sample = [&](int i, int j) -> std::pair<double, double> {
      return {lo[0] + dx * (i + 0.3183), lo[1] + dy * (j + 0.5772)};
    };
    std::vector<int> covered(kSamples * kSamples, 0);
    for (std::size_t k = 0; k < got.corners.size(); k += 3) {
      const auto a = point(got.corners[k]), b = point(got.corners[k + 1]), c = point(got.corners[k + 2]);
      const double s = turnOf(a, b, c) > 0 ? 1 : -1;
      auto column = [&](double x) { return std::clamp(static_cast<int>((x - lo[0]) / dx), 0, kSamples - 1); };
      auto row = [&](double y) { return std::clamp(static_cast<int>((y - lo[1]) / dy), 0, kSamples - 1); };
      for (int i = column(std::min({a.first, b.first, c.first})); i <= column(std::max({a.first, b.first, c.first})); ++i)
        for (int j = row(std::min({a.second, b.second, c.second})); j <= row(std::max({a.second, b.second, c.second})); ++j) {
          const auto q = sample(i, j);
          covered[i * kSamples + j] += s * turnOf(a, b, q) > 0 && s * turnOf(b, c, q) > 0 && s * turnOf(c, a, q) > 0;
        }
    }
    int wrong = 0;
    for (int i = 0; i < kSamples; ++i)
      for (int j = 0; j < kSamples; ++j) {
        const auto q = sample(i, j);
        bool odd = false;
        for (std::size_t e = 0; e < outline.size(); ++e) {
          const auto [ax, ay] = outline[e];
          const auto [bx, by] = outline[(e + 1) % outline.size()];
          if ((ay > q.second) != (by > q.second) && q.first < ax + (q.second - ay) * (bx - ax) / (by - ay))
            odd = !odd;
        }
        wrong += covered[i * kSamples + j] != (odd ? 1 : 0);
      }
    EXPECT_EQ(wrong, 0) << name << ": points covered wrongly of " << kSamples * kSamples;
  }
}

// Corners told apart only on a grid far finer than the outline is wide are
// weighed as exactly as on a grid of a few bits: a spike of no width out
// along the x axis from the first corner of an outline to 2^100 (a grid of
// 101 bits) and back meets and cuts the outline as one out to 2^20 does (the
// outlines above, the random ones one in five).
TEST(OutlineTriangulationTest, ASpikeOutToTwoToTheHundredCutsAsOneOutToTwoToTheTwenty) {
  const auto outlines = outlinesToSweep();
  for (std::size_t k = 0; k < outlines.size(); k += outlines[k].first.starts_with("random") ? 5 : 1) {
    const auto& [name, outline] = outlines[k];
    faceset::EdgeMeetings met[2];
    faceset::OutlineTriangles cut[2];
    for (int far = 0; far < 2; ++far) {
      Outline spiked = outline;
      const auto [x, y] = outline.front();
      spiked.insert(spiked.begin() + 1, {{std::ldexp(1.0, far == 0 ? 20 : 100), y}, {x, y}});
      std::vector<double> xy;
      for (const auto& [u, v] : spiked) xy.insert(xy.end(), {u, v});
      faceset::GridOutline grid;
      ASSERT_TRUE(faceset::snapOutline(xy.data(), static_cast<int>(spiked.size()), grid)) << name;
      EXPECT_EQ(grid.wide, far == 1) << name;
      met[far] = faceset::countMeetings(grid, LONG_MAX, LONG_MAX, 7);
      faceset::triangulate(grid, static_cast<std::size_t>(met[far].crossings), cut[far], 7);
    }
    EXPECT_EQ(met[1].crossings, met[0].crossings) << name;
    EXPECT_EQ(met[1].overlaps, met[0].overlaps) << name;
    EXPECT_EQ(met[1].touches, met[0].touches) << name;
    EXPECT_EQ(cut[1].corners, cut[0].corners) << name;
    ASSERT_EQ(cut[1].made.size(), cut[0].made.size()) << name;
    for (std::size_t i = 0; i < cut[0].made.size(); ++i) EXPECT_EQ(cut[1].made[i].edge, cut[0].made[i].edge) << name;
  }
}

}  // namespace

// Hostile meshes whose corners all lie on the four points of one square. The
// sweep that counts where edges meet before the tessellator stops once a
// face's edges run along one another more than twice per corner, as those of
// a face that goes round the same points thousands of times do: its work is
// bounded per corner, so that many such faces cost no more than as many
// ordinary corners (such a face is drawn as a fan, a cap left out, each with
// one line). Each world draws three frames
// filled and lit as its square faces the viewer, and every corner of the
// face set F, whose points are shared by thousands of faces, is smoothed to
// the normal of its faces.
TEST_F(FaceSetTest, CornersPiledOnFourPointsCostBoundedWorkPerCorner) {
  constexpr unsigned long kStepsPerCorner = 4;
  const std::string square = "coord DEF C Coordinate { point [ -1 -1 0, 1 -1 0, 1 1 0, -1 1 0 ] } ";
  auto shape = [](const std::string& geometry) {
    return "Shape { " + std::string(kWhiteMaterial) + " geometry " + geometry + " }\n";
  };
  const std::string laps = repeated("0 1 2 3 ", 2000);  // one face, 8,000 corners
  std::string lappedSets;
  for (int k = 0; k < 8; ++k)
    lappedSets += shape((k == 0 ? "DEF F " : "") +
                        std::string("IndexedFaceSet { convex FALSE creaseAngle 3 ") +
                        (k == 0 ? square : "coord USE C ") + "coordIndex [ " + laps + "] }");
  // Cross-sections going round a thin rectangle 2,000 times: their caps have
  // 8,000 points at four places, seen edge on; the sides face the viewer.
  std::string lappedCaps;
  const std::string ring = repeated("-1 0 1 0 1 0.01 -1 0.01 ", 2000) + "-1 0";
  for (int k = 0; k < 8; ++k)
    lappedCaps += shape("Extrusion { spine [ 0 -1 0, 0 1 0 ] crossSection [ " + ring + " ] }");
  const std::string quads = "coordIndex [ " + repeated("0 1 2 3 -1 ", 50000) + "] ";
  struct Case {
    const char* label;
    std::string shapes;
    unsigned long corners;
    std::size_t lines;    // written to the error stream in the three frames
    std::size_t normals;  // of F, each (0, 0, 1)
  } cases[] = {
      {"8 faces of 8,000 corners each", lappedSets, 8 * 8000, 8, 8000},
      {"8 extrusions with caps of 8,000 points", lappedCaps, 8 * 2 * 8001, 8, 0},
      {"50,000 quads, not convex",
       shape("DEF F IndexedFaceSet { convex FALSE creaseAngle 3 " + square + quads + "}"), 200000,
       0, 200000},
      {"50,000 quads, convex", shape("DEF F IndexedFaceSet { creaseAngle 3 " + square + quads + "}"),
       200000, 0, 200000},
  };
  const Vector3f ahead(0, 0, 1);
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string(kFront) +
                           "NavigationInfo { headlight FALSE } DirectionalLight { direction 0 0 -1 }\n" +
                           c.shapes);
    const unsigned long steps = faceset::tessellationCounts().sweepSteps;
    const std::string err = qmtest::stderrOf([&] {
      for (int f = 0; f < 3; ++f) frame(*scene);
    });
    EXPECT_LE(faceset::tessellationCounts().sweepSteps - steps, kStepsPerCorner * c.corners)
        << c.label;
    EXPECT_EQ(static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n')), c.lines)
        << c.label << ": " << err;
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), grey(litGrey(ahead, ahead)), 4)) << c.label;
    EXPECT_TRUE(colorNear(pixel(2, 2), 0x000000)) << c.label;
    if (c.normals == 0) continue;
    const std::vector<Vector3f> n = normalsOf(defNode(*scene, "F"));
    ASSERT_EQ(n.size(), c.normals) << c.label;
    EXPECT_EQ(std::count_if(n.begin(), n.end(), [&](const Vector3f& v) { return !near(v, ahead); }),
              0)
        << c.label;
  }
}
