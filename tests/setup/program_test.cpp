// The built setup program with the build's own table, answered without a
// display through QUILLMOOR_SETUP_ANSWER.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/replacefile.h"

#include "tests/common/killed_replacement.h"
#include "tests/common/test_io.h"
#include "tests/setup/kill_at_step.h"
#include "tests/setup/run_program.h"

namespace {

using qmtest::readText;
using qmtest::TempDir;

// Without a display; `answer` nullptr leaves QUILLMOOR_SETUP_ANSWER unset.
setuptest::Result runSetup(const TempDir& sys, const char* answer, std::vector<std::string> args = {},
                           rlim_t fileSizeLimit = RLIM_INFINITY) {
  std::vector<std::string> set{"QUILLMOOR_SYSTEM_DIR=" + sys.path()};
  std::vector<std::string> unset{"DISPLAY", "WAYLAND_DISPLAY"};
  if (answer)
    set.push_back(std::string("QUILLMOOR_SETUP_ANSWER=") + answer);
  else
    unset.push_back("QUILLMOOR_SETUP_ANSWER");
  return setuptest::run(SETUP_PROGRAM, std::move(args), setuptest::environmentWith(set, unset), fileSizeLimit);
}

TEST(SetupProgram, InstallsTheSaverAfterTheLicenceAndRemovesItWithSlashU) {
  TempDir sys;
  const std::string installed = sys / "3D Quillmoor Demo.scr";

  // The licence to accept: the saver's own, then what accepting does here.
  auto declined = runSetup(sys, "cancel");
  EXPECT_EQ(declined.status, 0);
  EXPECT_EQ(declined.out, "[Quillmoor for Windows Installation]\n" + readText(SAVER_LICENCE_FILE) + "\n" +
                              readText(INSTALL_NOTE_FILE) + "\n");
  EXPECT_NE(declined.out.find("Choose OK"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(installed));

  auto accepted = runSetup(sys, "ok");
  EXPECT_EQ(accepted.status, 0) << accepted.out;
  EXPECT_NE(accepted.out.find("[Quillmoor for Windows]\nQuillmoor for Windows installed successfully\r\n"),
            std::string::npos)
      << accepted.out;
  std::string saver = readText(SAVER_PROGRAM);
  ASSERT_GT(saver.size(), 100000u);
  EXPECT_TRUE(readText(installed) == saver) << "the installed saver differs from the built one";
  EXPECT_EQ(access(installed.c_str(), X_OK), 0) << "the installed saver must be runnable";

  auto removed = runSetup(sys, "ok", {"/U"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "[Quillmoor for Windows]\nQuillmoor for Windows uninstalled successfully\n");
  EXPECT_FALSE(std::filesystem::exists(installed));
}

// Setup that cannot put the licence question installs nothing, fails, and
// says how to answer it without a display.
TEST(SetupProgram, WithoutAnAnswerToTheLicenceNothingIsInstalled) {
  const struct {
    const char* what;
    const char* answer;
    std::vector<std::string> says;
  } cases[] = {
      {"no display and no answer", nullptr,
       {"cannot open the display to ask for the licence", "QUILLMOOR_SETUP_ANSWER"}},
      {"an answer setup does not know", "yes", {"QUILLMOOR_SETUP_ANSWER", "\"yes\"", "\"ok\"", "\"cancel\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sys;
    auto result = runSetup(sys, c.answer);
    EXPECT_EQ(result.status, 1);
    for (const std::string& text : c.says) EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing installed"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("installed successfully"), std::string::npos) << result.out;
    EXPECT_EQ(qmtest::namesIn(sys.path()), std::vector<std::string>{});
  }
}

TEST(SetupProgram, ReportsAFailedInstallation) {
  TempDir sys;
  std::filesystem::create_directories(sys / "3D Quillmoor Demo.scr");  // in the way
  auto result = runSetup(sys, "ok");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("could not be installed"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("installed successfully"), std::string::npos) << result.out;
}

// Reinstalling over an installed saver. A program that runs from the old
// file (an older saver, here any long-running program) does not stop it.
TEST(SetupProgram, AReinstallWhileTheSaverRunsReplacesIt) {
  TempDir sys;
  const std::string installed = sys / "3D Quillmoor Demo.scr";
  std::filesystem::copy_file("/bin/sleep", installed);
  qmtest::RunningProgram older(installed, {"60"});
  ASSERT_TRUE(older.running());

  auto result = runSetup(sys, "ok");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("installed successfully"), std::string::npos) << result.out;
  EXPECT_TRUE(readText(installed) == readText(SAVER_PROGRAM)) << "the installed saver differs from the built one";
  EXPECT_EQ(access(installed.c_str(), X_OK), 0);
  EXPECT_TRUE(older.alive());
  EXPECT_EQ(qmtest::namesIn(sys.path()), std::vector<std::string>{"3D Quillmoor Demo.scr"});
}

// A limit on the size of files (a nearly full disk or quota is alike) stops
// setup part-way: the box says why and names the file, the installed saver
// stays byte for byte, and nothing is left beside it.
TEST(SetupProgram, AReinstallThatFailsPartWayKeepsTheInstalledSaver) {
  const auto saverSize = std::filesystem::file_size(SAVER_PROGRAM);
  const struct {
    const char* what;
    rlim_t limit;
    const char* step;
  } cases[] = {
      // Room for the packed saver, which setup also holds in a memory file
      // that the limit counts, but not for the unpacked one.
      {"the unpacked saver does not fit", saverSize * 3 / 4, "cannot write the file"},
      {"the packed saver does not fit", 64 * 1024, "cannot read the packed data"},
  };
  for (const auto& c : cases) {
    for (bool older : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (older ? ", over an older saver" : ", a first install"));
      TempDir sys;
      const std::string installed = sys / "3D Quillmoor Demo.scr";
      const std::string olderSaver = std::string("\x7f" "ELF", 4) + "an older saver";
      if (older) qmtest::writeText(installed, olderSaver);

      auto result = runSetup(sys, "ok", {}, c.limit);
      EXPECT_EQ(result.status, 1) << "killed by SIGXFSZ?";
      EXPECT_NE(result.out.find("could not be installed completely:\r\n\r\n" + installed + ": " + c.step +
                                ": File too large"),
                std::string::npos)
          << result.out;
      EXPECT_EQ(result.out.find("temp.gz"), std::string::npos) << result.out;
      if (older) {
        EXPECT_TRUE(readText(installed) == olderSaver);
      }
      EXPECT_EQ(qmtest::namesIn(sys.path()), older ? std::vector<std::string>{"3D Quillmoor Demo.scr"} : std::vector<std::string>{});
    }
  }
}

// A setup that was killed while writing the saver left its new file beside
// the old one: the next install takes it away, and so does "/u". The new file
// of a setup that still writes stays.
TEST(SetupProgram, InstallAndUninstallRemoveWhatAKilledSetupLeft) {
  for (bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "setup /u" : "setup");
    TempDir sys;
    const std::string installed = sys / "3D Quillmoor Demo.scr";
    qmtest::writeText(installed, "an older saver");
    ASSERT_TRUE(qmtest::leaveKilledReplacement(installed, "part of a saver"));
    pf::FileReplacement writing(installed);
    ASSERT_TRUE(writing.open());
    ASSERT_EQ(qmtest::namesIn(sys.path()).size(), 3u);

    auto result = runSetup(sys, "ok", uninstall ? std::vector<std::string>{"/u"} : std::vector<std::string>{});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(qmtest::namesIn(sys.path()).size(), uninstall ? 1u : 2u) << "the file still written must stay";
    writing.discard();
    EXPECT_EQ(qmtest::namesIn(sys.path()),
              uninstall ? std::vector<std::string>{} : std::vector<std::string>{"3D Quillmoor Demo.scr"});
    if (!uninstall) {
      EXPECT_TRUE(readText(installed) == readText(SAVER_PROGRAM)) << "the installed saver differs from the built one";
    }
  }
}

// Setup killed at any moment leaves the saver as it was or as it is meant to
// be, whole and runnable: killed as it enters each of its calls that change a
// file, in a first install (into a directory still to be made), a reinstall
// over an older saver, and "/u". Run again, it then finishes the job, and
// what the killed run left beside the saver is gone.
TEST(SetupProgram, KilledAtAnyStepItLeavesTheSaverAsItWasOrAsItIsMeantToBe) {
  const std::string saver = readText(SAVER_PROGRAM);
  const std::string older = std::string("\x7f" "ELF", 4) + "an older saver";
  // What the saver's name holds; anything else is a half install.
  auto stateOf = [&](const std::string& path) -> std::string {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return "none";
    const bool runnable = S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
                          (st.st_mode & 0111) == ((st.st_mode & 0444) >> 2) && access(path.c_str(), X_OK) == 0;
    const std::string bytes = readText(path);
    if (runnable && bytes == older) return "older";
    if (runnable && bytes == saver) return "installed";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return "half: " + std::to_string(bytes.size()) + " bytes, mode " + mode;
  };
  const struct {
    const char* what;
    const char* present;  // what is installed before: "none", "older" or "installed"
    std::vector<std::string> args;
    const char* after;
  } cases[] = {
      {"a first install", "none", {}, "installed"},
      {"a reinstall over an older saver", "older", {}, "installed"},
      {"an uninstall", "installed", {"/u"}, "none"},
  };
  // The leak checker cannot stop a traced program to look.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> env = setuptest::environmentWith(
      {"QUILLMOOR_SETUP_ANSWER=ok", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"},
      {"DISPLAY", "WAYLAND_DISPLAY"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int steps = 0;
    for (int killAt = 0; killAt == 0 || killAt <= steps; ++killAt) {
      SCOPED_TRACE("killed at step " + std::to_string(killAt) + " of " + std::to_string(steps));
      TempDir top;
      const std::string sys = top / "screensavers";
      const std::string installed = sys + "/3D Quillmoor Demo.scr";
      if (std::string(c.present) != "none") {
        std::filesystem::create_directories(sys);
        qmtest::writeText(installed, std::string(c.present) == "older" ? older : saver);
        chmod(installed.c_str(), 0755);
      }
      std::vector<std::string> runEnv = env;
      runEnv.push_back("QUILLMOOR_SYSTEM_DIR=" + sys);
      auto run = setuptest::runKilledAt(SETUP_PROGRAM, c.args, runEnv, killAt);
      ASSERT_TRUE(run.traced) << "cannot trace setup here";
      if (killAt == 0) {
        steps = run.steps;
        ASSERT_EQ(run.status, 0);
        ASSERT_GE(steps, std::string(c.after) == "none" ? 1 : 5) << "too few steps seen to trust the count";
        EXPECT_EQ(stateOf(installed), c.after);
        continue;
      }
      ASSERT_TRUE(run.killed);
      const std::string state = stateOf(installed);
      EXPECT_TRUE(state == c.present || state == c.after) << state << ", killed at " << run.call;

      auto again = setuptest::run(SETUP_PROGRAM, c.args, runEnv);
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_EQ(stateOf(installed), c.after);
      std::error_code ec;
      if (std::filesystem::is_directory(sys, ec)) {
        EXPECT_EQ(qmtest::namesIn(sys), std::string(c.after) == "none" ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{"3D Quillmoor Demo.scr"});
      }
    }
  }
}

}  // namespace
