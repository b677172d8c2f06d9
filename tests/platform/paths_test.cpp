#include "platform/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/test_io.h"

using qmtest::TempDir;
using qmtest::writeText;

namespace {

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = pf::currentDirectory();
    writeText(dir_ / "Worlds/Island/Tree.WRL", "tree");
    writeText(dir_ / "Worlds/Island/maps/Sand.jpg", "sand");
    writeText(dir_ / "twins/a.txt", "lower");
    writeText(dir_ / "twins/A.TXT", "upper");
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

  TempDir dir_;
  std::string saved_;
};

TEST_F(Paths, ResolvesEachComponentIgnoringCase) {
  const std::string root = dir_.path();
  struct Case {
    std::string query, expected;
  } cases[] = {
      {root + "/Worlds/Island/Tree.WRL", root + "/Worlds/Island/Tree.WRL"},
      {root + "\\worlds\\ISLAND\\tree.wrl", root + "/Worlds/Island/Tree.WRL"},
      {root + "/WORLDS/island\\MAPS/sand.JPG", root + "/Worlds/Island/maps/Sand.jpg"},
      // A missing last component keeps its spelling; the directories still resolve.
      {root + "/worlds/island/New.wrl", root + "/Worlds/Island/New.wrl"},
      // Past a component that matches nothing, the rest stays as written.
      {root + "/worlds/Gone/tree.wrl", root + "/Worlds/Gone/tree.wrl"},
      {root + "/worlds/./island/../Island/TREE.wrl", root + "/Worlds/./Island/../Island/Tree.WRL"},
      // The exact spelling wins over another that differs only in case.
      {root + "/twins/a.txt", root + "/twins/a.txt"},
      {root + "/twins/A.TXT", root + "/twins/A.TXT"},
      {root + "/TWINS/a.Txt", root + "/twins/A.TXT"},
      {"C:" + root + "\\worlds\\island\\tree.wrl", root + "/Worlds/Island/Tree.WRL"},
  };
  for (const Case& c : cases) EXPECT_EQ(pf::resolvePath(c.query), c.expected) << c.query;
}

// A name of millions of components, as a hostile setting may hold, resolves
// like a short one: the known directories, then the rest as written.
TEST_F(Paths, ANameOfMillionsOfComponentsResolves) {
  const std::string tail = qmtest::repeated("/gone", 3000000);  // 15 MB
  const std::string resolved = pf::resolvePath("C:" + dir_.path() + "\\WORLDS\\island" + tail);
  EXPECT_TRUE(resolved == dir_.path() + "/Worlds/Island" + tail) << resolved.substr(0, 200);
}

TEST_F(Paths, RelativeNamesResolveAgainstTheCurrentDirectory) {
  ASSERT_EQ(pf::setCurrentDirectory(dir_.path() + "\\WORLDS"), 0);
  EXPECT_EQ(pf::currentDirectory(), dir_ / "Worlds");
  EXPECT_EQ(pf::resolvePath("island\\TREE.wrl"), "Island/Tree.WRL");
  EXPECT_EQ(pf::resolvePath("..\\TWINS\\a.txt"), "../twins/a.txt");
  EXPECT_EQ(pf::setCurrentDirectory(dir_ / "nowhere"), -1);
  EXPECT_EQ(pf::currentDirectory(), dir_ / "Worlds");
}

TEST_F(Paths, SearchLooksBesideTheExecutableFirst) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string self(exe, static_cast<size_t>(n));
  std::string base = self.substr(self.rfind('/') + 1);
  EXPECT_EQ(pf::executableDirectory(), self.substr(0, self.rfind('/')));

  // A file of the same name in the current directory loses to the executable's.
  writeText(dir_ / base, "decoy");
  writeText(dir_ / "Saver Name.SCR", "saver");
  ASSERT_EQ(pf::setCurrentDirectory(dir_.path()), 0);
  EXPECT_EQ(pf::searchPath(base), self);
  EXPECT_EQ(pf::searchPath("saver name.scr"), dir_ / "Saver Name.SCR");
  EXPECT_EQ(pf::searchPath("no such file.scr"), "");
  EXPECT_EQ(pf::searchPath("Worlds"), "");  // directories are not files
}

TEST(PathText, CaseFoldingIsAsciiOnly) {
  EXPECT_EQ(pf::asciiLower("MiXeD 123 ÄÖ"), "mixed 123 ÄÖ");
  EXPECT_TRUE(pf::equalsNoCase("Vrml2.INI", "vrml2.ini"));
  EXPECT_FALSE(pf::equalsNoCase("vrml2.ini", "vrml2.ini "));
  EXPECT_FALSE(pf::equalsNoCase("Ä", "ä"));
}

}  // namespace
