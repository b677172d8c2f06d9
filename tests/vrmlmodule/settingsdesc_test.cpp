/*
 * Exercises the `SettingsDescription` queries `isVisible`, `valueFor` and `stringFor` on text
 * descriptions. Each table case builds a description, runs one query while stdout is captured, and
 * checks both the result and the error line printed. A name followed by anything but a separate
 * `{` word prints an error and gives the fallback. The last two tests read the shipped
 * `resources/settings.txt` and every fuzz corpus file, both found through `QM_SOURCE_DIR`.
 */
#include "vrmlmodule/settingsdesc.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// What a query writes to stdout.
template <class F>
std::string stdoutOf(F&& f) {
  // Only the printed text is returned, so callers get the query's result through a variable their
  // lambda captures by reference.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// A query prints this plus the name and a newline when it finds the name but no `{` word follows
// it.
const std::string kErr = "defaultSettings Error: ";

// `visible` is the expected answer and `out` the exact stdout expected, empty when nothing is
// printed.
struct VisibleCase {
  const char* text;
  const char* name;
  bool visible;
  std::string out;
};

// The fallback answer is true, so a missing name, a mismatched case (`a` vs `A`) or an empty query
// name gives true with no output. Only a literal `FALSE` after `visible` hides the entry.
TEST(SettingsDescription, Visibility) {
  const VisibleCase cases[] = {
      {"XRotateInit { visible FALSE value 0 }", "XRotateInit", false, ""},
      {"WinSize { value 7 }", "WinSize", true, ""},
      {"A { visible TRUE }", "A", true, ""},
      {"A { visible false }", "A", true, kErr + "A\n"},
      {"A { visible value 5 }", "A", true, kErr + "A\n"},
      {"A visible FALSE", "A", true, kErr + "A\n"},
      {"A{ visible FALSE }", "A", true, ""},  // the brace must be a word of its own
      {"A {visible FALSE }", "A", true, kErr + "A\n"},  // "{visible" is no brace
      {"A { visible", "A", true, kErr + "A\n"},
      {"A", "A", true, kErr + "A\n"},
      {"A { } visible FALSE", "A", true, ""},
      {"A { value 1 visible FALSE", "A", false, ""},  // the text's end closes the entry
      {"B { visible FALSE } A { visible FALSE }", "A", false, ""},
      {"B { visible FALSE }", "A", true, ""},
      {"a { visible FALSE }", "A", true, ""},
      {"", "A", true, ""},
      {"A { visible FALSE }", "", true, ""},
      // Words in value positions count as keys; the first one wins.
      {"A { value visible FALSE }", "A", false, ""},
      {"A { string \"it is visible\" visible FALSE }", "A", false, ""},
      {"A { string \"now visible TRUE\" visible FALSE }", "A", true, kErr + "A\n"},
      {"\tA\r\n{\vvisible\fFALSE\n}", "A", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.name);
    SettingsDescription d(c.text);
    bool visible = true;
    EXPECT_EQ(stdoutOf([&] { visible = d.isVisible(c.name); }), c.out);
    EXPECT_EQ(visible, c.visible);
  }
}

// A missing `value` key gives the fallback -99. Digits are read as far as they go, so `12abc`
// gives 12 and `abc` gives 0. Numbers too large for an `int` stop at its limits, so
// `99999999999999999999` gives `INT_MAX`.
TEST(SettingsDescription, Values) {
  struct Case {
    const char* text;
    int value;
    std::string out;
  };
  const Case cases[] = {
      {"A { visible FALSE value 0 }", 0, ""},
      {"A { value 6000 }", 6000, ""},
      {"A { value -12 }", -12, ""},
      {"A { value +12 }", 12, ""},
      {"A { value 12abc }", 12, ""},
      {"A { value abc }", 0, ""},
      {"A { value - }", 0, ""},
      {"A { value }", 0, ""},
      {"A { value", -99, ""},
      {"A { visible FALSE }", -99, ""},
      {"A value 7", -99, kErr + "A\n"},
      {"A", -99, kErr + "A\n"},
      {"A { } value 7", -99, ""},
      {"Other { value 7 }", -99, ""},
      // A bad "visible" leaves the value in force.
      {"A { visible yes value 8 }", 8, ""},
      {"A { visible value 8 }", 8, ""},
      // Out of range numbers stop at the ends of int.
      {"A { value 99999999999999999999 }", INT_MAX, ""},
      {"A { value -99999999999999999999 }", INT_MIN, ""},
      {"A { value -2147483648 }", INT_MIN, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsDescription d(c.text);
    int v = 0;
    EXPECT_EQ(stdoutOf([&] { v = d.valueFor("A", -99); }), c.out);
    EXPECT_EQ(v, c.value);
  }
}

TEST(SettingsDescription, Strings) {
  struct Case {
    std::string text;
    std::string value;
    std::string out;
  };
  // The expected string keeps `open` and 999 of the 1200 ` w` words, 1000 words in all. This pins
  // a limit on how much an unclosed string gathers.
  std::string unclosed = "A { string \"open";
  std::string unclosedWant = "open";
  for (int i = 0; i < 1200; ++i) {
    unclosed += " w";
    if (i < 999) unclosedWant += " w";
  }
  // Doubled quotes carry no escape meaning: `"""x""` gives `x`, and an unquoted start gathers
  // words up to the closing quote.
  const Case cases[] = {
      {"A { string \"one two\" }", "one two", ""},
      {"A { string \"one\" }", "one", ""},
      {"A { string \"one\ttwo\r\n\r\nthree\" }", "one\ttwo\r\n\r\nthree", ""},
      {"A { string one \"two\" }", "one \"two", ""},
      {"A { string \"\"\"x\"\" }", "x", ""},
      {"A { string \"\" }", "", ""},
      {"A { string }", "}", ""},
      {"A { string", "fallback", ""},
      {"A { value 1 }", "fallback", ""},
      {"A string \"x\"", "fallback", kErr + "A\n"},
      {"A { string \"a b c", "a b c", ""},
      {unclosed, unclosedWant, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    SettingsDescription d(c.text);
    std::string s;
    EXPECT_EQ(stdoutOf([&] { s = d.stringFor("A", "fallback"); }), c.out);
    EXPECT_EQ(s, c.value);
  }
}

// The name is searched for as a plain word, so the copy inside the earlier quoted text is found
// first and gives 5, not 6000.
TEST(SettingsDescription, NameInsideAnEarlierStringIsFoundThere) {
  SettingsDescription d("Description { string \"see Delay { value 5 } here\" } Delay { value 6000 }");
  EXPECT_EQ(d.valueFor("Delay", 30), 5);
  // A name met first as the last word of a phrase has no brace after it.
  SettingsDescription e("Description { string \"the Cycle lasts\" } Cycle { value 10 }");
  // There `Cycle` is followed by `lasts`, so the query reports an error and returns the fallback
  // 15 without looking on to the real entry.
  EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(e.valueFor("Cycle", 15), 15); }), kErr + "Cycle\n");
}

// Nothing is remembered between queries, so the same bad entry is reported once per call.
TEST(SettingsDescription, EveryQueryReportsItsOwnError) {
  SettingsDescription d("A B");
  std::string out = stdoutOf([&] {
    d.isVisible("A");
    d.valueFor("A", 1);
    d.stringFor("A", "");
  });
  EXPECT_EQ(out, kErr + "A\n" + kErr + "A\n" + kErr + "A\n");
}

std::string readFile(const std::filesystem::path& p) {
  // Binary mode keeps `\r\n` in the text, which the check on `Description` below relies on.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The description the program carries hides the module's settings, fixes
// their values and sets the window defaults.
TEST(SettingsDescription, DeliveredDescription) {
  SettingsDescription d(readFile(std::filesystem::path(QM_SOURCE_DIR) / "resources/settings.txt"));
  ASSERT_FALSE(d.text().empty());
  struct Case {
    const char* name;
    bool visible;
    int value;  // -1: none
  };
  const Case cases[] = {
      {"XRotateInit", false, 0}, {"YRotate", false, 0},   {"XRotate", false, 0},    {"Texturing", false, 1},
      {"Events", false, 1},      {"Animation", false, 1}, {"Viewpoints", false, 1}, {"Cycle", false, 10},
      {"Delay", false, 6000},    {"Quality", false, 3},   {"VRMLDir", false, -1},   {"WinSize", true, 7},
      {"Floating", true, 0},     {"Speed", true, -1},
  };
  // All queries share one capture that must stay empty, so every listed name needs a well-formed
  // entry. A value of -1 means the fallback came back because the entry has no `value` key.
  std::string out = stdoutOf([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(d.isVisible(c.name), c.visible);
      EXPECT_EQ(d.valueFor(c.name, -1), c.value);
    }
  });
  EXPECT_EQ(out, "");
  std::string text = d.stringFor("Description", "");
  EXPECT_GT(text.size(), 200u);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_EQ(text.find('"'), std::string::npos);
  // Entries are separated by single blanks and the text has no final NUL.
  EXPECT_NE(d.text().find("} Floating { value 0 } Description { string \""), std::string::npos);
  EXPECT_NE(d.text().back(), '\0');
}

// Every file of the fuzz corpus goes through the queries without harm.
TEST(SettingsDescription, FuzzCorpusReplays) {
  const auto dir = std::filesystem::path(QM_SOURCE_DIR) / "tests/fuzz/settings_description";
  int files = 0;
  // Results are ignored; the test passes as long as each file completes the queries.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SettingsDescription d(readFile(entry.path()));
    stdoutOf([&] {
      for (const char* name : {"XRotateInit", "Delay", "Description", "VRMLDir"}) {
        d.isVisible(name);
        d.valueFor(name, 0);
        d.stringFor(name, "");
      }
    });
    ++files;
  }
  // Guards against an empty or misplaced corpus directory passing with no files replayed.
  EXPECT_GT(files, 0);
}

}  // namespace
