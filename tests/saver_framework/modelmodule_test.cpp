/*
 * Drives a ModelModule through its settings set, the frame adapter and the factory against a
 * registry fixture that can be saved and reopened. Constructing a module makes it current. Each
 * ModuleSettings built for it runs defineSettings and becomes the set that the signature points
 * at. Destroying that set hands the pointer back to an older live set, or to null. The tests pin
 * names, defaults, item order, clamps, the order of callbacks and the cached Active flag.
 */
#include <gmock/gmock.h>

#include "saver/modelmodule.h"
#include "saver/modules.h"
#include "test_support.h"

namespace {

// Tests call this only after constructing a module, because the cast relies on currentModule()
// returning that module.
GLModelFactory* currentModuleFactory() { return static_cast<GLModelModule*>(currentModule())->factory(); }

// A module that defines a few items and records what the frame calls.
class RecordingModule : public ModelModule {
 public:
  // The windowed flag decides whether the Floating and WinSize items exist;
  // WindowDefaultsOutsideTheirRangeAreIgnored shows both are absent when it is false.
  explicit RecordingModule(const std::string& name, bool windowed = true) : ModelModule(name) {
    signature()->windowed = windowed;
  }
  // Runs once for each ModuleSettings built, which the definitions count confirms. Defining
  // "Delay" a second time keeps the first label and range but takes the new default of 40.
  void defineSettings() override {
    ++definitions;
    defineInt(this, "Delay", "Model Delay (seconds)", "Model Delay:  time delay between models.", 30, 10, 1800);
    defineInt(this, "Delay", "again", "again", 40, 0, 1);  // only the default changes
    defineInt(this, "Speed", "x", "x", 3, 1, 10);          // a window item: only its default
    defineDirectory(this, "VRMLDir", "vrml", "*wr*", false);
    setWindowSizeDefault(this, windowSize);
    setFloatingDefault(this, floating);
    setDescription(this, "A module for tests.");
  }
  void applySettings() override { calls.push_back("apply"); }
  void unloadModel() override { calls.push_back("unload"); }
  void tick(float s) override { calls.push_back("tick " + std::to_string(s)); }
  void draw() override { calls.push_back("draw"); }
  void reshape(int w, int h) override { calls.push_back("reshape " + std::to_string(w) + "x" + std::to_string(h)); }

  // Counts defineSettings runs, so a test can check that building one set defines it exactly once.
  int definitions = 0;
  int windowSize = 7;
  bool floating = false;
  // Frame callbacks in the order they arrived, compared whole by AdapterForwardsToTheModule.
  std::vector<std::string> calls;
};

class ModelModuleTest : public RegistryFileTest {};

TEST_F(ModelModuleTest, SettingsAreDefinedNamedAndLoaded) {
  RecordingModule module("  Test Module  ");
  EXPECT_EQ(currentModule()->name(), std::string("  Test Module  "));
  EXPECT_STREQ(currentModule()->signature(), "qmraQuillmoor V2.2");

  ModuleSettings set(&module);
  // Leading spaces of the module name survive but trailing ones do not.
  EXPECT_EQ(set.name(), "QMR  Test Module");
  EXPECT_EQ(module.definitions, 1);
  EXPECT_EQ(module.signature()->settings.load(), &set);
  std::vector<std::string> names;
  for (const auto& item : set) names.push_back(item->name());
  // Window items come first whatever order they were defined in: Speed, defined after Delay, still
  // comes ahead of it.
  EXPECT_THAT(names, testing::ElementsAre("Floating", "WinSize", "Speed", "Delay", "VRMLDir"));
  EXPECT_EQ(set.intValue("Delay"), 40);
  EXPECT_EQ(set.find("Delay")->label(), "Model Delay (seconds)");
  // The maximum stays at 1800 from the first definition, although the redefinition passed 1.
  EXPECT_EQ(static_cast<IntSetting*>(set.find("Delay"))->maximum, 1800);
  EXPECT_EQ(set.intValue("Speed"), 3);
  EXPECT_EQ(set.intValue("WinSize"), 7);
  EXPECT_EQ(set.intValue("Floating"), 0);
  EXPECT_EQ(set.description(), "A module for tests.");

  std::string path, filter;
  bool sub = true;
  EXPECT_TRUE(directorySetting(&module, "VRMLDir", path, filter, sub));
  EXPECT_EQ(path, "vrml");
  EXPECT_EQ(filter, "*wr*");
  EXPECT_FALSE(sub);
  path = "untouched";
  // On an item that is not a directory, the call returns false and leaves the outputs as they
  // were.
  EXPECT_FALSE(directorySetting(&module, "Delay", path, filter, sub));
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(intSetting(&module, "Delay"), 40);
  EXPECT_EQ(intSetting(&module, "VRMLDir"), 0);

  // What is stored comes back through a later set.
  static_cast<IntSetting*>(set.find("Delay"))->value = 100;
  // After the save and reopen, a new set reads the stored 100 in place of the default 40.
  ASSERT_TRUE(set.save());
  reopen();
  ModuleSettings again(&module);
  EXPECT_EQ(again.intValue("Delay"), 100);
}

TEST_F(ModelModuleTest, WindowDefaultsOutsideTheirRangeAreIgnored) {
  // 0 and 11 fall outside the accepted range, so WinSize keeps 4; 10 is taken.
  for (int size : {0, 11, 10}) {
    RecordingModule module("Sizes");
    module.windowSize = size;
    ModuleSettings set(&module);
    EXPECT_EQ(set.intValue("WinSize"), size == 10 ? 10 : 4) << size;
  }
  RecordingModule plain("Plain", false);
  plain.floating = true;
  ModuleSettings set(&plain);
  EXPECT_EQ(set.find("Floating"), nullptr);
  EXPECT_EQ(set.find("WinSize"), nullptr);
  EXPECT_FALSE(set.hasWindowSettings());
  // A set without window items makes the model report size 10 and not floating, even though
  // floating was asked for.
  GLModel model(std::make_unique<ModuleSettings>(&plain));
  EXPECT_EQ(model.windowSize(), 10.0f);
  EXPECT_FALSE(model.isFloating());
}

TEST_F(ModelModuleTest, FrameRateAndStepAreClamped) {
  RecordingModule module("Clamps");
  // A rate of 0 stays 0. Other rates are held to 0.5..100, so -3 becomes 0.5.
  const std::pair<float, float> rates[] = {{0.0f, 0.0f}, {0.2f, 0.5f}, {250.0f, 100.0f}, {-3.0f, 0.5f}, {30.0f, 30.0f}};
  for (auto [in, out] : rates) {
    setFrameRate(&module, in);
    EXPECT_EQ(module.signature()->frameRate.load(), out) << in;
  }
  // Steps are held to 0.01..5, so 0 and -1 both become 0.01.
  const std::pair<float, float> steps[] = {{0.0f, 0.01f}, {10.0f, 5.0f}, {2.0f, 2.0f}, {-1.0f, 0.01f}};
  for (auto [in, out] : steps) {
    setMaxTimeStep(&module, in);
    EXPECT_EQ(module.signature()->maxTimeStep.load(), out) << in;
  }
}

TEST_F(ModelModuleTest, AdapterForwardsToTheModule) {
  RecordingModule module("Forward");
  setFrameRate(&module, 20.0f);
  setMaxTimeStep(&module, 2.0f);
  {
    std::unique_ptr<GLModel> model = currentModuleFactory()->createModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(module.signature()->settings.load(), model->settings());
    EXPECT_TRUE(model->hasWindowSettings());
    EXPECT_EQ(model->framesPerSecond(), 20.0f);
    EXPECT_EQ(model->maxTimeStep(), 2.0f);
    EXPECT_EQ(model->windowSize(), 7.0f);
    EXPECT_FALSE(model->canJump());
    EXPECT_FALSE(model->redrawContinuously());
    model->activate();
    model->advance(0.25f);
    model->draw();
    model->reshape(640, 480);
  }
  // activate leads to apply, advance to tick, and destroying the model at the end of the block to
  // unload.
  EXPECT_THAT(module.calls, testing::ElementsAre("apply", "tick 0.250000", "draw", "reshape 640x480", "unload"));
  // The adapter's set went with it: nothing may point at it any more.
  EXPECT_EQ(module.signature()->settings.load(), nullptr);
  EXPECT_EQ(intSetting(&module, "Delay"), 0);

  // An adapter with neither module nor set still answers, with 0 frames per second and a 0.375
  // step.
  GLModelAdapter orphan(nullptr, nullptr);
  EXPECT_FALSE(orphan.hasWindowSettings());
  EXPECT_EQ(orphan.framesPerSecond(), 0.0f);
  EXPECT_EQ(orphan.maxTimeStep(), 0.375f);
}

TEST_F(ModelModuleTest, DeletedSettingsNeverLeaveTheSignatureDangling) {
  RecordingModule module("Dangling");
  auto first = std::make_unique<ModuleSettings>(&module);
  static_cast<IntSetting*>(first->find("Delay"))->value = 99;
  {
    ModuleSettings second(&module);  // a settings page, say
    EXPECT_EQ(module.signature()->settings.load(), &second);
  }
  // The model's set still exists and is current again.
  EXPECT_EQ(module.signature()->settings.load(), first.get());
  EXPECT_EQ(intSetting(&module, "Delay"), 99);
  first.reset();
  EXPECT_EQ(module.signature()->settings.load(), nullptr);
  EXPECT_EQ(intSetting(&module, "Delay"), 0);
  // With no set current, this call is expected to do nothing.
  setDescription(&module, "no set: no effect");
}

TEST_F(ModelModuleTest, FactoryOfAModuleThatIsGoneMakesNothing) {
  GLModelFactory* factory;
  {
    RecordingModule module("Gone");
    factory = currentModuleFactory();
    EXPECT_EQ(factory->moduleName(), "Gone");
  }
  // The factory outlives its module: it keeps the name but creates nothing.
  EXPECT_EQ(factory->createSettings(), nullptr);
  EXPECT_EQ(factory->createModel(), nullptr);
  EXPECT_EQ(factory->moduleName(), "Gone");
}

TEST_F(ModelModuleTest, ActiveIsReadOnceFromAFreshSet) {
  struct ActiveModule : RecordingModule {
    ActiveModule() : RecordingModule("Active") {}
    void defineSettings() override { defineInt(this, "Active", "a", "a", 1, 0, 1); }
  } module;
  auto* glModule = static_cast<GLModelModule*>(currentModule());
  EXPECT_EQ(glModule->isActive(), 1);
  settingsProfile().selectApplication("QMRActive");
  settingsProfile().addOrReplaceElementWithKey("Active", 0);
  // The first read was cached, so changing the stored value under "QMRActive" shows only after
  // resetActiveCache.
  EXPECT_EQ(glModule->isActive(), 1);  // cached
  glModule->resetActiveCache();
  EXPECT_EQ(glModule->isActive(), 0);
}

}  // namespace
