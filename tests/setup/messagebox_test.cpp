// setup's GTK boxes under Xvfb: a long text such as the licence is body
// text under a short bold heading, not one bold block.
#include "setup/messagebox.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cstdlib>
#include <string>

#include "tests/common/test_io.h"

namespace {

class SetupMessageBox : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // GTK is initialised only once per process, on the first test that has a display;
    // gtk_init_check returns false when it cannot open the display, and then every test fails the
    // assert below.
    static const bool started = [] {
      if (!gtk_init_check(nullptr, nullptr)) return false;
      Gtk::Main::init_gtkmm_internals();
      return true;
    }();
    ASSERT_TRUE(started);
  }
};

TEST_F(SetupMessageBox, FirstParagraphIsTheHeadingAndTheRestTheBody) {
  const std::string licence = qmtest::readText(SAVER_LICENCE_FILE);
  // The heading is the first line of the licence, and the body is everything after the first blank
  // line, with its trailing newlines cut. Example: "T\n\nbody\n\n" gives heading "T" and body
  // "body".
  const std::string title = licence.substr(0, licence.find('\n'));
  const std::string rest = licence.substr(licence.find("\n\n") + 2);
  const std::string restWithoutEnd = rest.substr(0, rest.find_last_not_of('\n') + 1);
  struct Case {
    std::string text, heading, body;
  } cases[] = {
      {licence, title, restWithoutEnd},
      {"Quillmoor for Windows could not be installed completely:\r\n\r\n/a/b.scr: cannot write the file: No space "
       "left on device\r\n/a/c.wrl: cannot create a file in /a: Read-only file system",
       "Quillmoor for Windows could not be installed completely:",
       "/a/b.scr: cannot write the file: No space left on device\n/a/c.wrl: cannot create a file in /a: Read-only "
       "file system"},
      {"Quillmoor for Windows uninstalled successfully", "Quillmoor for Windows uninstalled successfully", ""},
      {"name \xff\r\n\r\nbody", "name \xef\xbf\xbd", "body"},  // shown as UTF-8
  };
  // The cases show that a "\r\n\r\n" break also splits heading from body, that "\r\n" inside the
  // body becomes "\n", and that an invalid byte becomes U+FFFD.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    auto box = qm::setup::makeMessageBox(c.text, "Caption", Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_OK_CANCEL);
    EXPECT_EQ(box->get_title(), "Caption");
    EXPECT_EQ(box->property_text().get_value().raw(), c.heading);
    EXPECT_EQ(box->property_secondary_text().get_value().raw(), c.body);
    // With markup off, any '<' or '&' in a licence is shown as written rather than read as markup.
    EXPECT_FALSE(box->property_use_markup().get_value());
    EXPECT_FALSE(box->property_secondary_use_markup().get_value());
  }
}

}  // namespace
