/*
 * Builds the GTK dialogs setup shows. The text gets newline-only line breaks and is split at its
 * first empty line into a primary line and a body. Each part is trimmed and made valid UTF-8, then
 * the dialog is titled and centred.
 */
#include "setup/messagebox.h"

namespace qm::setup {

namespace {

// GTK labels break lines at "\n"; the texts carry "\r\n".
std::string withoutCarriageReturns(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// File names in a message need not be UTF-8; GTK shows only UTF-8.
Glib::ustring displayable(const std::string& s) {
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  Glib::ustring out(valid);
  g_free(valid);
  return out;
}

std::string trimmed(const std::string& s) {
  std::size_t begin = s.find_first_not_of(" \t\n");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\n") - begin + 1);
}

}  // namespace

std::unique_ptr<Gtk::MessageDialog> makeMessageBox(const std::string& text, const std::string& caption,
                                                   Gtk::MessageType type, Gtk::ButtonsType buttons) {
  const std::string all = withoutCarriageReturns(text);
  const std::size_t gap = all.find("\n\n");
  const std::string primary = trimmed(all.substr(0, gap));
  // all.substr(gap) still starts with "\n\n", which trimming removes; with no gap, substr(0, npos)
  // makes the whole text the primary line.
  const std::string body = gap == std::string::npos ? std::string() : trimmed(all.substr(gap));
  auto box = std::make_unique<Gtk::MessageDialog>(displayable(primary), false, type, buttons, true);
  if (!body.empty()) box->set_secondary_text(displayable(body), false);
  box->set_title(caption);
  box->set_position(Gtk::WIN_POS_CENTER);
  return box;
}

}  // namespace qm::setup
