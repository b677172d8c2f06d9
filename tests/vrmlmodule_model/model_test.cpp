// The world models, world loading, the module's settings and its built-in
// files. Nothing here needs a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/resources.h"
#include "saver/modelmodule.h"
#include "tests/common/heap_peak.h"
#include "tests/common/test_io.h"
#include "tests/common/world_nodes.h"
#include "tests/vrmlmodule_model/worlds.h"
#include "vrml1/qvreader.h"
#include "vrml2/vrinput.h"
#include "vrml2/vrworld.h"

namespace {

using vmtest::ScriptedModule;

// Built-in files as the program carries them: a gzip world, a texture, a
// second world kept plain, and a file after a gap in the ids that is never
// reached.
const std::string kGzWorld = qmtest::gzipped(vmtest::kBoxWorld);
const std::string kTexture = "not really an image";
const std::string kDescription = qmtest::readText(QM_SETTINGS_TXT);
const std::string kMessage = "Hello from the string table";

const pf::ResourceEntry kEntries[] = {
    {pf::ResourceType::RcData, 5000, reinterpret_cast<const unsigned char*>(kGzWorld.data()), kGzWorld.size()},
    {pf::ResourceType::String, 5000, reinterpret_cast<const unsigned char*>("builtin.wrl"), 11},
    {pf::ResourceType::RcData, 5001, reinterpret_cast<const unsigned char*>(kTexture.data()), kTexture.size()},
    {pf::ResourceType::String, 5001, reinterpret_cast<const unsigned char*>("builtin.rgba"), 12},
    {pf::ResourceType::RcData, 5002, reinterpret_cast<const unsigned char*>(vmtest::kBoxWorld.data()),
     vmtest::kBoxWorld.size()},
    {pf::ResourceType::String, 5002, reinterpret_cast<const unsigned char*>("second.wrz"), 10},
    {pf::ResourceType::RcData, 5004, reinterpret_cast<const unsigned char*>(kTexture.data()), kTexture.size()},
    {pf::ResourceType::String, 5004, reinterpret_cast<const unsigned char*>("beyond.wrl"), 10},
    {pf::ResourceType::RcData, 7777, reinterpret_cast<const unsigned char*>(kDescription.data()),
     kDescription.size()},
    {pf::ResourceType::String, 8888, reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size()},
};

class ModuleResources : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pf::registerResources(kEntries, sizeof kEntries / sizeof kEntries[0]);
    vmtest::loadPrototypeLibrary();
  }
};

TEST_F(ModuleResources, BuiltInFilesBecomeMemoryFilesAndWorldsJoinTheList) {
  VrmlModule module;
  EXPECT_TRUE(module.hasBuiltInFiles());
  std::string text;
  ASSERT_TRUE(qmtest::memoryFileText("builtin.wrl", &text));
  EXPECT_EQ(text, kGzWorld);
  ASSERT_TRUE(qmtest::memoryFileText("builtin.rgba", &text));
  EXPECT_EQ(text, kTexture);
  EXPECT_TRUE(pf::memoryFileExists("second.wrz"));
  // The first missing id ends the files.
  EXPECT_FALSE(pf::memoryFileExists("beyond.wrl"));

  ASSERT_EQ(module.modelList().count(), 2);
  EXPECT_STREQ(module.modelList().at(0), "builtin.wrl");
  EXPECT_STREQ(module.modelList().at(1), "second.wrz");
  EXPECT_EQ(module.messageText(), kMessage);
  EXPECT_EQ(module.description().text(), kDescription);

  auto* sig = module.signature();
  EXPECT_EQ(sig->moduleName, "VRML");
  EXPECT_EQ(sig->frameRate.load(), 0.0f);
  EXPECT_EQ(sig->maxTimeStep.load(), 2.0f);
}

TEST_F(ModuleResources, DeliveredDescriptionHidesTheModuleItemsAndFixesTheirValues) {
  VrmlModule module;
  qm::ModuleSettings set(&module);
  // Only the window items remain, with the description's defaults.
  std::vector<std::string> names;
  for (const auto& item : set) names.push_back(item->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Floating", "WinSize", "Speed"}));
  set.resetToDefaults();
  EXPECT_EQ(set.intValue("WinSize"), 7);
  EXPECT_EQ(set.intValue("Floating"), 0);
  EXPECT_NE(set.description().find("island"), std::string::npos) << set.description();

  EXPECT_EQ(module.settingValue("Delay"), 6000);
  EXPECT_EQ(module.settingValue("Cycle"), 10);
  EXPECT_EQ(module.settingValue("YRotate"), 0);
  EXPECT_EQ(module.settingValue("Quality"), 3);
}

struct IntRow {
  const char* name;
  const char* label;
  int def, min, max;
  const char* helpStart;
};

TEST_F(ModuleResources, WithoutDescriptionEverySettingIsDefinedWithItsBuiltInDefault) {
  ScriptedModule module;
  module.setDescriptionText("");
  qm::ModuleSettings set(&module);
  const IntRow rows[] = {
      {"XRotateInit", "X Axis Initial Rotation", 20, -180, 180, "X Axis Initial Rotation:  initial X axis rotation."},
      {"YRotate", "Y Axis Rotation", 45, 0, 180, "Y Axis Rotation:  this controls the rate of spin in around the Y axis"},
      {"XRotate", "X Axis Rotation", 0, 0, 180, "X Axis Rotation:  this controls the rate of spin in around the X axis"},
      {"Texturing", "Texturing (0 no, 1 yes)", 1, 0, 1, "Texturing:  Enables texturing"},
      {"Events", "Enable Events (0 no, 1 yes)", 1, 0, 1, "Enable Events:  Allows the VRML V2.0 model to process time"},
      {"Viewpoints", "Enable Viewpoints (0 no, 1 yes)", 1, 0, 1, "Enable Viewpoints:  Allows the VRML V2.0 model to use the defined viewpoints"},
      {"Cycle", "Cycle Time (seconds)", 15, 2, 120, "Cycle Time:  Time between viewpoints"},
      {"Delay", "Model Delay (seconds)", 30, 10, 1800, "Model Delay:  time delay between models."},
      {"Quality", "Quality (1 lowest, 3 highest)", 3, 1, 3, "Quality:  this setting affects how the model is drawn"},
  };
  // Window items first, then the module's own in the order defined.
  ASSERT_EQ(set.numberOfItems(), 3u + std::size(rows) + 1u);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    auto* item = dynamic_cast<qm::IntSetting*>(set.items()[3 + i].get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->name(), rows[i].name);
    EXPECT_EQ(item->label(), rows[i].label);
    // The help text starts with the setting's title.
    EXPECT_EQ(item->description().rfind(rows[i].helpStart, 0), 0u) << item->description();
    EXPECT_EQ(item->defaultValue, rows[i].def);
    EXPECT_EQ(item->minimum, rows[i].min);
    EXPECT_EQ(item->maximum, rows[i].max);
    EXPECT_EQ(module.settingValue(rows[i].name), rows[i].def);
  }
  auto* dir = dynamic_cast<qm::DirectorySetting*>(set.items().back().get());
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->name(), "VRMLDir");
  EXPECT_EQ(dir->defaultPath, "vrml");
  EXPECT_EQ(dir->defaultFilter, "*wr*");
  EXPECT_EQ(dir->defaultIncludeSubdirectories, 0);
  set.resetToDefaults();
  EXPECT_EQ(set.intValue("WinSize"), 3);
  EXPECT_EQ(set.intValue("Floating"), 1);
  EXPECT_NE(set.description().find("VRML 1.0"), std::string::npos);
}

TEST_F(ModuleResources, DescriptionValueIsTheDefaultOfAVisibleSettingAndOverridesStoredOnes) {
  ScriptedModule module;
  module.setDescriptionText("Delay { value 20 } Cycle { visible FALSE } XRotate { visible TRUE }");
  qm::ModuleSettings set(&module);
  auto* delay = dynamic_cast<qm::IntSetting*>(set.find("Delay"));
  ASSERT_NE(delay, nullptr);
  EXPECT_EQ(delay->defaultValue, 20);
  delay->value = 30;
  EXPECT_EQ(module.settingValue("Delay"), 20);  // fixed by the description
  EXPECT_EQ(set.find("Cycle"), nullptr);
  EXPECT_EQ(module.settingValue("Cycle"), 0);   // hidden, no value, nothing stored
  auto* xr = dynamic_cast<qm::IntSetting*>(set.find("XRotate"));
  ASSERT_NE(xr, nullptr);
  xr->value = 17;
  EXPECT_EQ(module.settingValue("XRotate"), 17);  // stored value used
}

// ---- world loading ----

class WorldLoading : public testing::Test {
 protected:
  static void SetUpTestSuite() { vmtest::loadPrototypeLibrary(); }
};

TEST_F(WorldLoading, GzipAndPlainFilesLoadAlikeAndLeaveNoWorkFile) {
  qmtest::TempDir dir;
  const std::string plain = dir / "plain.wrl";
  const std::string packed = dir / "packed.wrl.gz";
  qmtest::writeText(plain, vmtest::kViewpointWorld);
  qmtest::writeText(packed, qmtest::gzipped(vmtest::kViewpointWorld));
  for (const std::string& path : {plain, packed}) {
    SCOPED_TRACE(path);
    auto model = loadWorldFile(path);
    ASSERT_TRUE(model->isLoaded());
    auto* v2 = dynamic_cast<Vrml2Model*>(model.get());
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->worldState().displayName, path);
    EXPECT_EQ(v2->worldState().viewpointList.size(), 1u);
    EXPECT_FALSE(pf::memoryFileExists(kWorldMemoryFile));
  }
}

TEST_F(WorldLoading, RefusedFilesGiveModelsThatAreNotLoaded) {
  const std::string noHeader = qmtest::memoryFileWith(vmtest::kNoHeader);
  // The VRML 1.0 reader takes what the VRML 97 one refuses, but needs a node.
  const std::string vrml1 = qmtest::memoryFileWith("#VRML V1.0 ascii\n} Cube {}\n");
  const std::string garbage = qmtest::memoryFileWith(qmtest::gzipped("#VRML V2.0 utf8\n") + "\x1f\x8b junk");
  for (const std::string& path : {noHeader, vrml1, garbage, std::string("no-such-file.wrl"), std::string()}) {
    SCOPED_TRACE(path);
    std::unique_ptr<VrmlModel> model;
    qmtest::stderrOf([&] { model = loadWorldFile(path); });
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_FALSE(pf::memoryFileExists(kWorldMemoryFile));
    // Options on a refused world are harmless.
    model->setRotation(1, 2);
    model->setActive(false);
    model->advance(0.5f);
  }
}

// A FIFO or a directory named like a world is refused unread, with one line,
// and the module goes on with its next world.
TEST_F(WorldLoading, NamesThatAreNotRegularFilesAreRefusedWithOneLine) {
  qmtest::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.wrl").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder.wrl").c_str(), 0700), 0);
  for (const std::string& path : {dir / "pipe.wrl", dir / "folder.wrl"}) {
    std::unique_ptr<VrmlModel> model;
    std::string err = qmtest::stderrOf([&] { model = loadWorldFile(path); });
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_EQ(err, path + " is not a regular file; not read\n");
    EXPECT_FALSE(pf::memoryFileExists(kWorldMemoryFile));
  }
}

// The saver's load unpacks a world once: a world whose data cannot be
// unpacked, or a plain world larger than the unpacking takes, is refused with
// one line and goes to neither reader.
TEST_F(WorldLoading, WorldsThatCannotBeUnpackedAreRefusedAfterOneTry) {
  qmtest::TempDir dir;
  const std::string sparse = dir / "huge.wrl";
  qmtest::writeText(sparse, vmtest::kViewpointWorld);
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);  // 2 GB, no room on disk
  const std::string damaged = dir / "damaged.wrl.gz";
  qmtest::writeText(damaged, qmtest::gzipped(vmtest::kViewpointWorld).substr(0, 24));
  const std::string lines[] = {"GZ: " + sparse + " is larger than 1024 MB\n",
                               damaged + ": unexpected end of file\n"};
  for (const std::string& path : {sparse, damaged}) {
    SCOPED_TRACE(path);
    std::unique_ptr<VrmlModel> model;
    const auto start = std::chrono::steady_clock::now();
    std::string err = qmtest::stderrOf([&] { model = loadWorldFile(path); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_EQ(err, path == sparse ? lines[0] : lines[1]);
    EXPECT_FALSE(pf::memoryFileExists(kWorldMemoryFile));
  }
}

// The saver's load unpacks a world before either reader weighs it: a text
// whose size is not known before it is read (gzip members after the one whose
// size the file ends with; a name of the system's that reads without end)
// grows only within a world's budget, counting the buffer it leaves while it
// grows, and the world is refused there. Both readers' budgets are lowered to
// 4 MB here.
TEST_F(WorldLoading, TextsOfUnknownSizeStopAtTheBudget) {
  constexpr std::size_t kBudget = std::size_t{4} << 20;
  const qmtest::LoweredBudget budget(kBudget), vrml1Budget(kBudget, QvReadBudget::bytesPerFile);
  qmtest::TempDir dir;
  const std::string members = dir / "members.wrl.gz";
  const std::string text = "#VRML V2.0 utf8\n" + qmtest::repeated("# a comment line of a long world\n", 400000);
  qmtest::writeText(members, qmtest::gzipped(text) + qmtest::gzipped("Group { }\n"));
  for (const std::string& path : {members, std::string("/proc/self/pagemap")}) {
    SCOPED_TRACE(path);
    std::unique_ptr<VrmlModel> model;
    qmtest::markHeap();
    const std::string err = qmtest::stderrOf([&] { model = loadWorldFile(path); });
    EXPECT_LT(qmtest::heapPeakSinceMark(), kBudget + kBudget / 4);
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_EQ(err, path + ": the world needs more than 4 MB of memory; file refused\n");
    EXPECT_FALSE(pf::memoryFileExists(kWorldMemoryFile));
  }
}

TEST_F(WorldLoading, OptionsReachTheWorldState) {
  Vrml2Model model(qmtest::memoryFileWith(vmtest::kViewpointWorld), "dir\\shown.wrl");
  ASSERT_TRUE(model.isLoaded());
  VRWorldState& ws = model.worldState();
  EXPECT_EQ(ws.displayName, "dir\\shown.wrl");
  model.setName("other.wrl");
  model.setRotation(30.0f, -40.0f);
  model.setAspect(1.5f);
  model.setActive(false);
  model.setDefaultViewDistance(12.0f);
  model.setTexturing(true);
  model.setCycleTime(7.0f);
  model.setEventsEnabled(false);
  EXPECT_EQ(ws.displayName, "other.wrl");
  EXPECT_EQ(ws.xRotation, 30.0f);
  EXPECT_EQ(ws.yRotation, -40.0f);
  EXPECT_EQ(ws.aspect, 1.5f);
  EXPECT_FALSE(ws.active);
  EXPECT_EQ(ws.defaultViewDistance, 12.0f);
  EXPECT_TRUE(ws.texturing);
  EXPECT_EQ(ws.cycleTime, 7.0f);
  EXPECT_FALSE(ws.events);

  // Viewpoints off hands the world to the automatic camera; on again keeps it.
  model.setViewpointsEnabled(false);
  EXPECT_FALSE(ws.viewpoints);
  EXPECT_TRUE(ws.automaticCamera);
  EXPECT_TRUE(ws.boundingBoxRequest);
  model.setViewpointsEnabled(true);
  EXPECT_TRUE(ws.viewpoints);
  EXPECT_TRUE(ws.automaticCamera);

  // Events off: time still moves.
  const long double before = ws.worldTime;
  model.advance(0.25f);
  EXPECT_DOUBLE_EQ(static_cast<double>(ws.worldTime - before), 0.25);
}

}  // namespace
