/*
 * Draws a push button as a pale grey field with one of two bitmaps centred on it, the down bitmap
 * while GTK marks the button active and the up bitmap otherwise. A click hands the button's
 * command id to the owner callback, if one was given. The button asks for a fixed size: the larger
 * of its minimum and the up bitmap's size. comboArrowBitmap paints the combo-box arrow that the
 * settings rows pass in as both bitmaps.
 */
#include "settingsui/browsebutton.h"

#include <algorithm>

namespace qm {

BrowseButton::BrowseButton(int commandId, std::function<void(int)> owner, Glib::RefPtr<Gdk::Pixbuf> up,
                           Glib::RefPtr<Gdk::Pixbuf> down)
    // A type of its own, so that GTK asks this class for its size.
    : Glib::ObjectBase("QmBrowseButton"),
      commandId_(commandId), owner_(std::move(owner)), up_(std::move(up)), down_(std::move(down)) {
  set_name("browse-button");
}

bool BrowseButton::pressed() const { return (get_state_flags() & Gtk::STATE_FLAG_ACTIVE) != 0; }

void BrowseButton::paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const {
  cr->save();
  cr->rectangle(0, 0, width, height);
  cr->set_source_rgb(192 / 255.0, 192 / 255.0, 192 / 255.0);
  cr->fill();
  const Glib::RefPtr<Gdk::Pixbuf>& bitmap = pressed() ? down_ : up_;
  if (bitmap) {
    // The bitmap is centred by halving the leftover space, e.g. a 16-pixel bitmap in a 22-pixel
    // button starts at (22 - 16) / 2 = 3.
    const int x = centredOffset(width, bitmap->get_width());
    const int y = centredOffset(height, bitmap->get_height());
    Gdk::Cairo::set_source_pixbuf(cr, bitmap, x, y);
    cr->rectangle(x, y, bitmap->get_width(), bitmap->get_height());
    cr->fill();
  }
  cr->restore();
}

bool BrowseButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paint(cr, get_allocated_width(), get_allocated_height());
  return true;
}

void BrowseButton::on_clicked() {
  if (owner_) owner_(commandId_);
}

void BrowseButton::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Minimum and natural are equal, so GTK does not stretch the button past this size. A
  // 16-pixel-wide up bitmap gives max(22, 16) = 22.
  minimum = natural = std::max(kMinimumWidth, up_ ? up_->get_width() : 0);
}

void BrowseButton::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = std::max(kMinimumHeight, up_ ? up_->get_height() : 0);
}

Glib::RefPtr<Gdk::Pixbuf> comboArrowBitmap() {
  constexpr int kSize = 16;
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, kSize, kSize);
  pixbuf->fill(0xc0c0c0ff);
  guint8* pixels = pixbuf->get_pixels();
  const int stride = pixbuf->get_rowstride();
  // A triangle 7 pixels wide and 4 high, pointing down, in the middle.
  for (int row = 0; row < 4; ++row) {
    const int y = 6 + row;
    for (int x = 4 + row; x <= 10 - row; ++x) {
      // The pixbuf has no alpha channel, so each pixel takes 3 bytes. Rows are `stride` bytes
      // apart, which can be more than 16 * 3. Row 0 blackens x 4..10 (7 pixels) and row 3 only x
      // 7.
      guint8* p = pixels + y * stride + x * 3;
      p[0] = p[1] = p[2] = 0;
    }
  }
  return pixbuf;
}

}  // namespace qm
