// Path splitting, the start-up's directory and memory file, and the module list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/memfile.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "saver/pathfuncs.h"
#include "saver/settings.h"
#include "saver/shell.h"

namespace {

namespace fs = std::filesystem;

// Every field of each case is checked, empty ones included. The drive is the letter before a colon
// only when no separator comes first, the extension follows the last dot of the final component,
// and the directory loses its trailing separator.
TEST(SplitPath, Parts) {
  struct {
    std::string path, drive, directory, name, extension;
  } cases[] = {
      {"D:\\A\\B\\name.ext", "D", "\\A\\B", "name", "ext"},
      {"name.ext", "", "", "name", "ext"},
      {"D:\\WINDOWS\\SYSTEM\\X.SCR", "D", "\\WINDOWS\\SYSTEM", "X", "SCR"},
      {"D:\\X.SCR", "D", "", "X", "SCR"},
      {"D:X.SCR", "D", "", "X", "SCR"},
      {"/usr/lib/3D Quillmoor Demo.scr", "", "/usr/lib", "3D Quillmoor Demo", "scr"},
      {"C:\\a.b\\file", "C", "\\a.b", "file", ""},        // the last dot lies in a directory
      {"dir/sub\\noext", "", "dir/sub", "noext", ""},
      {"/home/x:y/world.wrl", "", "/home/x:y", "world", "wrl"},   // a colon after a separator is no drive
      {"archive.tar.gz", "", "", "archive.tar", "gz"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // Outputs start as junk, so a field the function leaves unwritten fails the check instead of
    // passing as empty.
    std::string drive = "junk", directory = "junk", name = "junk", extension = "junk";
    qm::splitPath(c.path, drive, directory, name, extension);
    EXPECT_EQ(drive, c.drive) << c.path;
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(extension, c.extension) << c.path;
  }
}

// A 702-character directory (1 + 300 + 1 + 400) and a 600-character name must come back whole.
TEST(SplitPath, LongPathsAreNotCut) {
  std::string directory = "/" + std::string(300, 'd') + "/" + std::string(400, 'e');
  std::string name(600, 'n');
  std::string drive, dir, n, ext;
  qm::splitPath(directory + "/" + name + ".wrl", drive, dir, n, ext);
  EXPECT_EQ(dir, directory);
  EXPECT_EQ(n, name);
  EXPECT_EQ(ext, "wrl");
}

// Tests here change the process's current directory and PATH, so both are saved before each test
// and restored after it. The scratch directory is named by process id so that concurrent runs do
// not share it.
class InTempDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    root_ = fs::temp_directory_path() / ("shell-startup-" + std::to_string(getpid()));
    fs::create_directories(root_);
    const char* path = std::getenv("PATH");
    // An unset PATH is saved as an empty string and comes back set but empty.
    savedPath_ = path ? path : "";
  }
  void TearDown() override {
    // The directory is restored before the scratch tree is removed, so the process is never left
    // inside a deleted directory.
    fs::current_path(saved_);
    setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(root_);
  }
  fs::path saved_, root_;
  std::string savedPath_;
};

// PATH names only the deep directory and the process starts in root_, so the file can be found
// only through the search path. Its directory, over 400 characters long, must then become current.
TEST_F(InTempDirectory, DirectoryOfTheFoundFileBecomesCurrent) {
  fs::path dir = root_ / "saver dir" / std::string(200, 'x') / std::string(200, 'y');   // longer than any old fixed buffer
  fs::create_directories(dir);
  std::ofstream(dir / "Shell Test Saver.scr") << "x";
  setenv("PATH", dir.c_str(), 1);
  fs::current_path(root_);
  EXPECT_TRUE(qm::setCurrentDirectoryFromSearch("Shell Test Saver.scr"));
  EXPECT_EQ(fs::current_path(), dir);
}

TEST_F(InTempDirectory, NotFoundLeavesTheDirectory) {
  setenv("PATH", root_.c_str(), 1);
  fs::current_path(root_);
  // A failed search returns false and leaves the directory as it was.
  EXPECT_FALSE(qm::setCurrentDirectoryFromSearch("No Such Saver 8d1f.scr"));
  EXPECT_EQ(fs::current_path(), root_);
}

// The resource bytes include zeros, so the copy is compared byte for byte. The lookup spells the
// name in capitals, so the memory file must be found whatever the case of its name.
TEST(OpenInternalFile, CopiesTheResourceIntoAMemoryFile) {
  static const unsigned char bytes[] = {0x1f, 0x8b, 0x08, 0x00, 'a', 'b', 0x00, 'c'};
  static const pf::ResourceEntry entry{pf::ResourceType::RcData, 31300, bytes, sizeof bytes};
  pf::registerResources(&entry, 1);
  qm::openInternalFile(31300, "shelltest-lib.ini");
  auto data = pf::memoryFileData("SHELLTEST-LIB.INI");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, std::vector<unsigned char>(bytes, bytes + sizeof bytes));
  // Without the resource the memory file is made, empty.
  qm::openInternalFile(31301, "shelltest-missing.ini");
  auto empty = pf::memoryFileData("shelltest-missing.ini");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The memory files are removed so later tests in the process start without them.
  pf::removeFile("shelltest-lib.ini");
  pf::removeFile("shelltest-missing.ini");
}

TEST(StartupInit, RunsOnceAndOpensTheProcessProfile) {
  // A registry file already chosen by the environment is kept; otherwise one in the temp directory
  // is used.
  if (!std::getenv("QUILLMOOR_REGISTRY_FILE"))
    setenv("QUILLMOOR_REGISTRY_FILE", (fs::temp_directory_path() / "shell-startup-registry.txt").c_str(), 1);
  const fs::path saved = fs::current_path();
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  qm::startupInit();
  const fs::path afterFirst = fs::current_path();
  // Moving elsewhere before the second call shows whether that call changes the directory again.
  fs::current_path(fs::temp_directory_path());
  qm::startupInit();   // done already: the directory stays
  const fs::path afterSecond = fs::current_path();
  // The directory is restored before any assertion, since the ASSERT below returns early on
  // failure.
  fs::current_path(saved);

  // The first call is expected to move to the binary's directory only when the saver file sits
  // there.
  if (fs::exists(exeDir / "3D Quillmoor Demo.scr")) {
    EXPECT_EQ(afterFirst, exeDir);
  }
  EXPECT_EQ(afterSecond, fs::temp_directory_path());
  EXPECT_TRUE(pf::memoryFileData("vrml2.ini"));
  // One profile for the process: the settings store reads and writes the same.
  ASSERT_NE(qm::registryProfile(), nullptr);
  // The registry and the settings store must share one profile object, so a write through either
  // is seen by the other.
  EXPECT_EQ(qm::registryProfile(), &qm::settingsProfile());
  EXPECT_EQ(qm::registryProfile()->name(), "3D Quillmoor Demo");
}

// Counts CountingModule destructor calls, to show which modules a list deletes.
int g_deleted = 0;

class CountingModule : public qm::ScreenSaverModule {
 public:
  explicit CountingModule(int n) : n_(n) {}
  ~CountingModule() override { ++g_deleted; }
  const char* name() const override { return "counting"; }
  void configure() override {}
  void addSettingsPages(Gtk::Notebook&) override {}
  pf::Window* createWindow(pf::Window*) override { return nullptr; }
  void destroyWindow() override {}
  void reserved1() override {}
  void reserved2() override {}
  // Returns the number given at construction, so a test can tell modules apart by their position.
  int isActive() override { return n_; }

 private:
  int n_;
};

// The list starts with room for 64 and grows in steps of 64, so 130 modules pass 128 and capacity
// reaches 192. Indexes outside 0..count-1, here 130 and -1, give nullptr.
TEST(ModuleList, GrowsBy64AndOwnsItsModules) {
  g_deleted = 0;
  {
    qm::ModuleList list;
    EXPECT_EQ(list.capacity(), 64);
    for (int i = 0; i < 130; ++i) list.append(new CountingModule(i));
    EXPECT_EQ(list.count(), 130);
    EXPECT_EQ(list.capacity(), 192);
    for (int i = 0; i < 130; ++i) ASSERT_EQ(list.at(i)->isActive(), i);
    EXPECT_EQ(list.at(130), nullptr);
    EXPECT_EQ(list.at(-1), nullptr);
    list.append(nullptr);   // holes are skipped when the list goes
  }
  // Only the 130 real modules are deleted; the null entry adds nothing.
  EXPECT_EQ(g_deleted, 130);
}

TEST(ModuleList, TheLastRegisteredIsCurrent) {
  auto* first = new CountingModule(1);
  auto* second = new CountingModule(2);
  // The global list may already hold modules from earlier tests, so growth is measured from its
  // current count.
  int before = qm::moduleList().count();
  // Registering appends and makes the newest module current; both modules stay in the global list
  // after the test.
  qm::registerModule(first);
  EXPECT_EQ(qm::currentModule(), first);
  qm::registerModule(second);
  EXPECT_EQ(qm::currentModule(), second);
  EXPECT_EQ(qm::moduleList().count(), before + 2);
  EXPECT_STREQ(second->signature(), "WIN32");
}

}  // namespace
