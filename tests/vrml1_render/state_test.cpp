// Parts of the renderer that need no display: the traversal state, the
// camera fit, computed normals, the Switch flip-book and traversal bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "tests/common/heap_peak.h"
#include "vrml1/qvmesh.h"

using vrml1render::Vrml1RendererTest;

namespace {

TEST(QvRenderStateTest, PopDropsWhatDeeperLevelsRecorded) {
  QvRenderState s;
  auto* a = reinterpret_cast<QvNode*>(0x10);
  auto* b = reinterpret_cast<QvNode*>(0x20);
  s.addElement(QvRenderState::kMaterial, a);
  s.push();
  s.addElement(QvRenderState::kMaterial, b);
  s.addElement(QvRenderState::kCoordinate3, b);
  EXPECT_EQ(s.top(QvRenderState::kMaterial), b);
  s.pop();
  EXPECT_EQ(s.depth(), 0);
  EXPECT_EQ(s.top(QvRenderState::kMaterial), a);
  EXPECT_EQ(s.top(QvRenderState::kCoordinate3), nullptr);
  s.popElement(QvRenderState::kMaterial);
  s.popElement(QvRenderState::kMaterial);  // empty: nothing happens
  EXPECT_EQ(s.top(QvRenderState::kMaterial), nullptr);
}

// ---------------------------------------------------------------------------
// Camera fit

struct FitCase {
  const char* what;
  Vector3f min, max;
  float aspect;
  float fieldOfView;
  float distance;  // expected
  Vector3f centre;
};

class Vrml1CameraFitTest : public Vrml1RendererTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(Vrml1CameraFitTest, FramesTheBox) {
  const FitCase& c = GetParam();
  QvRenderParams& p = QvRenderer::params();
  p.aspect = c.aspect;
  p.fieldOfView = c.fieldOfView;
  p.viewDistance = 10.0f;
  p.viewpoints = false;
  QvRenderer::fitCamera(true);
  EXPECT_TRUE(p.fitting);
  EXPECT_TRUE(p.viewpoints);
  Matrix4f identity(true);
  QvRenderer::extendBox(identity, c.min);
  QvRenderer::extendBox(identity, c.max);
  QvRenderer::fitCamera(false);
  EXPECT_FALSE(p.fitting);
  EXPECT_NEAR(p.viewDistance, c.distance, 1e-3) << c.what;
  EXPECT_NEAR(p.centre.x, c.centre.x, 1e-5) << c.what;
  EXPECT_NEAR(p.centre.y, c.centre.y, 1e-5) << c.what;
  EXPECT_NEAR(p.centre.z, c.centre.z, 1e-5) << c.what;
  EXPECT_NEAR(p.fieldOfView, c.fieldOfView, 1e-7) << "the fit keeps the field of view";
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, Vrml1CameraFitTest,
    ::testing::Values(
        // Default cube at aspect 1.33: q = sin(h) / ryz = 0.270598.
        FitCase{"cube", {-1, -1, -1}, {1, 1, 1}, 1.33f, 0.785398f, 4.3053f, {0, 0, 0}},
        FitCase{"moved cube", {2, 3, 4}, {4, 5, 6}, 1.33f, 0.785398f, 4.3053f, {3, 4, 5}},
        // Wide flat box: the horizontal angle over the whole extent decides.
        FitCase{"wide box", {-4, -0.5f, -0.5f}, {4, 0.5f, 0.5f}, 1.0f, 0.785398f,
                static_cast<float>(1.0 / (std::sin(0.392699) / (0.5 * std::sqrt(64.0 + 1 + 1)))),
                {0, 0, 0}},
        // A single point has no size: the distance stays as it was.
        FitCase{"point", {1, 2, 3}, {1, 2, 3}, 1.33f, 0.785398f, 10.0f, {1, 2, 3}}));

TEST_F(Vrml1RendererTest, FitWithNothingDrawnLooksAtTheOrigin) {
  QvRenderParams& p = QvRenderer::params();
  p.centre = Vector3f(5, 5, 5);
  QvRenderer::fitCamera(true);
  QvRenderer::fitCamera(false);
  EXPECT_EQ(p.viewDistance, 10.0f);
  EXPECT_EQ(p.centre.x, 0.0f);
  EXPECT_TRUE(std::isfinite(p.viewDistance));
}

TEST_F(Vrml1RendererTest, ResetRestoresWorldDefaultsAndKeepsModelOptions) {
  QvRenderParams& p = QvRenderer::params();
  p.creaseAngle = 0.0f;
  p.creaseCosine = 1.0f;
  p.counterClockwise = false;
  p.viewDistance = 3.0f;
  p.fieldOfView = 0.5f;
  p.aspect = 1.6f;
  p.rotationY = 30.0f;
  QvRenderer::reset();
  EXPECT_FLOAT_EQ(p.creaseAngle, 0.5f);
  EXPECT_FLOAT_EQ(p.creaseCosine, std::cos(0.5f));
  EXPECT_TRUE(p.counterClockwise);
  EXPECT_EQ(p.viewDistance, 10.0f);
  EXPECT_FLOAT_EQ(p.fieldOfView, 0.785398f);
  EXPECT_EQ(p.aspect, 1.6f);
  EXPECT_EQ(p.rotationY, 30.0f);
}

// ---------------------------------------------------------------------------
// Computed normals

using Points = std::vector<std::array<float, 3>>;

// Two faces folded along the edge 1-2: the floor (z = 0) and a wall (x = 1).
const Points kFold = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};

MeshNormalCache normalsOf(const std::vector<std::int32_t>& index, const Points& points, bool flat,
                          bool ccw = true, float crease = 0.5f) {
  MeshNormalCache c;
  computeMeshNormals(index.data(), static_cast<int>(index.size()), points.data(),
                     static_cast<int>(points.size()), flat, ccw, std::cos(crease), c);
  return c;
}

void expectVector(const Vector3f& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-5) << what;
  EXPECT_NEAR(v.y, y, 1e-5) << what;
  EXPECT_NEAR(v.z, z, 1e-5) << what;
}

TEST(Vrml1MeshNormalsTest, FlatGivesOneNormalPerFaceAndClockwiseTurnsThemAround) {
  const std::vector<std::int32_t> index = {0, 1, 2, 3, -1, 1, 4, 5, 2, -1};
  MeshNormalCache ccw = normalsOf(index, kFold, true);
  ASSERT_TRUE(ccw.flat);
  ASSERT_EQ(ccw.normals.size(), 2u);
  expectVector(ccw.normals[0], 0, 0, 1, "floor");
  expectVector(ccw.normals[1], -1, 0, 0, "wall");
  MeshNormalCache cw = normalsOf(index, kFold, true, false);
  expectVector(cw.normals[0], 0, 0, -1, "clockwise floor");
  expectVector(cw.normals[1], 1, 0, 0, "clockwise wall");
}

TEST(Vrml1MeshNormalsTest, SmoothKeepsEdgesSharperThanTheCreaseAngle) {
  const std::vector<std::int32_t> index = {0, 1, 2, 3, -1, 1, 4, 5, 2, -1};
  // 90 degrees between the faces: beyond 0.5 radians, so the edge stays hard.
  MeshNormalCache hard = normalsOf(index, kFold, false);
  ASSERT_FALSE(hard.flat);
  ASSERT_EQ(hard.normals.size(), 8u);
  expectVector(hard.normals[1], 0, 0, 1, "floor at the shared edge");
  expectVector(hard.normals[4], -1, 0, 0, "wall at the shared edge");
  // With a crease angle above 90 degrees the shared corners are averaged.
  MeshNormalCache soft = normalsOf(index, kFold, false, true, 1.7f);
  const float h = std::sqrt(0.5f);
  expectVector(soft.normals[1], -h, 0, h, "floor at the shared edge");
  expectVector(soft.normals[0], 0, 0, 1, "floor corner not shared");
  expectVector(soft.normals[4], -h, 0, h, "wall at the shared edge");
}

TEST(Vrml1MeshNormalsTest, OddListsGiveZeroNormalsNotCrashes) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> index;
    std::size_t faces;
    Vector3f first;
  };
  const std::vector<Case> cases = {
      {"three entries without a closing -1", {0, 1, 3}, 1, {0, 0, 1}},
      {"empty faces between -1s", {-1, -1, 0, 1, 3}, 3, {0, 0, 0}},
      {"two vertices", {0, 1, -1}, 1, {0, 0, 0}},
      {"indices past the points", {0, 1, 2000000000, -1, 7, 1, 2}, 2, {0, 0, 0}},
      {"empty list", {}, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    MeshNormalCache flat = normalsOf(c.index, kFold, true);
    ASSERT_EQ(flat.normals.size(), c.faces) << c.what;
    if (c.faces) expectVector(flat.normals[0], c.first.x, c.first.y, c.first.z, c.what);
    MeshNormalCache smooth = normalsOf(c.index, kFold, false);
    std::size_t vertices = 0;
    for (auto i : c.index) vertices += i >= 0;
    EXPECT_EQ(smooth.normals.size(), vertices) << c.what;
  }
}

TEST(Vrml1MeshNormalsTest, OnlySixteenFacesShareACorner) {
  // A fan of 20 faces around point 0; each face tilts differently, all within
  // the crease angle of the first.
  Points pts = {{0, 0, 0}};
  std::vector<std::int32_t> index;
  for (int f = 0; f < 20; ++f) {
    const float a = 0.05f * f;
    pts.push_back({1, std::sin(a), 0});
    pts.push_back({1, std::sin(a), 1});
    index.insert(index.end(), {0, 2 * f + 1, 2 * f + 2, -1});
  }
  MeshNormalCache c = normalsOf(index, pts, false, true, 1.5f);
  ASSERT_EQ(c.normals.size(), 60u);
  // Faces 16 to 19 still get their own vertex normal at point 0; their
  // normal counts only faces 0 to 15 besides their own.
  for (const Vector3f& n : c.normals) EXPECT_NEAR(n.length(), 1.0f, 1e-4);
}

// ---------------------------------------------------------------------------
// Switch and traversal bounds

TEST_F(Vrml1RendererTest, SwitchStepsThroughItsChildrenLikeAFlipBook) {
  QvGroup* root = vrml1render::readScene(
      "Switch { DEF A Coordinate3 {} DEF B Coordinate3 {} DEF C Coordinate3 {} }");
  ASSERT_NE(root, nullptr);
  auto* sw = static_cast<QvSwitch*>(root->getChild(0));
  std::vector<int> shown;
  for (int t = 0; t < 45; ++t) {
    QvRenderState s;
    QvRenderer::traverse(root, &s);
    QvNode* top = s.top(QvRenderState::kCoordinate3);
    int which = -1;
    for (int i = 0; i < 3; ++i)
      if (top == sw->getChild(i)) which = i;
    shown.push_back(which);
  }
  EXPECT_EQ(shown[0], 0);
  EXPECT_EQ(shown[19], 0);
  EXPECT_EQ(shown[20], 1);
  EXPECT_EQ(shown[29], 1);
  EXPECT_EQ(shown[30], 2);
  EXPECT_EQ(shown[39], 2);
  EXPECT_EQ(shown[40], 0);
}

TEST_F(Vrml1RendererTest, SwitchWithAllOrOutOfRangeOrHugeChoice) {
  struct Case {
    float which;
    int visits;  // nodes traversed, the Switch included
    float after;
  };
  for (const Case& c : {Case{-3, 4, -3}, Case{5, 1, 5}, Case{-2, 1, -2}, Case{3e9f, 1, 3e9f},
                        Case{-1e30f, 1, -1e30f}}) {
    QvRenderer::reset();
    QvGroup* root = vrml1render::readScene("Switch { Coordinate3 {} Coordinate3 {} Coordinate3 {} }");
    ASSERT_NE(root, nullptr);
    auto* sw = static_cast<QvSwitch*>(root->getChild(0));
    sw->whichChild.value = c.which;
    QvRenderState s;
    QvRenderer::traverse(sw, &s);
    EXPECT_EQ(s.visits, c.visits) << c.which;
    EXPECT_EQ(sw->whichChild.value, c.after);
  }
}

TEST_F(Vrml1RendererTest, ExpansionCountsWhatATraversalWouldVisit) {
  struct Case {
    const char* world;
    std::uint64_t nodes, shapes, triangles;  // the file's own top group included
  };
  for (const Case& c :
       {Case{"Separator { Material { } Cube { } Sphere { } }", 5, 2, 12 + 512},
        Case{"DEF C Cube { } Group { USE C USE C Translation { } USE C }", 7, 4, 4 * 12},
        // a flip-book shows one child a frame; -3 shows them all
        Case{"Switch { Cube { } Sphere { } }", 3, 1, 512},
        Case{"Switch { whichChild -3 Cube { } Sphere { } }", 4, 2, 12 + 512},
        Case{"LOD { Cube { } Separator { Cone { } } }", 3, 1, 12},
        Case{"WWWAnchor { Cube { } } Info { }", 3, 0, 0},
        // faces of 4 and 3 corners, lines of 3 and 2 points, the 4 points, a cylinder
        Case{"Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }"
             " IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 0, 1, 2 ] }"
             " IndexedLineSet { coordIndex [ 0, 1, 2, -1, 3, 0 ] } PointSet { } Cylinder { }",
             6, 4, 3 + 3 + 4 + 352},
        // a point set draws the points of the Coordinate3 in force: one a
        // Separator set ends with it, one a Group or Switch sets stays
        Case{"Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } Separator { Coordinate3 { point 0 0 0 } PointSet { } }"
             " PointSet { }",
             6, 2, 1 + 4},
        Case{"DEF P PointSet { } Coordinate3 { point [ 0 0 0, 1 0 0 ] } USE P Group { Coordinate3 { point 0 0 0 } }"
             " USE P Separator { Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] } } USE P",
             10, 4, 2 + 1 + 1},
        Case{"Coordinate3 { point [ 0 0 0, 1 0 0 ] } Switch { Group { } Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] } }"
             " PointSet { }",
             5, 1, 3},
        // from startIndex to the last point, whatever numPoints says
        Case{"Coordinate3 { point [ 0 0 0, 1 0 0, 2 0 0, 3 0 0, 4 0 0 ] } PointSet { startIndex 2 }"
             " PointSet { startIndex 1 numPoints 1 } PointSet { startIndex 9 } PointSet { startIndex -4 numPoints 2 }",
             6, 4, 3 + 4 + 0 + 5},
        Case{"DEF P PointSet { startIndex 2 } Coordinate3 { point [ 0 0 0, 1 0 0, 2 0 0, 3 0 0, 4 0 0 ] } USE P"
             " Separator { Coordinate3 { point [ 0 0 0, 1 0 0 ] } USE P } Coordinate3 { point [ 0 0 0, 1 0 0, 2 0 0 ] }"
             " Group { USE P USE P }",
             11, 5, 0 + 3 + 0 + 1 + 1},
        Case{"Coordinate3 { point [ 0 0 0, 1 0 0, 2 0 0, 3 0 0, 4 0 0 ] }"
             " Switch { PointSet { startIndex 3 } PointSet { startIndex 1 } Group { PointSet { startIndex 4 } } }",
             5, 1, 4}}) {
    QvGroup* root = vrml1render::readScene(c.world);
    ASSERT_NE(root, nullptr);
    const QvExpansion e = QvRenderer::expansion(root);
    EXPECT_EQ(e.nodes, c.nodes) << c.world;
    EXPECT_EQ(e.shapes, c.shapes) << c.world;
    EXPECT_EQ(e.triangles, c.triangles) << c.world;
  }

  // Point sets of a thousand starts, drawn before and then after a
  // Coordinate3 of a thousand points: the count may run over what they draw
  // (kept short, the starts are merged), never under it.
  std::string slices = "DEF S Group {";
  std::string points = "Coordinate3 { point [";
  for (int i = 0; i < 1000; ++i) {
    slices += " PointSet { startIndex " + std::to_string(i) + " }";
    points += " " + std::to_string(i) + " 0 0,";
  }
  QvGroup* root = vrml1render::readScene(slices + " } " + points + " ] } USE S");
  ASSERT_NE(root, nullptr);
  const std::uint64_t drawn = 1000 * 1001 / 2;
  const QvExpansion e = QvRenderer::expansion(root);
  EXPECT_GE(e.triangles, drawn);
  EXPECT_LE(e.triangles, drawn * 11 / 10);
}

// Groups that each hold a set of point sets of many starts, and one start of
// their own: what the count keeps of them stays small, whatever their number.
TEST_F(Vrml1RendererTest, ExpansionOfManyPointSetsKeepsLittle) {
  auto* shared = new QvGroup;
  for (int i = 0; i < 100; ++i) {
    auto* p = new QvPointSet;
    p->startIndex.value = 3 * i;
    shared->children()->append(p);
  }
  auto* root = new QvGroup;
  constexpr int kGroups = 100000;
  for (int i = 0; i < kGroups; ++i) {
    auto* group = new QvGroup;
    auto* own = new QvPointSet;
    own->startIndex.value = 1 + 3 * (i % 100);
    group->children()->append(shared);
    group->children()->append(own);
    root->children()->append(group);
  }
  qmtest::markHeap();
  const QvExpansion e = QvRenderer::expansion(root);
  EXPECT_EQ(e.shapes, kGroups * 101u);
  EXPECT_LT(qmtest::heapPeakSinceMark(), std::size_t{48} << 20);
}

TEST_F(Vrml1RendererTest, ExpansionCountsSharedNodesOnceAndStopsAtTheLargestCount) {
  // Level i holds level i - 1 twice: 2^i cubes. Counted node by node this
  // would never end.
  std::string text = "DEF L0 Cube { }\n";
  for (int i = 1; i <= 100; ++i)
    text += "DEF L" + std::to_string(i) + " Group { USE L" + std::to_string(i - 1) + " USE L" +
            std::to_string(i - 1) + " }\n";
  QvGroup* root = vrml1render::readScene(text);
  ASSERT_NE(root, nullptr);
  const QvExpansion ten = QvRenderer::expansion(root->getChild(10));
  EXPECT_EQ(ten.nodes, 2047u);
  EXPECT_EQ(ten.shapes, 1024u);
  EXPECT_EQ(ten.triangles, 1024u * 12);
  const QvExpansion all = QvRenderer::expansion(root);
  EXPECT_EQ(all.nodes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(all.shapes, std::numeric_limits<std::uint64_t>::max());

  // A group inside itself (the reader never makes one) counts as endless.
  auto* loop = new QvGroup;
  auto* inner = new QvGroup;
  loop->children()->append(inner);
  inner->children()->append(loop);
  EXPECT_EQ(QvRenderer::expansion(loop).nodes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(QvRenderer::expansion(nullptr).nodes, 0u);
}

TEST_F(Vrml1RendererTest, DeepAndExplodingGraphsStopAtTheBounds) {
  // A chain deeper than any traversal goes.
  QvGroup* deep = new QvGroup;
  QvGroup* g = deep;
  for (int i = 0; i < 5000; ++i) {
    auto* next = new QvGroup;
    g->children()->append(next);
    g = next;
  }
  QvRenderState s1;
  QvRenderer::traverse(deep, &s1);
  EXPECT_EQ(s1.visits, QvRenderState::kMaxNesting);
  EXPECT_EQ(s1.nesting, 0);

  // Each level holds the one below twice: 2^40 paths.
  QvGroup* wide = new QvGroup;
  for (int i = 0; i < 40; ++i) {
    auto* up = new QvGroup;
    up->children()->append(wide);
    up->children()->append(wide);
    wide = up;
  }
  QvRenderState s2;
  QvRenderer::traverse(wide, &s2);
  EXPECT_EQ(s2.visits, QvRenderState::kMaxVisits);
}

}  // namespace
