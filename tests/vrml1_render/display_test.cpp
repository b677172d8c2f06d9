// Frames of VRML 1.0 worlds drawn into an off-screen buffer and read back.
#include <GL/gl.h>

#include <cmath>

#include "render_fixture.h"
#include "vrml1/qvmesh.h"

namespace vrml1render {
namespace {

constexpr unsigned long kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0x000000;

// A light from the viewer's side and no ambient term, so a face that looks
// at the viewer shows its diffuse colour exactly.
const std::string kLight = "DirectionalLight { direction 0 0 -1 }\n";

// A black light turns lighting on, so shapes show exactly their emissive
// colours: red, green and blue for parts (or segments) 0, 1 and 2.
const std::string kEmissiveParts =
    "DirectionalLight { intensity 0 }\n"
    "Material { ambientColor 0 0 0 emissiveColor [ 1 0 0, 0 1 0, 0 0 1 ] }\n";

TEST_F(Vrml1DisplayTest, CubeFramedByTheCameraFitFillsTheMiddle) {
  ASSERT_NE(load("Separator { " + kLight +
                 "Material { ambientColor 0 0 0 diffuseColor 1 0 0 } Cube { } }"),
            nullptr);
  EXPECT_NEAR(QvRenderer::params().viewDistance, 1.0 / (std::sin(0.392699) / std::sqrt(3.0)), 1e-3);
  frame();
  EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), kRed));
  // The front face spans most of the view, but not the corners.
  int x = 0, y = 0;
  project(0.9f, 0.9f, 1.0f, x, y);
  EXPECT_TRUE(colorNear(pixel(x, y), kRed));
  for (auto [cx, cy] : {std::pair{1, 1}, {kSize - 2, 1}, {1, kSize - 2}, {kSize - 2, kSize - 2}})
    EXPECT_TRUE(colorNear(pixel(cx, cy), kBlack)) << cx << "," << cy;
}

TEST_F(Vrml1DisplayTest, SeparatorsKeepTransformsAndPassMaterialsDown) {
  ASSERT_NE(load("Separator { " + kLight +
                 "Material { ambientColor 0 0 0 diffuseColor 1 0 0 }\n"
                 "Separator { Translation { translation -2 0 0 } Cube { width 1 height 1 depth 1 } }\n"
                 "Cube { width 1 height 1 depth 1 }\n"
                 "Separator { Material { ambientColor 0 0 0 diffuseColor 0 0 1 }\n"
                 "  Transform { translation 2 0 0 } Cube { width 1 height 1 depth 1 } }\n"
                 "}"),
            nullptr);
  EXPECT_NEAR(QvRenderer::params().centre.x, 0.0f, 1e-5);
  frame();
  struct Probe {
    float x;
    unsigned long colour;
  };
  for (const Probe& p : {Probe{-2, kRed}, Probe{-1, kBlack}, Probe{0, kRed}, Probe{1, kBlack},
                         Probe{2, kBlue}}) {
    int x = 0, y = 0;
    project(p.x, 0.0f, 0.5f, x, y);
    EXPECT_TRUE(colorNear(pixel(x, y), p.colour)) << "at x = " << p.x;
  }
}

TEST_F(Vrml1DisplayTest, ShortAndBadIndexListsDrawWhatTheArraysHold) {
  // Face 1 is listed past the materialIndex (takes its last entry, red); the
  // normalIndex is too short for its binding, so normals are computed; face 1
  // also names coordinates the point list lacks.
  ASSERT_NE(load("Separator { " + kLight +
                 "Material { ambientColor 0 0 0 diffuseColor [ 0 0 1, 1 0 0 ] }\n"
                 "MaterialBinding { value PER_FACE_INDEXED }\n"
                 "Normal { vector [ 0 0 -1 ] } NormalBinding { value PER_VERTEX_INDEXED }\n"
                 "Coordinate3 { point [ -1 -1 0, 1 -1 0, 1 1 0, -1 1 0 ] }\n"
                 "IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3, 99, 2000000000, -1 ]\n"
                 "  materialIndex [ -7, 1 ] normalIndex [ 0 ] }\n"
                 "IndexedLineSet { coordIndex [ 0, 1, 5, -1 ] materialIndex [ ] }\n"
                 "}"),
            nullptr);
  frame();
  int x = 0, y = 0;
  project(-0.5f, 0.5f, 0.0f, x, y);  // inside face 1
  EXPECT_TRUE(colorNear(pixel(x, y), kRed));
  project(0.5f, -0.5f, 0.0f, x, y);  // face 0: material -7 names none, so the
  EXPECT_TRUE(colorNear(pixel(x, y), kBlue));  // first colour stays
  EXPECT_EQ(QvMeshCaches::size(), 2);  // both shapes needed computed normals
}

TEST_F(Vrml1DisplayTest, PerFaceColoursRunOutOnTheLastOne) {
  ASSERT_NE(load("Separator { " + kLight +
                 "Material { ambientColor 0 0 0 diffuseColor [ 1 0 0, 0 1 0, 0 0 1 ] shininess 1.0 }\n"
                 "MaterialBinding { value PER_FACE }\n"
                 "Coordinate3 { point [ -2 -0.5 0, -1 -0.5 0, 0 -0.5 0, 1 -0.5 0, 2 -0.5 0,\n"
                 "  -2 0.5 0, -1 0.5 0, 0 0.5 0, 1 0.5 0, 2 0.5 0 ] }\n"
                 "DEF mesh IndexedFaceSet { coordIndex [ 0, 1, 6, 5, -1, 1, 2, 7, 6, -1,\n"
                 "  2, 3, 8, 7, -1, 3, 4, 9, 8 ] } }"),
            nullptr);
  frame();
  struct Probe {
    float x;
    unsigned long colour;
  };
  for (const Probe& p : {Probe{-1.5f, kRed}, Probe{-0.5f, 0x00FF00}, Probe{0.5f, kBlue},
                         Probe{1.5f, kBlue}}) {
    int x = 0, y = 0;
    project(p.x, 0.0f, 0.0f, x, y);
    EXPECT_TRUE(colorNear(pixel(x, y), p.colour)) << "at x = " << p.x;
  }
  // The shininess given is clamped where it is drawn, and stays clamped.
  auto* material = static_cast<QvGroup*>(root->getChild(0))->getChild(1);
  EXPECT_FLOAT_EQ(static_cast<QvMaterial*>(material)->shininess[0], 0.95f);
}

TEST_F(Vrml1DisplayTest, LineSetsColourEachSegmentOrPolylineWhole) {
  // Three segments along x, their middles at -2, 0 and 2.
  const std::string points = "Coordinate3 { point [ -3 0 0, -1 0 0, 1 0 0, 3 0 0 ] }\n";
  struct Case {
    const char* lines;
    unsigned long colours[3];  // at the middles of the segments
  };
  for (const Case& c :
       {Case{"MaterialBinding { value PER_PART } IndexedLineSet { coordIndex [ 0, 1, 2, 3 ] }",
             {kRed, kGreen, kBlue}},
        Case{"MaterialBinding { value PER_PART_INDEXED }"
             "IndexedLineSet { coordIndex [ 0, 1, 2, 3 ] materialIndex [ 2, 0, 1 ] }",
             {kBlue, kRed, kGreen}},
        Case{"MaterialBinding { value PER_PART } IndexedLineSet { coordIndex [ 0, 1, -1, 1, 2, 3 ] }",
             {kRed, kGreen, kBlue}},
        Case{"MaterialBinding { value PER_FACE } IndexedLineSet { coordIndex [ 0, 1, 2, -1, 2, 3 ] }",
             {kRed, kRed, kGreen}}}) {
    ASSERT_NE(load("Separator { " + kEmissiveParts + points + c.lines + " }"), nullptr);
    glLineWidth(3);
    frame();
    glLineWidth(1);
    for (int i = 0; i < 3; ++i) {
      int x = 0, y = 0;
      project(-2.0f + 2 * i, 0, 0, x, y);
      EXPECT_TRUE(colorNear(pixel(x, y), c.colours[i])) << c.lines << ", segment " << i;
    }
  }
}

TEST_F(Vrml1DisplayTest, PerVertexBindingsCountVertexEntriesAndIndexedOnesReadTheirList) {
  // Two squares side by side, their middles at x = -1 and x = 1; a -1 sits
  // between them in coordIndex, so vertex numbers and list positions differ
  // from the second square on.
  const std::string squares =
      "Coordinate3 { point [ -2 -1 0, 0 -1 0, 0 1 0, -2 1 0, 0 -1 0, 2 -1 0, 2 1 0, 0 1 0 ] }\n"
      "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 4, 5, 6, 7 ] ";
  const std::string red = "Material { ambientColor 0 0 0 diffuseColor 1 0 0 }\n";
  struct Case {
    const char* what;
    std::string world;
    unsigned long left, right;
  };
  for (const Case& c :
       {Case{"materials per vertex",
             "Material { ambientColor 0 0 0 diffuseColor [ 1 0 0, 1 0 0, 1 0 0, 1 0 0,"
             " 0 0 1, 0 0 1, 0 0 1, 0 0 1, 0 1 0 ] } MaterialBinding { value PER_VERTEX }\n" +
                 squares + "}",
             kRed, kBlue},
        Case{"materials per indexed vertex",
             "Material { ambientColor 0 0 0 diffuseColor [ 1 0 0, 0 0 1 ] }"
             "MaterialBinding { value PER_VERTEX_INDEXED }\n" +
                 squares + "materialIndex [ 1, 1, 1, 1, -1, 0, 0, 0, 0 ] }",
             kBlue, kRed},
        Case{"normals per vertex",
             red + "Normal { vector [ 0 0 1, 0 0 1, 0 0 1, 0 0 1, 1 0 0, 1 0 0, 1 0 0, 1 0 0, 0 0 1 ] }"
                   "NormalBinding { value PER_VERTEX }\n" +
                 squares + "}",
             kRed, kBlack},
        Case{"normals per indexed vertex",
             red + "Normal { vector [ 1 0 0, 0 0 1 ] } NormalBinding { value PER_VERTEX_INDEXED }\n" +
                 squares + "normalIndex [ 1, 1, 1, 1, -1, 0, 0, 0, 0 ] }",
             kRed, kBlack}}) {
    ASSERT_NE(load("Separator { " + kLight + c.world + " }"), nullptr) << c.what;
    frame();
    int x = 0, y = 0;
    project(-1, 0, 0, x, y);
    EXPECT_TRUE(colorNear(pixel(x, y), c.left)) << c.what;
    project(1, 0, 0, x, y);
    EXPECT_TRUE(colorNear(pixel(x, y), c.right)) << c.what;
  }
}

TEST_F(Vrml1DisplayTest, CylindersAndConesDrawOnlyTheirParts) {
  // Parts are bound in the order side (red), then top (green) and bottom
  // (blue) for a Cylinder, bottom (green) for a Cone.
  struct Case {
    const char* shape;
    unsigned long side, above, below;  // the middle as seen from there
  };
  for (const Case& c : {Case{"Cylinder { parts ALL }", kRed, kGreen, kBlue},
                        // From below, the top shows through the open end.
                        Case{"Cylinder { parts (SIDES | TOP) }", kRed, kGreen, kGreen},
                        Case{"Cylinder { parts BOTTOM }", kBlack, kBlue, kBlue},
                        Case{"Cylinder { parts SIDES }", kRed, kBlack, kBlack},
                        Case{"Cone { parts ALL }", kRed, kRed, kGreen},
                        Case{"Cone { parts SIDES }", kRed, kRed, kRed},
                        Case{"Cone { parts BOTTOM }", kBlack, kGreen, kGreen}}) {
    ASSERT_NE(load("Separator { " + kEmissiveParts + "MaterialBinding { value PER_PART } " + c.shape + " }"),
              nullptr);
    QvRenderParams& p = QvRenderer::params();
    for (auto [angle, colour] : {std::pair{0.0f, c.side}, {90.0f, c.above}, {-90.0f, c.below}}) {
      p.rotationX = angle;
      frame();
      EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), colour)) << c.shape << " turned " << angle;
    }
    p.rotationX = 0;
  }
}

TEST_F(Vrml1DisplayTest, BlackDiffuseIsGreyAndAnchorsDrawNothing) {
  struct Case {
    const char* world;
    unsigned long centre;
  };
  for (const Case& c :
       {Case{"Material { ambientColor 0 0 0 diffuseColor 0 0 0 } Cube { }", 0xCCCCCC},
        Case{"Material { ambientColor 0 0 0 diffuseColor 1 0 0 } WWWAnchor { Cube { } }", kBlack},
        Case{"Material { ambientColor 0 0 0 diffuseColor 1 0 0 } Switch { whichChild 4 Cube { } }",
             kBlack}}) {
    ASSERT_NE(load("Separator { " + kLight + c.world + " }"), nullptr);
    frame();
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), c.centre)) << c.world;
  }
}

TEST_F(Vrml1DisplayTest, TransformScalesWithNormalizedNormals) {
  struct Case {
    const char* world;
    bool normalize;
    float m12;  // x translation of the model-view after the traversal
  };
  for (const Case& c : {Case{"Transform { translation 1 0 0 }", false, 1.0f},
                        Case{"Transform { scaleFactor 2 2 2 }", true, 0.0f},
                        Case{"Transform { translation 1 0 0 center 5 0 0 rotation 0 0 1 3.14159265 }",
                             false, 11.0f}}) {  // half a turn about x = 5 takes the origin to 10
    QvRenderer::reset();
    root = readScene(c.world);
    ASSERT_NE(root, nullptr);
    glDisable(GL_NORMALIZE);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    QvRenderState s;
    QvRenderer::traverse(root, &s);
    EXPECT_EQ(glIsEnabled(GL_NORMALIZE) == GL_TRUE, c.normalize) << c.world;
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_NEAR(m[12], c.m12, 1e-4) << c.world;
    EXPECT_EQ(s.stackSize(QvRenderState::kTransformation), 1);
  }
}

TEST_F(Vrml1DisplayTest, SeparatorsNestedBeyondTheMatrixStackStillRestore) {
  // 40 levels, each moving 0.01 along x; at the bottom a Separator that
  // moves far away ends before the Cube, which must sit at x = 0.4.
  std::string world;
  for (int i = 0; i < 40; ++i) world += "Separator { Translation { translation 0.01 0 0 } ";
  world += "Separator { Translation { translation 5 0 0 } } Cube { } ";
  for (int i = 0; i < 40; ++i) world += "} ";
  ASSERT_NE(load(world), nullptr);
  const QvRenderParams& p = QvRenderer::params();
  EXPECT_NEAR(p.sceneMin.x, -0.6f, 1e-4);
  EXPECT_NEAR(p.sceneMax.x, 1.4f, 1e-4);
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Vrml1DisplayTest, CreaseAngleChoosesFaceOrVertexNormalsOnceForEachMesh) {
  struct Case {
    const char* hints;
    bool flat;
    std::size_t normals;
    float firstZ;
  };
  for (const Case& c : {Case{"", false, 8, 1.0f}, Case{"ShapeHints { creaseAngle 0 }", true, 2, 1.0f},
                        Case{"ShapeHints { vertexOrdering CLOCKWISE creaseAngle 0.01 }", true, 2, -1.0f}}) {
    ASSERT_NE(load(std::string("Separator { ") + c.hints +
                   " Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0, 1 0 1, 1 1 1 ] }"
                   " IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 1, 4, 5, 2, -1 ] } }"),
              nullptr);
    QvNode* mesh = static_cast<QvGroup*>(root->getChild(0))->getChild(c.hints[0] ? 2 : 1);
    MeshNormalCache* cache = QvMeshCaches::find(mesh);
    ASSERT_NE(cache, nullptr) << c.hints;
    EXPECT_EQ(cache->flat, c.flat) << c.hints;
    ASSERT_EQ(cache->normals.size(), c.normals) << c.hints;
    EXPECT_NEAR(cache->normals[0].z, c.firstZ, 1e-5) << c.hints;
    // Later frames use the cache made by the fit pass.
    frame();
    frame();
    EXPECT_EQ(QvMeshCaches::size(), 1) << c.hints;
    EXPECT_EQ(QvMeshCaches::find(mesh), cache);
  }
  // A cache never serves another index list than its own (as after a plain
  // scene reset, when a new mesh may take a deleted one's address).
  QvNode* mesh = static_cast<QvGroup*>(root->getChild(0))->getChild(2);
  auto& coordIndex = static_cast<QvIndexedFaceSet*>(mesh)->coordIndex;
  const int before = coordIndex.getNum();
  coordIndex.resize(600);
  for (int i = before; i < 600; ++i) coordIndex[i] = i % 5 == 4 ? -1 : i % 3;
  frame();
  EXPECT_EQ(QvMeshCaches::find(mesh)->normals.size(), 2u + (600 - before + 4) / 5);
}

TEST_F(Vrml1DisplayTest, LightsDrawTheSameInEveryFrameBesideTheModulesOwn) {
  // The module's light is red; the worlds add green and blue ones, and a
  // white cube shows every light that reaches it.
  const std::string green = "DirectionalLight { color 0 1 0 direction 0 0 -1 } ";
  const std::string blue = "DirectionalLight { color 0 0 1 direction 0 0 -1 } ";
  const std::string whiteCube = "Material { ambientColor 0 0 0 diffuseColor 1 1 1 } Cube { }";
  std::string tooMany;
  for (int i = 0; i < 12; ++i) tooMany += green;
  struct Case {
    const char* what;
    std::string world;
    unsigned long colour;
  };
  for (const Case& c : {Case{"a light outside any Separator", green + whiteCube, 0xFFFF00},
                        Case{"an empty Separator after two lights",
                             green + blue + "Separator { Info { } } " + whiteCube, 0xFFFFFF},
                        Case{"a light, then an inner Separator",
                             "Separator { " + green + "Separator { Cube { width 0.5 height 0.5 depth 0.5 } } " +
                                 whiteCube + " }",
                             0xFFFF00},
                        Case{"more lights than OpenGL offers", tooMany + whiteCube, 0xFFFF00}}) {
    moduleLight(1, 0, 0);
    ASSERT_NE(load(c.world), nullptr) << c.what;
    while (glGetError() != GL_NO_ERROR) {
    }
    for (int f = 1; f <= 300; ++f) {
      frame();
      if (f == 1 || f == 3 || f == 10 || f == 300) {
        EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), c.colour)) << c.what << ", frame " << f;
      }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
  }
}

TEST_F(Vrml1DisplayTest, ShininessOutsideItsRangeIsClampedWithoutAGLError) {
  struct Case {
    const char* shininess;
    float exponent;  // what OpenGL is given
  };
  for (const Case& c : {Case{"1.02", 0.95f * 128}, Case{"-0.5", 0.05f * 128}, Case{"0.5", 64.0f}}) {
    const std::string material =
        std::string("Material { ambientColor 0 0 0 diffuseColor 1 0 0 shininess ") + c.shininess + " }";
    ASSERT_NE(load("Separator { " + kLight + material + " Cube { } }"), nullptr);
    while (glGetError() != GL_NO_ERROR) {
    }
    frame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.shininess;
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), kRed)) << c.shininess;
    // Traversed outside a frame, the material stays in OpenGL to be read.
    root = readScene(material);
    ASSERT_NE(root, nullptr);
    QvRenderState s;
    QvRenderer::traverse(root, &s);
    float exponent = -1;
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &exponent);
    EXPECT_NEAR(exponent, c.exponent, 1e-3) << c.shininess;
  }
}

TEST_F(Vrml1DisplayTest, PerspectiveCameraOnlyWhileViewpointsAreOn) {
  const std::string world =
      "Separator { PerspectiveCamera { position 0 0 20 heightAngle 0.5 } " + kLight +
      "Material { ambientColor 0 0 0 diffuseColor 1 0 0 } Cube { } }";
  ASSERT_NE(load(world), nullptr);
  QvRenderParams& p = QvRenderer::params();
  EXPECT_FLOAT_EQ(p.fieldOfView, 0.5f);
  EXPECT_NEAR(p.viewDistance, 1.0 / (std::sin(0.25) / std::sqrt(3.0)), 1e-3);
  frame();
  // From 20 units away the cube is small: red in the middle, black near it.
  EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), kRed));
  EXPECT_TRUE(colorNear(pixel(kSize / 2 + 12, kSize / 2), kBlack));
  p.viewpoints = false;
  frame();
  EXPECT_TRUE(colorNear(pixel(kSize / 2 + 12, kSize / 2), kRed));
}

TEST_F(Vrml1DisplayTest, PrimitivesWidenTheSceneBox) {
  struct Case {
    const char* shape;
    Vector3f min, max;
  };
  for (const Case& c : {Case{"Cube { width 2 height 4 depth 6 }", {-1, -2, -3}, {1, 2, 3}},
                        Case{"Sphere { radius 2 }", {-2, -2, -2}, {2, 2, 2}},
                        Case{"Cylinder { radius 1 height 4 }", {-1, -2, -1}, {1, 2, 1}},
                        Case{"Cone { bottomRadius 1 height 2 parts BOTTOM }", {-1, -1, -1}, {1, 1, 1}},
                        Case{"Coordinate3 { point [ 9 9 9, 9 9 9, 1 2 3, 4 5 6, 0 0 0 ] }"
                             "PointSet { startIndex 2 }",
                             {0, 0, 0}, {4, 5, 6}}}) {
    ASSERT_NE(load(std::string("Separator { Translation { translation 10 0 0 } ") + c.shape + " }"),
              nullptr);
    const QvRenderParams& p = QvRenderer::params();
    EXPECT_NEAR(p.sceneMin.x, c.min.x + 10, 1e-4) << c.shape;
    EXPECT_NEAR(p.sceneMin.y, c.min.y, 1e-4) << c.shape;
    EXPECT_NEAR(p.sceneMin.z, c.min.z, 1e-4) << c.shape;
    EXPECT_NEAR(p.sceneMax.x, c.max.x + 10, 1e-4) << c.shape;
    EXPECT_NEAR(p.sceneMax.y, c.max.y, 1e-4) << c.shape;
    EXPECT_NEAR(p.sceneMax.z, c.max.z, 1e-4) << c.shape;
  }
}

}  // namespace
}  // namespace vrml1render
