// The Directory Selection dialog and the browse button under Xvfb, driven
// through their widgets.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "settingsui/browsebutton.h"
#include "settingsui/dirdialog.h"
#include "tests/common/test_io.h"

namespace {

using qm::DirectorySelectionDialog;
using qmtest::TempDir;
using qmtest::writeText;
namespace fs = std::filesystem;

// The items as the list shows them, in its order.
std::vector<std::string> items(Gtk::TreeView& view) {
  // Reads column 0, the text the list shows, of each row in model order.
  std::vector<std::string> out;
  for (const auto& row : view.get_model()->children()) {
    Glib::ustring text;
    row.get_value(0, text);
    out.push_back(text.raw());
  }
  return out;
}

// Double-clicks the item, as the user opens a directory.
void open(Gtk::TreeView& view, const std::string& item) {
  // The row is found by column 1, the entry's raw name, and is activated by its index as a
  // double-click would do; an unknown name fails the test.
  int index = 0;
  for (const auto& row : view.get_model()->children()) {
    std::string name;  // the entry's own name, whatever is shown
    row.get_value(1, name);
    if (name == item) {
      Gtk::TreeModel::Path path;
      path.push_back(index);
      view.row_activated(path, *view.get_column(0));
      return;
    }
    ++index;
  }
  ADD_FAILURE() << "no item " << item;
}

class DirectoryDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE(qm::startSettingsGtk());
    before_ = fs::current_path().string();
    // The scratch path is made canonical so it compares equal to the paths the dialog reports.
    root_ = fs::canonical(dir_.path()).string();
    // Worlds holds two subdirectories, three .wrl files whose names differ in case, and a .txt
    // file; Deeper holds one more .txt file for the filter checks.
    fs::create_directories(root_ + "/Worlds/Deeper");
    fs::create_directories(root_ + "/Worlds/attic");
    writeText(root_ + "/Worlds/b.WRL", "");
    writeText(root_ + "/Worlds/Ant.wrl", "");
    writeText(root_ + "/Worlds/a.wrl", "");
    writeText(root_ + "/Worlds/notes.txt", "");
    writeText(root_ + "/Worlds/Deeper/c.txt", "");
  }
  void TearDown() override {
    // The hook captures locals of the finished test, so it is cleared before the next test can
    // show a dialog.
    DirectorySelectionDialog::setShownHook(nullptr);
    // before_ is empty when SetUp skipped the test, and then there is nothing to compare.
    if (!before_.empty()) {
      EXPECT_EQ(fs::current_path().string(), before_) << "the dialog must put it back";
    }
  }
  TempDir dir_;
  std::string before_, root_;
};

TEST_F(DirectoryDialogTest, BrowsingAndOkGiveTheDirectoryShown) {
  // The hook runs once the dialog is shown and drives it; run returns after the hook clicks OK.
  bool shown = false;
  DirectorySelectionDialog::setShownHook([&](DirectorySelectionDialog& d) {
    shown = true;
    const std::string worlds = root_ + "/Worlds";
    EXPECT_EQ(d.window().get_title(), "Directory Selection");
    EXPECT_EQ(d.driveList().get_active_text(), "[C]");
    // The pattern is cut off the path, and the filter loses its directory part.
    EXPECT_EQ(d.filterEntry().get_text(), "*.wrl");
    EXPECT_EQ(d.searchText().get_text(), worlds + "/*.wrl");
    // In name order without regard to case, ".." first.
    EXPECT_EQ(items(d.directoryList()), (std::vector<std::string>{"..", "attic", "Deeper"}));
    EXPECT_EQ(items(d.fileList()), (std::vector<std::string>{"a.wrl", "Ant.wrl", "b.WRL"}));
    EXPECT_TRUE(d.includeBox().get_active());

    // The file list follows typing.
    d.filterEntry().set_text("*.t");
    EXPECT_TRUE(items(d.fileList()).empty());
    d.filterEntry().set_text("*.tx?");
    EXPECT_EQ(items(d.fileList()), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(d.searchText().get_text(), worlds + "/*.tx?");

    open(d.directoryList(), "Deeper");
    EXPECT_EQ(d.searchText().get_text(), worlds + "/Deeper/*.tx?");
    EXPECT_EQ(items(d.fileList()), std::vector<std::string>{"c.txt"});
    // Two steps up from Deeper lead past Worlds to root_.
    open(d.directoryList(), "..");
    open(d.directoryList(), "..");
    EXPECT_EQ(d.searchText().get_text(), root_ + "/*.tx?");
    open(d.directoryList(), "Worlds");
    // Clearing the box before OK is what makes includeSubdirectories false afterwards.
    d.includeBox().set_active(false);
    d.okButton().clicked();
  });
  DirectorySelectionDialog dialog;
  // The path uses backslashes and a different case and still opens Worlds; the filter's directory
  // part is dropped.
  dialog.run(root_ + "\\WORLDS\\*.wrl", "C:\\somewhere\\*.wrl", true);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(dialog.accepted());
  EXPECT_EQ(dialog.directory(), root_ + "/Worlds");
  EXPECT_EQ(dialog.filter(), "*.tx?");
  EXPECT_FALSE(dialog.includeSubdirectories());
}

TEST_F(DirectoryDialogTest, CancelAndTheCloseBoxAreNotAccepted) {
  // Both ways of closing, the Cancel button and the window's close box, must give a result that is
  // not accepted. Each must also restore the directory that was current before run, even after
  // Deeper was entered.
  for (bool closeBox : {false, true}) {
    DirectorySelectionDialog::setShownHook([&](DirectorySelectionDialog& d) {
      // run is given false for the third argument, so the box starts cleared.
      EXPECT_FALSE(d.includeBox().get_active());
      open(d.directoryList(), "Deeper");
      if (closeBox) {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        // The event holds its own reference to the window because gdk_event_free releases it.
        event->any.window = static_cast<GdkWindow*>(g_object_ref(d.window().get_window()->gobj()));
        gtk_main_do_event(event);
        gdk_event_free(event);
      } else {
        d.cancelButton().clicked();
      }
    });
    DirectorySelectionDialog dialog;
    dialog.run(root_ + "/Worlds/", "*.wrl", false);
    EXPECT_FALSE(dialog.accepted()) << closeBox;
    EXPECT_EQ(fs::current_path().string(), before_);
  }
}

TEST_F(DirectoryDialogTest, MissingPathOpensOnTheCurrentDirectory) {
  // The dialog restores Worlds after OK, so the process stays there; the test goes back to before_
  // itself so that TearDown's check passes.
  ASSERT_EQ(chdir((root_ + "/Worlds").c_str()), 0);
  std::string shownText;
  DirectorySelectionDialog::setShownHook([&](DirectorySelectionDialog& d) {
    shownText = d.searchText().get_text();
    d.okButton().clicked();
  });
  DirectorySelectionDialog dialog;
  // The path does not exist, so the dialog opens on the current directory.
  dialog.run(root_ + "/nothing/here", "*", false);
  EXPECT_EQ(shownText, root_ + "/Worlds/*");
  EXPECT_EQ(dialog.directory(), root_ + "/Worlds");
  EXPECT_EQ(fs::current_path().string(), root_ + "/Worlds");
  ASSERT_EQ(chdir(before_.c_str()), 0);
}

TEST_F(DirectoryDialogTest, NamesThatAreNotUtf8) {
  // The directory and file names hold bytes that are not valid UTF-8. What the dialog shows must
  // still be valid UTF-8, while directory() returns the name's bytes unchanged.
  const std::string odd = "odd\xff\xfe";
  fs::create_directories(root_ + "/" + odd);
  writeText(root_ + "/" + odd + "/w\xe9.wrl", "");
  DirectorySelectionDialog::setShownHook([&](DirectorySelectionDialog& d) {
    // open matches on the raw name column, so it finds the directory by its bytes.
    open(d.directoryList(), odd);
    EXPECT_TRUE(g_utf8_validate(d.searchText().get_text().data(), -1, nullptr));
    ASSERT_EQ(items(d.fileList()).size(), 1u);
    EXPECT_TRUE(g_utf8_validate(items(d.fileList())[0].c_str(), -1, nullptr));
    d.okButton().clicked();
  });
  DirectorySelectionDialog dialog;
  dialog.run(root_, "*.wrl", false);
  EXPECT_TRUE(dialog.accepted());
  EXPECT_EQ(dialog.directory(), root_ + "/" + odd);
}

Glib::RefPtr<Gdk::Pixbuf> solid(int w, int h, guint32 rgba) {
  // An RGB pixbuf without alpha, filled with one colour given as 0xRRGGBBAA.
  auto p = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, w, h);
  p->fill(rgba);
  return p;
}

// Red, green, blue of a pixel of a cairo RGB24 surface.
std::array<int, 3> pixel(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
  // flush makes pending drawing visible in the data. RGB24 keeps each pixel in 32 bits, read here
  // as blue, green, red in memory order, as on a little-endian host.
  s->flush();
  const unsigned char* p = s->get_data() + y * s->get_stride() + x * 4;
  return {p[2], p[1], p[0]};
}

TEST_F(DirectoryDialogTest, BrowseButtonDrawsThePressedBitmapOnlyWhileHeld) {
  int commands = 0, lastCommand = 0;
  // The callback counts its calls and records the id it is given.
  qm::BrowseButton button(qm::kBrowseCommand, [&](int id) { ++commands, lastCommand = id; },
                          solid(10, 6, 0xff0000ff), solid(10, 6, 0x0000ffff));
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 25, 20);
  auto draw = [&] {
    auto cr = Cairo::Context::create(surface);
    button.paint(cr, 25, 20);
  };
  draw();
  // The bitmap's corner sits at ((25 - 10) / 2, (20 - 6) / 2) = (7, 7).
  EXPECT_EQ(pixel(surface, 7, 7), (std::array<int, 3>{255, 0, 0}));
  // The bitmap's far corner is (7 + 10 - 1, 7 + 6 - 1) = (16, 12); one step past it on either side
  // is background grey.
  EXPECT_EQ(pixel(surface, 16, 12), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(surface, 6, 7), (std::array<int, 3>{192, 192, 192}));
  EXPECT_EQ(pixel(surface, 17, 12), (std::array<int, 3>{192, 192, 192}));
  EXPECT_EQ(pixel(surface, 7, 13), (std::array<int, 3>{192, 192, 192}));

  // While the ACTIVE state flag is set, the pressed bitmap (blue here) is drawn; clearing the flag
  // brings the normal one back.
  button.set_state_flags(Gtk::STATE_FLAG_ACTIVE);
  draw();
  EXPECT_EQ(pixel(surface, 12, 9), (std::array<int, 3>{0, 0, 255}));
  button.unset_state_flags(Gtk::STATE_FLAG_ACTIVE);
  draw();
  EXPECT_EQ(pixel(surface, 12, 9), (std::array<int, 3>{255, 0, 0}));

  // A click calls the callback once with kBrowseCommand, whose value is checked as 1056.
  button.clicked();
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(lastCommand, 1056);
}

TEST_F(DirectoryDialogTest, BrowseButtonKeepsItsBitmapsSizeAboveTheMinimum) {
  struct Case {
    int w, h, wantW, wantH;
  } cases[] = {{16, 16, 22, 20}, {30, 10, 30, 20}, {8, 25, 22, 25}};
  for (const Case& c : cases) {
    qm::BrowseButton button(1, nullptr, solid(c.w, c.h, 0xffffffff), solid(c.w, c.h, 0));
    button.show();  // hidden widgets ask for no room
    int minimum = 0, natural = 0;
    button.get_preferred_width(minimum, natural);
    EXPECT_EQ(minimum, c.wantW);
    button.get_preferred_height(minimum, natural);
    EXPECT_EQ(minimum, c.wantH);
    // A button built with a null callback must survive a click.
    button.clicked();  // no owner: nothing happens
  }
  auto arrow = qm::comboArrowBitmap();
  ASSERT_TRUE(arrow);
  // The combo arrow bitmap is 16 by 16.
  EXPECT_EQ(arrow->get_width(), 16);
  EXPECT_EQ(arrow->get_height(), 16);
}

}  // namespace

// Caches that the desktop libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads these newline-separated patterns and ignores leaks whose stacks pass
  // through the named libraries.
  return "leak:libfontconfig\nleak:libdbus-1\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libgtk-3\nleak:libgdk-3\nleak:libpango\nleak:libcairo\nleak:libatk\n";
}
