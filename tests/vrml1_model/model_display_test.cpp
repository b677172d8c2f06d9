// VRML 1.0 worlds loaded the way the module loads every world, driven through
// the model interface and drawn into an off-screen buffer.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "platform/memfile.h"
#include "tests/common/frame_rule.h"
#include "tests/common/test_io.h"
#include "tests/common/world_nodes.h"
#include "tests/vrml1_model/big_worlds.h"
#include "tests/vrml1_render/render_fixture.h"
#include "vrml1/qvreader.h"
#include "vrml1/qvrender.h"
#include "vrmlmodule/vrml1model.h"
#include "vrmlmodule/vrmlmodel.h"

namespace {

using vrml1render::colorNear;

constexpr unsigned long kRed = 0xFF0000, kBlue = 0x0000FF, kBlack = 0x000000;
constexpr int kMid = 32;  // the middle of the 64-pixel buffer

// Lights from both sides and no ambient term: a face turned to the viewer
// shows its diffuse colour whichever way the world is turned.
const std::string kLights = "DirectionalLight { direction 0 0 -1 } DirectionalLight { direction 0 0 1 }\n";
const std::string kRedMaterial = "Material { ambientColor 0 0 0 diffuseColor 1 0 0 }\n";
const std::string kRedCube = "#VRML V1.0 ascii\nSeparator { " + kLights + kRedMaterial + "Cube { } }\n";

class Vrml1ModelTest : public vrml1render::Vrml1DisplayTest {
 protected:
  static void SetUpTestSuite() {
    // The VRML 97 reader sees every file first and reads its library then.
    if (!pf::memoryFileExists("vrml2.ini")) qmtest::putMemoryFile("vrml2.ini", qmtest::readText(QM_VRML2_INI));
  }

  // Loads as the module does, from a memory file holding the text.
  std::unique_ptr<VrmlModel> load(const std::string& bytes, std::string* errors = nullptr) {
    const std::string path = qmtest::memoryFileWith(bytes);
    std::unique_ptr<VrmlModel> model;
    std::string text = qmtest::stderrOf([&] { model = loadWorldFile(path); });
    if (errors) *errors = text;
    pf::removeFile(path.c_str());
    EXPECT_FALSE(pf::memoryFileExists(kWorldMemoryFile));
    return model;
  }

  int projectedX(float x, float y, float z) {
    int wx = 0, wy = 0;
    project(x, y, z, wx, wy);
    return wx;
  }
};

// The normals a mesh needs count against the world's budget (4 MB here): a
// mesh that does not fit is left out with one line, the rest is drawn.
TEST_F(Vrml1ModelTest, MeshNormalsCountAgainstTheWorldsBudget) {
  const qmtest::LoweredBudget budget(std::size_t{4} << 20);
  std::string quads;
  for (int i = 0; i < 75000; ++i) quads += "0, 1, 2, 3, -1,\n";
  std::string errors;
  std::unique_ptr<VrmlModel> model =
      load("#VRML V1.0 ascii\nSeparator { " + kLights + kRedMaterial + "Cube { }\n"
           "Translation { translation 0 0 -5 } Coordinate3 { point [ -1 -1 0, 1 -1 0, 1 1 0, -1 1 0 ] }\n"
           "IndexedFaceSet { coordIndex [" + quads + "] } }\n",
           &errors);
  ASSERT_TRUE(model && model->isLoaded()) << errors;
  EXPECT_EQ(errors,
            "the world needs more than 4 MB of memory; a mesh of 300000 corners is left out, and whatever else "
            "does not fit\n");
  errors = qmtest::stderrOf([&] { model->render(); });
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(colorNear(pixel(kMid, kMid), kRed));
}

TEST_F(Vrml1ModelTest, PlainAndGzipFilesLoadAsVrml1ModelsFramedAndDrawn) {
  for (const std::string& bytes : {kRedCube, qmtest::gzipped(kRedCube)}) {
    std::unique_ptr<VrmlModel> model = load(bytes);
    ASSERT_NE(model, nullptr);
    auto* vrml1 = dynamic_cast<Vrml1Model*>(model.get());
    ASSERT_NE(vrml1, nullptr);
    EXPECT_TRUE(model->isLoaded());
    ASSERT_NE(vrml1->root(), nullptr);
    // The fit pass measured the cube of size 2 for the square view.
    const QvRenderParams& p = QvRenderer::params();
    EXPECT_NEAR(p.viewDistance, 1.0 / (std::sin(0.392699) / std::sqrt(3.0)), 1e-3);
    EXPECT_NEAR(p.centre.x, 0.0f, 1e-5);
    EXPECT_NEAR(p.size.y, 2.0f, 1e-5);
    glClearColor(0, 0, 1, 0);  // render clears itself
    model->render();
    glClearColor(0, 0, 0, 0);
    EXPECT_TRUE(colorNear(pixel(kMid, kMid), kRed));
    for (auto [x, y] : {std::pair{1, 1}, {2 * kMid - 2, 2 * kMid - 2}})
      EXPECT_TRUE(colorNear(pixel(x, y), kBlue)) << x << "," << y;
  }
}

TEST_F(Vrml1ModelTest, RotationAspectActiveAndViewpointsReachTheRenderer) {
  // A red cube right of a blue one; the pair's middle is the scene centre.
  // No inner Separator: one would switch off the second light at its end.
  const std::string world = "#VRML V1.0 ascii\nSeparator { " + kLights +
                            "Translation { translation 1.5 0 0 } " + kRedMaterial +
                            "Cube { width 1 height 1 depth 1 }\n"
                            "Translation { translation -3 0 0 } "
                            "Material { ambientColor 0 0 0 diffuseColor 0 0 1 } "
                            "Cube { width 1 height 1 depth 1 } }\n";
  std::unique_ptr<VrmlModel> model = load(world);
  ASSERT_TRUE(model && model->isLoaded());
  const QvRenderParams& p = QvRenderer::params();
  const float distance = p.viewDistance;

  model->render();
  const int right = projectedX(1.5f, 0, 0.5f), left = projectedX(-1.5f, 0, 0.5f);
  ASSERT_GT(right, kMid);
  ASSERT_LT(left, kMid);
  EXPECT_TRUE(colorNear(pixel(right, kMid), kRed));
  EXPECT_TRUE(colorNear(pixel(left, kMid), kBlue));

  // Half a turn about Y swaps the sides.
  model->setRotation(0, 180);
  EXPECT_FLOAT_EQ(p.rotationX, 0);
  EXPECT_FLOAT_EQ(p.rotationY, 180);
  model->render();
  EXPECT_TRUE(colorNear(pixel(right, kMid), kBlue));
  EXPECT_TRUE(colorNear(pixel(left, kMid), kRed));

  // Inactive, the renderer stops drawing meshes; the options a VRML 1.0
  // world ignores change nothing.
  const std::string faces = "#VRML V1.0 ascii\nSeparator { " + kLights + kRedMaterial +
                            "Coordinate3 { point [ -1 -1 0, 1 -1 0, 1 1 0, -1 1 0 ] } "
                            "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] } }\n";
  model.reset();
  model = load(faces);
  ASSERT_TRUE(model && model->isLoaded());
  model->setRotation(0, 0);
  model->setActive(false);
  model->render();
  EXPECT_TRUE(colorNear(pixel(kMid, kMid), kBlack));
  model->setActive(true);
  const float fitted = p.viewDistance;
  model->advance(5.0f);
  model->setDefaultViewDistance(40.0f);
  model->setTexturing(true);
  model->setCycleTime(3.0f);
  model->setEventsEnabled(false);
  model->setName("elsewhere.wrl");
  EXPECT_FLOAT_EQ(p.viewDistance, fitted);
  EXPECT_NE(fitted, distance);
  model->render();
  EXPECT_TRUE(colorNear(pixel(kMid, kMid), kRed));

  model->setViewpointsEnabled(false);
  EXPECT_FALSE(p.viewpoints);
  // Twice as wide a view: the square's right edge comes in towards the middle.
  model->setAspect(1.0f);
  const int edgeSquare = projectedX(1, 0, 0);
  model->setAspect(2.0f);
  EXPECT_FLOAT_EQ(p.aspect, 2.0f);
  EXPECT_LT(projectedX(1, 0, 0), edgeSquare);
}

TEST_F(Vrml1ModelTest, ReadErrorKeepsTheNodesReadBeforeIt) {
  std::string errors;
  std::unique_ptr<VrmlModel> model = load(kRedCube + "Cube { noSuchField 3 }\nSphere { }\n", &errors);
  ASSERT_TRUE(model && model->isLoaded());
  EXPECT_NE(errors.find("VRML read error"), std::string::npos) << errors;
  model->render();
  EXPECT_TRUE(colorNear(pixel(kMid, kMid), kRed));
}

TEST_F(Vrml1ModelTest, ANewWorldLeavesNothingOfTheOldOne) {
  const std::string other = "#VRML V1.0 ascii\nDEF A Separator { DEF B Cube { } USE B Sphere { } }\n";
  std::unique_ptr<VrmlModel> first = load(other);
  ASSERT_TRUE(first && first->isLoaded());
  first.reset();
  EXPECT_EQ(QvScene::nodes().size(), 0);
  std::unique_ptr<VrmlModel> second = load(kRedCube);
  ASSERT_TRUE(second && second->isLoaded());
  const int nodes = QvScene::nodes().size();

  // A model still held when a newer one was built lost its nodes: it must
  // neither draw them nor, when it goes, take the newer world with it.
  std::unique_ptr<VrmlModel> third = load(other);
  ASSERT_TRUE(third && third->isLoaded());
  EXPECT_FALSE(second->isLoaded());
  second->render();
  second->setActive(false);
  second.reset();
  ASSERT_TRUE(third->isLoaded());
  EXPECT_TRUE(QvRenderer::params().active);
  EXPECT_GT(QvScene::nodes().size(), 0);
  third.reset();
  std::unique_ptr<VrmlModel> again = load(kRedCube);
  EXPECT_EQ(QvScene::nodes().size(), nodes);
}

TEST_F(Vrml1ModelTest, AWorldIsLitTheSameAfterAnyOtherWorld) {
  const std::string green = "#VRML V1.0 ascii\nSeparator { DirectionalLight { color 0 1 0 direction 0 0 -1 }\n"
                            "Material { ambientColor 0 0 0 diffuseColor 1 1 1 } Cube { } }\n";
  // Lights outside any Separator, more of them than OpenGL offers.
  std::string many = "#VRML V1.0 ascii\n";
  for (int i = 0; i < 9; ++i) many += "DirectionalLight { direction 0 0 -1 }\n";
  many += "Separator { Cube { } }\n";
  for (const auto& [what, before] : {std::pair{"nine lights", many}, {"two lights", kRedCube}}) {
    std::unique_ptr<VrmlModel> other = load(before);
    ASSERT_TRUE(other && other->isLoaded());
    for (int f = 0; f < 3; ++f) other->render();
    other.reset();
    std::unique_ptr<VrmlModel> model = load(green);
    ASSERT_TRUE(model && model->isLoaded());
    model->render();
    EXPECT_TRUE(colorNear(pixel(kMid, kMid), 0x00FF00)) << "after a world with " << what;
  }
}

TEST_F(Vrml1ModelTest, WorldsThatDefAndUseExpandTooFarAreRefusedAtOnce) {
  struct Case {
    int levels;
    const char* shape;
    const char* limit;  // named in the message
  };
  // About 2^32 nodes; then about 2^20 nodes (within bounds) holding 2^19
  // cubes (not); then 2^17 spheres (within the shapes, not the triangles).
  for (const Case& c : {Case{30, "Cube { }", "nodes"}, Case{18, "Cube { }", "shapes"},
                        Case{16, "Sphere { }", "more than 5000000 triangles"}}) {
    std::string errors;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<VrmlModel> model = load(vrml1worlds::doublingWorld(c.levels, c.shape), &errors);
    ASSERT_NE(model, nullptr);
    model->render();
    // A generous bound: refusing takes microseconds, drawing would take minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.levels;
    EXPECT_FALSE(model->isLoaded()) << c.levels;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(c.limit), std::string::npos) << errors;
  }
}

// What a frame may draw grows with the node statements the world writes, as
// in VRML 97 (above the least, lowered here): a world that writes its
// spheres out loads, written out or each a USE of one; a small text of USE
// doubling does not.
TEST_F(Vrml1ModelTest, WorldsThatWriteTheirShapesOutLoadWhateverTheirSize) {
  const qmtest::FrameRule rule(5000);
  std::string atoms = "#VRML V1.0 ascii\n", shared = atoms + "DEF ATOM Sphere { radius 0.3 }\n";
  for (int i = 0; i < 40; ++i) {  // 20,480 triangles
    const std::string move = "Translation { translation " + std::to_string(i % 7) + " " + std::to_string(i / 7) + " 0 }";
    atoms += "Separator { " + move + " Sphere { radius 0.3 } }\n";
    shared += "Separator { " + move + " USE ATOM }\n";
  }
  struct Case {
    const char* what;
    std::string text;
    const char* refusal;
  };
  for (const Case& c : {Case{"40 spheres written out", atoms, nullptr}, Case{"one sphere USEd 40 times", shared, nullptr},
                        Case{"63 spheres from 5 levels of USE", vrml1worlds::doublingWorld(5, "Sphere { }"),
                             "each frame would draw more than 8704 triangles"}}) {
    std::string errors;
    std::unique_ptr<VrmlModel> model = load(c.text, &errors);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->isLoaded(), !c.refusal) << c.what;
    EXPECT_EQ(errors, c.refusal ? std::string("VRML 1.0 world refused: ") + c.refusal + "\n" : "") << c.what;
  }
}

// One Coordinate3 drawn in slices by point sets that start further along it:
// each is charged the points it draws, from its start to the last point, so
// the world loads with an allowance of exactly those and not one less.
TEST_F(Vrml1ModelTest, PointSetsAreChargedThePointsTheyDraw) {
  std::string text = "#VRML V1.0 ascii\nSeparator { Coordinate3 { point [";
  for (int i = 0; i < 6000; ++i) text += std::to_string(i % 100) + " " + std::to_string(i / 100) + " 0,";
  text += "] }\n";
  for (int k = 0; k < 6; ++k)
    text += "PointSet { startIndex " + std::to_string(k * 1000) + " numPoints 1000 }\n";
  text += "}\n";
  constexpr std::uint64_t kDrawn = 6000 + 5000 + 4000 + 3000 + 2000 + 1000;
  for (const std::uint64_t allowed : {kDrawn, kDrawn - 1}) {
    const qmtest::FrameRule rule(allowed);
    std::string errors;
    std::unique_ptr<VrmlModel> model = load(text, &errors);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->isLoaded(), allowed == kDrawn) << allowed;
    EXPECT_EQ(errors, allowed == kDrawn ? std::string()
                                        : "VRML 1.0 world refused: each frame would draw more than " +
                                              std::to_string(allowed) + " triangles\n");
  }
}

// A text past the reader's bound (lowered here) refuses the whole world, also
// the nodes read before it, with one line.
TEST_F(Vrml1ModelTest, ATextPastTheBoundRefusesTheWorld) {
  struct Bound {
    Bound() { QvReader::maxLineLength = 1000; }
    ~Bound() { QvReader::maxLineLength = QvReader::kMaxLineLength; }
  } bound;
  std::string text;  // 1,100 characters on short lines
  for (int i = 0; i < 11; ++i) text += std::string(99, 'a') + "\n";
  std::string errors;
  std::unique_ptr<VrmlModel> model = load(kRedCube + "Info { string \"" + text + "\" }\n", &errors);
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->isLoaded());
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("VRML 1.0 world refused: a text longer than"), std::string::npos) << errors;
}

TEST_F(Vrml1ModelTest, FourThousandSharedSpheresLoad) {
  std::string errors;
  std::unique_ptr<VrmlModel> model = load(vrml1worlds::doublingWorld(11, "Sphere { }"), &errors);
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->isLoaded()) << errors;
}

TEST_F(Vrml1ModelTest, AWorldOfAHundredThousandShapesLoadsAndDrawsWhole) {
  std::unique_ptr<VrmlModel> model = load(vrml1worlds::gridWorld(5));
  ASSERT_TRUE(model && model->isLoaded());
  // The fit pass reached the grid's far column, the last cubes drawn...
  EXPECT_NEAR(QvRenderer::params().sceneMax.x, 999.25f, 1e-3);
  // ...and a frame the big red cube drawn after it.
  model->render();
  EXPECT_TRUE(colorNear(pixel(kMid, kMid), kRed));
}

TEST_F(Vrml1ModelTest, FilesNeitherReaderAcceptsAreRefused) {
  for (const std::string& bytes :
       {std::string("Separator { Cube { } }\n"), std::string("#VRML V1.0 ascii\n"),
        std::string("#VRML V1.0 ascii\n} Cube { }\n"), std::string("#VRML V2.0 utf8\n"),
        qmtest::gzipped("#VRML V1.0 ascii\n").substr(0, 12), std::string()}) {
    SCOPED_TRACE(bytes);
    std::unique_ptr<VrmlModel> model = load(bytes);
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->isLoaded());
    // Nothing to draw: the buffer keeps what it held.
    glClearColor(0, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    model->setRotation(10, 20);
    model->advance(0.5f);
    model->render();
    EXPECT_TRUE(colorNear(pixel(kMid, kMid), kBlue));
  }
  std::unique_ptr<VrmlModel> missing;
  qmtest::stderrOf([&] { missing = loadWorldFile("no-such-dir/no-such-file.wrl"); });
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(missing->isLoaded());
}

}  // namespace
