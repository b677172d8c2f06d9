/*
 * Checks the directory-browsing functions behind the Directory Selection dialog against the real
 * file system. prepareDirectoryRequest turns a stored path and filter into the directory, pattern
 * and drive number that the dialog opens with. listCurrentDirectory reads the process's current
 * directory into sorted subdirectory and file lists, and enterDirectory with subdirectoryPath
 * moves through them. These calls change the process-wide current directory, so the fixture enters
 * a scratch directory first and returns to the previous one afterwards, and CurrentDirectoryKeeper
 * is checked for putting it back. The last test runs the dialog with no display and expects it to
 * count as cancelled.
 */
#include "settingsui/dirbrowser.h"
#include "settingsui/dirdialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/common/test_io.h"

namespace {

using qm::DirectoryListing;
using qm::DirectoryRequest;
using qmtest::TempDir;
using qmtest::writeText;
namespace fs = std::filesystem;

std::string cwd() { return fs::current_path().string(); }

// The path is cut at the last separator before its first wildcard and loses one trailing
// separator, except a root, which keeps it; the filter keeps only what follows its last separator.
// The drive number is the letter's place counting A as 1, so d gives 4 and E gives 5, and it is 3
// when the path has no drive letter.
TEST(DirectoryRequestTest, PathLosesItsPatternAndOneSeparator) {
  struct Case {
    const char* path;
    const char* filter;
    const char* wantPath;
    const char* wantFilter;
    int wantDrive;
  } cases[] = {
      {"C:\\Models\\*.wrl", "*.wrl", "C:\\Models", "*.wrl", 3},
      {"d:\\A\\B\\", "*.wr?", "d:\\A\\B", "*.wr?", 4},
      {"models", "", "models", "", 3},
      {"a\\b?c\\d", "x", "a\\b", "x", 3},  // the first wildcard comes before the last separator
      {"*.wrl", "*.wrl", "", "*.wrl", 3},
      {"/srv/worlds/*.wr?", "/srv/worlds/*.WRL", "/srv/worlds", "*.WRL", 3},
      {"x/y//", "C:\\dir\\*.gz", "x/y/", "*.gz", 3},  // one separator only
      {"1:\\x", "", "1:\\x", "", 3},                  // no drive letter
      // The root keeps its separator, so a root picked in the dialog opens there again.
      {"/", "", "/", "", 3},
      {"E:\\", "", "E:\\", "", 5},
  };
  for (const Case& c : cases) {
    DirectoryRequest r = qm::prepareDirectoryRequest(c.path, c.filter, true);
    EXPECT_EQ(r.path, c.wantPath) << c.path;
    EXPECT_EQ(r.filter, c.wantFilter) << c.filter;
    EXPECT_EQ(r.drive, c.wantDrive) << c.path;
    EXPECT_TRUE(r.includeSubdirectories);
  }
  // The third argument is passed through as includeSubdirectories.
  EXPECT_FALSE(qm::prepareDirectoryRequest("x", "y", false).includeSubdirectories);
}

// Only drive C is reported; driveNumber ignores case, counts A as 1 and gives 0 for a character
// that is not a letter.
TEST(DriveTest, OneDriveShownAsC) {
  ASSERT_EQ(qm::presentDrives(), std::vector<char>{'C'});
  EXPECT_EQ(qm::driveItemText('C'), "[C]");
  EXPECT_EQ(qm::driveNumber('c'), 3);
  EXPECT_EQ(qm::driveNumber('A'), 1);
  EXPECT_EQ(qm::driveNumber('1'), 0);
}

// Each test starts in a scratch directory and goes back where it was.
class DirectoryBrowseTest : public testing::Test {
 protected:
  void SetUp() override {
    before_ = cwd();
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // root_ is read back from the process so it is spelled as the listing functions will report
    // it, not as the temporary directory was named.
    root_ = cwd();
  }
  // This runs before dir_ is destroyed, so the scratch directory is no longer current when it is
  // removed.
  void TearDown() override { ASSERT_EQ(chdir(before_.c_str()), 0); }
  TempDir dir_;
  std::string before_, root_;
};

// Both lists are in name order without regard to case, ".." first.
TEST_F(DirectoryBrowseTest, ListsSubdirectoriesAndMatchingFilesInOrder) {
  for (const char* dir : {"Sub", ".hidden", "alpha", "Zeta", "sub"}) fs::create_directory(root_ + "/" + dir);
  // A symbolic link to a directory is listed as a directory.
  fs::create_directory_symlink(root_ + "/Sub", root_ + "/link");
  for (const char* file : {"b.wrl", "C.WRL", "a.WRL", "c.txt", "B.wrl"}) writeText(root_ + "/" + file, "");
  writeText(root_ + "/Sub.wrl.d/x", "");  // a directory that matches the filter is no file
  // Neither is a FIFO or a device: the saver would not play them.
  ASSERT_EQ(mkfifo((root_ + "/pipe.wrl").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", root_ + "/device.wrl");

  // The pattern matches without regard to case, so a.WRL and C.WRL are found while c.txt is not;
  // names that differ only in case, such as B.wrl and b.wrl, both appear.
  DirectoryListing l = qm::listCurrentDirectory("*.wrl");
  EXPECT_EQ(l.directory, root_);
  EXPECT_EQ(l.searchText, root_ + "/*.wrl");
  EXPECT_EQ(l.directories,
            (std::vector<std::string>{"..", ".hidden", "alpha", "link", "Sub", "sub", "Sub.wrl.d", "Zeta"}));
  EXPECT_EQ(l.files, (std::vector<std::string>{"a.WRL", "B.wrl", "b.wrl", "C.WRL"}));

  // A ? matches one character, so every one-letter name with any extension is listed; an empty
  // pattern lists no files.
  EXPECT_EQ(qm::listCurrentDirectory("?.*").files,
            (std::vector<std::string>{"a.WRL", "B.wrl", "b.wrl", "c.txt", "C.WRL"}));
  EXPECT_TRUE(qm::listCurrentDirectory("").files.empty());
  EXPECT_TRUE(qm::listCurrentDirectory("*.none").files.empty());
}

TEST_F(DirectoryBrowseTest, OpeningItemsMovesDownAndUp) {
  fs::create_directory(root_ + "/Sub");
  EXPECT_TRUE(qm::enterDirectory(qm::subdirectoryPath(root_, "Sub")));
  DirectoryListing l = qm::listCurrentDirectory("*");
  EXPECT_EQ(l.directory, root_ + "/Sub");
  EXPECT_EQ(l.directories, std::vector<std::string>{".."});

  // Opening .. from the listed directory leads back to root_.
  EXPECT_TRUE(qm::enterDirectory(qm::subdirectoryPath(l.directory, "..")));
  EXPECT_EQ(cwd(), root_);
  // Backslashes and a name that differs in case, as a stored setting may hold them.
  EXPECT_TRUE(qm::enterDirectory(root_ + "\\SUB"));
  EXPECT_EQ(cwd(), root_ + "/Sub");

  // A directory that is not there leaves the current one.
  EXPECT_FALSE(qm::enterDirectory(root_ + "/missing"));
  EXPECT_FALSE(qm::enterDirectory(""));
  EXPECT_EQ(cwd(), root_ + "/Sub");
}

TEST_F(DirectoryBrowseTest, RootShowsOneSeparator) {
  ASSERT_EQ(chdir("/"), 0);
  DirectoryListing l = qm::listCurrentDirectory("*.wrl");
  EXPECT_EQ(l.directory, "/");
  EXPECT_EQ(l.searchText, "/*.wrl");
  // Joining a name onto the root adds no second separator.
  EXPECT_EQ(qm::subdirectoryPath("/", "tmp"), "/tmp");
  EXPECT_NE(std::find(l.directories.begin(), l.directories.end(), "tmp"), l.directories.end());
}

// The directory path passes 600 characters and the file name is 255 characters long (251 plus
// .wrl), so no part may be cut to a fixed length.
TEST_F(DirectoryBrowseTest, PathsLongerThan255Characters) {
  const std::string part(200, 'd');
  const std::string deep = root_ + "/" + part + "/" + part + "/" + part;
  fs::create_directories(deep + "/" + std::string(250, 's'));
  const std::string longFile = std::string(251, 'f') + ".wrl";
  writeText(deep + "/" + longFile, "");
  ASSERT_TRUE(qm::enterDirectory(deep));

  DirectoryListing l = qm::listCurrentDirectory("*.WRL");
  EXPECT_EQ(l.directory, deep);
  EXPECT_EQ(l.searchText, deep + "/*.WRL");
  EXPECT_EQ(l.files, std::vector<std::string>{longFile});
  EXPECT_EQ(l.directories, (std::vector<std::string>{"..", std::string(250, 's')}));
  EXPECT_TRUE(qm::enterDirectory(qm::subdirectoryPath(l.directory, std::string(250, 's'))));
}

// The current directory is deleted while the process sits in it; the listing still offers .. and
// no files, and going up still works.
TEST_F(DirectoryBrowseTest, GoneDirectoryStillLeadsUp) {
  fs::create_directory(root_ + "/gone");
  ASSERT_EQ(chdir("gone"), 0);
  fs::remove(root_ + "/gone");
  DirectoryListing l = qm::listCurrentDirectory("*");
  EXPECT_EQ(l.directories, std::vector<std::string>{".."});
  EXPECT_TRUE(l.files.empty());
  EXPECT_TRUE(qm::enterDirectory(qm::subdirectoryPath(l.directory, "..")));
  EXPECT_EQ(cwd(), root_);
}

// Permissions do not bind root, so as root the checks run in a child that has
// given its rights up.
void checkUnreadableDirectories() {
  // closed has no permissions and cannot be entered; blind has only search permission, so it can
  // be entered but its file cannot be listed. The modes are restored at the end so TempDir can
  // remove both directories.
  TempDir dir;
  const std::string root = dir.path();
  ASSERT_EQ(chdir(root.c_str()), 0);
  fs::create_directory(root + "/closed");
  fs::create_directory(root + "/blind");
  writeText(root + "/blind/a.wrl", "");
  chmod((root + "/closed").c_str(), 0);
  chmod((root + "/blind").c_str(), 0100);  // may be entered, not read

  EXPECT_FALSE(qm::enterDirectory(qm::subdirectoryPath(root, "closed")));
  EXPECT_EQ(cwd(), root);
  ASSERT_TRUE(qm::enterDirectory(qm::subdirectoryPath(root, "blind")));
  DirectoryListing l = qm::listCurrentDirectory("*.wrl");
  EXPECT_EQ(l.directory, root + "/blind");
  EXPECT_EQ(l.directories, std::vector<std::string>{".."});  // the way out stays
  EXPECT_TRUE(l.files.empty());
  EXPECT_TRUE(qm::enterDirectory(qm::subdirectoryPath(l.directory, "..")));
  chmod((root + "/closed").c_str(), 0755);
  chmod((root + "/blind").c_str(), 0755);
}

TEST_F(DirectoryBrowseTest, UnreadableDirectories) {
  if (geteuid() != 0) {
    checkUnreadableDirectories();
    return;
  }
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The group is changed before the user because once root is given up the group can no longer
    // be changed. Exit code 3 marks that the rights could not be dropped.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    checkUnreadableDirectories();
    // The child leaves with _exit so it does not run the parent's exit-time cleanup, and it
    // reports its failures only through the exit code.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot give up root's rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

TEST_F(DirectoryBrowseTest, KeeperPutsTheDirectoryBack) {
  fs::create_directory(root_ + "/Sub");
  {
    // The keeper records the directory when it is constructed and puts it back when it leaves
    // scope, after the step into Sub.
    qm::CurrentDirectoryKeeper keeper;
    EXPECT_EQ(keeper.saved(), root_);
    ASSERT_TRUE(qm::enterDirectory("Sub"));
  }
  EXPECT_EQ(cwd(), root_);
}

// Configure mode may start where no display can be opened.
TEST_F(DirectoryBrowseTest, DialogWithoutDisplayCountsAsCancelled) {
  // Both display variables are removed so no display can be found. The dialog must then print an
  // error, count as not accepted and leave the current directory where it was.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  fs::create_directory(root_ + "/Sub");
  qm::DirectorySelectionDialog dialog;
  const std::string err = qmtest::stderrOf([&] { dialog.run(root_ + "/Sub", "*.wrl", true); });
  EXPECT_NE(err.find("cannot open the display"), std::string::npos) << err;
  EXPECT_FALSE(dialog.accepted());
  EXPECT_EQ(cwd(), root_);
}

}  // namespace
