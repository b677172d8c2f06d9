#include "settingsui/dirdialog.h"

#include <gtkmm.h>

#include <algorithm>
#include <cstdio>

#include "settingsui/dirbrowser.h"

namespace qm {

namespace {

std::function<void(DirectorySelectionDialog&)>& shownHook() {
  static std::function<void(DirectorySelectionDialog&)> hook;
  return hook;
}

const char kDialogStyle[] =
    "#directory-selection, #directory-selection * { font-family: \"MS Sans Serif\", sans-serif; "
    "font-size: 8pt; }\n";

// The grid's default cell: the size of its empty spacing rows and columns.
constexpr int kCell = 8;

class TextColumns : public Gtk::TreeModelColumnRecord {
 public:
  TextColumns() {
    add(text);
    add(name);
  }
  Gtk::TreeModelColumn<Glib::ustring> text;  // shown: the name made valid UTF-8
  Gtk::TreeModelColumn<std::string> name;    // the name as the directory holds it
};

// File names are bytes; GTK shows only UTF-8.
Glib::ustring displayed(const std::string& name) { return Glib::filename_display_name(name); }

const TextColumns& textColumns() {
  static const TextColumns columns;
  return columns;
}

// A one-column list of texts with room for `chars` characters and `rows` rows.
struct TextList {
  Gtk::ScrolledWindow scroller;
  Gtk::TreeView view;
  Glib::RefPtr<Gtk::ListStore> store = Gtk::ListStore::create(textColumns());

  TextList() {
    view.set_model(store);
    view.append_column("", textColumns().text);
    view.set_headers_visible(false);
    view.set_enable_search(false);
    scroller.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    scroller.set_shadow_type(Gtk::SHADOW_IN);
    scroller.add(view);
  }
  void fill(const std::vector<std::string>& items) {
    store->clear();
    for (const std::string& item : items) {
      Gtk::TreeModel::Row row = *store->append();
      row[textColumns().text] = displayed(item);
      row[textColumns().name] = item;
    }
  }
  void sizeFor(int chars, int rows) {
    auto metrics = view.get_pango_context()->get_metrics(view.get_pango_context()->get_font_description());
    const int charWidth = std::max(1, metrics.get_approximate_char_width() / Pango::SCALE);
    const int lineHeight = std::max(1, (metrics.get_ascent() + metrics.get_descent()) / Pango::SCALE) + 4;
    scroller.set_size_request(charWidth * chars, lineHeight * rows);
  }
};

// Never smaller than the text "X^8yg" needs in the widget's font.
void atLeastSample(Gtk::Widget& widget) {
  int w = 0, h = 0;
  widget.create_pango_layout("X^8yg")->get_pixel_size(w, h);
  widget.set_size_request(w, h);
}

void spacer(Gtk::Grid& grid, int column, int row) {
  auto* box = Gtk::manage(new Gtk::Box);
  box->set_size_request(kCell, kCell);
  grid.attach(*box, column - 1, row - 1);
}

}  // namespace

struct DirectorySelectionDialog::Ui {
  // First, so it outlives the window whose hiding ends it.
  Glib::RefPtr<Glib::MainLoop> loop = Glib::MainLoop::create();
  Gtk::Window window;
  Gtk::Grid grid;
  Gtk::Label searchText;
  Gtk::ComboBoxText driveList;
  Gtk::Entry filterEntry;
  TextList directories;
  TextList files;
  Gtk::CheckButton includeBox{"Include Subdirectories"};
  Gtk::Grid buttonRow;
  Gtk::Button ok{"OK"};
  Gtk::Button cancel{"Cancel"};
  std::vector<char> drives = presentDrives();
  bool shown = false;  // refreshing waits until the dialog is prepared
};

DirectorySelectionDialog::DirectorySelectionDialog() = default;
DirectorySelectionDialog::~DirectorySelectionDialog() = default;

void DirectorySelectionDialog::setShownHook(std::function<void(DirectorySelectionDialog&)> hook) {
  shownHook() = std::move(hook);
}

Gtk::Window& DirectorySelectionDialog::window() { return ui_->window; }
Gtk::Label& DirectorySelectionDialog::searchText() { return ui_->searchText; }
Gtk::ComboBoxText& DirectorySelectionDialog::driveList() { return ui_->driveList; }
Gtk::Entry& DirectorySelectionDialog::filterEntry() { return ui_->filterEntry; }
Gtk::TreeView& DirectorySelectionDialog::directoryList() { return ui_->directories.view; }
Gtk::TreeView& DirectorySelectionDialog::fileList() { return ui_->files.view; }
Gtk::CheckButton& DirectorySelectionDialog::includeBox() { return ui_->includeBox; }
Gtk::Button& DirectorySelectionDialog::okButton() { return ui_->ok; }
Gtk::Button& DirectorySelectionDialog::cancelButton() { return ui_->cancel; }

void DirectorySelectionDialog::refresh() {
  if (!ui_ || !ui_->shown) return;
  // Linux has one drive, the root, so making the selected drive current
  // leaves the current directory as it is.
  DirectoryListing listing = listCurrentDirectory(ui_->filterEntry.get_text());
  directory_ = listing.directory;
  ui_->directories.fill(listing.directories);
  ui_->searchText.set_text(displayed(listing.searchText));
  ui_->files.fill(listing.files);
}

void DirectorySelectionDialog::onDriveChanged() { refresh(); }

void DirectorySelectionDialog::onDirectoryOpened(const std::string& item) {
  enterDirectory(subdirectoryPath(directory_, item));  // a failure shows the same directory again
  refresh();
}

void DirectorySelectionDialog::close(int result) {
  result_ = result;
  ui_->window.hide();
}

void DirectorySelectionDialog::run(const std::string& path, const std::string& filter, bool includeSubdirectories,
                                   Gtk::Window* parent) {
  result_ = 0;
  const DirectoryRequest request = prepareDirectoryRequest(path, filter, includeSubdirectories);
  if (!startSettingsGtk()) return;

  ui_ = std::make_unique<Ui>();
  Ui& ui = *ui_;
  static bool styled = false;
  if (!styled) {
    if (auto screen = Gdk::Screen::get_default()) {
      auto css = Gtk::CssProvider::create();
      try {
        css->load_from_data(kDialogStyle);
        Gtk::StyleContext::add_provider_for_screen(screen, css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        styled = true;
      } catch (const Glib::Error& e) {
        std::fprintf(stderr, "settings: dialog style: %s\n", e.what().c_str());
      }
    }
  }

  ui.window.set_title("Directory Selection");
  ui.window.set_name("directory-selection");
  ui.window.set_modal(true);
  if (parent) ui.window.set_transient_for(*parent);
  ui.window.add(ui.grid);

  // Cells as (column, row) from 1; the odd ones and the last ones are spacing.
  for (int column : {1, 3, 5}) spacer(ui.grid, column, 1);
  for (int row : {3, 5, 7, 10, 12}) spacer(ui.grid, 1, row);
  ui.searchText.set_xalign(0);
  ui.searchText.set_ellipsize(Pango::ELLIPSIZE_START);  // a long path shows its end
  ui.searchText.set_max_width_chars(70);
  atLeastSample(ui.searchText);
  ui.grid.attach(ui.searchText, 1, 1, 3, 1);
  for (char letter : ui.drives) ui.driveList.append(driveItemText(letter));
  ui.driveList.set_hexpand(true);
  ui.grid.attach(ui.driveList, 1, 3);
  ui.filterEntry.set_max_length(512);
  atLeastSample(ui.filterEntry);
  ui.filterEntry.set_hexpand(true);
  ui.grid.attach(ui.filterEntry, 3, 3);
  ui.directories.sizeFor(35, 8);
  ui.files.sizeFor(35, 8);
  ui.grid.attach(ui.directories.scroller, 1, 5);
  ui.grid.attach(ui.files.scroller, 3, 5);
  ui.grid.attach(ui.includeBox, 1, 7, 3, 1);
  ui.buttonRow.set_column_spacing(kCell);
  ui.buttonRow.set_column_homogeneous(true);
  ui.buttonRow.attach(ui.ok, 0, 0);
  ui.buttonRow.attach(ui.cancel, 1, 0);
  ui.buttonRow.set_halign(Gtk::ALIGN_CENTER);
  ui.grid.attach(ui.buttonRow, 1, 10, 3, 1);

  ui.driveList.signal_changed().connect(sigc::mem_fun(*this, &DirectorySelectionDialog::onDriveChanged));
  ui.filterEntry.signal_changed().connect(sigc::mem_fun(*this, &DirectorySelectionDialog::refresh));
  ui.directories.view.signal_row_activated().connect([this](const Gtk::TreeModel::Path& row, Gtk::TreeViewColumn*) {
    auto it = ui_->directories.store->get_iter(row);
    if (it) onDirectoryOpened(std::string((*it)[textColumns().name]));
  });
  ui.ok.signal_clicked().connect([this] { close(1); });
  ui.cancel.signal_clicked().connect([this] { close(0); });
  ui.window.signal_delete_event().connect([this](GdkEventAny*) {
    close(0);
    return true;
  });
  ui.window.signal_hide().connect([&ui] { ui.loop->quit(); });

  {
    // Browsing changes the process's current directory; closing puts it back.
    CurrentDirectoryKeeper keeper;
    auto selectDrive = [&ui](int number) {
      for (std::size_t i = 0; i < ui.drives.size(); ++i)
        if (driveNumber(ui.drives[i]) == number) {
          ui.driveList.set_active(static_cast<int>(i));
          return true;
        }
      return false;
    };
    // The current directory is always on the one drive.
    selectDrive(driveNumber(ui.drives.front()));

    ui.grid.show_all();
    Gtk::Requisition minimum, natural;
    ui.window.get_preferred_size(minimum, natural);
    int desktopW, desktopH;
    desktopSize(desktopW, desktopH, false);
    ui.window.resize(natural.width, natural.height);
    ui.window.move((desktopW - natural.width) / 2, (desktopH - natural.height) / 2);

    ui.shown = true;
    ui.filterEntry.set_text(request.filter);
    // A filter longer than the entry takes comes back whole unless changed.
    const Glib::ustring shownFilter = ui.filterEntry.get_text();
    if (!request.path.empty()) {
      enterDirectory(request.path);  // a failure leaves the current directory
      const int selected = driveNumber(ui.drives.at(std::max(0, ui.driveList.get_active_row_number())));
      // A drive that is not present cannot be selected; the lists show the current directory.
      if (selected == request.drive || !selectDrive(request.drive)) refresh();
    }
    if (request.includeSubdirectories) ui.includeBox.set_active(true);
    refresh();

    ui.window.show();
    if (shownHook()) {
      Glib::signal_idle().connect_once([this] {
        if (shownHook()) shownHook()(*this);
      });
    }
    ui.loop->run();  // until OK, Cancel or the window's close box hides the dialog

    const Glib::ustring typed = ui.filterEntry.get_text();
    filter_ = typed == shownFilter ? request.filter : typed.raw();
    include_ = ui.includeBox.get_active();
  }
  ui_.reset();
  while (Glib::MainContext::get_default()->iteration(false)) {
  }
}

}  // namespace qm
