// A directory chosen in the settings notebook is the one the saver plays its
// worlds from, however long its path: the page saves it, and the module's
// scan finds and loads the world there. Under Xvfb, with an off-screen
// OpenGL context for the saver's side.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "saver/modelmodule.h"
#include "saver/modules.h"
#include "saver/overlay.h"
#include "saver/settings.h"
#include "settingsui/browsebutton.h"
#include "settingsui/dirdialog.h"
#include "settingsui/settingspages.h"
#include "tests/common/test_io.h"
#include "tests/vrmlmodule_model/worlds.h"
#include "vrml2gl/glprocesses.h"

// Last: Xlib's macros clash with names above.
#include "tests/common/gl_pbuffer.h"

namespace {

using namespace qm;
namespace fs = std::filesystem;

// Components of at most 200 bytes (a name holds 255), in letters of one to
// four bytes and both cases, until the path is `bytes` long.
std::string nestedDirectory(const std::string& root, std::size_t bytes) {
  const std::string letters = "Welt \xc3\xa9\xe4\xb8\x96\xf0\x9f\x8c\x8d";  // 5 + 2 + 3 + 4 bytes
  std::string path = root;
  while (path.size() + 1 < bytes) {
    const std::size_t room = bytes - path.size() - 1;
    // Never leave less than a separator and a letter for the next one.
    const std::size_t size = room <= 200 ? room : room - 200 < 2 ? 150 : 200;
    std::string name;
    while (name.size() + letters.size() <= size) name += letters;
    name.append(size - name.size(), 'X');  // whole letters only; the rest in ASCII
    path += "/" + name;
  }
  fs::create_directories(path);
  return path;
}

// Opens `name` in the dialog's directory list, as a double-click does.
bool openItem(Gtk::TreeView& view, const std::string& name) {
  int index = 0;
  for (const auto& row : view.get_model()->children()) {
    std::string item;
    row.get_value(1, item);
    if (item == name) {
      Gtk::TreeModel::Path path;
      path.push_back(index);
      view.row_activated(path, *view.get_column(0));
      return true;
    }
    ++index;
  }
  return false;
}

class ChosenDirectory : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE(startSettingsGtk());
    gl_ = qmtest::sharedPbufferContext(64);
    ASSERT_TRUE(qmtest::makeCurrent(*gl_)) << "no off-screen OpenGL context";
    vmtest::loadPrototypeLibrary();
    registerOpenGLProcesses();
    setenv("QUILLMOOR_REGISTRY_FILE", (dir_ / "registry.txt").c_str(), 1);
    closeSettingsProfile();
    SettingsPage::setSaveFailureReporter([](const std::string& m) { ADD_FAILURE() << m; });
    qm::clearMessage();
  }
  void TearDown() override {
    SettingsPage::setSaveFailureReporter(nullptr);
    DirectorySelectionDialog::setShownHook(nullptr);
    closeSettingsProfile();
    unsetenv("QUILLMOOR_REGISTRY_FILE");
  }

  // Chooses a directory of `bytes` bytes holding one world on the module's
  // page, closes it, and starts the saver's side on what was saved.
  void chooseAndPlay(std::size_t bytes, bool browsed) {
    const std::string root = fs::canonical(dir_.path()).string();
    fs::remove_all(root + "/Welt");
    const std::string worlds = nestedDirectory(root + "/Welt", bytes);
    ASSERT_EQ(worlds.size(), bytes);
    qmtest::writeText(worlds + "/Island.WRL", "#VRML V2.0 utf8\nShape { geometry Box {} }\n");
    qmtest::writeText(worlds + "/notes.txt", "not a world");
    fs::remove(dir_ / "registry.txt");
    closeSettingsProfile();

    vmtest::ScriptedModule module;  // the current module from here on
    module.setDescriptionText("Delay { value 30 }");  // the directory setting shows
    {
      auto window = std::make_unique<Gtk::Window>();
      auto* notebook = Gtk::manage(new Gtk::Notebook);
      window->add(*notebook);
      currentModule()->addSettingsPages(*notebook);
      auto* page = dynamic_cast<SettingsPage*>(notebook->get_nth_page(0));
      ASSERT_NE(page, nullptr);
      DirectoryRow* row = nullptr;
      for (const auto& x : page->exchanges())
        if (x->item().name() == "VRMLDir") row = dynamic_cast<DirectoryRow*>(&x->control());
      ASSERT_NE(row, nullptr);
      row->filter.set_text("*.wrl");
      if (browsed) {
        const std::size_t slash = worlds.rfind('/');
        row->path.set_text(worlds.substr(0, slash));
        bool opened = false;
        DirectorySelectionDialog::setShownHook([&](DirectorySelectionDialog& d) {
          opened = openItem(d.directoryList(), worlds.substr(slash + 1));
          d.okButton().clicked();
        });
        row->browse->clicked();
        EXPECT_TRUE(opened) << "the dialog did not open on " << worlds.substr(0, slash);
      } else {
        row->path.set_text(worlds);
      }
      const std::string shown = row->path.get_text().raw();
      EXPECT_TRUE(shown == worlds) << "the entry holds " << shown.size() << " of the path's " << worlds.size()
                                   << " bytes";
    }  // the page saves as it goes
    closeSettingsProfile();

    // The saver, as it starts: its settings, the scan, and two ticks.
    auto settings = std::make_unique<ModuleSettings>(&module);
    module.reshape(64, 64);
    module.applySettings();
    ASSERT_EQ(module.count(), 1) << "nothing found in the directory chosen";
    module.tick(0.01f);
    module.tick(0.01f);
    ASSERT_NE(module.currentModel(), nullptr);
    EXPECT_TRUE(module.currentModel()->isLoaded());
    EXPECT_EQ(qm::currentMessage(), "island.wrl");

    glClearColor(0, 0, 0, 1);
    module.draw();
    glFinish();
    unsigned char pixel[4] = {0, 0, 0, 0};
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_GT(pixel[0] + pixel[1] + pixel[2], 60) << "the box is not drawn in the middle";
  }

  qmtest::TempDir dir_;
  qmtest::PbufferContext* gl_ = nullptr;
};

TEST_F(ChosenDirectory, TheSaverPlaysTheWorldsOfADirectoryChosenInTheNotebook) {
  const struct {
    const char* what;
    std::size_t bytes;
    bool browsed;  // else typed into the Search Directory entry
  } cases[] = {
      {"typed, 300 bytes", 300, false},
      {"typed, 4,000 bytes", 4000, false},
      {"browsed to, 4,000 bytes", 4000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    chooseAndPlay(c.bytes, c.browsed);
  }
}

}  // namespace
