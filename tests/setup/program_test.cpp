// The built setup program with the build's own table, answered without a
// display through QUILLMOOR_SETUP_ANSWER.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/common/test_io.h"
#include "tests/setup/run_program.h"

namespace {

using qmtest::readText;
using qmtest::TempDir;

setuptest::Result runSetup(const TempDir& sys, const char* answer, std::vector<std::string> args = {}) {
  return setuptest::run(SETUP_PROGRAM, std::move(args),
                        setuptest::environmentWith({"QUILLMOOR_SYSTEM_DIR=" + sys.path(),
                                                    std::string("QUILLMOOR_SETUP_ANSWER=") + answer},
                                                   {"DISPLAY"}));
}

TEST(SetupProgram, InstallsTheSaverAfterTheLicenceAndRemovesItWithSlashU) {
  TempDir sys;
  const std::string installed = sys / "3D Quillmoor Demo.scr";

  auto declined = runSetup(sys, "cancel");
  EXPECT_EQ(declined.status, 0);
  EXPECT_EQ(declined.out, "[Quillmoor for Windows Installation]\n" + readText(LICENCE_FILE) + "\n");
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

TEST(SetupProgram, ReportsAFailedInstallation) {
  TempDir sys;
  std::filesystem::create_directories(sys / "3D Quillmoor Demo.scr");  // in the way
  auto result = runSetup(sys, "ok");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("could not be installed"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("installed successfully"), std::string::npos) << result.out;
}

}  // namespace
