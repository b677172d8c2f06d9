/*
 * Builds the settings notebook of a model module. A page holds a grid of labelled controls, one
 * row per setting item. An exchange object ties each item to its control: toControl shows the
 * item's value and toItem copies the control back into the item. Undo reloads the stored values
 * and Default resets them. When a page is destroyed it copies every control into its item and
 * saves its set. Save failures from all open pages are collected and reported once, when the last
 * page closes. Help and legal pages show read-only text. A static registration hands
 * addGLModelSettingsPages to the saver's settings hook.
 */
#include "settingsui/settingspages.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/resources.h"
#include "saver/modules.h"
#include "settingsui/browsebutton.h"
#include "settingsui/dirdialog.h"

namespace qm {

namespace {

// Command ids of the page's Undo and Default buttons. SettingsPage::onCommand dispatches on them.
constexpr int kUndoCommand = 99;
constexpr int kDefaultCommand = 100;
// Any path Linux takes (at most 4,095 bytes) fits whole.
constexpr int kPathChars = 4095;
constexpr int kFilterChars = 512;
constexpr int kTextChars = 1023;

// When set, this reporter replaces the modal message box, so failures can be captured without a
// display.
std::function<void(const std::string&)>& saveFailureReporter() {
  static std::function<void(const std::string&)> reporter;
  return reporter;
}

// The pages open together save to one file as their notebook closes, and
// fail alike: each failure is shown once, as the last of them goes.
int gOpenPages = 0;
// Distinct failure messages of the pages now open. Emptied once gOpenPages falls to zero.
std::vector<std::string> gFailures;

void reportSaveFailure(const std::string& message) {
  if (saveFailureReporter()) {
    saveFailureReporter()(message);
    return;
  }
  // run() blocks in its own modal loop until the user presses OK.
  Gtk::MessageDialog box(message, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
  box.set_title("Settings");
  box.run();
}

// GTK shows only valid UTF-8; anything else is mended rather than dropped.
Glib::ustring displayable(const std::string& text) {
  // Valid text is returned as it is. Otherwise GLib replaces each invalid sequence, so the rest of
  // the text still shows.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  Glib::ustring out(valid);
  g_free(valid);
  return out;
}

// The count includes a minus sign: -1000 gives "-1000", which is 5 characters.
int digitsOf(long long v) {
  return static_cast<int>(std::to_string(v).size());
}

void entryAtLeastSample(Gtk::Entry& entry, int maxChars) {
  entry.set_max_length(maxChars);
  // Never smaller than a short sample with ascenders and descenders needs.
  int w = 0, h = 0;
  entry.create_pango_layout("X^8yg")->get_pixel_size(w, h);
  // Only the width is fixed; a height of -1 leaves the height to GTK.
  entry.set_size_request(std::max(w, 1), -1);
  entry.set_hexpand(true);
}

// ---- data exchange per kind ----

class BoolExchange : public SettingExchange {
 public:
  // Each exchange calls toControl in its constructor, so a control shows its stored value as soon
  // as it is made.
  BoolExchange(BoolSetting& item, Gtk::CheckButton& box) : SettingExchange(item, box), item_(item), box_(box) { toControl(); }
  void toControl() override { box_.set_active(item_.value != 0); }
  // Any nonzero stored flag ticks the box, and reading it back gives 1.
  void toItem() override { item_.value = box_.get_active() ? 1 : 0; }

 private:
  BoolSetting& item_;
  Gtk::CheckButton& box_;
};

class IntExchange : public SettingExchange {
 public:
  IntExchange(IntSetting& item, SettingSpin& spin) : SettingExchange(item, spin), item_(item), spin_(spin) { toControl(); }
  void toControl() override { spin_.show(item_.value); }
  void toItem() override { item_.value = spin_.number(); }

 private:
  IntSetting& item_;
  SettingSpin& spin_;
};

class DirectoryExchange : public SettingExchange {
 public:
  DirectoryExchange(DirectorySetting& item, DirectoryRow& row) : SettingExchange(item, row), item_(item), row_(row) {
    toControl();
  }
  void toControl() override {
    row_.pathValue.show(item_.path);
    row_.filterValue.show(item_.filter);
    row_.include.set_active(item_.includeSubdirectories != 0);
  }
  void toItem() override {
    // read() gives back the whole original text when the entry is unchanged, so a value cut to fit
    // the entry is not shortened on save.
    item_.path = row_.pathValue.read();
    item_.filter = row_.filterValue.read();
    item_.includeSubdirectories = row_.include.get_active() ? 1 : 0;
  }

 private:
  DirectorySetting& item_;
  DirectoryRow& row_;
};

class FileNameExchange : public SettingExchange {
 public:
  FileNameExchange(FileNameSetting& item, FileNameRow& row) : SettingExchange(item, row), item_(item), row_(row) {
    toControl();
  }
  void toControl() override {
    // A file-name row shows its own label, because buildRows does not attach one for it.
    row_.text.set_text(displayable(item_.label()));
    row_.value.show(item_.fileName);
  }
  void toItem() override { item_.fileName = row_.value.read(); }

 private:
  FileNameSetting& item_;
  FileNameRow& row_;
};

class TextExchange : public SettingExchange {
 public:
  TextExchange(TextSetting& item, TextRow& row) : SettingExchange(item, row), item_(item), row_(row) { toControl(); }
  void toControl() override { row_.value.show(item_.text); }
  void toItem() override { item_.text = row_.value.read(); }

 private:
  TextSetting& item_;
  TextRow& row_;
};

class TripleExchange : public SettingExchange {
 public:
  TripleExchange(TripleSetting& item, TripleRow& row) : SettingExchange(item, row), item_(item), row_(row) { toControl(); }
  void toControl() override {
    row_.a.show(item_.a);
    row_.b.show(item_.b);
    row_.c.show(item_.c);
  }
  void toItem() override {
    item_.a = row_.a.number();
    item_.b = row_.b.number();
    item_.c = row_.c.number();
  }

 private:
  TripleSetting& item_;
  TripleRow& row_;
};

}  // namespace

// ---- controls ----

EntryText::EntryText(Gtk::Entry& entry, Gtk::Label& note) : entry_(entry), note_(note) {
  note_.set_xalign(0);
  note_.set_line_wrap(true);
  note_.set_no_show_all(true);
  note_.hide();
}

// The original text is kept whole. shown_ is what the entry accepted under its maximum length. If
// that has fewer bytes, the note says the text was cut. For example, a 600-character filter in a
// 512-character entry shows the note.
void EntryText::show(const std::string& text) {
  original_ = text;
  const Glib::ustring whole = displayable(text);
  entry_.set_text(whole);
  // The entry keeps what it takes, in whole characters.
  shown_ = entry_.get_text();
  if (shown_.bytes() < whole.bytes()) {
    note_.set_text("This text is longer than the field takes (" + std::to_string(entry_.get_max_length()) +
                   " characters) and is shown cut; it is kept whole unless you change it.");
    note_.show();
  } else {
    note_.hide();
  }
}

std::string EntryText::read() const {
  const Glib::ustring now = entry_.get_text();
  // Compared with what was shown, not with the original, so an untouched cut value round-trips
  // whole.
  return now == shown_ ? original_ : now.raw();
}

SettingSpin::SettingSpin(int lower, int upper) {
  // Reversed bounds are swapped so that set_range gets an ordered range.
  if (lower > upper) std::swap(lower, upper);
  set_range(lower, upper);
  set_increments(1, 10);
  set_digits(0);
  set_numeric(true);
  // A typed number outside the range is taken and clamped, not ignored.
  set_update_policy(Gtk::UPDATE_ALWAYS);
  // Five characters, or what the ends of the range need, so that no value of
  // the range is cut when it is read back.
  const int chars = std::max({5, digitsOf(lower), digitsOf(upper)});
  // For a range of -100000..5, digitsOf(-100000) is 7, so the entry takes 7 characters.
  set_max_length(chars);
  set_width_chars(5);
}

int SettingSpin::number() {
  update();  // takes a typed number; GTK clamps it into the range
  double lower = 0, upper = 0;
  get_range(lower, upper);
  // Clamped again so that the value returned always lies within the spin's range.
  const double v = std::clamp(get_value(), lower, upper);
  return static_cast<int>(v);
}

void SettingSpin::show(int value) {
  double lower = 0, upper = 0;
  get_range(lower, upper);
  // A stored value outside the range is shown clamped. For example, 200 with a range of 0..100
  // shows 100, and toItem then stores 100.
  set_value(std::clamp(static_cast<double>(value), lower, upper));
  update();
}

// Both states use the same arrow bitmap, and the button's command id comes back to onCommand.
DirectoryRow::DirectoryRow()
    : browse(std::make_unique<BrowseButton>(
          kBrowseCommand, [this](int id) { onCommand(id); }, comboArrowBitmap(), comboArrowBitmap())) {
  set_row_spacing(4);
  set_column_spacing(6);
  entryAtLeastSample(path, kPathChars);
  entryAtLeastSample(filter, kFilterChars);
  searchText.set_xalign(0);
  filterText.set_xalign(0);
  attach(searchText, 0, 0, 1, 1);
  attach(path, 1, 0, 1, 1);
  attach(*browse, 2, 0, 1, 1);
  attach(pathNote, 1, 1, 1, 1);
  attach(filterText, 0, 2, 1, 1);
  attach(filter, 1, 2, 1, 1);
  attach(filterNote, 1, 3, 1, 1);
  attach(include, 1, 4, 1, 1);
}

DirectoryRow::~DirectoryRow() = default;

bool DirectoryRow::onCommand(int commandId) {
  if (commandId != kBrowseCommand) return false;
  // The current texts are read through EntryText::read, so an unchanged cut value reaches the
  // dialog whole.
  const std::string p = pathValue.read();
  const std::string f = filterValue.read();
  const bool sub = include.get_active();
  auto dialog = std::make_unique<DirectorySelectionDialog>();
  Gtk::Window* parent = nullptr;
  // A parent is passed only when the row sits in a real top-level window; otherwise the dialog
  // opens without one.
  if (Gtk::Container* top = get_toplevel(); top && top->get_is_toplevel()) parent = dynamic_cast<Gtk::Window*>(top);
  dialog->run(p, f, sub, parent);
  // On Cancel, or when the dialog cannot open, the row keeps its values.
  if (dialog->accepted()) {
    pathValue.show(dialog->directory());
    filterValue.show(dialog->filter());
    include.set_active(dialog->includeSubdirectories());
  }
  return true;
}

FileNameRow::FileNameRow()
    // The row has nothing to browse: the button's command goes unhandled.
    : browse(std::make_unique<BrowseButton>(
          kBrowseCommand, [this](int id) { onCommand(id); }, comboArrowBitmap(), comboArrowBitmap())) {
  set_column_spacing(6);
  entryAtLeastSample(entry, kPathChars);
  text.set_xalign(0);
  attach(text, 0, 0, 1, 1);
  attach(entry, 1, 0, 1, 1);
  attach(*browse, 2, 0, 1, 1);
  attach(note, 1, 1, 1, 1);
}

FileNameRow::~FileNameRow() = default;

TextRow::TextRow() {
  entryAtLeastSample(entry, kTextChars);
  attach(entry, 0, 0, 1, 1);
  attach(note, 0, 1, 1, 1);
}

// The three spins share one range and take it in the same order as SettingSpin.
TripleRow::TripleRow(int lower, int upper) : a(lower, upper), b(lower, upper), c(lower, upper) {
  set_column_spacing(6);
  attach(a, 0, 0, 1, 1);
  attach(b, 1, 0, 1, 1);
  attach(c, 2, 0, 1, 1);
}

// ---- SettingsPage ----

void SettingsPage::setSaveFailureReporter(std::function<void(const std::string&)> reporter) {
  saveFailureReporter() = std::move(reporter);
}

// A null set becomes an empty SettingsSet, which gives the page the "No options" label.
SettingsPage::SettingsPage(std::unique_ptr<SettingsSet> set)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), set_(set ? std::move(set) : std::make_unique<SettingsSet>()) {
  set_border_width(8);
  buildRows();
  buttonBar_.set_column_spacing(8);
  buttonBar_.attach(undo_, 0, 0, 1, 1);
  buttonBar_.attach(default_, 1, 0, 1, 1);
  undo_.signal_clicked().connect([this] { onCommand(kUndoCommand); });
  default_.signal_clicked().connect([this] { onCommand(kDefaultCommand); });
  pack_end(buttonBar_, Gtk::PACK_SHRINK);
  // Runs after buildRows so that every control exists. Undo later sets this baseline again.
  noteShownValues();
  // The page's own "destroy" handler runs before GTK takes its children
  // apart, so the controls can still be read there.
  destroyHandler_ = g_signal_connect(G_OBJECT(gobj()), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     // The destroy handler does the save while the child controls can still be
                     // read.
                     static_cast<SettingsPage*>(self)->finish();
                   }),
                   this);
  // Counts pages not yet finished. finish() decrements it exactly once per page.
  ++gOpenPages;
}

SettingsPage::~SettingsPage() {
  // The finished_ flag makes this a no-op when the destroy signal already ran finish().
  finish();
  // Gone already when GTK took the page apart first.
  if (gobj()) g_signal_handler_disconnect(G_OBJECT(gobj()), destroyHandler_);
}

void SettingsPage::finish() {
  if (finished_) return;
  finished_ = true;
  // Controls are copied into the items before saving, so that edits not yet taken are saved too.
  for (auto& x : exchanges_) x->toItem();
  if (!set_->save()) {
    // The store's own reason, as what to mend (a lock file, a full disk).
    std::string why = settingsProfileIsOpen() ? settingsProfile().store().lastError() : std::string();
    // With a store reason the message reads, for example, "The settings could not be saved."
    // followed by a blank line and that reason.
    std::string message =
        why.empty() ? "The settings could not be saved." : "The settings could not be saved.\n\n" + why;
    // Two pages that fail for the same reason give only one message.
    if (std::find(gFailures.begin(), gFailures.end(), message) == gFailures.end()) gFailures.push_back(message);
  }
  // Every page but the last returns here. The last one reports all collected failures.
  if (--gOpenPages > 0) return;
  std::vector<std::string> failures;
  // The swap empties the shared list before reporting, so it starts empty for the next pages
  // opened.
  failures.swap(gFailures);
  for (const std::string& message : failures) reportSaveFailure(message);
}

// On its own line, the label spans both columns and the control sits on the line below, taking 2
// lines. Otherwise the control is in column 0 and the label in column 1, taking 1 line.
void SettingsPage::addRow(Gtk::Widget& label, Gtk::Widget& control, bool labelOwnLine) {
  if (labelOwnLine) {
    rows_->attach(label, 0, nextLine_, 2, 1);
    rows_->attach(control, 0, nextLine_ + 1, 2, 1);
    nextLine_ += 2;
  } else {
    rows_->attach(control, 0, nextLine_, 1, 1);
    rows_->attach(label, 1, nextLine_, 1, 1);
    nextLine_ += 1;
  }
}

void SettingsPage::buildRows() {
  // An empty set gets no grid and no exchanges, so finish only saves the set.
  if (set_->numberOfItems() == 0) {
    noOptions_ = std::make_unique<Gtk::Label>("No options at this time");
    pack_start(*noOptions_, Gtk::PACK_SHRINK);
    return;
  }
  rows_ = std::make_unique<Gtk::Grid>();
  rows_->set_row_spacing(10);  // rows stand one empty line apart
  rows_->set_column_spacing(8);
  // keep moves the widget into widgets_, which owns it for the page's life, and returns the raw
  // pointer for attaching.
  auto keep = [this](auto widget) {
    auto* raw = widget.get();
    widgets_.push_back(std::move(widget));
    return raw;
  };
  for (const auto& owned : *set_) {
    SettingItem& item = *owned;
    auto* label = new Gtk::Label(displayable(item.label()));
    label->set_xalign(0);
    // The holder owns the label until the label is known to be attached.
    std::unique_ptr<Gtk::Widget> labelHolder(label);
    switch (item.kind()) {
      case SettingItem::kBool: {
        auto* box = keep(std::make_unique<Gtk::CheckButton>());
        exchanges_.push_back(std::make_unique<BoolExchange>(static_cast<BoolSetting&>(item), *box));
        addRow(*label, *box, false);
        break;
      }
      case SettingItem::kInt: {
        auto& it = static_cast<IntSetting&>(item);
        auto* spin = keep(std::make_unique<SettingSpin>(it.minimum, it.maximum));
        exchanges_.push_back(std::make_unique<IntExchange>(it, *spin));
        addRow(*label, *spin, false);
        break;
      }
      case SettingItem::kDirectory: {
        auto* row = keep(std::make_unique<DirectoryRow>());
        exchanges_.push_back(std::make_unique<DirectoryExchange>(static_cast<DirectorySetting&>(item), *row));
        addRow(*label, *row, true);
        break;
      }
      case SettingItem::kFileName: {
        // The row shows the label itself.
        auto* row = keep(std::make_unique<FileNameRow>());
        exchanges_.push_back(std::make_unique<FileNameExchange>(static_cast<FileNameSetting&>(item), *row));
        // The row spans both columns on one line. The item's label is left unattached, so its
        // holder deletes it at the end of this pass.
        rows_->attach(*row, 0, nextLine_++, 2, 1);
        break;
      }
      case SettingItem::kText: {
        auto* row = keep(std::make_unique<TextRow>());
        exchanges_.push_back(std::make_unique<TextExchange>(static_cast<TextSetting&>(item), *row));
        addRow(*label, *row, true);
        break;
      }
      case SettingItem::kTriple: {
        auto& it = static_cast<TripleSetting&>(item);
        auto* row = keep(std::make_unique<TripleRow>(it.lower, it.upper));
        exchanges_.push_back(std::make_unique<TripleExchange>(it, *row));
        addRow(*label, *row, true);
        break;
      }
      default:
        // continue skips the line below, so an item of unknown kind leaves nothing on the page.
        continue;  // no row; the label goes with its holder
    }
    if (label->get_parent()) widgets_.push_back(std::move(labelHolder));
  }
  pack_start(*rows_, Gtk::PACK_SHRINK);
}

void SettingsPage::refreshControls() {
  for (auto& x : exchanges_) x->toControl();
}

void SettingsPage::undo() {
  // The stored values are loaded, shown, then noted as the new baseline.
  set_->load();
  refreshControls();
  noteShownValues();
}

void SettingsPage::noteShownValues() {
  // A control may show a stored value in another form (a flag stored as 5
  // ticks the box, which gives 1): left untouched, that form is a repair,
  // written only while the file still holds what was read.
  for (auto& x : exchanges_) x->toItem();
  set_->noteTaken();
}

void SettingsPage::setDefaults() {
  // Defaults are shown but not noted. They reach the file when the page finishes.
  set_->resetToDefaults();
  refreshControls();
}

bool SettingsPage::onCommand(int commandId) {
  switch (commandId) {
    case kUndoCommand:
      undo();
      return true;
    case kDefaultCommand:
      setDefaults();
      return true;
    default:
      // Any other id is left to the caller.
      return false;
  }
}

// ---- HelpPage, LegalInfoPage ----

namespace {
void readOnlyText(Gtk::ScrolledWindow& window, Gtk::TextView& view) {
  view.set_editable(false);
  view.set_cursor_visible(false);
  view.set_wrap_mode(Gtk::WRAP_WORD);
  view.set_left_margin(6);
  view.set_right_margin(6);
  window.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  window.add(view);
}
}  // namespace

HelpPage::HelpPage() { readOnlyText(*this, view_); }

void HelpPage::appendLine(const std::string& line) {
  auto buffer = view_.get_buffer();
  // Each line gets its own newline, so appendLine("") adds an empty line.
  buffer->insert(buffer->end(), displayable(line + "\n"));
}

void HelpPage::appendSetHelp(const SettingsSet& set) {
  // The set's description comes first, then each item's description, each followed by an empty
  // line.
  if (!set.description().empty()) {
    appendLine(set.description());
    appendLine("");
  }
  for (const auto& item : set) {
    appendLine(item->description());
    appendLine("");
  }
}

void HelpPage::appendButtonHelp() {
  appendLine("Undo: undo all changes");
  appendLine("");
  appendLine("Default: reset to defaults");
  appendLine("");
}

std::string HelpPage::text() const { return view_.get_buffer()->get_text().raw(); }

LegalInfoPage::LegalInfoPage() {
  readOnlyText(*this, view_);
  std::string text;
  // A missing resource, or one with no data, leaves the page empty.
  if (auto block = pf::findRcData(kLicenceResource); block && block->data) {
    const char* bytes = reinterpret_cast<const char*>(block->data);
    // Text ends at the resource's end or at a NUL before it.
    text.assign(bytes, strnlen(bytes, block->size));
  }
  view_.get_buffer()->set_text(displayable(text));
}

std::string LegalInfoPage::text() const { return view_.get_buffer()->get_text().raw(); }

// ---- the notebook of a model module ----

namespace {
// The notebook takes ownership of the page, and the status text becomes the tab's tooltip.
void addPage(Gtk::Notebook& notebook, Gtk::Widget* page, const std::string& tab, const std::string& status) {
  auto* label = Gtk::manage(new Gtk::Label(tab));
  label->set_tooltip_text(displayable(status));
  notebook.append_page(*Gtk::manage(page), *label);
}
}  // namespace

void addGLModelSettingsPages(GLModelModule& module, Gtk::Notebook& notebook) {
  std::unique_ptr<SettingsSet> moduleSet;
  // When the factory gives no set, an empty set named after the module is used in its place.
  if (module.factory()) moduleSet = module.factory()->createSettings();
  module.resetActiveCache();
  if (!moduleSet) moduleSet = std::make_unique<SettingsSet>(moduleSettingsName(module.name()), false);
  auto commonSet = std::make_unique<CommonSettings>();

  // The help text is built before the sets move into their pages, while they can still be read
  // here.
  auto* help = new HelpPage;
  help->appendSetHelp(*moduleSet);
  help->appendSetHelp(*commonSet);
  help->appendButtonHelp();

  // The tabs appear in this order: Settings, MISC, Help, Legal Info.
  addPage(notebook, new SettingsPage(std::move(moduleSet)), "Settings", std::string(module.name()) + " Settings");
  addPage(notebook, new SettingsPage(std::move(commonSet)), "MISC", "Misc Settings");
  addPage(notebook, help, "Help", "Help Page");
  addPage(notebook, new LegalInfoPage, "Legal Info", "Legal Information");
}

namespace {
// The saver's configure mode finds the pages through this hook.
[[maybe_unused]] const bool g_registered = (setSettingsPagesHook(&addGLModelSettingsPages), true);
}  // namespace

}  // namespace qm
