// Configure mode: the module's settings frame opens, and the program ends
// with 0 once the user closes it.
#include <gtkmm.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "saver/modules.h"
#include "saver/shell.h"
#include "screenshot.h"
#include "test_support.h"

namespace {

class ConfigureTestModule : public ModelModule {
 public:
  ConfigureTestModule() : ModelModule("Configure Test") {}
};
// One instance is made at load and never deleted, so the module lives for the whole process.
[[maybe_unused]] ConfigureTestModule* g_module = new ConfigureTestModule;

int g_pagesBuilt = 0;
int g_fontPoints = 0;
void addTestPage(GLModelModule& module, Gtk::Notebook& notebook) {
  ++g_pagesBuilt;
  EXPECT_STREQ(module.name(), "Configure Test");
  notebook.append_page(*Gtk::manage(new Gtk::Label("page")), "Settings");
  // get_size is in Pango units, so dividing by Pango::SCALE gives points.
  g_fontPoints = notebook.get_style_context()->get_font().get_size() / Pango::SCALE;
}

class ConfigureTest : public RegistryFileTest {
 protected:
  void SetUp() override {
    // Skipping here means the base fixture's SetUp never runs.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    RegistryFileTest::SetUp();
  }
};

// Run by the test below in a process of its own: the program's whole path.
TEST_F(ConfigureTest, ChildRunsTheProgram) {
  // Only the fork in the next test sets this variable, so a plain run skips this test.
  if (!std::getenv("QM_CONFIGURE_CHILD")) GTEST_SKIP() << "only as the child of the next test";
  char program[] = "3D Quillmoor Demo.scr";
  char option[] = "/c";
  char* argv[] = {program, option, nullptr};
  startSaverProcess(2, argv);
}

TEST_F(ConfigureTest, ProgramEndsWithZeroWhenTheFrameIsClosed) {
  // The child runs this same test binary filtered to the child test. _exit(99) is reached only if
  // execv fails.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    setenv("QM_CONFIGURE_CHILD", "1", 1);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=ConfigureTest.ChildRunsTheProgram";
    char* argv[] = {self, filter, nullptr};
    execv(self, argv);
    _exit(99);
  }
  bool closed = closeWindowTitled("Configure Test Settings", 30000);
  // If the window never closed, the child is killed so waitpid cannot hang.
  if (!closed) kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(closed);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ConfigureTest, FrameHoldsTheModulesNotebookSizedAndCentred) {
  setSettingsPagesHook(addTestPage);
  ShownWindow shown;
  unsigned long pageColour = 0;
  bool closed = false;
  // dispatchCommandLine blocks until the frame closes, so the window is closed from a second
  // thread. The screenshot is taken before it closes.
  std::thread closer([&] {
    closed = closeWindowTitled("Configure Test Settings", 30000, &shown, [&] {
      Screenshot shot;
      // The pixel read is 8 pixels inside the window's lower right corner.
      pageColour = shot.rgb(shown.x + shown.width - 8, shown.y + shown.height - 8);
    });
  });
  int code = dispatchCommandLine("c");
  closer.join();
  // The hook is cleared so later tests do not build this page.
  setSettingsPagesHook(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(closed);
  EXPECT_EQ(g_pagesBuilt, 1);
  EXPECT_EQ(g_fontPoints, 8);
  // A small notebook: a third of the desktop each way, in its middle.
  const int sw = Screenshot::width(), sh = Screenshot::height();
  EXPECT_EQ(shown.width, sw / 3);
  EXPECT_EQ(shown.height, sh / 3);
  EXPECT_EQ(shown.x, (sw - shown.width) / 2);
  EXPECT_EQ(shown.y, (sh - shown.height) / 2);
  EXPECT_EQ(pageColour, 0xccccccu) << std::hex << pageColour;  // pale grey
}

}  // namespace
