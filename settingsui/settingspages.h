// The pages of the settings notebook: one row of controls per setting item,
// with Undo and Default; a help page and the licence text.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "saver/settings.h"

namespace qm {

class GLModelModule;
class BrowseButton;

// Copies one item into its row's controls and back.
class SettingExchange {
 public:
  SettingExchange(SettingItem& item, Gtk::Widget& control) : item_(item), control_(control) {}
  SettingExchange(const SettingExchange&) = delete;
  SettingExchange& operator=(const SettingExchange&) = delete;
  virtual ~SettingExchange() = default;
  virtual void toControl() = 0;
  virtual void toItem() = 0;
  SettingItem& item() const { return item_; }
  // The row's control, or the row itself where it has several.
  Gtk::Widget& control() const { return control_; }

 private:
  SettingItem& item_;
  Gtk::Widget& control_;
};

// An entry over a text of an item, with a note below it that stays hidden
// until needed. A text the entry cannot show as it is (longer than the entry
// takes, or not UTF-8) is shown as well as it can be and, left untouched,
// goes back whole; the note says when the entry shows a text cut.
class EntryText {
 public:
  EntryText(Gtk::Entry& entry, Gtk::Label& note);
  void show(const std::string& text);
  // What the entry shows, or the text last given to show() while the entry
  // still shows what show() put there.
  std::string read() const;

 private:
  Gtk::Entry& entry_;
  Gtk::Label& note_;
  std::string original_;
  Glib::ustring shown_;
};

// A number entry of at most five characters (more where the range needs
// them) over the range lower..upper.
class SettingSpin : public Gtk::SpinButton {
 public:
  SettingSpin(int lower, int upper);
  // The number shown, clamped into the range; a typed text counts.
  int number();
  // Shows the value clamped into the range.
  void show(int value);
};

// Search directory, filter, browse button and the sub-directory box.
class DirectoryRow : public Gtk::Grid {
 public:
  DirectoryRow();
  ~DirectoryRow() override;
  // Command 1056 runs the Directory Selection dialog over the three
  // controls; true when handled.
  bool onCommand(int commandId);

  Gtk::Label searchText{"Search Directory"};
  Gtk::Entry path;
  Gtk::Label pathNote;
  Gtk::Label filterText{"File Filter"};
  Gtk::Entry filter;
  Gtk::Label filterNote;
  std::unique_ptr<BrowseButton> browse;
  Gtk::CheckButton include{"Include Subdirectories"};
  EntryText pathValue{path, pathNote};
  EntryText filterValue{filter, filterNote};
};

class FileNameRow : public Gtk::Grid {
 public:
  FileNameRow();
  ~FileNameRow() override;
  bool onCommand(int) { return false; }

  Gtk::Label text{"Filename"};
  Gtk::Entry entry;
  Gtk::Label note;
  std::unique_ptr<BrowseButton> browse;
  EntryText value{entry, note};
};

class TextRow : public Gtk::Grid {
 public:
  TextRow();
  Gtk::Entry entry;
  Gtk::Label note;
  EntryText value{entry, note};
};

class TripleRow : public Gtk::Grid {
 public:
  TripleRow(int lower, int upper);
  SettingSpin a, b, c;
};

// A page that edits one settings set. It owns the set and saves it when it
// goes; a failed save is reported to the user once the last of the pages
// open with it has gone, one box for the same failure of several pages.
class SettingsPage : public Gtk::Box {
 public:
  explicit SettingsPage(std::unique_ptr<SettingsSet> set);
  ~SettingsPage() override;

  virtual void buildRows();
  virtual void undo();
  virtual void setDefaults();
  void refreshControls();
  // Buttons: 99 Undo, 100 Default; true when handled.
  bool onCommand(int commandId);

  SettingsSet& set() const { return *set_; }
  const std::vector<std::unique_ptr<SettingExchange>>& exchanges() const { return exchanges_; }
  // The rows, or nullptr when the set has no items.
  Gtk::Grid* rows() { return rows_.get(); }
  // "No options at this time", or nullptr when there are rows.
  Gtk::Label* noOptions() { return noOptions_.get(); }
  Gtk::Button& undoButton() { return undo_; }
  Gtk::Button& defaultButton() { return default_; }

  // How a failed save reaches the user; by default a message box. Tests
  // replace it. An empty function restores the default.
  static void setSaveFailureReporter(std::function<void(const std::string& message)> reporter);

 private:
  void addRow(Gtk::Widget& label, Gtk::Widget& control, bool labelOwnLine);
  // Takes into the items what the controls show for them and notes that as
  // what this program took for the stored values.
  void noteShownValues();
  // Controls into items, then the save: once, whichever way the page goes.
  void finish();

  std::unique_ptr<SettingsSet> set_;
  std::vector<std::unique_ptr<SettingExchange>> exchanges_;
  std::vector<std::unique_ptr<Gtk::Widget>> widgets_;  // the rows' controls
  std::unique_ptr<Gtk::Grid> rows_;
  std::unique_ptr<Gtk::Label> noOptions_;
  Gtk::Grid buttonBar_;
  Gtk::Button undo_{"Undo"};
  Gtk::Button default_{"Default"};
  int nextLine_ = 0;
  bool finished_ = false;
  unsigned long destroyHandler_ = 0;
};

// A read-only text: the descriptions of the sets and of the buttons.
class HelpPage : public Gtk::ScrolledWindow {
 public:
  HelpPage();
  void appendSetHelp(const SettingsSet& set);
  void appendButtonHelp();
  std::string text() const;

 private:
  void appendLine(const std::string& line);
  Gtk::TextView view_;
};

// The licence text (RCDATA 876), read-only; empty without the resource.
class LegalInfoPage : public Gtk::ScrolledWindow {
 public:
  LegalInfoPage();
  std::string text() const;

 private:
  Gtk::TextView view_;
};

constexpr int kLicenceResource = 876;

// Fills the notebook of a model module: "Settings", "MISC", "Help" and
// "Legal Info". Installed as the settings-pages hook at start-up.
void addGLModelSettingsPages(GLModelModule& module, Gtk::Notebook& notebook);

}  // namespace qm
