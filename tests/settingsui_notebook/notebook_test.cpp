// The settings notebook's pages under Xvfb: rows per item kind, data exchange
// both ways, Undo, Default, saving when a page goes, and the module's pages.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "saver/modules.h"
#include "saver/settings.h"
#include "settingsui/browsebutton.h"
#include "settingsui/dirdialog.h"
#include "settingsui/settingspages.h"
#include "tests/common/test_io.h"
#include "vrmlmodule/vrmlmodule.h"

namespace {

using namespace qm;
using qmtest::TempDir;
namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the bytes come back exactly as the profile wrote them,
// with no newline translation; the tests compare or search these bytes directly.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Looks up row `row` of the page and casts its control to `T`. at() throws past the last exchange
// and the reference dynamic_cast throws std::bad_cast on a control of another kind, so a wrong
// index or type fails the test instead of reading the wrong widget.
template <class T>
T& control(SettingsPage& page, std::size_t row) {
  return dynamic_cast<T&>(page.exchanges().at(row)->control());
}

// One item of every kind, none at its default.
std::unique_ptr<SettingsSet> everyKind() {
  // Items go in this order: Flag, Angle, Dir, File, Text, Colour. Tests reach rows by that
  // position (Dir is row 2, Text is row 4), so reordering these calls moves every control<T>(page,
  // n) lookup. Each value is set away from its constructor default, so a row that shows the
  // default shows up as a failure.
  auto set = std::make_unique<SettingsSet>("QMRKinds", false);
  auto* flag = new BoolSetting("Flag", "A flag", "Flag: d", 0);
  flag->value = 5;  // any non-zero ticks the box
  set->addItem(flag);
  auto* angle = new IntSetting("Angle", "Angle (0..180)", "Angle: d", 45, 0, 180);
  angle->value = 90;
  set->addItem(angle);
  // The default path and filter ("/default", "*.wrl") are replaced below with "/worlds" and
  // "*.wrz". The browsing test relies on "*.wrz" staying after Cancel, and the long-text test
  // relies on "*.wrl" coming back as the default filter.
  auto* dir = new DirectorySetting("Dir", "/default", "*.wrl", 0);
  dir->path = "/worlds";
  dir->filter = "*.wrz";
  dir->includeSubdirectories = 1;
  set->addItem(dir);
  auto* file = new FileNameSetting("File", "World file", "File: d", "a.wrl");
  file->fileName = "b.wrl";
  set->addItem(file);
  auto* text = new TextSetting("Text", "Greeting", "Text: d", "hello");
  text->text = "bye";
  set->addItem(text);
  // The range is 0..255 with defaults 1, 2, 3. The edit test types -7, 999 and 128 into this row
  // and expects 0, 255 and 128 to reach the item.
  auto* triple = new TripleSetting("Colour", "Colour", "Colour: d", 1, 2, 3, 0, 255);
  triple->a = 10;
  triple->b = 20;
  triple->c = 30;
  set->addItem(triple);
  return set;
}

// Every test gets its own registry file inside its temporary directory, named through
// QUILLMOOR_REGISTRY_FILE. The profile is closed afterwards so nothing read from an earlier file
// carries into this test.
class NotebookTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE(startSettingsGtk());
    registry_ = dir_.path() + "/registry.txt";
    setenv("QUILLMOOR_REGISTRY_FILE", registry_.c_str(), 1);
    closeSettingsProfile();
    // Save failures are collected instead of failing at once, so tests can count them: exactly one
    // for a failed page, three once two more lone pages also fail.
    SettingsPage::setSaveFailureReporter([this](const std::string& m) { failures_.push_back(m); });
  }
  void TearDown() override {
    // The reporter captures this fixture and the shown hooks capture test locals, and both are
    // static. They are cleared here because neither may outlive the objects they point into.
    SettingsPage::setSaveFailureReporter(nullptr);
    DirectorySelectionDialog::setShownHook(nullptr);
    closeSettingsProfile();
    unsetenv("QUILLMOOR_REGISTRY_FILE");
  }
  // What the registry file holds once the profile is read again.
  template <class Set, class... A>
  std::unique_ptr<Set> reread(A&&... args) {
    // The close comes before the set is built, so the new set reads what the file holds now
    // instead of a profile that is already open.
    closeSettingsProfile();
    auto set = std::make_unique<Set>(std::forward<A>(args)...);
    return set;
  }

  TempDir dir_;
  std::string registry_;
  std::vector<std::string> failures_;
};

// A page makes one exchange per item, in item order. noOptions() is null whenever the set has
// items.
TEST_F(NotebookTest, RowsShowEveryKindOfItem) {
  SettingsPage page(everyKind());
  ASSERT_EQ(page.exchanges().size(), 6u);
  EXPECT_EQ(page.noOptions(), nullptr);
  EXPECT_TRUE(control<Gtk::CheckButton>(page, 0).get_active());
  EXPECT_EQ(control<SettingSpin>(page, 1).get_value_as_int(), 90);
  double lo = 0, hi = 0;
  // The spin's range is the IntSetting's min and max as given, 0..180.
  control<SettingSpin>(page, 1).get_range(lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 180);
  auto& dir = control<DirectoryRow>(page, 2);
  EXPECT_EQ(dir.path.get_text(), "/worlds");
  EXPECT_EQ(dir.filter.get_text(), "*.wrz");
  EXPECT_TRUE(dir.include.get_active());
  EXPECT_EQ(dir.searchText.get_text(), "Search Directory");
  EXPECT_EQ(dir.filterText.get_text(), "File Filter");
  EXPECT_EQ(dir.include.get_label(), "Include Subdirectories");
  auto& file = control<FileNameRow>(page, 3);
  EXPECT_EQ(file.text.get_text(), "World file");
  EXPECT_EQ(file.entry.get_text(), "b.wrl");
  EXPECT_EQ(control<TextRow>(page, 4).entry.get_text(), "bye");
  auto& triple = control<TripleRow>(page, 5);
  EXPECT_EQ(triple.a.get_value_as_int(), 10);
  EXPECT_EQ(triple.b.get_value_as_int(), 20);
  EXPECT_EQ(triple.c.get_value_as_int(), 30);

  // The labels stand beside or above their controls.
  std::vector<std::string> labels;
  // "Directory Setting" is not a text in everyKind(); the page supplies that label for the
  // directory row itself.
  for (Gtk::Widget* w : page.rows()->get_children())
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) labels.push_back(l->get_text());
  for (const char* want : {"A flag", "Angle (0..180)", "Directory Setting", "Greeting", "Colour"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
}

// Typed text in a spin is not yet its value. toItem() takes the text and clamps it to the item's
// range: 500 in 0..180 gives 180, -7 and 999 in 0..255 give 0 and 255. A 300-character text goes
// through uncut.
TEST_F(NotebookTest, EditsReachTheItemsClampedAndWhole) {
  SettingsPage page(everyKind());
  control<Gtk::CheckButton>(page, 0).set_active(false);
  control<SettingSpin>(page, 1).set_text("500");  // typed, not yet taken
  auto& dir = control<DirectoryRow>(page, 2);
  dir.path.set_text("/elsewhere");
  dir.filter.set_text("*.wrl");
  dir.include.set_active(false);
  control<FileNameRow>(page, 3).entry.set_text("c.wrl");
  control<TextRow>(page, 4).entry.set_text(std::string(300, 'x'));
  auto& triple = control<TripleRow>(page, 5);
  triple.a.set_text("-7");
  triple.b.set_text("999");
  triple.c.set_text("128");
  // Until each exchange's toItem() runs, the items keep the values they were loaded with.
  for (const auto& x : page.exchanges()) x->toItem();

  SettingsSet& set = page.set();
  EXPECT_EQ(static_cast<BoolSetting*>(set.find("Flag"))->value, 0);
  EXPECT_EQ(static_cast<IntSetting*>(set.find("Angle"))->value, 180);
  auto* d = static_cast<DirectorySetting*>(set.find("Dir"));
  EXPECT_EQ(d->path, "/elsewhere");
  EXPECT_EQ(d->filter, "*.wrl");
  EXPECT_EQ(d->includeSubdirectories, 0);
  EXPECT_EQ(static_cast<FileNameSetting*>(set.find("File"))->fileName, "c.wrl");
  EXPECT_EQ(static_cast<TextSetting*>(set.find("Text"))->text, std::string(300, 'x'));
  auto* t = static_cast<TripleSetting*>(set.find("Colour"));
  EXPECT_EQ(t->a, 0);
  EXPECT_EQ(t->b, 255);
  EXPECT_EQ(t->c, 128);
}

// A value below the range is shown as the minimum: -3 in 1..10 shows as 1. The wide row checks
// that an entry sized for 0..1000000 still holds all six digits of 123456, so toItem() returns it
// unchanged.
TEST_F(NotebookTest, ValuesOutsideTheRangeAreShownClampedAndWideRangesKeepTheirDigits) {
  auto set = std::make_unique<SettingsSet>("QMRWide", false);
  auto* low = new IntSetting("Low", "Low", "", 5, 1, 10);
  low->value = -3;  // a value the store never loads, but a caller may set
  set->addItem(low);
  set->addItem(new IntSetting("Wide", "Wide", "", 123456, 0, 1000000));
  SettingsPage page(std::move(set));
  EXPECT_EQ(control<SettingSpin>(page, 0).get_value_as_int(), 1);
  // Six digits survive the round trip through the entry.
  for (const auto& x : page.exchanges()) x->toItem();
  EXPECT_EQ(static_cast<IntSetting*>(page.set().find("Wide"))->value, 123456);
}

// A directory named in another encoding than UTF-8 cannot be shown as it is;
// left untouched it must not be rewritten with replacement characters.
TEST_F(NotebookTest, TextsThatAreNotUtf8SurviveWhenUntouched) {
  // Byte 0xfc on its own is not valid UTF-8, so the entry can only show a validated substitute.
  // The untouched directory item must keep the original bytes, while the text item, which was
  // edited, takes the typed value.
  const std::string latin1 = "/welten/gr\xfcn";
  auto set = std::make_unique<SettingsSet>("QMRLatin", false);
  set->addItem(new DirectorySetting("Dir", latin1, "*.wrl", 0));
  set->addItem(new TextSetting("Text", "Text", "", latin1));
  SettingsPage page(std::move(set));
  EXPECT_TRUE(control<DirectoryRow>(page, 0).path.get_text().validate());
  control<TextRow>(page, 1).entry.set_text("typed");
  for (const auto& x : page.exchanges()) x->toItem();
  EXPECT_EQ(static_cast<DirectorySetting*>(page.set().find("Dir"))->path, latin1);
  EXPECT_EQ(static_cast<TextSetting*>(page.set().find("Text"))->text, "typed");
}

// A default-constructed set has no items. The page then shows a "no options" label instead of a
// rows container, but it still has its Undo and Default buttons.
TEST_F(NotebookTest, AnEmptySetSaysSo) {
  SettingsPage page(std::make_unique<SettingsSet>());
  ASSERT_NE(page.noOptions(), nullptr);
  EXPECT_EQ(page.noOptions()->get_text(), "No options at this time");
  EXPECT_EQ(page.rows(), nullptr);
  EXPECT_TRUE(page.exchanges().empty());
  EXPECT_EQ(page.undoButton().get_label(), "Undo");
  EXPECT_EQ(page.defaultButton().get_label(), "Default");
}

// The stored values (Performance 3, Idle ticked) are saved first, and their file bytes are kept in
// `before`. Rows 1 and 2 of a CommonSettings page are Idle and Performance.
TEST_F(NotebookTest, UndoBringsBackTheStoredValuesAndDefaultTheDefaults) {
  {
    CommonSettings stored;
    static_cast<IntSetting*>(stored.find("Performance"))->value = 3;
    static_cast<BoolSetting*>(stored.find("Idle"))->value = 1;
    ASSERT_TRUE(stored.save());
  }
  const std::string before = readFile(registry_);
  {
    SettingsPage page(std::make_unique<CommonSettings>());
    auto& idle = control<Gtk::CheckButton>(page, 1);
    auto& perf = control<SettingSpin>(page, 2);
    EXPECT_TRUE(idle.get_active());
    EXPECT_EQ(perf.get_value_as_int(), 3);

    perf.set_value(7);
    idle.set_active(false);
    // Undo reloads what is stored, 3 and ticked, discarding the 7 and the untick.
    page.undoButton().clicked();
    EXPECT_TRUE(idle.get_active());
    EXPECT_EQ(perf.get_value_as_int(), 3);

    // Default shows the defaults, 10 and unticked, without writing anything: the file is compared
    // byte for byte with `before`.
    page.defaultButton().clicked();
    EXPECT_FALSE(idle.get_active());
    EXPECT_EQ(perf.get_value_as_int(), 10);
    EXPECT_EQ(readFile(registry_), before) << "Default saves nothing";
    EXPECT_FALSE(page.onCommand(1056));
  }
  // The page went with the defaults shown: they are stored now.
  auto again = reread<CommonSettings>();
  // Reading back 10 and 0 shows that destroying the page saved the defaults it was showing.
  EXPECT_EQ(again->intValue("Performance"), 10);
  EXPECT_EQ(again->intValue("Idle"), 0);
  EXPECT_TRUE(failures_.empty());
}

// Pages go both ways: deleted as objects, or taken apart with their window.
TEST_F(NotebookTest, APageSavesItsControlsWhenItGoes) {
  // The page is removed two ways: once destroyed directly, once through its window, whose
  // destruction takes the managed notebook and page with it. The file and profile are reset each
  // round so the file holds only that round's save.
  for (bool withWindow : {false, true}) {
    SCOPED_TRACE(withWindow ? "with its window" : "deleted");
    fs::remove(registry_);
    closeSettingsProfile();
    if (withWindow) {
      auto window = std::make_unique<Gtk::Window>();
      auto* notebook = Gtk::manage(new Gtk::Notebook);
      window->add(*notebook);
      auto* page = Gtk::manage(new SettingsPage(everyKind()));
      notebook->append_page(*page, "Settings");
      control<TextRow>(*page, 4).entry.set_text("typed");
      // "12" is only typed, never confirmed. The check for integer:12 below shows that the page
      // takes typed text when it goes.
      control<SettingSpin>(*page, 1).set_text("12");
      window.reset();
    } else {
      auto page = std::make_unique<SettingsPage>(everyKind());
      control<TextRow>(*page, 4).entry.set_text("typed");
      control<SettingSpin>(*page, 1).set_text("12");
      page.reset();
    }
    const std::string file = readFile(registry_);
    // Stored keys end in the set name, a backslash, the item name and "]", so this finds the Text
    // item of the QMRKinds set.
    EXPECT_NE(file.find("QMRKinds\\Text]"), std::string::npos) << file;
    EXPECT_NE(file.find("\"typed\""), std::string::npos) << file;
    EXPECT_NE(file.find("integer:12\n"), std::string::npos) << file;
    // Untouched items are stored with the values they were shown with.
    EXPECT_NE(file.find("\"*.wrz\""), std::string::npos) << file;
  }
  EXPECT_TRUE(failures_.empty());
}

// A stored text longer than its entry takes is shown cut at a character, with
// a note that says so; it goes back to the file whole unless the user changes
// that entry. A path of 300 bytes fits whole, without a note.
TEST_F(NotebookTest, AStoredTextLongerThanItsEntryTakesIsShownCutWithANote) {
  // Byte sizes: fits is 308 bytes, ascii is 5008, wide is 8 + 4100 × 3 = 12308. The entry takes
  // 4095 characters, so wide shows 8 ASCII characters plus 4087 three-byte ones, which is 8 +
  // 12261 = 12269 bytes, cut at a character boundary.
  const std::string fits = "/worlds/" + std::string(300, 'w');
  const std::string ascii = "/worlds/" + std::string(5000, 'w');
  const std::string wide = "/welten/" + qmtest::repeated("\xe4\xb8\x96", 4100);  // 12,308 bytes
  const std::string words = qmtest::repeated("words ", 200);
  const struct {
    const char* what;
    std::string stored;
    const char* path;    // typed into the entry; nullptr: left alone
    const char* filter;
    std::size_t shownCharacters;
    std::string storedAfter;
  } cases[] = {
      {"300 bytes, untouched", fits, nullptr, nullptr, fits.size(), fits},
      {"5,008 bytes, untouched", ascii, nullptr, nullptr, 4095, ascii},
      {"5,008 bytes, the filter changed", ascii, nullptr, "*.wrz", 4095, ascii},
      {"5,008 bytes, the path changed", ascii, "/elsewhere", nullptr, 4095, "/elsewhere"},
      {"12,308 bytes in three-byte characters, untouched", wide, nullptr, nullptr, 4095, wide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(registry_);
    closeSettingsProfile();
    settingsProfile().selectApplication("QMRDir");
    // The directory item "Dir" stores its parts under the item name plus a part name: DirPath
    // here, DirFilter checked after the page goes.
    settingsProfile().addOrReplaceElementWithKey("DirPath", c.stored);
    settingsProfile().addOrReplaceElementWithKey("Text", words);
    ASSERT_TRUE(settingsProfile().save());
    closeSettingsProfile();
    {
      auto set = std::make_unique<SettingsSet>("QMRDir", false);
      set->addItem(new DirectorySetting("Dir", "/default", "*.wrl", 0));
      set->addItem(new TextSetting("Text", "Text", "", ""));
      // load() fills the items from the profile before the page is built, so the rows start with
      // the long stored texts.
      set->load();
      SettingsPage page(std::move(set));
      auto& row = control<DirectoryRow>(page, 0);
      const Glib::ustring shown = row.path.get_text();
      EXPECT_EQ(shown.size(), c.shownCharacters);
      // The shown text must be an exact byte prefix of the stored one, which checks both that the
      // cut lands on a whole character and that nothing is replaced.
      EXPECT_EQ(shown.raw(), c.stored.substr(0, shown.bytes()));
      // In these cases the byte count is above 4095 exactly when the character count is: ascii has
      // 5008 characters, wide has 4108, and fits has 308.
      const bool cut = c.stored.size() > 4095;
      EXPECT_EQ(row.pathNote.get_visible(), cut);
      if (cut) {
        const std::string note = row.pathNote.get_text();
        EXPECT_NE(note.find("longer than the field takes (4095 characters)"), std::string::npos) << note;
      }
      EXPECT_FALSE(row.filterNote.get_visible());
      // A text row says so as well: its entry takes 1,023 characters.
      auto& text = control<TextRow>(page, 1);
      // The words text is 6 × 200 = 1200 characters, so its entry shows 1023 of them and shows its
      // note.
      EXPECT_EQ(text.entry.get_text().size(), 1023u);
      EXPECT_TRUE(text.note.get_visible());
      if (c.path) row.path.set_text(c.path);
      if (c.filter) row.filter.set_text(c.filter);
      // After Undo the row shows the stored text again, cut, with its note. The path is then typed
      // a second time, so the saved value is "/elsewhere". Changing only the filter leaves the
      // long path stored whole.
      if (c.path) {
        // Undo shows the stored text again, cut, and says so again.
        page.undoButton().clicked();
        EXPECT_EQ(row.path.get_text().size(), c.shownCharacters);
        EXPECT_TRUE(row.pathNote.get_visible());
        row.path.set_text(c.path);
      }
    }
    closeSettingsProfile();
    settingsProfile().selectApplication("QMRDir");
    // The profile is reread after the page has gone. The path comes back whole unless it was
    // typed, the filter stays "*.wrl" unless it was typed, and the untouched text comes back
    // whole.
    EXPECT_EQ(settingsProfile().elementWithKey("DirPath"), c.storedAfter);
    EXPECT_EQ(settingsProfile().elementWithKey("DirFilter"), c.filter ? c.filter : "*.wrl");
    EXPECT_EQ(settingsProfile().elementWithKey("Text"), words);
  }
  EXPECT_TRUE(failures_.empty());
}

// The dialog's filter entry takes 512 characters: a longer filter, left alone
// there, comes back whole.
TEST_F(NotebookTest, BrowsingKeepsAFilterLongerThanTheDialogTakes) {
  // The filter is 600 + 5 = 605 characters, over the dialog's 512. The row shows its note, the
  // dialog's entry holds 512, and OK without editing it must still leave all 605 in the item.
  const std::string root = fs::canonical(dir_.path()).string();
  const std::string filter = std::string(600, '?') + "*.wrl";
  auto set = std::make_unique<SettingsSet>("QMRDir", false);
  auto* item = new DirectorySetting("Dir", root, filter, 0);
  set->addItem(item);
  SettingsPage page(std::move(set));
  auto& row = control<DirectoryRow>(page, 0);
  EXPECT_TRUE(row.filterNote.get_visible());
  DirectorySelectionDialog::setShownHook([](DirectorySelectionDialog& d) {
    EXPECT_EQ(d.filterEntry().get_text().size(), 512u);
    d.okButton().clicked();
  });
  row.browse->clicked();
  // toItem() moves the row into the item; without this call the item would still hold its loaded
  // values.
  page.exchanges()[0]->toItem();
  EXPECT_EQ(item->path, root);
  EXPECT_EQ(item->filter, filter);
}

TEST_F(NotebookTest, AFailedSaveIsReported) {
  // A regular file named blocker stands where a directory is needed, so creating the registry file
  // beneath it fails and the message ends in the system's "Not a directory".
  const std::string blocker = dir_.path() + "/blocker";
  qmtest::writeText(blocker, "a file, not a directory");
  setenv("QUILLMOOR_REGISTRY_FILE", (blocker + "/registry.txt").c_str(), 1);
  closeSettingsProfile();
  // The capture swallows what the failed save writes to stderr. text() reads it out before the
  // checks.
  qmtest::StderrCapture quiet;
  { SettingsPage page(std::make_unique<CommonSettings>()); }
  quiet.text();
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("could not be saved"), std::string::npos);
  // With the reason, so that the user can mend it.
  EXPECT_NE(failures_[0].find(blocker + ": Not a directory"), std::string::npos) << failures_[0];
}

// The hook runs once the dialog shows. It changes the filter and the subdirectory box, then
// presses OK or Cancel. On Cancel the row keeps "*.wrz" and the tick; on OK it takes "*.wrl" and
// unticked. The path stays root/Worlds either way, since that is where the dialog opened.
TEST_F(NotebookTest, BrowsingFillsTheDirectoryRowOnlyOnOk) {
  const std::string root = fs::canonical(dir_.path()).string();
  fs::create_directories(root + "/Worlds");
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "ok" : "cancel");
    SettingsPage page(everyKind());
    auto& row = control<DirectoryRow>(page, 2);
    row.path.set_text(root + "/Worlds");
    bool shown = false;
    DirectorySelectionDialog::setShownHook([&](DirectorySelectionDialog& d) {
      shown = true;
      d.filterEntry().set_text("*.wrl");
      d.includeBox().set_active(false);
      (ok ? d.okButton() : d.cancelButton()).clicked();
    });
    row.browse->clicked();
    EXPECT_TRUE(shown);
    EXPECT_EQ(row.path.get_text(), root + "/Worlds");
    EXPECT_EQ(row.filter.get_text(), ok ? "*.wrl" : "*.wrz");
    EXPECT_EQ(row.include.get_active(), !ok);
    // The item changes only when the page goes.
    EXPECT_EQ(static_cast<DirectorySetting*>(page.set().find("Dir"))->filter, "*.wrz");
  }
}

// Browsing from a file-name row opens no directory dialog and leaves the entry's "b.wrl" alone.
TEST_F(NotebookTest, TheFileNameRowsBrowseButtonDoesNothing) {
  SettingsPage page(everyKind());
  bool shown = false;
  DirectorySelectionDialog::setShownHook([&](DirectorySelectionDialog&) { shown = true; });
  auto& row = control<FileNameRow>(page, 3);
  row.browse->clicked();
  EXPECT_FALSE(shown);
  EXPECT_EQ(row.entry.get_text(), "b.wrl");
}

// The module name feeds the tab tooltip "VRML Settings". The set is named QMRVRML and is loaded at
// creation. The model it creates is null, which is enough because these tests use only the
// settings pages.
class FakeFactory : public GLModelFactory {
 public:
  std::string moduleName() const override { return "VRML"; }
  std::unique_ptr<SettingsSet> createSettings() override {
    auto set = std::make_unique<SettingsSet>("QMRVRML", true);
    set->setDescription("Shows worlds.");
    set->load();
    return set;
  }
  std::unique_ptr<GLModel> createModel() override { return nullptr; }
};

// Returns "" when the tab widget is not a Gtk::Label.
std::string tabText(Gtk::Notebook& nb, int i) {
  auto* label = dynamic_cast<Gtk::Label*>(nb.get_tab_label(*nb.get_nth_page(i)));
  return label ? label->get_text().raw() : "";
}

// A model module adds four pages in this order: its own set, the shared "ZEVU" set on MISC, Help
// and Legal Info. Both settings pages have a tooltip naming whose settings they hold.
TEST_F(NotebookTest, AModelModuleGetsItsFourPages) {
  GLModelModule module(std::make_unique<FakeFactory>());
  auto window = std::make_unique<Gtk::Window>();
  auto* notebook = Gtk::manage(new Gtk::Notebook);
  window->add(*notebook);
  module.addSettingsPages(*notebook);  // through the hook the pages installed
  ASSERT_EQ(notebook->get_n_pages(), 4);
  EXPECT_EQ(tabText(*notebook, 0), "Settings");
  EXPECT_EQ(tabText(*notebook, 1), "MISC");
  EXPECT_EQ(tabText(*notebook, 2), "Help");
  EXPECT_EQ(tabText(*notebook, 3), "Legal Info");
  EXPECT_EQ(notebook->get_tab_label(*notebook->get_nth_page(0))->get_tooltip_text(), "VRML Settings");
  EXPECT_EQ(notebook->get_tab_label(*notebook->get_nth_page(1))->get_tooltip_text(), "Misc Settings");

  auto* settings = dynamic_cast<SettingsPage*>(notebook->get_nth_page(0));
  ASSERT_NE(settings, nullptr);
  ASSERT_EQ(settings->exchanges().size(), 3u);
  EXPECT_EQ(settings->exchanges()[0]->item().label(), "Floating Window");
  EXPECT_NE(dynamic_cast<Gtk::CheckButton*>(&settings->exchanges()[0]->control()), nullptr);
  // Rows 1 and 2 (WinSize and Speed) are both spins ranged 1..10.
  for (std::size_t i : {1u, 2u}) {
    auto& spin = control<SettingSpin>(*settings, i);
    double lo = 0, hi = 0;
    spin.get_range(lo, hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 10);
  }
  auto* misc = dynamic_cast<SettingsPage*>(notebook->get_nth_page(1));
  ASSERT_NE(misc, nullptr);
  EXPECT_EQ(misc->set().name(), "ZEVU");

  auto* help = dynamic_cast<HelpPage*>(notebook->get_nth_page(2));
  ASSERT_NE(help, nullptr);
  // Help text is built from the module set's description, then each item description of the module
  // set and then of the ZEVU set, then the Undo and Default lines, each followed by a blank line.
  std::string want = "Shows worlds.\n\n";
  for (const char* name : {"Floating", "WinSize", "Speed"}) want += settings->set().find(name)->description() + "\n\n";
  for (const char* name : {"Time", "Idle", "Performance"}) want += misc->set().find(name)->description() + "\n\n";
  want += "Undo: undo all changes\n\nDefault: reset to defaults\n\n";
  EXPECT_EQ(help->text(), want);

  // Closing without touching anything stores both sets as loaded.
  window.reset();
  closeSettingsProfile();
  const std::string file = readFile(registry_);
  for (const char* key : {"QMRVRML\\Floating]", "QMRVRML\\WinSize]", "QMRVRML\\Speed]", "ZEVU\\Time]",
                          "ZEVU\\Idle]", "ZEVU\\Performance]"})
    EXPECT_NE(file.find(key), std::string::npos) << key << "\n" << file;
}

// The two settings pages of a notebook save to one file as it closes: one
// failure, one box. Pages that go apart report apart.
TEST_F(NotebookTest, ANotebookThatFailsToSaveShowsOneBox) {
  const std::string blocker = dir_.path() + "/blocker";
  qmtest::writeText(blocker, "a file, not a directory");
  setenv("QUILLMOOR_REGISTRY_FILE", (blocker + "/registry.txt").c_str(), 1);
  closeSettingsProfile();
  qmtest::StderrCapture quiet;
  {
    GLModelModule module(std::make_unique<FakeFactory>());
    auto window = std::make_unique<Gtk::Window>();
    auto* notebook = Gtk::manage(new Gtk::Notebook);
    window->add(*notebook);
    module.addSettingsPages(*notebook);
    ASSERT_EQ(notebook->get_n_pages(), 4);
    window.reset();
  }
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find(blocker + ": Not a directory"), std::string::npos) << failures_[0];

  { SettingsPage page(std::make_unique<CommonSettings>()); }
  { SettingsPage page(std::make_unique<CommonSettings>()); }
  quiet.text();
  EXPECT_EQ(failures_.size(), 3u);
}

// The delivered settings description hides every setting of the VRML module
// but the window items.
TEST_F(NotebookTest, HiddenSettingsOfTheVrmlModuleGetNoRow) {
  // The delivered description file is registered as the resource the VRML module reads. Both
  // objects are static because resources are process-wide and the entry must keep pointing at live
  // bytes.
  static const std::string description = readFile(QM_SETTINGS_TXT);
  ASSERT_FALSE(description.empty());
  static const pf::ResourceEntry entry{pf::ResourceType::RcData, VrmlModule::kDescriptionId,
                                       reinterpret_cast<const unsigned char*>(description.data()), description.size()};
  pf::registerResources(&entry, 1);
  VrmlModule vrml;  // registers itself as the current module
  ScreenSaverModule* module = currentModule();
  ASSERT_NE(module, nullptr);

  auto window = std::make_unique<Gtk::Window>();
  auto* notebook = Gtk::manage(new Gtk::Notebook);
  window->add(*notebook);
  module->addSettingsPages(*notebook);
  ASSERT_EQ(notebook->get_n_pages(), 4);
  auto* settings = dynamic_cast<SettingsPage*>(notebook->get_nth_page(0));
  ASSERT_NE(settings, nullptr);
  std::vector<std::string> names;
  for (const auto& x : settings->exchanges()) names.push_back(x->item().name());
  // Only the three window items get rows; every other item is hidden by the description.
  EXPECT_EQ(names, (std::vector<std::string>{"Floating", "WinSize", "Speed"}));
  EXPECT_EQ(notebook->get_tab_label(*settings)->get_tooltip_text(), "VRML Settings");

  auto* help = dynamic_cast<HelpPage*>(notebook->get_nth_page(2));
  ASSERT_NE(help, nullptr);
  const std::string text = help->text();
  const std::string& intro = settings->set().description();
  ASSERT_FALSE(intro.empty());
  // rfind(…, 0) == 0 checks that the help text begins with the intro followed by Floating's
  // description.
  EXPECT_EQ(text.rfind(intro + "\n\n" + settings->set().find("Floating")->description() + "\n\n", 0), 0u) << text;
  EXPECT_EQ(text.find("Delay"), std::string::npos);
  window.reset();
}

// The first page is built before any licence is registered, so its text is empty.
TEST_F(NotebookTest, TheLegalPageShowsTheLicenceResource) {
  // Resources are process-wide and cannot be taken back: absent first.
  EXPECT_EQ(LegalInfoPage().text(), "");
  // Size 11 covers "Free.\n" (6 bytes), the NUL and "junk", leaving out the final 'X'. The text
  // stops at the NUL, giving "Free.\n".
  static const unsigned char licence[] = {'F', 'r', 'e', 'e', '.', '\n', 0, 'j', 'u', 'n', 'k', 'X'};
  static const pf::ResourceEntry entry{pf::ResourceType::RcData, kLicenceResource, licence, 11};
  pf::registerResources(&entry, 1);
  EXPECT_EQ(LegalInfoPage().text(), "Free.\n");
}

}  // namespace
