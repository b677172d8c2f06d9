// The Directory Selection dialog: picks the directory, the file filter and the
// include-subdirectories flag of a directory setting by browsing.
#pragma once
#include <functional>
#include <memory>
#include <string>

// startSettingsGtk(), which the dialog calls before it opens.
#include "saver/settingsframe.h"

namespace Gtk {
class Button;
class CheckButton;
class ComboBoxText;
class Entry;
class Label;
class TreeView;
class Window;
}  // namespace Gtk

namespace qm {

class DirectorySelectionDialog {
 public:
  DirectorySelectionDialog();
  ~DirectorySelectionDialog();
  DirectorySelectionDialog(const DirectorySelectionDialog&) = delete;
  DirectorySelectionDialog& operator=(const DirectorySelectionDialog&) = delete;

  // Builds the dialog, opens it on the three values, shows it modally (over
  // `parent` when given) and returns when it is closed. The process's current
  // directory is the same afterwards as before. Without a display it writes a
  // line to the error stream and counts as cancelled.
  void run(const std::string& path, const std::string& filter, bool includeSubdirectories,
           Gtk::Window* parent = nullptr);

  // The results of the run.
  bool accepted() const { return result_ == 1; }
  const std::string& directory() const { return directory_; }
  const std::string& filter() const { return filter_; }
  bool includeSubdirectories() const { return include_; }

  // Called once each dialog is on screen, inside its modal loop; tests drive
  // it from here through the widgets below, which live only during run().
  static void setShownHook(std::function<void(DirectorySelectionDialog&)> hook);
  Gtk::Window& window();
  Gtk::Label& searchText();
  Gtk::ComboBoxText& driveList();
  Gtk::Entry& filterEntry();
  Gtk::TreeView& directoryList();
  Gtk::TreeView& fileList();
  Gtk::CheckButton& includeBox();
  Gtk::Button& okButton();
  Gtk::Button& cancelButton();

  // Lists the current directory again into the lists and the search text.
  void refresh();

 private:
  struct Ui;
  void onDriveChanged();
  void onDirectoryOpened(const std::string& item);
  void close(int result);

  std::unique_ptr<Ui> ui_;
  int result_ = 0;
  std::string directory_;
  std::string filter_;
  bool include_ = false;
};

}  // namespace qm
