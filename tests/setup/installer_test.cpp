/*
 * Tests the setup installer in-process against a resource table that the tests build themselves.
 * setTable registers string entries from qm::setup::kFirstEntryId on, each with optional rcdata
 * under the same id, and install, uninstall and runSetup then work from that table on a temporary
 * directory. RecordingBoxes takes the place of the message boxes: it records every box shown and
 * answers each question with one fixed answer. entriesOf lists what a directory holds so the tests
 * can compare it whole. Resources registered by one test stay registered for all the tests after
 * it.
 */
#include "setup/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/resources.h"
#include "tests/common/test_io.h"

namespace {

namespace fs = std::filesystem;
using qm::setup::install;
using qm::setup::runSetup;
using qm::setup::uninstall;
using qmtest::readText;
using qmtest::TempDir;

const char kCaption[] = "Quillmoor for Windows";
// Compared byte for byte with the box text, so its \r\n breaks and the spaces before SETUP /U must
// match exactly.
const char kInstalled[] =
    "Quillmoor for Windows installed successfully\r\n\r\nTo uninstall simply execute:\r\n        SETUP /U";
const char kUninstalled[] = "Quillmoor for Windows uninstalled successfully";

// Registered resources point at their bytes for the whole process.
const unsigned char* keep(const std::string& bytes) {
  // A deque does not move its elements when emplace_back adds one, so each returned pointer stays
  // valid. Being static, the store also outlives every test.
  static std::deque<std::string> store;
  return reinterpret_cast<const unsigned char*>(store.emplace_back(bytes).data());
}

void putResource(pf::ResourceType type, int id, const std::string& bytes) {
  // The size is passed explicitly, so the bytes need no terminator, and gzip data with zero bytes
  // inside is kept whole.
  pf::ResourceEntry entry{type, id, keep(bytes), bytes.size()};
  pf::registerResources(&entry, 1);
}

struct Row {
  std::string text;                 // the string of the entry
  std::optional<std::string> data;  // its rcdata, if any
};

// The string table from id 5000 on, ended by an empty string. Resources
// cannot be unregistered: rcdata ids that a test leaves out (5003) are never
// given data by another test.
void setTable(const std::vector<Row>& rows) {
  // Example: three rows register strings at 5000, 5001 and 5002 and the empty end marker at 5003.
  // Rows without data register no rcdata at all.
  int id = qm::setup::kFirstEntryId;
  for (const Row& row : rows) {
    putResource(pf::ResourceType::String, id, row.text);
    if (row.data) putResource(pf::ResourceType::RcData, id, *row.data);
    ++id;
  }
  putResource(pf::ResourceType::String, id, "");
}

struct Shown {
  std::string kind, text, caption;
};

// Stands in for the real boxes. Every call appends a Shown record in call order, and ask always
// returns the answer given at construction.
class RecordingBoxes : public qm::setup::MessageBoxes {
 public:
  explicit RecordingBoxes(Answer answer = Answer::Ok) : answer_(answer) {}
  Answer ask(const std::string& text, const std::string& caption) override {
    shown.push_back({"ask", text, caption});
    return answer_;
  }
  void inform(const std::string& text, const std::string& caption) override {
    shown.push_back({"inform", text, caption});
  }
  void error(const std::string& text, const std::string& caption) override {
    shown.push_back({"error", text, caption});
  }
  std::vector<Shown> shown;

 private:
  Answer answer_;
};

// recursive_directory_iterator throws if dir does not exist. The names are sorted so that
// comparisons do not depend on the order of the walk.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The cases show that "/u" matches in either case and anywhere in the arguments, even inside a
// word. A backslash before the u, or a u that does not follow a slash, does not count.
TEST(SetupCommandLine, UninstallsWhenSlashUStandsAnywhere) {
  struct Case {
    const char* arguments;
    bool uninstall;
  } cases[] = {
      {"/U", true}, {"/u", true}, {"-x /u", true}, {"foo/ubar", true}, {"", false}, {"/x u U", false}, {"\\u", false},
  };
  for (const Case& c : cases) EXPECT_EQ(qm::setup::wantsUninstall(c.arguments), c.uninstall) << c.arguments;
}

// The order of choice: QUILLMOOR_SYSTEM_DIR itself, else XDG_DATA_HOME plus "/screensavers", else
// HOME plus "/.local/share/screensavers". The third case shows that an empty value counts as
// unset.
TEST(SetupDirectory, EnvironmentChoosesTheDirectory) {
  struct Case {
    const char* system;
    const char* data;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/tmp/sys", "/tmp/data", "/tmp/home", "/tmp/sys"},
      {nullptr, "/tmp/data", "/tmp/home", "/tmp/data/screensavers"},
      {"", "", "/tmp/home", "/tmp/home/.local/share/screensavers"},
  };
  auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1); else unsetenv(name);
  };
  // Other tests of this process see the environment they started with.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"QUILLMOOR_SYSTEM_DIR", "XDG_DATA_HOME", "HOME"})
    saved.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
  for (const Case& c : cases) {
    set("QUILLMOOR_SYSTEM_DIR", c.system);
    set("XDG_DATA_HOME", c.data);
    set("HOME", c.home);
    EXPECT_EQ(qm::setup::systemDirectory(), c.expected);
  }
  // The loop uses only EXPECT, which never returns early, so this restore is always reached.
  for (auto& [name, value] : saved) set(name, value ? value->c_str() : nullptr);
}

TEST(SetupInstall, WritesDirectoriesAndFilesThenUninstallRemovesThem) {
  TempDir tmp;
  std::string program = std::string("\x7f" "ELF", 4) + std::string(40000, 'p');
  std::string world = qmtest::gzipped("#VRML V2.0 utf8\n");  // ".wr" names keep their bytes as they are
  // A "dir:" row makes a directory, and backslashes in names become path separators. Saver.scr is
  // given packed and must come out unpacked; island.wrl.gz and read me.txt must keep exactly the
  // bytes given.
  setTable({{"dir:Worlds", std::nullopt},
            {"Worlds\\island.wrl.gz", world},
            {"Saver.scr", qmtest::gzipped(program)},
            {"dir:Worlds\\more", std::nullopt},
            {"read me.txt", std::string("plain text, not compressed")}});
  // The directory does not exist yet, so install must create it.
  std::string sys = tmp / "sys";  // made by the installation

  std::string problems;
  EXPECT_TRUE(install(sys, problems)) << problems;
  EXPECT_EQ(entriesOf(sys), (std::vector<std::string>{"Saver.scr", "Worlds", "Worlds/island.wrl.gz", "Worlds/more", "read me.txt"}));
  EXPECT_EQ(readText(sys + "/Worlds/island.wrl.gz"), world);
  EXPECT_EQ(readText(sys + "/Saver.scr"), program);
  EXPECT_EQ(readText(sys + "/read me.txt"), "plain text, not compressed");
  // Of the installed files, only the program must come out executable.
  EXPECT_TRUE(access((sys + "/Saver.scr").c_str(), X_OK) == 0) << "a program must be runnable";
  EXPECT_FALSE(access((sys + "/read me.txt").c_str(), X_OK) == 0);

  // Installing again replaces the files.
  EXPECT_TRUE(install(sys, problems)) << problems;
  EXPECT_EQ(readText(sys + "/Saver.scr"), program);

  // A file that is not in the table keeps sys from being removed. Everything the table names,
  // including the nested Worlds/more, must still go.
  qmtest::writeText(sys + "/keep.txt", "the user's");
  EXPECT_TRUE(uninstall(sys, problems)) << problems;
  EXPECT_EQ(entriesOf(sys), (std::vector<std::string>{"keep.txt"}));
  // Nothing left to remove is no failure.
  EXPECT_TRUE(uninstall(sys, problems)) << problems;
}

TEST(SetupUninstall, DirectoriesWithFilesOfTheUserStayAndNestedOnesGo) {
  TempDir tmp;
  // "a\\b" lies inside "a", so uninstall has to remove the file, then b, then a, in that order,
  // for the directory to end up empty.
  setTable({{"dir:a", std::nullopt}, {"dir:a\\b", std::nullopt}, {"a\\b\\x.wrl", std::string("x")}});
  std::string problems;
  ASSERT_TRUE(install(tmp.path(), problems)) << problems;
  EXPECT_TRUE(uninstall(tmp.path(), problems)) << problems;
  EXPECT_TRUE(entriesOf(tmp.path()).empty());

  ASSERT_TRUE(install(tmp.path(), problems)) << problems;
  // A user's file directly in a keeps a, but the empty nested b is still removed.
  qmtest::writeText(tmp / "a/mine.txt", "mine");
  EXPECT_TRUE(uninstall(tmp.path(), problems)) << problems;
  EXPECT_EQ(entriesOf(tmp.path()), (std::vector<std::string>{"a", "a/mine.txt"}));
}

TEST(SetupRun, LicenceQuestionThenInstallAndUninstallMessages) {
  TempDir tmp;
  // Only the resource's bytes are the licence, not what follows them in memory.
  const std::string licenceText = "Licence text.\r\nSecond line.";
  // "AFTER" sits right behind the licence in memory; a reader that went past the registered size
  // would show it in the question.
  const unsigned char* text = keep(licenceText + "AFTER");
  pf::ResourceEntry licence{pf::ResourceType::RcData, qm::setup::kLicenceId, text, licenceText.size()};
  pf::registerResources(&licence, 1);
  setTable({{"Saver.scr", qmtest::gzipped("saver")}});

  // Declined: nothing to do, done. Not answered (no display): a failure.
  using Answer = RecordingBoxes::Answer;
  // Cancel ends with 0 and None with 1. In both cases only the licence question is shown and
  // nothing is installed.
  for (auto [answer, status] : {std::pair{Answer::Cancel, 0}, std::pair{Answer::None, 1}}) {
    RecordingBoxes declined(answer);
    EXPECT_EQ(runSetup("", tmp.path(), declined), status);
    ASSERT_EQ(declined.shown.size(), 1u);
    EXPECT_EQ(declined.shown[0].kind, "ask");
    EXPECT_EQ(declined.shown[0].text, licenceText);
    EXPECT_EQ(declined.shown[0].caption, "Quillmoor for Windows Installation");
    EXPECT_TRUE(entriesOf(tmp.path()).empty());
  }

  RecordingBoxes ok;
  // The first box is the licence question, answered Ok, and the second reports the result.
  EXPECT_EQ(runSetup("", tmp.path(), ok), 0);
  ASSERT_EQ(ok.shown.size(), 2u);
  EXPECT_EQ(ok.shown[1].kind, "inform");
  EXPECT_EQ(ok.shown[1].text, kInstalled);
  EXPECT_EQ(ok.shown[1].caption, kCaption);
  EXPECT_EQ(readText(tmp / "Saver.scr"), "saver");

  RecordingBoxes removal;
  EXPECT_EQ(runSetup("/U", tmp.path(), removal), 0);
  ASSERT_EQ(removal.shown.size(), 1u) << "uninstalling asks nothing";
  EXPECT_EQ(removal.shown[0].kind, "inform");
  EXPECT_EQ(removal.shown[0].text, kUninstalled);
  EXPECT_EQ(removal.shown[0].caption, kCaption);
  EXPECT_TRUE(entriesOf(tmp.path()).empty());
}

// Only the empty end marker is registered at kFirstEntryId, so there is nothing to install, and
// that still counts as success.
TEST(SetupRun, EmptyTableInstallsNothingAndReportsSuccess) {
  TempDir tmp;
  setTable({});
  RecordingBoxes boxes;
  EXPECT_EQ(runSetup("", tmp.path(), boxes), 0);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, kInstalled);
  EXPECT_TRUE(entriesOf(tmp.path()).empty());
}

// Failures are reported, never shown as success, and leave no partial files.
TEST(SetupFailures, NamesLeavingTheDirectoryAreRefused) {
  TempDir tmp;
  std::string sys = tmp / "sys";
  // Four names are refused: a parent-relative file, a parent-relative directory, an absolute path
  // and an empty directory name. The allowed entry after them is still installed, and sys is
  // created for it.
  setTable({{"..\\outside.wrl", std::string("x")},
            {"dir:..\\..\\escape", std::nullopt},
            {"/tmp/absolute.wrl", std::string("x")},
            {"dir:", std::nullopt},
            {"inside.wrl", std::string("in")}});
  RecordingBoxes boxes;
  EXPECT_EQ(runSetup("", sys, boxes), 1);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].kind, "error");
  EXPECT_NE(boxes.shown[1].text.find("..\\outside.wrl"), std::string::npos) << boxes.shown[1].text;
  EXPECT_EQ(entriesOf(tmp.path()), (std::vector<std::string>{"sys", "sys/inside.wrl"}));
}

TEST(SetupFailures, CorruptDataOrAnUnwritableFileIsAnError) {
  TempDir tmp;
  // A long run of one byte packs into little data; cut in half, the stream ends early, which the
  // unpacker reports as an unexpected end of file.
  std::string corrupt = qmtest::gzipped(std::string(100000, 'z'));
  corrupt.resize(corrupt.size() / 2);
  setTable({{"broken.scr", corrupt}, {"taken.wrl", std::string("x")}, {"fine.scr", qmtest::gzipped("fine")}});
  fs::create_directories(tmp / "taken.wrl");  // a directory where the file should go

  std::string problems;
  // stderrOf captures what the unpacker writes to stderr while install runs.
  std::string err = qmtest::stderrOf([&] { EXPECT_FALSE(install(tmp.path(), problems)); });
  EXPECT_NE(problems.find(tmp / "broken.scr: the packed data is damaged: unexpected end of file"), std::string::npos)
      << problems;
  EXPECT_NE(problems.find(tmp / "taken.wrl: cannot put the new file in place: Is a directory"), std::string::npos)
      << problems;
  EXPECT_NE(err.find("temp.gz"), std::string::npos) << "the unpacker names its input: " << err;
  EXPECT_FALSE(fs::exists(tmp / "broken.scr")) << "no partial file";
  EXPECT_EQ(readText(tmp / "fine.scr"), "fine") << "later entries are still installed";
}

TEST(SetupFailures, AFileWithoutDataEndsTheInstallation) {
  TempDir tmp;
  // missing.scr sits at 5003 without rcdata. The installation stops there: the entries before it
  // are in place and after.wrl is never written.
  setTable({{"first.wrl", std::string("1")},
            {"dir:d", std::nullopt},
            {"second.wrl", std::string("2")},
            {"missing.scr", std::nullopt},  // id 5003: never given data
            {"after.wrl", std::string("4")}});
  RecordingBoxes boxes;
  EXPECT_EQ(runSetup("", tmp.path(), boxes), 1);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].kind, "error");
  EXPECT_NE(boxes.shown[1].text.find("missing.scr"), std::string::npos) << boxes.shown[1].text;
  EXPECT_EQ(entriesOf(tmp.path()), (std::vector<std::string>{"d", "first.wrl", "second.wrl"}));
}

TEST(SetupFailures, SystemDirectoryThatIsAFile) {
  TempDir tmp;
  // rfind with position 0 checks that problems begins with this prefix, whatever the system's
  // reason after it.
  qmtest::writeText(tmp / "sys", "a file");
  setTable({{"a.wrl", std::string("a")}});
  std::string problems;
  EXPECT_FALSE(install(tmp / "sys", problems));
  EXPECT_EQ(problems.rfind(tmp / "sys: cannot create the directory: ", 0), 0u) << problems;
}

// A reinstall that fails part-way (files may not grow past 100,000 bytes
// here, as on a full disk) keeps the installed files byte for byte, and the
// error box names each file, the failing step and the system's reason.
TEST(SetupFailures, AReinstallThatFailsPartWayKeepsTheInstalledFiles) {
  TempDir tmp;
  const std::string oldProgram = std::string("\x7f" "ELF", 4) + "older";
  setTable({{"Saver.scr", qmtest::gzipped(oldProgram)}, {"island.wrl", std::string("older world")}});
  std::string problems;
  ASSERT_TRUE(install(tmp.path(), problems)) << problems;

  // Both files grow to 300000 bytes, three times the size limit of the child below; the packed
  // Saver.scr stays small.
  const std::string big(300000, 'n');
  setTable({{"Saver.scr", qmtest::gzipped(std::string("\x7f" "ELF", 4) + big)}, {"island.wrl", big}});
  // The size limit applies only in the child process, so the test process can still read and check
  // the files afterwards.
  EXPECT_TRUE(qmtest::inChildWithFileSizeLimit(100000, [&] {
    RecordingBoxes boxes;
    qmtest::stderrOf([&] { EXPECT_EQ(runSetup("", tmp.path(), boxes), 1); });
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, "error");
    for (const char* name : {"Saver.scr", "island.wrl"}) {
      EXPECT_NE(boxes.shown[1].text.find(tmp / name + ": cannot write the file: File too large"), std::string::npos)
          << boxes.shown[1].text;
    }
  }));
  EXPECT_EQ(readText(tmp / "Saver.scr"), oldProgram);
  EXPECT_EQ(readText(tmp / "island.wrl"), "older world");
  // The replaced file must keep its execute permission, not only its bytes.
  EXPECT_EQ(access((tmp / "Saver.scr").c_str(), X_OK), 0);
  EXPECT_EQ(entriesOf(tmp.path()), (std::vector<std::string>{"Saver.scr", "island.wrl"})) << "nothing left behind";
}

}  // namespace
