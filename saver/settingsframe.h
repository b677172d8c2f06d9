// The modal settings frame of configure mode: a GTK window whose client is a
// notebook. GTK is started here, so saver and preview never start it.
#pragma once
#include <functional>
#include <string>

namespace Gtk {
class Notebook;
class Window;
}  // namespace Gtk

namespace qm {

// Shows the frame titled `title`, lets `fill` add the notebook's pages, and
// returns when the user has closed it (the pages are gone by then). false,
// with a line on the error stream, when GTK could not start (no display).
bool runSettingsFrame(const std::string& title, const std::function<void(Gtk::Notebook&)>& fill);

// Starts GTK once for the settings frame and the settings dialogs. false,
// with a line on the error stream, when there is no display.
bool startSettingsGtk();

// Size of the primary monitor (its work area, or all of it); 1024 x 768 when
// no display answers.
void desktopSize(int& width, int& height, bool workArea);

}  // namespace qm
