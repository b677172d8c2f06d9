// The command line chooses the mode; every mode runs through recording actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "saver/shell.h"

namespace {

// Fake shell actions: each call that runs something is recorded as its name and handle in decimal,
// and the tables compare against those strings.
struct Recorder {
  std::vector<std::string> calls;
  // isWindow accepts only these two handles, so a case such as "/p 99" shows what happens with a
  // number that names no window.
  std::vector<pf::WindowHandle> windows{1234, 777};   // handles that name a window
  bool windows95 = false;

  // The lambdas capture this, so the Recorder must outlive the ShellActions it returns.
  qm::ShellActions actions() {
    qm::ShellActions a;
    a.runConfigure = [this](pf::WindowHandle parent) {
      calls.push_back("configure " + std::to_string(parent));
      return 0;
    };
    a.runSaverWindow = [this](pf::WindowHandle parent) {
      calls.push_back("saver " + std::to_string(parent));
      return 0;
    };
    a.isWindow = [this](pf::WindowHandle h) {
      for (pf::WindowHandle w : windows)
        if (w == h) return true;
      return false;
    };
    // The foreground window is fixed at 42. So "configure 42" shows that the /c mode used the
    // foreground window and ignored the number after the colon (5678).
    a.foregroundWindow = [] { return pf::WindowHandle{42}; };
    a.isWindows95Family = [this] { return windows95; };
    a.callPasswordChange = [this](pf::WindowHandle h) { calls.push_back("password " + std::to_string(h)); };
    return a;
  }
};

struct Case {
  const char* arguments;
  int exitCode;
  // Only the first call is checked; the tests assert that exactly one happened.
  const char* call;   // nullptr: nothing runs
};

// Read the table this way. An "s" with a leading "/", "-" or spaces starts the saver with parent
// 0. "/p" and "/l" need a handle that isWindow accepts, with or without spaces before it; anything
// else answers -1 and runs nothing. An empty line, or only switch characters, configures with
// parent 0.
TEST(CommandLine, ModesAndExitCodes) {
  const Case cases[] = {
      {"/s", 0, "saver 0"},
      {"-S", 0, "saver 0"},
      {"   s", 0, "saver 0"},
      {"s", 0, "saver 0"},
      {"/p 1234", 0, "saver 1234"},
      {"/p1234", 0, "saver 1234"},
      {"/P   777", 0, "saver 777"},
      {"/l 1234", 0, "saver 1234"},
      {"/c:5678 more text", 0, "configure 42"},
      {"C", 0, "configure 42"},
      {"", 0, "configure 0"},
      {" - / ", 0, "configure 0"},
      {"/p 0", -1, nullptr},
      {"/p", -1, nullptr},
      {"/p abc", -1, nullptr},
      {"/p 99", -1, nullptr},                    // names no window
      {"/p 4294967296", -1, nullptr},            // does not fit: not a window
      {"/p 99999999999999999999999", -1, nullptr},
      {"/a", -1, nullptr},                       // not the Windows 95 family
      {"/a 1234", -1, nullptr},
      {"/x", -1, nullptr},
      {"/t", -1, nullptr},                       // above "s"
      {"\t/s", -1, nullptr},                     // a tab is not skipped
      {"1", -1, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh Recorder per case, so the calls of one case do not count against the next.
    Recorder r;
    EXPECT_EQ(qm::dispatchCommandLine(c.arguments, r.actions()), c.exitCode) << '"' << c.arguments << '"';
    if (c.call) {
      ASSERT_EQ(r.calls.size(), 1u) << c.arguments;
      EXPECT_EQ(r.calls[0], c.call) << c.arguments;
    } else {
      EXPECT_TRUE(r.calls.empty()) << c.arguments;
    }
  }
}

// The exit code of the saver or configure action is passed straight back; "" takes the default
// configure path.
TEST(CommandLine, SaverAndConfigureModesAnswerTheirResult) {
  Recorder r;
  qm::ShellActions a = r.actions();
  a.runSaverWindow = [](pf::WindowHandle) { return -1; };   // no window could be made
  a.runConfigure = [](pf::WindowHandle) { return -1; };     // no display to show the settings on
  for (const char* arguments : {"/s", "/c", ""}) EXPECT_EQ(qm::dispatchCommandLine(arguments, a), -1) << arguments;
}

// The real check is false on this platform, so /a is only reachable through the fake. With it,
// handle 0 or a non-window (55) falls back to the foreground window, 42.
TEST(CommandLine, PasswordChangeOnlyOnTheWindows95Family) {
  EXPECT_FALSE(qm::isWindows95Family());
  Recorder r;
  r.windows95 = true;
  EXPECT_EQ(qm::dispatchCommandLine("/a 0", r.actions()), 0);
  EXPECT_EQ(qm::dispatchCommandLine("/a 1234", r.actions()), 0);
  EXPECT_EQ(qm::dispatchCommandLine("/a 55", r.actions()), 0);   // not a window: the foreground one
  EXPECT_EQ(r.calls, (std::vector<std::string>{"password 42", "password 1234", "password 42"}));
}

// The program name, quoted or bare, is removed with the whitespace after it. Tabs count here,
// unlike before a switch. An unterminated quote swallows the rest, and an empty quoted name ""
// still leaves the remainder.
TEST(CommandLine, ProgramNameIsSkipped) {
  struct {
    const char* line;
    const char* rest;
  } cases[] = {
      {"\"C:\\Program Files\\3D Quillmoor Demo.scr\" /s", "/s"},
      {"\"/usr/lib/3D Quillmoor Demo.scr\"   /p 1234", "/p 1234"},
      {"saver.scr\t\t-c", "-c"},
      {"saver.scr", ""},
      {"\"unterminated /s", ""},
      {"\"\" s", "s"},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::skipProgramName(c.line), c.rest) << c.line;

  char prog[] = "/opt/3D Quillmoor Demo.scr";
  char p[] = "/p";
  char id[] = "1234";
  char* argv[] = {prog, p, id, nullptr};
  // Joins the first three argv entries into one line. The program path contains spaces, so it must
  // come back as one name that skipProgramName can drop.
  std::string line = qm::commandLineFromArgs(3, argv);
  EXPECT_EQ(qm::skipProgramName(line), "/p 1234");
  Recorder r;
  EXPECT_EQ(qm::dispatchCommandLine(qm::skipProgramName(line), r.actions()), 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"saver 1234"}));

  // A quote in the program's path does not end its name early.
  char quoted[] = "/tmp/a\"b c/saver.scr";
  char s[] = "/s";
  char* argv2[] = {quoted, s, nullptr};
  EXPECT_EQ(qm::skipProgramName(qm::commandLineFromArgs(2, argv2)), "/s");
}

// Only leading digits are read. A line that starts with anything else, even a space, gives 0. So
// does any value above 4294967295, including 2^64+1, which a 64-bit running sum would wrap to 1.
TEST(CommandLine, ParseUnsignedDecimal) {
  EXPECT_EQ(qm::parseUnsignedDecimal("1234"), 1234u);
  EXPECT_EQ(qm::parseUnsignedDecimal("1234abc"), 1234u);
  EXPECT_EQ(qm::parseUnsignedDecimal("abc"), 0u);
  EXPECT_EQ(qm::parseUnsignedDecimal(""), 0u);
  EXPECT_EQ(qm::parseUnsignedDecimal(" 12"), 0u);
  EXPECT_EQ(qm::parseUnsignedDecimal("4294967295"), 4294967295u);
  EXPECT_EQ(qm::parseUnsignedDecimal("4294967296"), 0u);
  EXPECT_EQ(qm::parseUnsignedDecimal("18446744073709551617"), 0u);   // would wrap a 64-bit sum too
}

}  // namespace
