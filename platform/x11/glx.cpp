/*
 * Lists the GLX frame-buffer configurations of the default screen as numbered pixel formats, and
 * picks one for a window; both are done on the UI connection. GlxWindowTarget then drives a
 * context for one window from a render thread's own connection, finding its configuration again by
 * GLX_FBCONFIG_ID. It makes the context current either on the window itself or, for a window
 * inside another program's window whose format can draw into pixmaps, on a pixmap of the window's
 * size that present() copies into the window after each frame. createContext must come before
 * makeCurrent, and destroyContext releases the context before it frees the pixmap.
 */
#include "platform/x11/glx.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/window.h"

namespace pf {

namespace {

// The swap-method attribute and two of its values, asked through attribute(). Where the server
// does not know the attribute, the fallback 0 matches neither value, and no swap flag is set.
constexpr int kSwapMethodOml = 0x8060;
constexpr int kSwapExchangeOml = 0x8061;
constexpr int kSwapCopyOml = 0x8062;

// The value of one attribute of a configuration, or fallback when the query fails.
int attribute(Display* d, GLXFBConfig c, int name, int fallback = 0) {
  int value = 0;
  return glXGetFBConfigAttrib(d, c, name, &value) == Success ? value : fallback;
}

// Whether a configuration is one of the pixel formats a window may take: it
// has a visual; no direct-colour visual (nothing elsewhere is like it, and
// with the colormap a window gets its colours are wrong); and no
// multisampling (the description of a format has no place for it, and the
// classic enumeration of formats never offers it).
bool isWindowFormat(Display* d, GLXFBConfig c) {
  return attribute(d, c, GLX_VISUAL_ID) != 0 && attribute(d, c, GLX_X_VISUAL_TYPE) != GLX_DIRECT_COLOR &&
         attribute(d, c, GLX_SAMPLE_BUFFERS) == 0;
}

}  // namespace

// The depth of the default screen, or 0 without a UI connection.
int screenColorBits() {
  Display* d = uiDisplay();
  if (!d) return 0;
  return DefaultDepth(d, DefaultScreen(d));
}

// Empty off the UI thread or without a connection. Formats keep GLX's order, and index counts only
// the accepted configurations, so the first accepted one is 1 even when configurations before it
// were skipped.
std::vector<PixelFormat> listPixelFormats() {
  std::vector<PixelFormat> out;
  Display* d = uiDisplay();
  if (!d || !isUiThread()) return out;
  int count = 0;
  GLXFBConfig* configs = glXGetFBConfigs(d, DefaultScreen(d), &count);
  if (!configs) return out;
  for (int i = 0; i < count; ++i) {
    GLXFBConfig c = configs[i];
    if (!isWindowFormat(d, c)) continue;
    int visualId = attribute(d, c, GLX_VISUAL_ID);
    PixelFormat f;
    f.index = static_cast<int>(out.size()) + 1;
    f.configId = attribute(d, c, GLX_FBCONFIG_ID);
    unsigned flags = pfd::SupportOpenGL;
    if (attribute(d, c, GLX_DOUBLEBUFFER)) flags |= pfd::DoubleBuffer;
    if (attribute(d, c, GLX_STEREO)) flags |= pfd::Stereo;
    int drawable = attribute(d, c, GLX_DRAWABLE_TYPE);
    if (drawable & GLX_WINDOW_BIT) flags |= pfd::DrawToWindow;
    if (drawable & GLX_PIXMAP_BIT) flags |= pfd::DrawToBitmap;
    // A configuration that GLX marks as slow is reported as a generic format.
    if (attribute(d, c, GLX_CONFIG_CAVEAT) == GLX_SLOW_CONFIG) flags |= pfd::GenericFormat;
    int visualType = attribute(d, c, GLX_X_VISUAL_TYPE);
    if (visualType == GLX_PSEUDO_COLOR || visualType == GLX_GRAY_SCALE) flags |= pfd::NeedPalette;
    int swap = attribute(d, c, kSwapMethodOml);
    if (swap == kSwapExchangeOml) flags |= pfd::SwapExchange;
    if (swap == kSwapCopyOml) flags |= pfd::SwapCopy;
    f.flags = flags;
    // A configuration that can render both RGBA and colour index counts as RGBA.
    bool rgba = attribute(d, c, GLX_RENDER_TYPE) & GLX_RGBA_BIT;
    f.pixelType = rgba ? pfd::TypeRgba : pfd::TypeColorIndex;
    // For RGBA, 8+8+8 gives 24, with alpha counted apart. For colour index, it is the whole buffer
    // size.
    f.colorBits = rgba ? attribute(d, c, GLX_RED_SIZE) + attribute(d, c, GLX_GREEN_SIZE) + attribute(d, c, GLX_BLUE_SIZE)
                       : attribute(d, c, GLX_BUFFER_SIZE);
    f.alphaBits = attribute(d, c, GLX_ALPHA_SIZE);
    f.accumBits = attribute(d, c, GLX_ACCUM_RED_SIZE) + attribute(d, c, GLX_ACCUM_GREEN_SIZE) +
                  attribute(d, c, GLX_ACCUM_BLUE_SIZE) + attribute(d, c, GLX_ACCUM_ALPHA_SIZE);
    f.depthBits = attribute(d, c, GLX_DEPTH_SIZE);
    f.visual.visualId = static_cast<unsigned long>(visualId);
    // The depth comes from the configuration's visual. Without one, it stays as WindowVisual sets
    // it.
    if (XVisualInfo* vi = glXGetVisualFromFBConfig(d, c)) {
      f.visual.depth = vi->depth;
      XFree(vi);
    }
    out.push_back(f);
  }
  XFree(configs);
  return out;
}

// GLX chooses and sorts, and the first match that listPixelFormats would also accept is taken, so
// the answered id can be found again in that list.
int platformChoosePixelFormat(bool doubleBuffer, int colorBits) {
  Display* d = uiDisplay();
  if (!d || !isUiThread()) return 0;
  // Minimum bits per channel: 24 or more asks for 8, 15 to 23 for 5, and anything less for 1.
  int channel = colorBits >= 24 ? 8 : colorBits >= 15 ? 5 : 1;
  const int wanted[] = {GLX_X_RENDERABLE, True,
                        GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                        GLX_RENDER_TYPE, GLX_RGBA_BIT,
                        GLX_DOUBLEBUFFER, doubleBuffer ? True : False,
                        GLX_RED_SIZE, channel,
                        GLX_GREEN_SIZE, channel,
                        GLX_BLUE_SIZE, channel,
                        GLX_DEPTH_SIZE, 1,
                        GLX_SAMPLE_BUFFERS, 0,
                        0};
  // A depth size of 1 asks for at least one bit, so only formats that have a depth buffer are
  // picked.
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), wanted, &count);
  int id = 0;
  if (configs) {
    for (int i = 0; i < count && !id; ++i)
      if (isWindowFormat(d, configs[i])) id = attribute(d, configs[i], GLX_FBCONFIG_ID);
    XFree(configs);
  }
  return id;
}

// The render thread's state. display is a connection of its own, opened by the constructor and
// closed by the destructor, and is never shared with the UI thread.
struct GlxWindowTarget::Impl {
  Display* display = nullptr;
  ::Window window = 0;
  GLXFBConfig config = nullptr;
  GLXContext context = nullptr;
  bool current = false;
  // Drawing through a pixmap (a window inside another program's window).
  bool offscreen = false;
  Pixmap pixmap = 0;
  GLXPixmap glxPixmap = 0;
  GC gc = nullptr;
  unsigned width = 0, height = 0;

  // The window's size and depth; false when it is gone.
  bool windowGeometry(unsigned& w, unsigned& h, unsigned& depth) {
    ::Window root;
    int x, y;
    unsigned border;
    return XGetGeometry(display, window, &root, &x, &y, &w, &h, &border, &depth) != 0;
  }
  void freePixmap() {
    if (glxPixmap) glXDestroyPixmap(display, glxPixmap);
    if (gc) XFreeGC(display, gc);
    if (pixmap) XFreePixmap(display, pixmap);
    glxPixmap = 0;
    gc = nullptr;
    pixmap = 0;
  }
  // A pixmap of the window's size, made current. False when the window is gone.
  bool bindPixmap() {
    // The new pixmap is made current before the old one is destroyed, so the context is never left
    // current on a freed drawable. The same path serves both the first binding and a resize.
    unsigned w = 0, h = 0, depth = 0;
    if (!windowGeometry(w, h, depth)) return false;
    GLXPixmap old = glxPixmap;
    Pixmap oldPixmap = pixmap;
    GC oldGc = gc;
    pixmap = XCreatePixmap(display, window, w, h, depth);
    glxPixmap = glXCreatePixmap(display, config, pixmap, nullptr);
    gc = XCreateGC(display, pixmap, 0, nullptr);
    width = w;
    height = h;
    current = glXMakeCurrent(display, glxPixmap, context);
    if (old) glXDestroyPixmap(display, old);
    if (oldGc) XFreeGC(display, oldGc);
    if (oldPixmap) XFreePixmap(display, oldPixmap);
    return current;
  }
  // Shows the finished frame in the window, and follows the window's size.
  void present() {
    // The frame must be complete in the pixmap before it is copied.
    glFinish();
    unsigned w = 0, h = 0, depth = 0;
    if (!windowGeometry(w, h, depth)) return;   // gone: nothing to show it in
    // An error here (the window went since) is harmless and ignored.
    XCopyArea(display, pixmap, window, gc, 0, 0, width, height, 0, 0);
    XFlush(display);
    // After a resize, a new pixmap is made for the next frame. The frame just shown was copied at
    // the old size.
    if (w != width || h != height) bindPixmap();
  }
};

// The connection goes to the same display as the UI connection. When it fails, or the id names no
// configuration, connected() or hasFormat() answer false and createContext refuses.
GlxWindowTarget::GlxWindowTarget(WindowHandle window, int configId) : impl_(std::make_unique<Impl>()) {
  impl_->window = window;
  std::string name = displayName();
  impl_->display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!impl_->display) return;
  const int wanted[] = {GLX_FBCONFIG_ID, configId, 0};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(impl_->display, DefaultScreen(impl_->display), wanted, &count);
  if (configs) {
    if (count > 0) impl_->config = configs[0];
    XFree(configs);
  }
  // Where the format cannot draw into pixmaps, the window it is.
  impl_->offscreen = impl_->config && isInsideForeignWindow(window) &&
                     (attribute(impl_->display, impl_->config, GLX_DRAWABLE_TYPE) & GLX_PIXMAP_BIT);
}

GlxWindowTarget::~GlxWindowTarget() {
  destroyContext();
  if (impl_->display) XCloseDisplay(impl_->display);
}

bool GlxWindowTarget::connected() const { return impl_->display != nullptr; }
bool GlxWindowTarget::hasFormat() const { return impl_->config != nullptr; }

bool GlxWindowTarget::createContext() {
  if (!impl_->display || !impl_->config) return false;
  if (impl_->context) return true;
  // A direct-rendering context is tried first, and an indirect one only if that fails.
  impl_->context = glXCreateNewContext(impl_->display, impl_->config, GLX_RGBA_TYPE, nullptr, True);
  if (!impl_->context)
    impl_->context = glXCreateNewContext(impl_->display, impl_->config, GLX_RGBA_TYPE, nullptr, False);
  // The sync makes any error from creating the context arrive now, rather than at some later call.
  XSync(impl_->display, False);
  return impl_->context != nullptr;
}

bool GlxWindowTarget::makeCurrent() {
  if (!impl_->context) return false;
  // Offscreen, making current means making a fresh pixmap of the window's present size.
  if (impl_->offscreen) return impl_->bindPixmap();
  impl_->current = glXMakeCurrent(impl_->display, impl_->window, impl_->context);
  return impl_->current;
}

void GlxWindowTarget::release() {
  if (!impl_->display || !impl_->current) return;
  // Unbinding needs neither a drawable nor a context.
  glXMakeCurrent(impl_->display, 0, nullptr);
  impl_->current = false;
}

void GlxWindowTarget::destroyContext() {
  if (!impl_->context) return;
  release();
  glXDestroyContext(impl_->display, impl_->context);
  impl_->context = nullptr;
  // The pixmap is freed only after the context that drew into it is gone.
  impl_->freePixmap();
  XSync(impl_->display, False);
}

void GlxWindowTarget::swapBuffers() {
  if (!impl_->current) return;
  if (!impl_->offscreen) {
    glXSwapBuffers(impl_->display, impl_->window);
    return;
  }
  // The pixmap's buffers are swapped first, then the result is copied into the window.
  glXSwapBuffers(impl_->display, impl_->glxPixmap);
  impl_->present();
}

// Offscreen, front-buffer drawing has to be copied into the window to be seen. On the window
// itself, glFlush alone sends it.
void GlxWindowTarget::flushFront() {
  if (!impl_->current) return;
  if (impl_->offscreen)
    impl_->present();
  else
    glFlush();
}

}  // namespace pf
