/*
 * Tests FileList, a growable list of names, and its addMatching scan of disk directories. The
 * first tests build lists by hand and check their counts, table and pool capacities, out-of-range
 * indices, removal order, where appended names land, and reset. The FileScan fixture builds a
 * scratch tree of mixed-case names in a fresh TempDir for each test. Those tests check which
 * entries a scan lists, and how each entry is written: the lower-cased directory text, then "\\"
 * before each name.
 */
#include "saver/filelist.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/common/test_io.h"

namespace {

// Copies each name out through at(i), so lists compare by text rather than by pointer.
std::vector<std::string> entries(const FileList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.emplace_back(list.at(i));
  return out;
}

// Scans are compared sorted wherever the order of the directory entries on disk is not what is
// being checked.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string nameOf(int i) { return "world-" + std::to_string(i) + ".wrl"; }

TEST(FileList, EmptyListAndOutOfRangeIndices) {
  FileList list;
  EXPECT_EQ(list.count(), 0);
  // A fresh list starts with one 64 KiB pool step and a 512-entry table.
  EXPECT_EQ(list.poolCapacity(), 65536u);
  EXPECT_EQ(list.tableCapacity(), 512u);
  EXPECT_EQ(list.at(0), nullptr);
  EXPECT_EQ(list.at(-1), nullptr);
  // Removing at an index outside the list leaves it unchanged.
  list.remove(0);
  list.remove(-1);
  EXPECT_EQ(list.count(), 0);
}

TEST(FileList, TableGrowsAtThe512thNameAndKeepsEntries) {
  FileList list;
  for (int i = 0; i < 511; ++i) list.add(nameOf(i));
  EXPECT_EQ(list.tableCapacity(), 512u);
  // The table grows when the 512th name goes in, not after it is full: 511 names fit in 512 slots.
  // 2000 names then need 2048.
  list.add(nameOf(511));
  EXPECT_EQ(list.tableCapacity(), 1024u);
  for (int i = 0; i < 2000 - 512; ++i) list.add(nameOf(512 + i));
  EXPECT_EQ(list.tableCapacity(), 2048u);
  ASSERT_EQ(list.count(), 2000);
  for (int i = 0; i < 2000; ++i) ASSERT_STREQ(list.at(i), nameOf(i).c_str()) << i;
}

TEST(FileList, PoolGrowsIn64KStepsAndKeepsEntries) {
  FileList list;
  const std::string long1(40000, 'a'), long2(40000, 'b'), huge(200000, 'c');
  list.add(long1);
  EXPECT_EQ(list.poolCapacity(), 65536u);
  list.add(long2);
  // Names are counted with their terminators: 40001 + 40001 = 80002 bytes, beyond one step of
  // 65536, so two steps.
  EXPECT_EQ(list.poolCapacity(), 2u * 65536u);
  // One name larger than a step grows the pool by as many steps as it needs.
  list.add(huge);
  // 40001 + 40001 + 200001 = 280003 bytes exceeds four steps (262144), so the pool takes five
  // (327680).
  EXPECT_EQ(list.poolCapacity(), 5u * 65536u);
  // An empty name is stored as an entry of its own.
  list.add("");
  EXPECT_EQ(entries(list), (std::vector<std::string>{long1, long2, huge, ""}));
}

TEST(FileList, RemoveKeepsOrderAndReusesOnlyTheLastSlot) {
  struct Case {
    int remove;
    std::vector<std::string> after;
    bool reusesSlot;  // the next name lands where the removed one was
  };
  const Case cases[] = {
      {0, {"two", "three", "four"}, false},
      {1, {"one", "three", "four"}, false},
      {2, {"one", "two", "four"}, true},
      {5, {"one", "two", "three", "four"}, false},
      {-1, {"one", "two", "three", "four"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    FileList list;
    for (const char* n : {"one", "two", "three"}) list.add(n);
    const char* removedAt = list.at(c.remove);
    // "three" takes 5 bytes plus its terminator, so this is the byte just past the last name,
    // where an append lands when no space is taken back.
    const char* end = list.at(2) + 6;
    list.remove(c.remove);
    list.add("four");
    EXPECT_EQ(entries(list), c.after);
    const char* four = list.at(list.count() - 1);
    // Only removing the last name (index 2) moves the append point back onto its place. Removing
    // an earlier name leaves its bytes unused, and an out-of-range index changes nothing.
    EXPECT_EQ(four, c.reusesSlot ? removedAt : end);
  }
}

TEST(FileList, RemovingLastThenMiddleLeavesAValidAppendPosition) {
  FileList list;
  for (const char* n : {"aa", "bb", "cc", "dd"}) list.add(n);
  // Removing "dd" moves the append point back to its place. Removing "aa" afterwards must keep
  // that point, or "eeee" and "ff" would land in the wrong place.
  list.remove(3);
  list.remove(0);
  list.add("eeee");
  list.add("ff");
  EXPECT_EQ(entries(list), (std::vector<std::string>{"bb", "cc", "eeee", "ff"}));
}

TEST(FileList, ResetStartsAfresh) {
  FileList list;
  // 600 names of 201 bytes each make 120600 bytes, more than one step, so the shrink back to 65536
  // after reset can be seen.
  for (int i = 0; i < 600; ++i) list.add(std::string(200, 'x'));
  ASSERT_GT(list.poolCapacity(), 65536u);
  list.reset();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.poolCapacity(), 65536u);
  EXPECT_EQ(list.tableCapacity(), 512u);
  list.add("again");
  EXPECT_EQ(entries(list), std::vector<std::string>{"again"});
}

// A scratch tree with names in mixed case:
//   Worlds/Island.WRL  Worlds/town.wrl.gz  Worlds/readme.txt  Worlds/Maps.wrl/ (a directory)
//   Worlds/Sub/Deep.Wrl  Worlds/Sub/Inner/x.wrz  Worlds/.hidden/secret.wrl
class FileScan : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"Worlds/Island.WRL", "Worlds/town.wrl.gz", "Worlds/readme.txt", "Worlds/Sub/Deep.Wrl",
                          "Worlds/Sub/Inner/x.wrz", "Worlds/.hidden/secret.wrl"})
      qmtest::writeText(tmp / f, "#VRML V2.0 utf8\n");
    // A directory whose name matches "*wr*" and "*.WRL", to show that scans leave it out.
    std::filesystem::create_directories(tmp / "Worlds/Maps.wrl");
  }
  // Expected entries begin with the scratch path lower-cased, as the scan writes the directory
  // text.
  std::string lower() const { return pf::asciiLower(tmp.path()); }
  std::vector<std::string> scan(const std::string& dir, const std::string& pattern, bool recursive) {
    FileList list;
    list.addMatching(dir, pattern, recursive);
    return entries(list);
  }
  qmtest::TempDir tmp;
};

TEST_F(FileScan, PatternsAndDirectoryTexts) {
  // The directory text is kept as given, lower-cased; "\\" joins the names.
  const std::string ws = lower() + "/worlds", wb = lower() + "\\worlds";
  struct Case {
    std::string dir, pattern;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      // Matches without regard to case; a directory of a matching name is no world.
      {tmp / "Worlds", "*wr*", {ws + "\\island.wrl", ws + "\\town.wrl.gz"}},
      {tmp / "Worlds", "*.WRL", {ws + "\\island.wrl"}},
      {tmp / "Worlds", "?own*", {ws + "\\town.wrl.gz"}},
      {tmp / "Worlds", "*.none", {}},
      // The directory is found on disk whatever the case of its text.
      {pf::asciiLower(tmp / "WORLDS"), "readme.txt", {ws + "\\readme.txt"}},
      {tmp.path() + "\\WORLDS\\", "readme.txt", {wb + "\\readme.txt"}},
      {tmp / "Worlds/", "readme.txt", {ws + "\\readme.txt"}},
      // A file pattern in the directory text is cut off; the pattern decides.
      {tmp / "Worlds/*.txt", "*.gz", {ws + "\\town.wrl.gz"}},
      {tmp.path() + "\\Worlds\\Isl?nd.*", "*.gz", {wb + "\\town.wrl.gz"}},
      // A directory part of the pattern is dropped.
      {tmp / "Worlds", "elsewhere\\*.txt", {ws + "\\readme.txt"}},
      {tmp / "Worlds", "elsewhere/*.txt", {ws + "\\readme.txt"}},
      // Missing directories find nothing.
      {tmp / "Nowhere", "*", {}},
  };
  // SCOPED_TRACE names the failing case by its directory text and pattern.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " | " + c.pattern);
    EXPECT_EQ(sorted(scan(c.dir, c.pattern, false)), sorted(c.found));
  }
}

TEST_F(FileScan, StarListsTheFilesButNotTheDirectoryEntries) {
  auto found = scan(tmp / "Worlds/Sub", "*", false);
  // Sub holds Deep.Wrl and the directory Inner, and only the file is listed. The expected entry is
  // the directory text as given, lower-cased, with "\\" before the name.
  EXPECT_EQ(found, std::vector<std::string>{lower() + "/worlds/sub\\deep.wrl"});
}

// Names that match but are no regular files: opening a FIFO or a device
// blocks, a socket cannot be read, a directory is no world. Links count as
// what they lead to.
TEST_F(FileScan, OnlyRegularFilesAreListedAndOnlyDirectoriesEntered) {
  const std::string w = tmp / "Worlds";
  ASSERT_EQ(mkfifo((w + "/Pipe.wrl").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = w + "/Sock.wrl";
  // sun_path is a fixed-size array, so the path plus its terminator must fit.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(symlink("/dev/null", (w + "/Device.wrl").c_str()), 0);
  qmtest::writeText(tmp / "Other/Far.wrl", "x");
  ASSERT_EQ(symlink((tmp / "Other").c_str(), (w + "/Linked.wrl").c_str()), 0);   // a link to a directory
  ASSERT_EQ(symlink((w + "/Island.WRL").c_str(), (w + "/Again.wrl").c_str()), 0);  // a link to a file
  // A dangling link leads to nothing, so it is listed neither as a file nor as a directory.
  ASSERT_EQ(symlink((w + "/Missing").c_str(), (w + "/Dangling.wrl").c_str()), 0);

  const std::string l = lower() + "/worlds";
  // Without recursion only Island.WRL and the link to it are listed. The FIFO, the socket, the
  // /dev/null link, the dangling link, the directory link and Maps.wrl are all left out.
  EXPECT_EQ(sorted(scan(w, "*.wrl", false)), sorted({l + "\\island.wrl", l + "\\again.wrl"}));
  // The linked directory is entered, not listed.
  EXPECT_EQ(sorted(scan(w, "*.wrl", true)),
            sorted({l + "\\island.wrl", l + "\\again.wrl", l + "\\sub\\deep.wrl", l + "\\linked.wrl\\far.wrl"}));
  close(sock);
}

TEST_F(FileScan, ADirectoryTextThatNamesNoDirectoryScansTheCurrentOne) {
  const std::string cwd = std::filesystem::current_path().string();
  // Every directory text below names no directory, so the scan runs in the working directory set
  // here.
  ASSERT_EQ(chdir((tmp / "Worlds").c_str()), 0);
  std::vector<std::vector<std::string>> found;
  for (const char* dir : {"", "*.wrl", "?sland.wrl"}) found.push_back(scan(dir, "*.wrl", false));
  // The old directory is restored before any check, so that later tests and the TempDir removal
  // run from it.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // Each of the three texts lists the same single file, prefixed with ".\\".
  for (const auto& f : found) EXPECT_EQ(f, std::vector<std::string>{".\\island.wrl"});
}

TEST_F(FileScan, RecursionSkipsDotDirectoriesAndListsParentsFirst) {
  const std::string w = lower() + "/worlds";
  // "*.wr?" matches .wrl and .wrz but not town.wrl.gz. secret.wrl sits under .hidden and is not
  // reached.
  auto found = scan(tmp / "Worlds", "*.wr?", true);
  EXPECT_EQ(sorted(found), sorted({w + "\\island.wrl", w + "\\sub\\deep.wrl", w + "\\sub\\inner\\x.wrz"}));
  auto pos = [&](const std::string& e) { return std::find(found.begin(), found.end(), e) - found.begin(); };
  // Each directory's own files come before those of its subdirectories.
  EXPECT_LT(pos(w + "\\island.wrl"), pos(w + "\\sub\\deep.wrl"));
  EXPECT_LT(pos(w + "\\sub\\deep.wrl"), pos(w + "\\sub\\inner\\x.wrz"));

  EXPECT_EQ(scan(tmp / "Worlds", "*.wr?", false), std::vector<std::string>{w + "\\island.wrl"});
}

TEST_F(FileScan, SymlinkLoopsEndTheWalk) {
  // Up leads back to Worlds, Back leads from Inner to Sub, and Self points to itself. Each file is
  // still expected exactly once, so no loop is walked again.
  ASSERT_EQ(symlink("..", (tmp / "Worlds/Sub/Up").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "Worlds/Sub").c_str(), (tmp / "Worlds/Sub/Inner/Back").c_str()), 0);
  ASSERT_EQ(symlink("Self", (tmp / "Worlds/Self").c_str()), 0);  // a link to itself
  const std::string w = lower() + "/worlds";
  auto found = scan(tmp / "Worlds", "*.wr?", true);
  EXPECT_EQ(sorted(found), sorted({w + "\\island.wrl", w + "\\sub\\deep.wrl", w + "\\sub\\inner\\x.wrz"}));
}

TEST_F(FileScan, LinkedDirectoryElsewhereIsScanned) {
  qmtest::writeText(tmp / "Other/Far.wrl", "x");
  ASSERT_EQ(symlink((tmp / "Other").c_str(), (tmp / "Worlds/Link").c_str()), 0);
  // The linked directory lies outside the scanned tree and is still entered. Its entries are named
  // through the link, not through Other.
  auto found = scan(tmp / "Worlds", "far.wrl", true);
  EXPECT_EQ(found, std::vector<std::string>{lower() + "/worlds\\link\\far.wrl"});
}

TEST_F(FileScan, RelativeDirectoryAndAppendingToAList) {
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  FileList list;
  list.add("builtin.wrl");
  // A relative, upper-cased directory text is found on disk and written lower-cased. Matches are
  // appended after the entry already in the list.
  list.addMatching("WORLDS", "*.txt", false);
  // A directory text joined with "\\" is accepted too, and is kept as given in the entries.
  list.addMatching("worlds\\sub", "*.wrl", true);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(entries(list),
            (std::vector<std::string>{"builtin.wrl", "worlds\\readme.txt", "worlds\\sub\\deep.wrl"}));
}

}  // namespace
