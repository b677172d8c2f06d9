// EXTERNPROTO through the URL-list resolver: waits, refusals, fetched files.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/memfile.h"
#include "scene_support.h"

namespace {

class ExternProtoTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    setExternProtoSleep([this](int ms) { sleeps.push_back(ms); });
  }
  void TearDown() override {
    setExternProtoResolver(nullptr);
    setExternProtoSleep(nullptr);
  }
  // A resolver that answers the given file names in turn, the last one forever.
  void answer(std::vector<std::string> answers) {
    setExternProtoResolver([this, answers](const MFString*, VRWorldState*, std::string& file,
                                           std::string& display) {
      std::string a = answers[std::min(asked, answers.size() - 1)];
      ++asked;
      if (a == "WAIT") return true;
      file = a;
      display = a;
      return false;
    });
  }
  std::vector<int> sleeps;
  std::size_t asked = 0;
};

const char* const kUser =
    "#VRML V2.0 utf8\n"
    "EXTERNPROTO Ext [ exposedField SFFloat f ] [ \"ext.wrl\" \"ext2.wrl\" ]\n"
    "DEF E Ext { f 2 }\n";

TEST_F(ExternProtoTest, GivesUpAfterTwentyWaits) {
  answer({"WAIT"});
  bool ok = false;
  testing::internal::CaptureStderr();
  auto scene = loadWorld(kUser, &ok);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok);
  EXPECT_EQ(asked, 21u);
  EXPECT_EQ(sleeps, std::vector<int>(20, 250));
  EXPECT_EQ(err, "unable to get external prototype Ext\n");
  VRNode* e = defNode(*scene, "E");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type()->internal, 0);
  EXPECT_TRUE(e->type()->body().empty());
  EXPECT_EQ(fieldAs<SFFloat>(e, "f")->value, 2.0f);  // the declared interface still reads
}

TEST_F(ExternProtoTest, FetchesTheFirstProtoOfTheFileAfterWaits) {
  std::string lib = memoryFileWith(
      "#VRML V2.0 utf8\n"
      "WorldInfo {}\n"
      "PROTO Whatever [ exposedField SFFloat f 5 field SFFloat extra 1 ] { DEF BODY Group {} }\n"
      "PROTO Second [ ] { Shape {} }\n");
  answer({"WAIT", "WAIT", lib});
  bool ok = false;
  auto scene = loadWorld(kUser, &ok);
  pf::removeFile(lib.c_str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(sleeps.size(), 2u);
  VRNode* e = defNode(*scene, "E");
  ASSERT_EQ(e->type()->body().size(), 1u);
  EXPECT_EQ(e->type()->name(), "Ext");
  EXPECT_NE(defNode(*scene, "BODY"), nullptr);
  EXPECT_EQ(fieldAs<SFFloat>(e, "extra")->value, 1.0f);  // defaults come from the file
  scene->render();
  EXPECT_EQ(std::count(recorder().renders.begin(), recorder().renders.end(), "Group:BODY"), 1);
}

TEST_F(ExternProtoTest, ErrorAnswerAndInactiveWorldsFetchNothing) {
  answer({"ERROR"});
  bool ok = false;
  testing::internal::CaptureStderr();
  auto scene = loadWorld(kUser, &ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(asked, 1u);

  asked = 0;
  std::string name = memoryFileWith(kUser);
  VRScene inactive;
  inactive.setActive(false);
  EXPECT_TRUE(inactive.load(name, name));
  EXPECT_EQ(asked, 0u);
  pf::removeFile(name.c_str());
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qmsceneXXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path + "/" + rel).parent_path());
    std::ofstream(path + "/" + rel, std::ios::binary) << text;
  }
  std::string path;
};

TEST_F(ExternProtoTest, DefaultResolverFindsFilesRelativeToTheWorldWithoutCase) {
  TempDir dir;
  dir.write("Protos/Lib.WRL", gzipped("#VRML V2.0 utf8\nPROTO L [ field SFFloat g 3 ] { Group {} }\n"));
  dir.write("World.wrl",
            "#VRML V2.0 utf8\n"
            "EXTERNPROTO Ext [ field SFFloat g ] [ \"missing.wrl\" \"protos/LIB.wrl\" ]\n"
            "DEF E Ext {}\n");
  VRScene scene;
  ASSERT_TRUE(scene.load(dir.path + "/World.wrl", dir.path + "/World.wrl"));
  VRNode* e = defNode(scene, "E");
  ASSERT_NE(e, nullptr);
  // The first url resolves to a name (the hooks never refuse), which fails to
  // open; only that one is tried.
  EXPECT_TRUE(e->type()->body().empty());

  dir.write("World2.wrl",
            "#VRML V2.0 utf8\n"
            "EXTERNPROTO Ext [ field SFFloat g ] \"Protos/LIB.wrl\"\n"
            "DEF E Ext {}\n");
  VRScene second;
  ASSERT_TRUE(second.load(dir.path + "/World2.wrl", dir.path + "/World2.wrl"));
  VRNode* e2 = defNode(second, "E");
  EXPECT_EQ(e2->type()->body().size(), 1u);
  EXPECT_EQ(fieldAs<SFFloat>(e2, "g")->value, 3.0f);
}

TEST_F(ExternProtoTest, FileThatFetchesItselfIsRefused) {
  TempDir dir;
  dir.write("self.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO Me [ ] { EXTERNPROTO Again [ ] \"SELF.wrl\" Group {} }\n"
            "EXTERNPROTO Ext [ ] \"self.wrl\"\n"
            "Ext {}\n");
  VRScene scene;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(scene.load(dir.path + "/self.wrl", dir.path + "/self.wrl"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("external prototype Again fetches"), std::string::npos) << err;
}

}  // namespace
