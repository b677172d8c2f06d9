// setup's message boxes on GTK.
#pragma once
#include <gtkmm/messagedialog.h>

#include <memory>
#include <string>

namespace qm::setup {

// A box without an owner window, centred. The text's first paragraph (up to
// the first empty line) is the box's bold primary text and the rest its
// body, so that a long text such as the licence reads as plain text.
std::unique_ptr<Gtk::MessageDialog> makeMessageBox(const std::string& text, const std::string& caption,
                                                   Gtk::MessageType type, Gtk::ButtonsType buttons);

}  // namespace qm::setup
