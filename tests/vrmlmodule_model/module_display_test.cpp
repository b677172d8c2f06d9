// The module driven as the model canvas drives it (applySettings, tick, draw,
// reshape) inside an off-screen OpenGL context: loading, the random change of
// worlds, the options a world gets, the overlay texts and the OpenGL state.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>

#include "saver/modelmodule.h"
#include "saver/overlay.h"
#include "tests/common/failing_allocator.h"
#include "tests/common/pixels.h"
#include "tests/common/test_io.h"
#include "tests/common/world_nodes.h"
#include "tests/vrmlmodule_model/worlds.h"
#include "vrml2/vrinput.h"
#include "vrml2gl/glprocesses.h"

// Last: Xlib's macros clash with names above.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include "tests/common/gl_pbuffer.h"

#ifdef QM_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using vmtest::ScriptedModule;

// A current OpenGL context on a small pbuffer, for the whole test.
class OffscreenContext {
 public:
  OffscreenContext() {
    const qmtest::PbufferContext gl = qmtest::makePbufferContext(qmtest::openDisplay(), 64, 64);
    display_ = gl.display;
    pbuffer_ = gl.buffer;
    context_ = gl.context;
    current_ = qmtest::makeCurrent(gl);
  }
  ~OffscreenContext() {
    if (!display_) return;
    glXMakeContextCurrent(display_, 0, 0, nullptr);
    if (context_) glXDestroyContext(display_, context_);
    if (pbuffer_) glXDestroyPbuffer(display_, pbuffer_);
    XCloseDisplay(display_);
  }
  bool ok() const { return current_; }

 private:
  Display* display_ = nullptr;
  GLXPbuffer pbuffer_ = 0;
  GLXContext context_ = nullptr;
  bool current_ = false;
};

// Hidden directory setting, so the list is the test's own; the description's
// values fix what the module acts on.
constexpr const char kFixed[] =
    "VRMLDir { visible FALSE } Delay { value 30 } XRotate { value 0 } YRotate { value 0 } "
    "XRotateInit { value 0 } Quality { value 3 }";

class ModuleRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    vmtest::loadPrototypeLibrary();
    registerOpenGLProcesses();
    gl_ = new OffscreenContext;
  }
  // The context stays for the whole run: closing the display would unload the
  // driver, whose allocations then look leaked.

  void SetUp() override {
    ASSERT_TRUE(gl_ && gl_->ok()) << "no off-screen OpenGL context";
    qm::clearMessage();
  }

  // The module's settings set; the description is set before it is made.
  void start(const std::string& description, const std::vector<std::string>& list) {
    module_.setDescriptionText(description);
    settings_ = std::make_unique<qm::ModuleSettings>(&module_);
    module_.setList(list);
    module_.reshape(64, 64);
    module_.applySettings();
  }

  // From the loading tick on, until the first change has run.
  void firstChange() {
    module_.tick(0.01f);
    module_.tick(0.01f);
  }
  void nextChange() { module_.tick(static_cast<float>(module_.delay())); }

  VRWorldState* worldState() {
    auto* v2 = dynamic_cast<Vrml2Model*>(module_.currentModel());
    return v2 ? &v2->worldState() : nullptr;
  }

  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (int i = 0; i < module_.modelList().count(); ++i) out.push_back(module_.modelList().at(i));
    return out;
  }

  static inline OffscreenContext* gl_ = nullptr;
  ScriptedModule module_;
  std::unique_ptr<qm::ModuleSettings> settings_;
};

const std::string kGood1 = "worlds\\one.wrl";
const std::string kGood2 = "worlds\\two.wrl";

void putWorlds() {
  qmtest::putMemoryFile("worlds/one.wrl", vmtest::kViewpointWorld);
  qmtest::putMemoryFile("worlds/two.wrl", qmtest::gzipped(vmtest::kBoxWorld));
}

TEST_F(ModuleRun, FirstTickOnlyShowsLoadingAndTheSecondLoadsAndNamesTheWorld) {
  putWorlds();
  start(kFixed, {kGood1});
  EXPECT_TRUE(module_.loading());
  EXPECT_DOUBLE_EQ(module_.elapsed(), 35.0);

  module_.tick(0.01f);
  EXPECT_EQ(qm::currentMessage(), "Loading ...");
  EXPECT_EQ(module_.currentModel(), nullptr);
  EXPECT_TRUE(module_.loads.empty());

  module_.tick(0.01f);
  ASSERT_NE(module_.currentModel(), nullptr);
  EXPECT_TRUE(module_.currentModel()->isLoaded());
  EXPECT_EQ(module_.currentIndex(), 0);
  EXPECT_EQ(module_.loads, std::vector<std::string>{kGood1});
  EXPECT_TRUE(qm::messageShowing());
  EXPECT_EQ(qm::currentMessage(), "one.wrl");  // after the last backslash
  EXPECT_FALSE(pf::memoryFileExists("vrml.wrl"));
  EXPECT_DOUBLE_EQ(module_.elapsed(), 0.0);

  // Between changes the world's clock runs.
  const long double t = worldState()->worldTime;
  module_.tick(0.5f);
  EXPECT_NEAR(static_cast<double>(worldState()->worldTime - t), 0.5, 1e-6);
}

TEST_F(ModuleRun, WithBuiltInFilesNoNameIsShown) {
  putWorlds();
  module_.setBuiltIn(true);
  start(kFixed, {kGood1});
  firstChange();
  ASSERT_NE(module_.currentModel(), nullptr);
  EXPECT_FALSE(qm::messageShowing()) << qm::currentMessage();
}

TEST_F(ModuleRun, DelayBelowTenIsMinutes) {
  struct Row {
    const char* description;
    double delay;
  } rows[] = {{"VRMLDir { visible FALSE } Delay { value 9 }", 540.0},
              {"VRMLDir { visible FALSE } Delay { value 10 }", 10.0},
              {"VRMLDir { visible FALSE } Delay { value 6000 }", 6000.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.description);
    module_.setDescriptionText(r.description);
    qm::ModuleSettings set(&module_);
    module_.applySettings();
    EXPECT_DOUBLE_EQ(module_.delay(), r.delay);
  }
}

TEST_F(ModuleRun, ASingleWorldKeepsRunningAndGetsItsOptionsAgain) {
  putWorlds();
  start(kFixed, {kGood1});
  firstChange();
  VrmlModel* first = module_.currentModel();
  ASSERT_NE(first, nullptr);
  worldState()->active = false;
  worldState()->cycleTime = 99.0f;

  nextChange();
  EXPECT_EQ(module_.currentModel(), first);
  EXPECT_EQ(module_.loads.size(), 1u);
  EXPECT_TRUE(worldState()->active);
  EXPECT_EQ(worldState()->cycleTime, 15.0f);  // the stored default
}

TEST_F(ModuleRun, DrawingTheWorldShownUsesUpADraw) {
  putWorlds();
  start(kFixed, {kGood1, kGood2});
  module_.script = {0};
  firstChange();
  VrmlModel* first = module_.currentModel();
  ASSERT_NE(first, nullptr);

  module_.script = {0, 0, 1};
  module_.draws = 0;
  nextChange();
  // Two entries give two draws; both met the world shown.
  EXPECT_EQ(module_.draws, 2);
  EXPECT_EQ(module_.currentModel(), first);
  EXPECT_EQ(module_.loads.size(), 1u);

  module_.script = {1};
  nextChange();
  EXPECT_EQ(module_.loads, (std::vector<std::string>{kGood1, kGood2}));
  EXPECT_EQ(module_.currentIndex(), 1);
  EXPECT_EQ(qm::currentMessage(), "two.wrl");
}

TEST_F(ModuleRun, FailingEntriesLeaveTheListAndTheIndexShownFollows) {
  putWorlds();
  start(kFixed, {kGood1, "missing.wrl", kGood2});
  module_.script = {2};
  firstChange();
  ASSERT_EQ(module_.currentIndex(), 2);

  // The world shown goes before the next is tried; the failed entry leaves,
  // so the index of the world shown moves down with it.
  module_.script = {1, 1};
  qmtest::stderrOf([&] { nextChange(); });
  EXPECT_EQ(listed(), (std::vector<std::string>{kGood1, kGood2}));
  EXPECT_EQ(module_.count(), 2);
  EXPECT_EQ(module_.currentIndex(), 1);
  ASSERT_NE(module_.currentModel(), nullptr);
  EXPECT_TRUE(module_.currentModel()->isLoaded());
  EXPECT_EQ(module_.loads, (std::vector<std::string>{kGood2, "missing.wrl", kGood2}));
}

TEST_F(ModuleRun, AtMostFiftyDrawsAndAllFailingShowsNothing) {
  std::vector<std::string> bad;
  for (int i = 0; i < 60; ++i) bad.push_back("missing-" + std::to_string(i) + ".wrl");
  start(kFixed, bad);
  qmtest::stderrOf([&] { firstChange(); });
  EXPECT_EQ(module_.draws, 50);
  EXPECT_EQ(module_.loads.size(), 50u);
  EXPECT_EQ(module_.count(), 10);
  EXPECT_EQ(module_.currentModel(), nullptr);
  EXPECT_FALSE(qm::messageShowing());

  // The ten left go at the next change; then the list is empty.
  qmtest::stderrOf([&] { nextChange(); });
  EXPECT_EQ(module_.count(), 0);
  nextChange();
  EXPECT_EQ(qm::currentMessage(), "ERROR, Bad Model");
}

TEST_F(ModuleRun, TheWorldShownFailingOnReloadLeavesNoIndexPastTheList) {
  // The world shown disappears from under the list; when it is drawn again
  // after another entry replaced it and failed, its entry goes too.
  putWorlds();
  qmtest::putMemoryFile("worlds/gone.wrl", vmtest::kBoxWorld);
  start(kFixed, {kGood1, "worlds\\gone.wrl", "missing.wrl"});
  module_.script = {1};
  firstChange();
  ASSERT_EQ(module_.currentIndex(), 1);
  pf::removeMemoryFile("worlds/gone.wrl");

  module_.script = {2, 1};
  qmtest::stderrOf([&] { nextChange(); });
  EXPECT_EQ(listed(), std::vector<std::string>{kGood1});
  EXPECT_EQ(module_.currentIndex(), 0);
  ASSERT_NE(module_.currentModel(), nullptr);
  EXPECT_TRUE(module_.currentModel()->isLoaded());
  EXPECT_EQ(module_.loads.back(), kGood1);
}

// A world that runs out of memory, or past its budget, in a frame, having
// pushed onto the OpenGL stacks.
class OutOfMemoryModel : public VrmlModel {
 public:
  OutOfMemoryModel(bool inDraw, std::function<void()> fail) : inDraw_(inDraw), fail_(std::move(fail)) {}
  void advance(float) override {
    if (!inDraw_) fail_();
  }
  void render() override {
    if (!inDraw_) return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glBegin(GL_TRIANGLES);
    fail_();
  }
  bool isLoaded() override { return true; }
  void setName(const std::string&) override {}
  void setRotation(float, float) override {}
  void setAspect(float) override {}
  void setActive(bool) override {}
  void setViewpointsEnabled(bool) override {}

 private:
  bool inDraw_;
  std::function<void()> fail_;
};

TEST_F(ModuleRun, AWorldThatRunsOutOfMemoryInAFrameGivesWayToTheNext) {
  putWorlds();
  const auto noMemory = [] { throw std::bad_alloc(); };
  const auto pastBudget = [] {
    const qmtest::LoweredBudget budget(std::size_t{4} << 20);
    std::size_t used = 0;
    const VRBudgetScope scope(used);
    VRLoadBudget::charge(std::size_t{5} << 20);
  };
  const auto tooLong = [] { std::vector<int>().reserve(std::vector<int>().max_size() + 1); };
  struct Case {
    bool inDraw;
    std::function<void()> fail;
    const char* line;
  } cases[] = {{true, noMemory, "failing.wrl: out of memory while drawing; file refused\n"},
               {false, noMemory, "failing.wrl: out of memory while playing; file refused\n"},
               {true, pastBudget, "failing.wrl: the world needs more than 4 MB of memory; file refused\n"},
               {false, tooLong, "failing.wrl: vector::reserve; file refused\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    module_.made = [&](const std::string& path) -> std::unique_ptr<VrmlModel> {
      if (path == "failing.wrl") return std::make_unique<OutOfMemoryModel>(c.inDraw, c.fail);
      return nullptr;
    };
    start(kFixed, {"failing.wrl", kGood1});
    GLint before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &before[0]);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &before[1]);
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &before[2]);
    module_.script = {0};
    const std::string err = qmtest::stderrOf([&] {
      firstChange();
      module_.draw();
    });
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(module_.currentModel(), nullptr);
    EXPECT_EQ(listed(), std::vector<std::string>{kGood1});
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &after[0]);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &after[1]);
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &after[2]);
    EXPECT_EQ(std::vector<GLint>(after, after + 3), std::vector<GLint>(before, before + 3));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The next tick changes to the next world.
    module_.tick(0.01f);
    ASSERT_NE(module_.currentModel(), nullptr);
    EXPECT_TRUE(module_.currentModel()->isLoaded());
    EXPECT_EQ(module_.loads.back(), kGood1);
    module_.draw();
    module_.unloadModel();
  }
  module_.made = nullptr;
}

// The depths of the OpenGL stacks a frame may push onto.
std::vector<GLint> stackDepths() {
  GLint d[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &d[0]);
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &d[1]);
  glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &d[2]);
  glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &d[3]);
  return {d, d + 4};
}

// The 64 x 64 picture, one 0xRRGGBB a pixel.
std::vector<unsigned long> picture() {
  std::vector<unsigned char> rgb(64 * 64 * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  std::vector<unsigned long> out;
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    out.push_back(static_cast<unsigned long>(rgb[i]) << 16 | static_cast<unsigned long>(rgb[i + 1]) << 8 | rgb[i + 2]);
  return out;
}

// A world without a Viewpoint is measured in its first frame, and a
// transparent shape is then measured under state pushed to keep it out of
// the picture. Face sets whose triangles do not fit the world throw there;
// what was pushed for them must go with the throw, or the frame pops it in
// place of its own and every later frame, of this world and the next,
// draws in what they left (here colour writes off: nothing at all).
TEST_F(ModuleRun, ShapesThatDoNotFitTheFirstMeasuringFrameLeaveNoStateToTheNextWorld) {
  // A concave face of 1,000 corners: a saw along the top of a 2 x 2 square.
  std::string points, index;
  for (int i = 0; i < 998; ++i) points += std::to_string(2.0 * i / 997) + (i % 2 ? " 2.1 0, " : " 2 0, ");
  points += "2 0 0, 0 0 0";
  for (int i = 0; i < 1000; ++i) index += std::to_string(i) + " ";
  const std::string concave = " geometry IndexedFaceSet { convex FALSE coordIndex [ " + index +
                              "-1 ] coord Coordinate { point [ " + points + " ] } } } }\n";
  const std::string transparent = "Shape { appearance Appearance { material Material { transparency 0.5 } }";
  qmtest::putMemoryFile("worlds/measured.wrl", "#VRML V2.0 utf8\nTransform { children " + transparent +
                                                   concave + "Transform { translation 3 0 0 children " +
                                                   transparent + concave);
  qmtest::putMemoryFile("worlds/lit.wrl",
                        "#VRML V2.0 utf8\nViewpoint { position 0 0 5 }\n"
                        "Shape { appearance Appearance { material Material { diffuseColor 1 0.5 0 } } "
                        "geometry Box { } }\n");
  glPushAttrib(GL_ALL_ATTRIB_BITS);  // as the canvas does before its model runs
  const std::vector<GLint> saver = stackDepths();

  start(kFixed, {"worlds\\lit.wrl"});
  firstChange();
  module_.draw();
  const std::vector<unsigned long> alone = picture();
  ASSERT_NE(alone[32 * 64 + 32], 0ul) << "the box is drawn";
  module_.unloadModel();
  // A frame that cannot write colour must not pass for one that drew.
  glClearColor(1, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  start(kFixed, {"worlds\\measured.wrl", "worlds\\lit.wrl"});
  module_.script = {0, 1};
  firstChange();
  ASSERT_EQ(module_.currentIndex(), 0);
  std::string err;
  {
    // Room for the frame, not for the triangles of a face (some 40 KB).
    const qmtest::LoweredBudget full(worldState()->budgetUsed + (std::size_t{16} << 10));
    err = qmtest::stderrOf([&] { module_.draw(); });
  }
  EXPECT_NE(err.find("IndexedFaceSet left out"), std::string::npos) << err;
  EXPECT_EQ(stackDepths(), saver) << "after the measuring frame";
  nextChange();
  ASSERT_EQ(module_.loads.back(), "worlds\\lit.wrl");
  module_.draw();
  EXPECT_EQ(stackDepths(), saver) << "after the next world's frame";
  const std::vector<unsigned long> next = picture();
  int differing = 0;
  for (std::size_t i = 0; i < next.size(); ++i)
    if (!qmtest::colorNear(next[i], alone[i], 2) && differing++ == 0)
      ADD_FAILURE() << "pixel " << i % 64 << ", " << i / 64 << ": "
                    << qmtest::colorNear(next[i], alone[i], 2).message();
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  module_.unloadModel();
  glPopAttrib();
}

TEST_F(ModuleRun, AnEmptyListShowsBadModelAtEveryChangeAndDrawClears) {
  start(kFixed, {});
  firstChange();
  EXPECT_EQ(qm::currentMessage(), "ERROR, Bad Model");
  qm::clearMessage();
  nextChange();
  EXPECT_TRUE(qm::messageShowing());
  EXPECT_EQ(qm::currentMessage(), "ERROR, Bad Model");

  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  module_.draw();
  unsigned char pixel[4] = {9, 9, 9, 9};
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
}

// A folder whose every world is damaged: the change that finds none of them
// readable says so, as for an empty folder, and the screen is cleared.
TEST_F(ModuleRun, AFolderOfDamagedWorldsShowsBadModel) {
  qmtest::TempDir dir;
  qmtest::writeText(dir / "cut.wrl.gz", qmtest::gzipped(vmtest::kBoxWorld).substr(0, 24));
  qmtest::writeText(dir / "headless.wrl", vmtest::kNoHeader);
  qmtest::writeText(dir / "noise.wrz", qmtest::gzipped("#VRML V2.0 utf8\n") + "\x1f\x8b junk");
  module_.setDescriptionText("Delay { value 30 }");
  settings_ = std::make_unique<qm::ModuleSettings>(&module_);
  auto* item = dynamic_cast<qm::DirectorySetting*>(settings_->find("VRMLDir"));
  ASSERT_NE(item, nullptr);
  item->path = dir.path();
  module_.reshape(64, 64);
  module_.applySettings();
  ASSERT_EQ(module_.count(), 3);

  qmtest::stderrOf([&] { firstChange(); });
  EXPECT_EQ(module_.count(), 0);
  EXPECT_EQ(module_.currentModel(), nullptr);
  EXPECT_TRUE(qm::messageShowing());
  EXPECT_EQ(qm::currentMessage(), "ERROR, Bad Model");

  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  module_.draw();
  unsigned char pixel[4] = {9, 9, 9, 9};
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
}

TEST_F(ModuleRun, WorldOptionsFollowTheSettingsAndAnglesWrapAtAChange) {
  putWorlds();
  start(
      "VRMLDir { visible FALSE } Delay { value 30 } XRotate { value 0 } YRotate { value 0 } "
      "Viewpoints { value 0 } Texturing { value 1 } Cycle { value 7 } Events { value 0 }",
      {kGood1});
  module_.tick(0.01f);
  module_.setAngles(725.7, -370.2);
  module_.tick(0.01f);
  EXPECT_DOUBLE_EQ(module_.xAngle(), 5.0);
  EXPECT_DOUBLE_EQ(module_.yAngle(), -10.0);
  VRWorldState* ws = worldState();
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->xRotation, 5.0f);
  EXPECT_EQ(ws->yRotation, -10.0f);
  EXPECT_EQ(ws->aspect, 1.0f);
  EXPECT_TRUE(ws->active);
  EXPECT_FALSE(ws->viewpoints);
  EXPECT_TRUE(ws->automaticCamera);  // its viewpoint is not used
  EXPECT_EQ(ws->defaultViewDistance, 10.0f);
  EXPECT_TRUE(ws->texturing);
  EXPECT_EQ(ws->cycleTime, 7.0f);
  EXPECT_FALSE(ws->events);

  module_.reshape(200, 100);
  EXPECT_DOUBLE_EQ(module_.aspect(), 2.0);
  EXPECT_EQ(ws->aspect, 2.0f);
  module_.reshape(200, 0);  // a window without height keeps a finite aspect
  EXPECT_TRUE(std::isfinite(module_.aspect()));

  module_.unloadModel();
  EXPECT_EQ(module_.currentModel(), nullptr);
}

TEST_F(ModuleRun, DrawRendersTheLoadedWorld) {
  qmtest::putMemoryFile("worlds/sky.wrl",
                        "#VRML V2.0 utf8\nBackground { skyColor [ 0 0 1 ] }\nShape { geometry Box {} }\n");
  start(kFixed, {"worlds\\sky.wrl"});
  firstChange();
  ASSERT_NE(module_.currentModel(), nullptr);
  module_.draw();
  glFinish();
  unsigned char pixel[4] = {0, 0, 0, 0};
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_LE(pixel[0], 8);
  EXPECT_GE(pixel[2], 240);
}

TEST_F(ModuleRun, MessageTextIsShownAtOnceAtEachChangeAndEveryThreeSeconds) {
  putWorlds();
  module_.setMessageText("Hello");
  start(kFixed, {kGood1});
  module_.tick(0.01f);
  EXPECT_EQ(qm::currentMessage(), "Hello");
  qm::showMessage("other");
  module_.tick(0.01f);  // the change shows it again
  EXPECT_EQ(qm::currentMessage(), "Hello");
  qm::showMessage("other");
  module_.tick(2.0f);
  EXPECT_EQ(qm::currentMessage(), "other");
  module_.tick(1.5f);
  EXPECT_EQ(qm::currentMessage(), "Hello");
}

TEST_F(ModuleRun, QualityChoosesPointsLinesOrFilledPolygons) {
  struct Row {
    int quality;
    GLint mode;
  } rows[] = {{1, GL_POINT}, {2, GL_LINE}, {3, GL_FILL}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.quality);
    module_.setDescriptionText("VRMLDir { visible FALSE } Quality { value " + std::to_string(r.quality) + " }");
    qm::ModuleSettings set(&module_);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_LIGHTING);
    module_.applySettings();
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], r.mode);
    EXPECT_EQ(modes[1], r.mode);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ModuleRun, AVisibleDirectorySettingListsTheScannedWorlds) {
  qmtest::TempDir dir;
  qmtest::writeText(dir / "alpha.wrl", vmtest::kBoxWorld);
  qmtest::writeText(dir / "beta.wrz", qmtest::gzipped(vmtest::kBoxWorld));
  qmtest::writeText(dir / "notes.txt", "not a world");
  module_.setDescriptionText("Delay { value 30 }");
  settings_ = std::make_unique<qm::ModuleSettings>(&module_);
  auto* item = dynamic_cast<qm::DirectorySetting*>(settings_->find("VRMLDir"));
  ASSERT_NE(item, nullptr);
  item->path = dir.path();
  module_.setList({"left-over.wrl"});
  module_.applySettings();
  ASSERT_EQ(module_.count(), 2);
  firstChange();
  ASSERT_NE(module_.currentModel(), nullptr);
  EXPECT_TRUE(module_.currentModel()->isLoaded());
  const std::string shown = qm::currentMessage();
  EXPECT_TRUE(shown == "alpha.wrl" || shown == "beta.wrz") << shown;
}

// Bytes allocated and not freed, by anyone in the process: the graphics
// driver keeps the memory its queue took for later frames, so what it holds
// after a frame shows the most it queued. The sanitizer holds freed blocks
// back, so its own count is taken under it.
std::size_t heapInUse() {
#ifdef QM_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Worlds of 2,048 spheres drawn over one another (a million triangles from
// a few hundred bytes), in VRML 97 and in VRML 1.0, and single shapes of
// many pieces: a face set of 150,000 triangles and an elevation grid of
// 75,000 cells that each cover the frame, and a million points in VRML 97
// and in VRML 1.0. The software renderer keeps
// what it was sent and has not yet drawn, a few hundred bytes a triangle
// here, and such frames come faster than it draws: it must not be left
// more than a few tens of megabytes behind (unpaced, the VRML 97 spheres
// left it 67 MB behind in this small frame).
TEST_F(ModuleRun, TheRendererIsNotLeftFarBehindInAFrame) {
  std::string v97 = "Shape { appearance Appearance { material Material { } } geometry Sphere { } }";
  std::string v1 = "Sphere { }";
  for (int i = 1; i <= 11; ++i) {
    const std::string n = std::to_string(i);
    v97 = "Group { children [ DEF X" + n + " " + v97 + " USE X" + n + " ] }";
    v1 = "Separator { DEF X" + n + " " + v1 + " USE X" + n + " }";
  }
  qmtest::putMemoryFile("worlds/spheres97.wrl", "#VRML V2.0 utf8\nViewpoint { position 0 0 2.5 }\n" + v97 + "\n");
  qmtest::putMemoryFile("worlds/spheres1.wrl", "#VRML V1.0 ascii\n" + v1 + "\n");
  qmtest::putMemoryFile("worlds/large.wrl",
                        "#VRML V2.0 utf8\nViewpoint { position 0 0 2.5 }\n"
                        "Shape { appearance Appearance { material Material { } } geometry IndexedFaceSet {\n"
                        " solid FALSE coord Coordinate { point [ -9 -9 0, 9 -9 0, 0 9 0 ] } coordIndex [ " +
                            qmtest::repeated("0 1 2 -1 ", 150000) + "] } }\n");
  std::string heights;
  for (int row = 0; row < 75001; ++row) heights += row % 2 ? "9 9 " : "-9 -9 ";
  qmtest::putMemoryFile("worlds/grid.wrl",
                        "#VRML V2.0 utf8\nViewpoint { position 10 0 2.5 }\n"
                        "Shape { appearance Appearance { material Material { } } geometry ElevationGrid {\n"
                        " solid FALSE xDimension 2 zDimension 75001 xSpacing 20 zSpacing 0 height [ " +
                            heights + "] } }\n");
  std::string points;
  for (int i = 0; i < 1000000; ++i) points += i % 2 ? "0.01 0 0, " : "0 0 0, ";
  qmtest::putMemoryFile("worlds/points.wrl", "#VRML V2.0 utf8\nViewpoint { position 0 0 2.5 }\n"
                                             "Shape { geometry PointSet { coord Coordinate { point [ " +
                                                 points + "] } } }\n");
  qmtest::putMemoryFile("worlds/points1.wrl",
                        "#VRML V1.0 ascii\nSeparator { Coordinate3 { point [ " + points + "] } PointSet { } }\n");
  for (const char* world : {"worlds\\spheres97.wrl", "worlds\\spheres1.wrl", "worlds\\large.wrl",
                            "worlds\\grid.wrl", "worlds\\points.wrl", "worlds\\points1.wrl"}) {
    SCOPED_TRACE(world);
    start(kFixed, {world});
    firstChange();
    ASSERT_NE(module_.currentModel(), nullptr);
    const std::size_t before = heapInUse();
    module_.draw();
    glFinish();
    const std::size_t after = heapInUse();
    EXPECT_LT(after > before ? after - before : 0, std::size_t{40} << 20);
    std::vector<unsigned char> pixels(64 * 64 * 4);
    glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int lit = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i] > 40;
    EXPECT_GT(lit, 0) << "the world is drawn";
  }
}

}  // namespace
