#include <gmock/gmock.h>
#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

class SettingsTest : public RegistryFileTest {};

// One item of every kind, with names that need escaping.
std::unique_ptr<SettingsSet> makeEveryKind() {
  auto set = std::make_unique<SettingsSet>("Te/st*", true);
  set->addItem(new IntSetting("Lev?el", "Level", "Level help", 5, 0, 9));
  set->addItem(new DirectorySetting("Dir\\", "vrml", "*wr*", 0));
  set->addItem(new FileNameSetting("File", "File", "File help", "a.wrl"));
  set->addItem(new TextSetting("Text", "Text", "Text help", "hello"));
  set->addItem(new TripleSetting("Tri", "Tri", "Tri help", 1, 2, 3, 0, 10));
  return set;
}

std::string element(const std::string& key, const std::string& type, const std::string& data) {
  return "[Software\\3D Quillmoor Demo\\Te//st/1\\" + key + "]\n\"DataType\" = text:\"" + type +
         "\"\n\"Data\" = " + data + "\n\n";
}

TEST_F(SettingsTest, SaveWritesTheRegistryLayoutOfEveryKind) {
  auto set = makeEveryKind();
  ASSERT_TRUE(set->save());
  const std::string expected =
      "QUILLMOOR-REGISTRY 1\n"
      "; Settings of 3D Quillmoor Demo, written by its settings dialog.\n\n"
      "[Software]\n\n"
      "[Software\\3D Quillmoor Demo]\n\n"
      "[Software\\3D Quillmoor Demo\\Te//st/1]\n\n" +
      element("Floating", "Integer", "integer:1") + element("WinSize", "Integer", "integer:4") +
      element("Speed", "Integer", "integer:2") + element("Lev/0el", "Integer", "integer:5") +
      element("Dir/_Path", "String", "text:\"vrml\"") + element("Dir/_Filter", "String", "text:\"*wr*\"") +
      element("Dir/_Sub", "Integer", "integer:0") + element("File", "String", "text:\"a.wrl\"") +
      element("Text", "String", "text:\"hello\"") + element("Tria", "Integer", "integer:1") +
      element("Trib", "Integer", "integer:2") + element("Tric", "Integer", "integer:3");
  EXPECT_EQ(readText(path_), expected);
}

TEST_F(SettingsTest, LoadAfterSaveGivesBackEveryValue) {
  const std::string longText(255, 'x');
  {
    auto set = makeEveryKind();
    static_cast<BoolSetting*>(set->find("Floating"))->value = 0;
    static_cast<IntSetting*>(set->find("WinSize"))->value = 9;
    static_cast<IntSetting*>(set->find("Lev?el"))->value = 0;
    auto* dir = static_cast<DirectorySetting*>(set->find("Dir\\"));
    dir->path = "/m\xc3\xa9nage/worlds";
    dir->filter = "*.wrl";
    dir->includeSubdirectories = 1;
    static_cast<FileNameSetting*>(set->find("File"))->fileName = longText;
    static_cast<TextSetting*>(set->find("Text"))->text = "two\nlines \"q\"";
    auto* tri = static_cast<TripleSetting*>(set->find("Tri"));
    tri->a = -7, tri->b = 0, tri->c = 2147483647;
    ASSERT_TRUE(set->save());
  }
  reopen();
  auto set = makeEveryKind();
  set->load();
  EXPECT_EQ(set->intValue("Floating"), 0);
  EXPECT_EQ(set->intValue("WinSize"), 9);
  EXPECT_EQ(set->intValue("Speed"), 2);
  EXPECT_EQ(set->intValue("Lev?el"), 0);
  auto* dir = static_cast<DirectorySetting*>(set->find("Dir\\"));
  EXPECT_EQ(dir->path, "/m\xc3\xa9nage/worlds");
  EXPECT_EQ(dir->filter, "*.wrl");
  EXPECT_EQ(dir->includeSubdirectories, 1);
  EXPECT_EQ(static_cast<FileNameSetting*>(set->find("File"))->fileName, longText);
  EXPECT_EQ(static_cast<TextSetting*>(set->find("Text"))->text, "two\nlines \"q\"");
  auto* tri = static_cast<TripleSetting*>(set->find("Tri"));
  EXPECT_EQ(tri->a, -7);
  EXPECT_EQ(tri->b, 0);
  EXPECT_EQ(tri->c, 2147483647);

  // Undo-style reload goes back to the stored values; reset to the defaults.
  tri->a = 99;
  set->load();
  EXPECT_EQ(tri->a, -7);
  set->resetToDefaults();
  EXPECT_EQ(tri->a, 1);
  EXPECT_EQ(dir->path, "vrml");
  EXPECT_EQ(set->intValue("WinSize"), 4);
}

// Texts are kept whole, a path of the 4,095 bytes Linux allows and more, in
// characters of one to four bytes; defaults too.
TEST_F(SettingsTest, LongTextsAreKeptWhole) {
  std::string path;
  while (path.size() < 4095 - 10) path += "/D\xc3\xa9\xe4\xb8\x96\xf0\x9f\x8c\x8d";
  const std::string text = qmtest::repeated("a\xc3\xa9", 40000);  // past any limit a control has
  auto set = std::make_unique<SettingsSet>("Long", false);
  auto* dir = new DirectorySetting("Dir", path + "/default", text + "*.wrl", 0);
  auto* file = new FileNameSetting("File", "File", "", path + "/default.wrl");
  auto* words = new TextSetting("Text", "Text", "", text + "default");
  set->addItem(dir);
  set->addItem(file);
  set->addItem(words);
  EXPECT_EQ(dir->path, path + "/default");
  EXPECT_EQ(dir->filter, text + "*.wrl");
  EXPECT_EQ(file->fileName, path + "/default.wrl");
  EXPECT_EQ(words->text, text + "default");

  dir->path = path;
  dir->filter = text;
  file->fileName = path + "/w.wrl";
  words->text = text;
  ASSERT_TRUE(set->save());
  reopen();
  set->resetToDefaults();
  set->load();
  EXPECT_EQ(dir->path, path);
  EXPECT_EQ(dir->filter, text);
  EXPECT_EQ(file->fileName, path + "/w.wrl");
  EXPECT_EQ(words->text, text);
}

TEST_F(SettingsTest, MissingSetOrElementGivesDefaults) {
  // First start: nothing stored.
  CommonSettings common;
  EXPECT_EQ(common.intValue("Time"), 0);
  EXPECT_EQ(common.intValue("Idle"), 0);
  EXPECT_EQ(common.intValue("Performance"), 10);

  auto set = makeEveryKind();
  static_cast<IntSetting*>(set->find("Speed"))->value = 7;
  static_cast<TextSetting*>(set->find("Text"))->text = "changed";
  set->load();  // application missing: everything back to defaults
  EXPECT_EQ(set->intValue("Speed"), 2);
  EXPECT_EQ(static_cast<TextSetting*>(set->find("Text"))->text, "hello");

  // An application without "Speed" and without "DirFilter": only those default.
  pf::IProfile& p = settingsProfile();
  p.selectApplication("Te/st*");
  p.addOrReplaceElementWithKey("WinSize", 6);
  p.addOrReplaceElementWithKey("Dir\\Path", "elsewhere");
  static_cast<IntSetting*>(set->find("Speed"))->value = 7;
  set->load();
  EXPECT_EQ(set->intValue("WinSize"), 6);
  EXPECT_EQ(set->intValue("Speed"), 2);
  auto* dir = static_cast<DirectorySetting*>(set->find("Dir\\"));
  EXPECT_EQ(dir->path, "elsewhere");
  EXPECT_EQ(dir->filter, "*wr*");
}

TEST_F(SettingsTest, IntegersOutsideTheirRangeLoadAsTheDefault) {
  const struct {
    const char* name;
    std::int32_t stored;
    std::int32_t loaded;
  } cases[] = {
      {"WinSize", 0, 4},  {"WinSize", 11, 4}, {"WinSize", 1, 1},   {"WinSize", 10, 10},
      {"Speed", -5, 2},   {"Floating", 5, 5},  {"Floating", -1, -1},  // flags are not clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
    pf::IProfile& p = settingsProfile();
    p.selectApplication("QMRTest");
    p.addOrReplaceElementWithKey(c.name, c.stored);
    SettingsSet set("QMRTest", true);
    set.load();
    EXPECT_EQ(set.intValue(c.name), c.loaded);
  }
  // A changed default is what an out-of-range value becomes.
  SettingsSet set("QMRTest", true);
  settingsProfile().selectApplication("QMRTest");
  settingsProfile().addOrReplaceElementWithKey("WinSize", 0);
  set.setIntDefault("WinSize", 7);
  set.load();
  EXPECT_EQ(set.intValue("WinSize"), 7);
}

TEST_F(SettingsTest, LookupsAreExactAndKindChecked) {
  auto set = makeEveryKind();
  EXPECT_EQ(set->find("winsize"), nullptr);
  EXPECT_EQ(set->intValue("winsize"), 0);
  EXPECT_EQ(set->intValue("Dir\\"), 0);
  EXPECT_EQ(set->intValue("Nothing"), 0);
  set->setIntDefault("Dir\\", 3);     // not an integer item: no effect
  set->setIntDefault("Nothing", 3);  // no such item
  set->setIntDefault("Speed", 9);
  set->resetToDefaults();
  EXPECT_EQ(set->intValue("Speed"), 9);
  EXPECT_EQ(static_cast<DirectorySetting*>(set->find("Dir\\"))->path, "vrml");
  std::vector<std::string> names;
  for (const auto& item : *set) names.push_back(item->name());
  EXPECT_THAT(names, testing::ElementsAre("Floating", "WinSize", "Speed", "Lev?el", "Dir\\", "File", "Text", "Tri"));
  EXPECT_EQ(SettingsSet().name(), "ZEVU");
  EXPECT_EQ(SettingsSet().numberOfItems(), 0u);
}

// What the settings notebook of one program holds: the module's set (with the
// window defaults the VRML module gives) and the common set, loaded when it
// opens and saved when it closes.
struct Notebook {
  SettingsSet module{"QMRVRML", true};
  CommonSettings common;
  Notebook() {
    module.setIntDefault("Floating", 0);
    module.setIntDefault("WinSize", 7);
    module.load();
  }
  void change(const char* name, std::int32_t by) {
    SettingItem* item = module.find(name);
    if (!item) item = common.find(name);
    ASSERT_NE(item, nullptr) << name;
    if (item->kind() == SettingItem::kBool) static_cast<BoolSetting*>(item)->value += by;
    if (item->kind() == SettingItem::kInt) static_cast<IntSetting*>(item)->value += by;
  }
  bool close() { return module.save() && common.save(); }
};

// Two programs open the settings (A, then B); B closes first, then A. A's save
// takes back nothing B changed, also when there was no file (or one without
// these settings) to read when they opened.
TEST_F(SettingsTest, TwoProgramsKeepEachOthersChangesWhateverTheyFoundAtTheStart) {
  using Change = std::vector<std::pair<const char*, std::int32_t>>;
  enum Start { kNoFile, kOtherSettings, kTheseSettings };  // what the file holds when they open
  const struct {
    const char* what;
    Start start;
    Change b, a;
    std::int32_t floating, winSize, speed, time, performance;
  } cases[] = {
      {"no file; B raises Speed, A changes nothing", kNoFile, {{"Speed", 2}}, {}, 0, 7, 4, 0, 10},
      {"no file; B ticks Floating and raises Speed, A raises Window Size", kNoFile, {{"Floating", 1}, {"Speed", 2}},
       {{"WinSize", 1}}, 1, 8, 4, 0, 10},
      {"no file; B shows the time, A lowers CPU usage", kNoFile, {{"Time", 1}}, {{"Performance", -3}}, 0, 7, 2, 1,
       7},
      {"a file of other settings; B raises Speed, A raises Window Size", kOtherSettings, {{"Speed", 2}},
       {{"WinSize", 1}}, 0, 8, 4, 0, 10},
      // A's first save brings B's change of the common set in; A's second
      // save (of that set) must not write back what A read before.
      {"a file of these settings; B shows the time, A lowers CPU usage", kTheseSettings, {{"Time", 1}},
       {{"Performance", -3}}, 0, 7, 2, 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    reopen();
    if (c.start != kNoFile) {
      settingsProfile().selectApplication("QMROther");
      settingsProfile().addOrReplaceElementWithKey("Level", 3);
      if (c.start == kTheseSettings) {
        ASSERT_TRUE(Notebook().close());
      }
      ASSERT_TRUE(settingsProfile().save());
      reopen();
    }
    Notebook a;
    ASSERT_TRUE(qmtest::inChild([&] {
      closeSettingsProfile();  // what A read is not B's
      Notebook b;
      for (const auto& [name, by] : c.b) b.change(name, by);
      EXPECT_TRUE(b.close());
    }));
    for (const auto& [name, by] : c.a) a.change(name, by);
    ASSERT_TRUE(a.close());

    reopen();
    Notebook after;
    EXPECT_EQ(after.module.intValue("Floating"), c.floating);
    EXPECT_EQ(after.module.intValue("WinSize"), c.winSize);
    EXPECT_EQ(after.module.intValue("Speed"), c.speed);
    EXPECT_EQ(after.common.intValue("Time"), c.time);
    EXPECT_EQ(after.common.intValue("Performance"), c.performance);
    // Every setting is in the file, also those at their defaults.
    pf::IProfile& p = settingsProfile();
    for (const char* set : {"QMRVRML", "ZEVU"}) {
      p.selectApplication(set);
      for (const char* name : {"Floating", "WinSize", "Speed", "Time", "Idle", "Performance"})
        if ((std::string(set) == "ZEVU") == (after.common.find(name) != nullptr)) {
          EXPECT_TRUE(p.containsElementWithKey(name)) << set << " " << name;
        }
    }
    if (c.start != kNoFile) {
      p.selectApplication("QMROther");
      EXPECT_EQ(p.integerWithKey("Level"), 3);
    }
  }
}

// The file holds a Speed that A cannot use (A takes 2 for it) and a Name
// longer than A's item holds; B, in another process, raises Speed and sets
// Name. A saves its two sets in either order, so the merge that brings B's
// save in comes before A's module set or with it.
TEST_F(SettingsTest, ARepairOrACutTextNeverWritesOverAnotherProgramsSave) {
  const std::string longText(300, 'x');
  const char* const kNinetyNine = "\"DataType\" = text:\"Integer\"\n\"Data\" = integer:99";
  const struct {
    const char* what;
    std::string stored;  // Speed's DataType and Data
    bool bSaves;
    std::int32_t aRaisesSpeed;
    std::int32_t speed;
  } cases[] = {
      {"99, B raises Speed to 4", kNinetyNine, true, 0, 4},
      {"\"fast\", B raises Speed to 4", "\"DataType\" = text:\"String\"\n\"Data\" = text:\"fast\"", true, 0, 4},
      {"99, nobody else saves: the repair is written", kNinetyNine, false, 0, 2},
      {"99, B raises Speed to 4, A to 5: the last save wins", kNinetyNine, true, 3, 5},
  };
  for (bool moduleFirst : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (moduleFirst ? "; A saves its module set first" : "; A saves it last"));
      writeText(path_, "QUILLMOOR-REGISTRY 1\n[Software\\3D Quillmoor Demo\\QMRVRML\\Speed]\n" + c.stored +
                           "\n[Software\\3D Quillmoor Demo\\ZEVU\\Name]\n\"DataType\" = text:\"String\"\n" +
                           "\"Data\" = text:\"" + longText + "\"\n");
      reopen();
      Notebook a;
      a.common.addItem(new TextSetting("Name", "Name", "", ""));
      a.common.load();
      if (c.bSaves) {
        ASSERT_TRUE(qmtest::inChild([&] {
          closeSettingsProfile();
          Notebook b;
          b.change("Speed", 2);
          b.common.addItem(new TextSetting("Name", "Name", "", ""));
          b.common.load();
          static_cast<TextSetting*>(b.common.find("Name"))->text = "B's";
          EXPECT_TRUE(b.close());
        }));
      }
      a.change("Speed", c.aRaisesSpeed);
      ASSERT_TRUE(moduleFirst ? a.close() : a.common.save() && a.module.save());

      reopen();
      pf::IProfile& p = settingsProfile();
      p.selectApplication("QMRVRML");
      EXPECT_EQ(p.integerWithKey("Speed"), c.speed);
      p.selectApplication("ZEVU");
      EXPECT_EQ(p.elementWithKey("Name"), c.bSaves ? "B's" : longText);
    }
  }
}

// A close that changes nothing leaves the user's file as it is, comments and
// order included, also after another program's save; a repair, a setting the
// file lacks and a change are written.
TEST_F(SettingsTest, ASaveThatChangesNothingLeavesTheFileAlone) {
  const auto integer = [](const std::string& set, const std::string& name, int value) {
    return "[Software\\3D Quillmoor Demo\\" + set + "\\" + name + "]\n\"DataType\" = text:\"Integer\"\n" +
           "\"Data\" = integer:" + std::to_string(value) + "\n";
  };
  const std::string common = integer("ZEVU", "Performance", 4) + integer("ZEVU", "Idle", 0) + integer("ZEVU", "Time", 1);
  const std::string kept = "QUILLMOOR-REGISTRY 1\n# mine\n" + integer("QMRVRML", "Speed", 7) + "; slow\n" +
                           integer("QMRVRML", "Floating", 1) + integer("QMRVRML", "WinSize", 3) + common;
  const std::string withoutSpeed = "QUILLMOOR-REGISTRY 1\n# mine\n" + integer("QMRVRML", "Floating", 1) +
                                   integer("QMRVRML", "WinSize", 3) + common;
  const struct {
    const char* what;
    std::string file;
    std::int32_t raise;  // Speed, by A
    bool bSaves;         // B shows no time, before A closes
    bool written;
    std::int32_t speed;
  } cases[] = {
      {"nothing changed", kept, 0, false, false, 7},
      {"nothing changed, B saved meanwhile", kept, 0, true, false, 7},
      {"Speed 99 repaired", "QUILLMOOR-REGISTRY 1\n# mine\n" + integer("QMRVRML", "Speed", 99) + common, 0, false,
       true, 2},
      {"Speed missing", withoutSpeed, 0, false, true, 2},
      {"Speed raised", kept, 1, false, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(path_, c.file);
    reopen();
    Notebook a;
    std::string afterB = c.file;
    if (c.bSaves) {
      ASSERT_TRUE(qmtest::inChild([&] {
        closeSettingsProfile();
        Notebook b;
        b.change("Time", -1);
        EXPECT_TRUE(b.close());
      }));
      afterB = readText(path_);
      ASSERT_NE(afterB, c.file);
    }
    a.change("Speed", c.raise);
    ASSERT_TRUE(a.close());
    EXPECT_EQ(readText(path_) == afterB, !c.written) << readText(path_);
    reopen();
    EXPECT_EQ(Notebook().module.intValue("Speed"), c.speed);
  }
}

TEST_F(SettingsTest, DamagedProfileFileGivesDefaultsAndIsKeptAside) {
  const std::string damaged = "QUILLMOOR-REGISTRY 1\n[Software\\3D Quillmoor Demo\\ZEVU\\Time]\n\"Data\" = integer:x\n";
  writeText(path_, damaged);
  std::string err = stderrOf([] {
    CommonSettings common;
    EXPECT_EQ(common.intValue("Performance"), 10);
    static_cast<IntSetting*>(common.find("Performance"))->value = 3;
    EXPECT_TRUE(common.save());
  });
  EXPECT_NE(err.find("damaged"), std::string::npos) << err;
  EXPECT_EQ(readText(path_ + ".damaged"), damaged);
  reopen();
  CommonSettings common;
  EXPECT_EQ(common.intValue("Performance"), 3);
}

TEST_F(SettingsTest, FailedSaveKeepsTheValuesForTheNextSave) {
  // The file's directory cannot be made: a regular file is in its place.
  const std::string blocker = dir_ + "/blocked";
  writeText(blocker, "x");
  setenv("QUILLMOOR_REGISTRY_FILE", (blocker + "/registry.txt").c_str(), 1);
  reopen();
  CommonSettings common;
  static_cast<BoolSetting*>(common.find("Time"))->value = 1;
  EXPECT_NE(stderrOf([&] { EXPECT_FALSE(common.save()); }).find("not saved"), std::string::npos);
  // Once the file can be written, the next save of any set carries it too.
  unlink(blocker.c_str());
  SettingsSet other("Other", false);
  EXPECT_TRUE(other.save());
  reopen();
  CommonSettings again;
  EXPECT_EQ(again.intValue("Time"), 1);
}

// A settings file that cannot be read is left where it is, as it is, by a
// close that changed nothing and by one that changed something: the save
// fails and says why the file cannot be read. Made readable before the
// close, it takes what was changed. Root reads any file, so a file of mode
// 000 is read by another user, in a child.
TEST_F(SettingsTest, AFileThatCannotBeReadStaysAndTheSaveSaysWhy) {
  const std::string stored = "QUILLMOOR-REGISTRY 1\n[Software\\3D Quillmoor Demo\\QMRVRML\\Speed]\n"
                             "\"DataType\" = text:\"Integer\"\n\"Data\" = integer:7\n";
  const uid_t other = 65534;
  const struct {
    const char* what;
    bool loop;  // else a file of mode 000
    const char* reason;  // nullptr: readable again before the close
  } cases[] = {
      {"a file of mode 000", false, "Permission denied"},
      {"a symbolic link loop", true, "Too many levels of symbolic links"},
      {"a file of mode 000, readable again before the close", false, nullptr},
  };
  for (const auto& c : cases) {
    for (std::int32_t raise : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (raise ? ", Speed raised" : ", nothing changed"));
      qmtest::TempDir tmp;
      const std::string dir = tmp.path();
      const std::string file = dir + "/registry.txt";
      if (c.loop) {
        ASSERT_EQ(symlink("loop.txt", file.c_str()), 0);
        ASSERT_EQ(symlink("registry.txt", (dir + "/loop.txt").c_str()), 0);
      } else {
        writeText(file, stored);
        ASSERT_EQ(chmod(file.c_str(), 0), 0);
        if (geteuid() == 0) {
          ASSERT_EQ(chown(dir.c_str(), other, other), 0);
          ASSERT_EQ(chown(file.c_str(), other, other), 0);
        }
      }
      setenv("QUILLMOOR_REGISTRY_FILE", file.c_str(), 1);
      const bool asOther = !c.loop && geteuid() == 0;
      auto closeNotebook = [&] {
        if (asOther && (setgroups(0, nullptr) != 0 || setgid(other) != 0 || setuid(other) != 0)) {
          ADD_FAILURE() << "cannot become another user";
          return;
        }
        reopen();
        std::string err = stderrOf([&] {
          Notebook notebook;
          EXPECT_EQ(notebook.module.intValue("Speed"), 2);  // the default
          notebook.change("Speed", raise);
          if (!c.reason) chmod(file.c_str(), 0600);
          EXPECT_EQ(notebook.close(), !c.reason);
        });
        const std::string why = settingsProfile().store().lastError();
        if (c.reason) {
          EXPECT_NE(why.find("cannot read " + file + ": " + c.reason), std::string::npos) << why;
        }
        EXPECT_EQ(why.find("changed since"), std::string::npos) << why;
        EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
      };
      EXPECT_TRUE(qmtest::inChild(closeNotebook));
      struct stat st{};
      if (lstat(file.c_str(), &st) != 0) {
        ADD_FAILURE() << "the file is gone";
      } else if (c.loop) {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
      } else if (c.reason) {
        EXPECT_EQ(st.st_mode & 07777, 0u);
        chmod(file.c_str(), 0600);
        EXPECT_EQ(readText(file), stored);
      } else {
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        reopen();
        EXPECT_EQ(Notebook().module.intValue("Speed"), raise ? 3 : 7) << readText(file);
      }
      for (const std::string& name : qmtest::namesIn(dir))
        EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
    }
  }
  setenv("QUILLMOOR_REGISTRY_FILE", path_.c_str(), 1);
}

}  // namespace
