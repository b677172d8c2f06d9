// Files the reader refuses before they cost a hang or unbounded memory:
// names that are not regular files, and lines too long to hold.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "scene_support.h"
#include "tests/common/heap_peak.h"

namespace {

using qmtest::TempDir;
using qmtest::repeated;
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

// Worlds that would take more memory than a load may use are refused with one
// line, and the world keeps nothing; the same kinds of world within it load,
// and each load has the whole budget. The budget is lowered to 1 MB here:
// each refused world below is a few hundred KB of text that needs several MB.
TEST_F(SceneTest, WorldsPastTheLoadBudgetAreRefused) {
  { VRScene libraryMade; }  // the first scene reads the library, which stays
  const qmtest::LoweredBudget budget(std::size_t{1} << 20);
  const std::string head = "#VRML V2.0 utf8\n";
  auto groups = [&](int n) { return head + repeated("Group{}\n", n); };
  auto strings = [&](int n) { return head + "WorldInfo { info [" + repeated("\"\"\n", n) + "] }\n"; };
  auto indices = [&](int n) {
    return head + "Shape { geometry IndexedFaceSet { coordIndex [" + repeated("0\n", n) + "] } }\n";
  };
  auto uses = [&](int n) { return head + "DEF A Group {}\n" + repeated("USE A\n", n); };
  auto declarations = [&](int n) {
    std::string s = head + "PROTO P [\n";
    for (int i = 0; i < n; ++i) s += "field SFInt32 f" + std::to_string(i) + " 0\n";
    return s + "] { Group {} }\nP {}\n";
  };
  auto routes = [&](int n) {
    return head + "DEF T TimeSensor {} DEF S ScalarInterpolator {}\n" +
           repeated("ROUTE T.fraction_changed TO S.set_fraction\n", n);
  };
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"empty groups", groups(20000), false},
      {"empty strings", strings(100000), false},
      {"indices", indices(300000), false},
      {"uses", uses(20000), false},
      {"interface declarations", declarations(10000), false},
      {"routes", routes(10000), false},
      {"a world of text alone", head + "Group {}\n" + std::string(1100000, '#') + "\n", false},
      {"a few of each", groups(500) + strings(500).substr(head.size()) + indices(500).substr(head.size()) +
           declarations(100).substr(head.size()) + routes(100).substr(head.size()), true},
  };
  const std::size_t nodesBefore = liveNodeCount();
  for (const Case& c : cases) {
    const std::string name = qmtest::memoryFileWith(c.text);
    bool ok = !c.loads;
    std::string err;
    {
      VRScene scene;
      err = stderrOf([&] { ok = scene.load(name, name); });
      if (!c.loads) {
        EXPECT_EQ(scene.topLevel(), nullptr) << c.what;
      }
    }
    pf::removeFile(name.c_str());
    EXPECT_EQ(ok, c.loads) << c.what;
    EXPECT_EQ(err, c.loads ? "" : name + ": the world needs more than 1 MB of memory; file refused\n") << c.what;
    EXPECT_EQ(liveNodeCount(), nodesBefore) << c.what;
  }
  // Each load starts afresh: worlds that each take most of the budget load
  // one after the other.
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    auto scene = loadWorld(groups(4000), &ok);
    EXPECT_TRUE(ok) << i;
  }
}

// The prototype files a world reads count against its one budget: each is
// charged, unpacked, while it is read (so files read inside one another add
// up, files read one after another do not), and a file is unpacked only into
// the room the world has left. Lowered to 1 MB here; nothing may hold more
// than twice that while it is read.
TEST_F(SceneTest, PrototypeFilesCountAgainstTheWorldsBudget) {
  { VRScene libraryMade; }  // the first scene reads the library, which stays
  constexpr std::size_t kBudget = std::size_t{1} << 20;
  const qmtest::LoweredBudget budget(kBudget);
  TempDir dir;
  const std::string head = "#VRML V2.0 utf8\n";
  // About 40 % of the budget, and more than all of it.
  const std::string some = repeated("# a comment line in a file of prototypes\n", 10000);
  const std::string much = repeated("# a comment line in a file of prototypes\n", 30000);
  qmtest::writeText(dir / "much.wrl", head + much + "PROTO Much [ ] { Group { } }\n");
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k), next = std::to_string(k + 1);
    qmtest::writeText(dir / ("nested" + n + ".wrl"),
                      head + some + "PROTO Nested" + n + " [ ] { " +
                          (k < 3 ? "EXTERNPROTO Nested" + next + " [ ] \"nested" + next + ".wrl\" Nested" + next + " { }"
                                 : std::string("Group { }")) +
                          " }\n");
    qmtest::writeText(dir / ("serial" + n + ".wrl"), head + some + "PROTO Serial" + n + " [ ] { Group { } }\n");
  }
  qmtest::writeText(dir / "packed.wrl.gz", gzipped(head + repeated(much, 8) + "PROTO Packed [ ] { Group { } }\n"));
  struct Case {
    const char* what;
    std::string world;
    bool loads;
  };
  const Case cases[] = {
      {"one file of comments past the budget", "EXTERNPROTO Much [ ] \"much.wrl\" Much { }\n", false},
      {"three files read inside one another", "EXTERNPROTO Nested1 [ ] \"nested1.wrl\" Nested1 { }\n", false},
      {"a packed file that unpacks past the budget", "EXTERNPROTO Packed [ ] \"packed.wrl.gz\" Packed { }\n",
       false},
      {"three files read one after another",
       "EXTERNPROTO Serial1 [ ] \"serial1.wrl\" EXTERNPROTO Serial2 [ ] \"serial2.wrl\"\n"
       "EXTERNPROTO Serial3 [ ] \"serial3.wrl\" Serial1 { } Serial2 { } Serial3 { }\n",
       true},
  };
  for (const Case& c : cases) {
    const std::string name = dir / "world.wrl";
    qmtest::writeText(name, head + c.world);
    VRScene scene;
    bool ok = !c.loads;
    qmtest::markHeap();
    const std::string err = stderrOf([&] { ok = scene.load(name, name); });
    EXPECT_LT(qmtest::heapPeakSinceMark(), 2 * kBudget) << c.what;
    EXPECT_EQ(ok, c.loads) << c.what;
    EXPECT_EQ(err, c.loads ? "" : name + ": the world needs more than 1 MB of memory; file refused\n") << c.what;
    if (!c.loads) {
      EXPECT_EQ(scene.topLevel(), nullptr) << c.what;
    }
  }
}

}  // namespace

// A prototype file's PROTOs that no EXTERNPROTO asked for are kept as tokens
// while the world is read, for the EXTERNPROTOs that may ask later; they go at
// the end of the load, or when one asks, and so does their charge. What a
// world is charged after its load is then what it keeps: as much as when
// each PROTO it uses comes from a file of its own.
TEST_F(SceneTest, WhatAPrototypeFileKeepsForLaterIsGivenBackWithIt) {
  { VRScene libraryMade; }  // the first scene reads the library, which stays
  TempDir dir;
  const std::string head = "#VRML V2.0 utf8\n";
  const std::string used = "PROTO Used [ field SFVec3f size 1 1 1 ] { Shape { geometry Box { size IS size } } }\n";
  const std::string also = "PROTO Also [ ] { Group { children [ Shape { geometry Sphere { } } ] } }\n";
  // 500 KB of PROTOs not asked for. (The names of the files are as long as
  // each other, so the urls cost the same.)
  const std::string unasked = qmtest::unusedProtos(200);
  qmtest::writeText(dir / "used.wrl", head + used);
  qmtest::writeText(dir / "also.wrl", head + also);
  qmtest::writeText(dir / "libs.wrl", head + unasked + used + also + unasked);
  struct Case {
    const char* what;
    std::string world;  // FILE stands for the file of the PROTO named after it
  };
  const Case cases[] = {
      {"one PROTO asked for", "EXTERNPROTO Used [ field SFVec3f size ] \"FILE#Used\"\nUsed { size 2 2 2 }\n"},
      {"a second one asked for after the file was read",
       "EXTERNPROTO Used [ field SFVec3f size ] \"FILE#Used\"\nUsed { }\n"
       "EXTERNPROTO Also [ ] \"FILE#Also\"\nAlso { }\n"},
  };
  for (const Case& c : cases) {
    std::size_t charged[2] = {0, 0};
    for (int shared = 0; shared < 2; ++shared) {
      std::string world = head + c.world;
      for (std::size_t at; (at = world.find("FILE#")) != std::string::npos;) {
        std::string file = "libs.wrl";
        if (!shared) {
          file = world.substr(at + 5, world.find('"', at) - at - 5) + ".wrl";
          file[0] = static_cast<char>(file[0] - 'A' + 'a');
        }
        world.replace(at, 4, file);
      }
      const std::string name = dir / "world.wrl";
      qmtest::writeText(name, world);
      VRScene scene;
      bool ok = false;
      EXPECT_EQ(stderrOf([&] { ok = scene.load(name, name); }), "") << c.what;
      EXPECT_TRUE(ok) << c.what;
      charged[shared] = scene.worldState()->budgetUsed;
    }
    EXPECT_GT(charged[0], 0u) << c.what;
    EXPECT_EQ(charged[1], charged[0]) << c.what;
  }
}

// A text whose size is not known before it is read (gzip members after the
// one whose size the file ends with; a name of the system's that reads
// without end) grows as it is read, and while its buffer grows the old one
// is held beside the new one: the two together stay within the world's
// budget, and the world is refused there. Lowered to 4 MB here.
TEST_F(SceneTest, TextsOfUnknownSizeStopAtTheBudget) {
  { VRScene libraryMade; }  // the first scene reads the library, which stays
  constexpr std::size_t kBudget = std::size_t{4} << 20;
  const qmtest::LoweredBudget budget(kBudget);
  TempDir dir;
  const std::string members = dir / "members.wrl.gz";
  qmtest::writeText(members, gzipped("#VRML V2.0 utf8\n" + repeated("# a comment line of a long world\n", 400000)) +
                                 gzipped("Group { }\n"));
  for (const std::string& name : {members, std::string("/proc/self/pagemap")}) {
    VRScene scene;
    bool ok = true;
    qmtest::markHeap();
    const std::string err = stderrOf([&] { ok = scene.load(name, name); });
    EXPECT_LT(qmtest::heapPeakSinceMark(), kBudget + kBudget / 4) << name;
    EXPECT_FALSE(ok) << name;
    EXPECT_EQ(err, name + ": the world needs more than 4 MB of memory; file refused\n");
  }
}
