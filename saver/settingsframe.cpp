#include "saver/settingsframe.h"

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>

namespace qm {

void desktopSize(int& width, int& height, bool workArea) {
  width = 1024;
  height = 768;
  auto display = Gdk::Display::get_default();
  if (!display) return;
  auto monitor = display->get_primary_monitor();
  if (!monitor) monitor = display->get_monitor(0);
  if (!monitor) return;
  Gdk::Rectangle r;
  if (workArea)
    monitor->get_workarea(r);
  else
    monitor->get_geometry(r);
  if (r.get_width() > 0 && r.get_height() > 0) {
    width = r.get_width();
    height = r.get_height();
  }
}

bool startSettingsGtk() {
  static bool started = false;
  if (started) return true;
  // Numbers are read and written in the "C" form everywhere in the program.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "settings: cannot open the display for the settings\n");
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  started = true;
  return true;
}

namespace {

// The notebook's look: 8-point "MS Sans Serif" (or the nearest sans-serif
// face) on pale grey pages, notebook and tabs.
const char kNotebookStyle[] =
    "#settings-notebook { font-family: \"MS Sans Serif\", sans-serif; font-size: 8pt; }\n"
    "#settings-notebook, #settings-notebook > header, #settings-notebook > header tab,\n"
    "#settings-notebook > stack, #settings-notebook > stack > * { background-color: #cccccc; }\n";

void styleNotebooks() {
  static bool done = false;
  auto screen = Gdk::Screen::get_default();
  if (done || !screen) return;
  auto css = Gtk::CssProvider::create();
  try {
    css->load_from_data(kNotebookStyle);
  } catch (const Glib::Error& e) {
    std::fprintf(stderr, "settings: notebook style: %s\n", e.what().c_str());
    return;
  }
  Gtk::StyleContext::add_provider_for_screen(screen, css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  done = true;
}

class SettingsFrame : public Gtk::Window {
 public:
  explicit SettingsFrame(const std::string& title) {
    styleNotebooks();
    set_title(title);
    set_name("settings-frame");
    notebook_.set_name("settings-notebook");
    add(notebook_);
  }
  Gtk::Notebook& notebook() { return notebook_; }

  // The notebook is never smaller than a third of the desktop each way, at
  // least 5/4 of its own minimum width and its minimum height plus 30.
  void layOut() {
    notebook_.show_all();
    Gtk::Requisition minimum, natural;
    notebook_.get_preferred_size(minimum, natural);
    int desktopW, desktopH;
    desktopSize(desktopW, desktopH, true);
    const int w = std::max({desktopW / 3, minimum.width * 5 / 4, 1});
    const int h = std::max({desktopH / 3, minimum.height + 30, 1});
    notebook_.set_size_request(w, h);
    set_default_size(w, h);
    move((desktopW - w) / 2, (desktopH - h) / 2);
  }

 private:
  Gtk::Notebook notebook_;
};

}  // namespace

bool runSettingsFrame(const std::string& title, const std::function<void(Gtk::Notebook&)>& fill) {
  if (!startSettingsGtk()) return false;
  {
    SettingsFrame frame(title);
    if (fill) fill(frame.notebook());
    frame.layOut();
    frame.set_modal(true);
    auto loop = Glib::MainLoop::create();
    frame.signal_hide().connect([&loop] { loop->quit(); });
    frame.show();
    loop->run();  // until the frame is closed (hidden)
    // The pages go with the frame here, saving what they hold.
  }
  while (Glib::MainContext::get_default()->iteration(false)) {
  }
  return true;
}

}  // namespace qm
