// A small push button that draws one of two bitmaps on pale grey: the down
// bitmap while it is held, otherwise the up bitmap.
#pragma once
#include <gtkmm.h>

#include <functional>

namespace qm {

class BrowseButton : public Gtk::Button {
 public:
  // Pressing the button hands `commandId` to `owner`.
  BrowseButton(int commandId, std::function<void(int)> owner, Glib::RefPtr<Gdk::Pixbuf> up,
               Glib::RefPtr<Gdk::Pixbuf> down);

  int commandId() const { return commandId_; }
  bool pressed() const;
  // Draws the button into a rectangle of the given size at the origin.
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const;

  static constexpr int kMinimumWidth = 22;
  static constexpr int kMinimumHeight = 20;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_clicked() override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  int commandId_;
  std::function<void(int)> owner_;
  Glib::RefPtr<Gdk::Pixbuf> up_, down_;
};

// The drop-down arrow of a combo box, drawn: black on pale grey.
Glib::RefPtr<Gdk::Pixbuf> comboArrowBitmap();

// Where something of size `inner` starts when centred in `outer` (the
// difference halved, rounded toward zero).
constexpr int centredOffset(int outer, int inner) { return (outer - inner) / 2; }

// The command id the directory row's browse button sends.
constexpr int kBrowseCommand = 1056;

}  // namespace qm
