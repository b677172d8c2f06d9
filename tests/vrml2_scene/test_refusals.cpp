// Files the reader refuses before they cost a hang or unbounded memory:
// names that are not regular files, and lines too long to hold.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "scene_support.h"

namespace {

using qmtest::TempDir;
using Clock = std::chrono::steady_clock;

TEST_F(SceneTest, NamesThatAreNotRegularFilesAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.wrl").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder.wrl").c_str(), 0700), 0);
  for (const std::string& name : {std::string("/dev/zero"), dir / "pipe.wrl", dir / "folder.wrl"}) {
    VRScene scene;
    bool ok = true;
    const auto start = Clock::now();
    std::string err = stderrOf([&] { ok = scene.load(name, name); });
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << name;
    EXPECT_FALSE(ok) << name;
    EXPECT_EQ(err, name + " is not a regular file; not read\n");
  }
}

TEST_F(SceneTest, LinesLongerThanTheTokenizerHoldsRefuseTheFile) {
  const std::size_t limit = VRInputBuffer::kMaxLineLength;
  const std::string head = "#VRML V2.0 utf8\nGroup {}\nWorldInfo { info \"";
  // One line too long; then a string whose lines are short but which grows
  // too long on line 3 + n (each line adds 1023 characters to it).
  const std::size_t n = (limit - 1024) / 1023 + 1;
  std::string lines;
  for (std::size_t i = 0; i <= n; ++i) lines += std::string(1023, 'x') + "\n";
  struct Case {
    const char* what;
    std::function<std::string()> text;
    std::string message;
  };
  const Case cases[] = {
      {"one long line", [&] { return head + std::string(limit + 1, 'x') + "\" }\n"; },
       ": line 3 is longer than 64 MB; file refused\n"},
      {"a string over many lines", [&] { return head + lines + "\" }\n"; },
       ": a string reaching line " + std::to_string(3 + n) + " is longer than 64 MB; file refused\n"},
  };
  { VRScene libraryMade; }  // the first scene reads the library, which stays
  const std::size_t nodesBefore = liveNodeCount();
  for (const Case& c : cases) {
    const std::string name = qmtest::memoryFileWith(c.text());
    bool ok = true;
    std::string err;
    {
      VRScene scene;
      err = stderrOf([&] { ok = scene.load(name, name); });
      EXPECT_EQ(scene.topLevel(), nullptr) << c.what;  // what was read is gone already
    }
    pf::removeFile(name.c_str());
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(err, name + c.message) << c.what;
    EXPECT_EQ(liveNodeCount(), nodesBefore) << c.what;
  }
}

// A plain file larger than a memory file may grow is refused by its size,
// unread; a file whose data cannot be unpacked is refused after its one
// line, not read again as it stands.
TEST_F(SceneTest, FilesPastTheSizeCapOrDamagedAreRefusedWithOneLine) {
  TempDir dir;
  const std::string sparse = dir / "huge.wrl";
  qmtest::writeText(sparse, "#VRML V2.0 utf8\nGroup {}\n");
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);  // 2 GB, no room on disk
  const std::string damaged = dir / "damaged.wrl.gz";
  qmtest::writeText(damaged, gzipped("#VRML V2.0 utf8\nGroup {}\n").substr(0, 24));
  struct Case {
    std::string name;
    std::string line;
  };
  const Case cases[] = {
      {sparse, "GZ: " + sparse + " is larger than 1024 MB\n"},
      {damaged, damaged + ": unexpected end of file\n"},
  };
  for (const Case& c : cases) {
    VRScene scene;
    bool ok = true;
    const auto start = Clock::now();
    std::string err = stderrOf([&] { ok = scene.load(c.name, c.name); });
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.name;
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(err, c.line);
  }
}

}  // namespace
