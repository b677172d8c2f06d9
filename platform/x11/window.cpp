/*
 * Emulates message-based windowing on X. One UI thread owns the Xlib connection that openDisplay
 * opens, keeps a table of its own windows as shared records keyed by handle, and turns X events
 * into messages in a single queue. getMessage drains that queue together with work items and
 * timers. Other threads post messages, queue work or start timers under the one state mutex, and
 * wake the UI thread through an eventfd that getMessage polls beside the X connection. Destroying
 * a window runs one protocol over its whole subtree, and Window objects receive their messages
 * through handlers in dispatchEvent.
 */
#include "platform/x11/window.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/ticks.h"

namespace pf {

namespace {

// One record per window made here. Records are shared by pointer, so a caller that found one keeps
// it valid even after destroyProtocol erases it from the table.
struct WindowRecord {
  WindowHandle handle = 0;
  std::string className;
  std::string title;
  WindowProc proc = nullptr;
  Window* object = nullptr;
  WindowHandle parent = 0;      // 0 = the root window
  bool foreignParent = false;   // inside another program's window: follows its size
  bool foreignParentShown = true;   // that window is viewable (it and its ancestors mapped)
  bool topLevel = false;
  bool fullScreen = false;
  bool mapped = false;
  bool destroying = false;
  bool xGone = false;           // the X window no longer exists
  unsigned long colormap = 0;   // made for a visual of its own
  int x = 0, y = 0, width = 0, height = 0;
};
using RecordPtr = std::shared_ptr<WindowRecord>;

// due is a tickCount value. It is compared through the signed difference, so the 32-bit counter
// may wrap.
struct TimerRecord {
  TimerId id = 0;
  std::function<void()> callback;
  unsigned interval = 0;
  std::uint32_t due = 0;
};

struct State {
  std::mutex mutex;   // everything below
  Display* display = nullptr;
  std::thread::id uiThread;
  int wakeFd = -1;
  std::string displayName;
  Atom wmProtocols = 0;
  Atom wmDeleteWindow = 0;
  Atom closing = 0;   // on a top-level window that is being destroyed
  Cursor blankCursor = 0;
  std::map<std::string, WindowClass> classes;
  std::unordered_map<WindowHandle, RecordPtr> windows;
  // Messages waiting for getMessage or peekMessage. enqueue keeps at most one Paint per window
  // here.
  std::deque<Message> queue;
  // Jobs from runOnUiThread called on other threads. runWork runs them in order before X events
  // are read.
  std::deque<std::function<void()>> work;
  std::vector<TimerRecord> timers;
  TimerId nextTimerId = 1;
  bool quit = false;
  int quitCode = 0;
};

State& state() {
  static State* s = new State;   // outlives every static destructor
  return *s;
}

// Windows of a registered class also get key presses and focus changes. Window objects get
// exposure and structure events, plus pointer events unless updateInputSelection finds them
// transparent.
constexpr long kClassWindowEvents = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask |
                                    PointerMotionMask | FocusChangeMask;
constexpr long kObjectWindowEvents = ExposureMask | StructureNotifyMask;
constexpr long kPointerEvents = ButtonPressMask | PointerMotionMask;

// X errors never end the process. A thread that wants to know whether its
// requests failed sets a trap; the handler runs on the thread that reads the
// error, which for requests with a reply (and after XSync) is that thread.
thread_local int* t_trap = nullptr;

// Records only the first error since the trap was set. An error reported with code 0 still counts
// as 1, so failed() sees it.
int onXError(Display*, XErrorEvent* e) {
  if (t_trap && *t_trap == 0) *t_trap = e->error_code ? e->error_code : 1;
  return 0;
}

// The connection broke (the server went away). Nothing can be drawn or closed
// any more, so the process ends at once with 1, as Xlib's own handler does,
// but without exit handlers and static destructors: a render thread may still
// be drawing, and may meet the broken connection at the same moment.
int onXIOError(Display*) {
  // The line goes straight to the descriptor with write(). stdout is flushed by hand because _exit
  // skips the flushing that exit would do.
  static const char line[] = "the connection to the X server was lost\n";
  ssize_t n = write(STDERR_FILENO, line, sizeof line - 1);
  (void)n;
  std::fflush(stdout);
  _exit(1);
}

// Traps nest: the constructor saves the thread's previous trap and the destructor restores it.
// Errors go to the innermost trap only.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d) : display_(d), previous_(t_trap) { t_trap = &code_; }
  ~ErrorTrap() { t_trap = previous_; }
  bool failed() {
    // The sync makes the server answer every request sent so far, so their errors have reached the
    // handler before the code is read.
    XSync(display_, False);
    return code_ != 0;
  }

 private:
  Display* display_;
  int* previous_;
  int code_ = 0;
};

// Adds one to the eventfd counter, which makes getMessage's poll return. The descriptor is
// non-blocking, so a full counter never stalls the caller.
void wake() {
  int fd = state().wakeFd;
  if (fd >= 0) {
    std::uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n;
  }
}

// The shared pointer keeps the record usable after the lock is released, even if the window is
// removed meanwhile.
RecordPtr findRecord(WindowHandle h) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(h);
  return it == s.windows.end() ? nullptr : it->second;
}

// Calls on the UI connection are made only from the thread that opened it. On any other thread
// this answers null, and its callers do nothing.
Display* uiOnly() {
  return isUiThread() ? state().display : nullptr;
}

// A class procedure comes first, then a Window object, then the default handling. No lock is held
// during the call, because a handler may call back into this file.
LResult callWindow(const RecordPtr& r, unsigned message, WParam wParam, LParam lParam) {
  if (r->proc) return r->proc(r->handle, message, wParam, lParam);
  if (r->object) {
    Event e{message, wParam, lParam, 0};
    return r->object->dispatchEvent(e);
  }
  return defaultWindowProc(r->handle, message, wParam, lParam);
}

void enqueue(const Message& m) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (m.message == msg::Paint) {
      for (const Message& q : s.queue)
        if (q.window == m.window && q.message == msg::Paint) return;   // one paint is enough
    }
    s.queue.push_back(m);
  }
  // The UI thread needs no wake-up, since it reads the queue again before it next waits.
  if (!isUiThread()) wake();
}

// x goes in the low 16 bits and y in the high 16 bits, each truncated. For example, x=10 and y=-1
// give 0xffff000a. dispatchEvent unpacks sizes the same way.
LParam packPoint(int x, int y) {
  return static_cast<LParam>((static_cast<unsigned>(x) & 0xffffu) | ((static_cast<unsigned>(y) & 0xffffu) << 16));
}

// Geometry of our own window changed (by us or by the server): update the
// cache and tell the window, as a size or move message.
void geometryChanged(const RecordPtr& r, int x, int y, int w, int h) {
  bool moved, sized;
  {
    std::lock_guard lock(state().mutex);
    moved = r->x != x || r->y != y;
    sized = r->width != w || r->height != h;
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
  }
  // The window hears Move or Size only when the value actually differs from the cache.
  if (moved) callWindow(r, msg::Move, 0, packPoint(x, y));
  if (sized) {
    callWindow(r, msg::Size, 0, packPoint(w, h));
    // Children that have a Window object learn the new size after the window's own Size message.
    // They are gathered under the lock and told without it.
    std::vector<RecordPtr> children;
    {
      std::lock_guard lock(state().mutex);
      for (auto& [handle, c] : state().windows)
        if (c->parent == r->handle && c->object && !c->destroying) children.push_back(c);
    }
    for (auto& c : children)
      if (Window* object = c->object) object->parentSizeChanged(w, h);
  }
}

void destroyProtocol(const RecordPtr& top, bool xAlreadyGone);
void collectSubtree(WindowHandle top, std::vector<RecordPtr>& out);

// Whether another program's window is viewable: mapped, and so are its
// ancestors. UI thread.
bool foreignViewable(Display* d, WindowHandle w) {
  ErrorTrap trap(d);
  XWindowAttributes a;
  Status ok = XGetWindowAttributes(d, w, &a);
  return !trap.failed() && ok && a.map_state == IsViewable;
}

// Selects the structure events of another program's window and of its
// ancestors below the root, so that its size changes and the mapping and
// unmapping of any of them reach us.
void watchForeign(Display* d, WindowHandle w) {
  ErrorTrap trap(d);
  // The walk goes at most 64 levels up, and stops at the root, at a failed query, or at a window
  // with no parent.
  for (int depth = 0; w && depth < 64; ++depth) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || w == a.root) break;
    // Adds StructureNotifyMask to the mask this client already selected on that window, rather
    // than replacing the mask.
    XSelectInput(d, w, a.your_event_mask | StructureNotifyMask);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    w = parent;
  }
  // Errors from windows destroyed during the walk are collected and dropped.
  trap.failed();
}

// Another program's window, or one of its ancestors, was mapped, unmapped or
// moved elsewhere: our windows inside such windows learn whether theirs is
// shown now.
void foreignStructureChanged(bool reparented) {
  Display* d = state().display;
  if (!d) return;
  std::vector<RecordPtr> inside;
  {
    std::lock_guard lock(state().mutex);
    for (auto& [handle, r] : state().windows)
      if (r->foreignParent && !r->destroying) inside.push_back(r);
  }
  for (auto& r : inside) {
    // A reparenting can give a watched window new ancestors, and those must be selected too.
    if (reparented) watchForeign(d, r->parent);
    bool shown = foreignViewable(d, r->parent);
    std::vector<RecordPtr> repaint;
    {
      std::lock_guard lock(state().mutex);
      // Shown again: our windows in it are painted, whatever the server
      // sends, so that what stopped drawing while hidden starts again.
      if (shown && !r->foreignParentShown) collectSubtree(r->handle, repaint);
      r->foreignParentShown = shown;
    }
    for (auto& w : repaint) enqueue(Message{w->handle, msg::Paint, 0, 0});
  }
}

// Our windows directly inside that foreign window fill it from its origin. For example, a 300x200
// configure event moves them to 0,0 with size 300x200.
void followParent(WindowHandle parent, int w, int h) {
  std::vector<RecordPtr> children;
  {
    std::lock_guard lock(state().mutex);
    for (auto& [handle, r] : state().windows)
      if (r->foreignParent && r->parent == parent && !r->destroying) children.push_back(r);
  }
  for (auto& r : children) moveWindow(r->handle, 0, 0, w, h);
}

bool grabInput(Display* d, ::Window w) {
  // Another program (a menu, a window manager) may hold a grab for a moment.
  bool keyboard = false, pointer = false;
  // Up to 50 attempts 20 ms apart, about one second in all. Each attempt retries only the grab
  // that is still missing.
  for (int attempt = 0; attempt < 50 && !(keyboard && pointer); ++attempt) {
    if (!keyboard)
      keyboard = XGrabKeyboard(d, w, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (!pointer)
      pointer = XGrabPointer(d, w, True, static_cast<unsigned>(kPointerEvents), GrabModeAsync, GrabModeAsync, 0,
                             0, CurrentTime) == GrabSuccess;
    if (!(keyboard && pointer)) sleepMilliseconds(20);
  }
  return keyboard && pointer;
}

void translate(XEvent& ev) {
  State& s = state();
  WindowHandle h = ev.xany.window;
  if (ev.type == ConfigureNotify) {
    h = ev.xconfigure.window;
    RecordPtr r = findRecord(h);
    if (r) {
      if (!r->destroying) geometryChanged(r, ev.xconfigure.x, ev.xconfigure.y, ev.xconfigure.width, ev.xconfigure.height);
    } else {
      // A configure event for a window that is not ours comes from a watched foreign parent.
      followParent(h, ev.xconfigure.width, ev.xconfigure.height);
    }
    return;
  }
  if (ev.type == DestroyNotify) {
    RecordPtr r = findRecord(ev.xdestroywindow.window);
    // The server destroyed the window first, so the protocol skips its own unmapping and
    // XDestroyWindow.
    if (r && !r->destroying) destroyProtocol(r, true);
    return;
  }
  if (ev.type == ReparentNotify || ev.type == GravityNotify || ev.type == CirculateNotify) {
    // A window that is not ours being reparented is a foreign parent or one of its ancestors
    // moving.
    if (ev.type == ReparentNotify && !findRecord(ev.xreparent.window)) foreignStructureChanged(true);
    return;
  }

  RecordPtr r = findRecord(h);
  // Map and unmap events of foreign windows are handled before the unknown window is dropped.
  if (!r && (ev.type == MapNotify || ev.type == UnmapNotify)) foreignStructureChanged(false);
  if (!r || r->destroying) return;
  Message m;
  m.window = h;
  switch (ev.type) {
    case Expose:
      // count is how many exposures still follow, so only the last one of a series asks for a
      // paint.
      if (ev.xexpose.count != 0) return;
      m.message = msg::Paint;
      break;
    case MapNotify:
    case UnmapNotify: {
      bool mapped = ev.type == MapNotify;
      {
        std::lock_guard lock(s.mutex);
        r->mapped = mapped;
      }
      m.message = msg::ShowWindow;
      m.wParam = mapped ? 1 : 0;
      break;
    }
    case KeyPress: {
      // Index 0 gives the key's unshifted symbol. With Alt (Mod1) held, the key is reported as a
      // system key.
      KeySym sym = XLookupKeysym(&ev.xkey, 0);
      m.message = (ev.xkey.state & Mod1Mask) ? msg::SysKeyDown : msg::KeyDown;
      m.wParam = static_cast<WParam>(sym);
      break;
    }
    case ButtonPress:
      switch (ev.xbutton.button) {
        case Button1: m.message = msg::LButtonDown; break;
        case Button2: m.message = msg::MButtonDown; break;
        case Button3: m.message = msg::RButtonDown; break;
        default: return;   // wheels and extra buttons
      }
      m.lParam = packPoint(ev.xbutton.x, ev.xbutton.y);
      break;
    case MotionNotify:
      m.message = msg::MouseMove;
      m.lParam = packPoint(ev.xmotion.x, ev.xmotion.y);
      break;
    case FocusIn:
    case FocusOut: {
      // Only top-level windows report activation. Focus that moves inside our window or follows
      // the pointer is no change of activation.
      if (!r->topLevel) return;
      int detail = ev.xfocus.detail;
      int mode = ev.xfocus.mode;
      if (detail == NotifyInferior || detail == NotifyPointer || detail == NotifyPointerRoot ||
          detail == NotifyDetailNone)
        return;
      if (mode == NotifyGrab || mode == NotifyUngrab) return;   // our own grab coming and going
      m.message = msg::ActivateApp;
      m.wParam = ev.type == FocusIn ? 1 : 0;
      break;
    }
    case ClientMessage:
      if (ev.xclient.message_type == s.wmProtocols &&
          static_cast<Atom>(ev.xclient.data.l[0]) == s.wmDeleteWindow) {
        m.message = msg::Close;
        break;
      }
      return;
    default:
      return;
  }
  enqueue(m);
}

void pumpX() {
  Display* d = state().display;
  if (!d) return;
  // XPending flushes the output and reads whatever the socket holds, so this loop drains
  // everything available without blocking.
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    translate(ev);
  }
}

// Each job is taken and the lock released before it runs, so a job may queue more work, and that
// work runs in the same call.
void runWork() {
  State& s = state();
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(s.mutex);
      if (s.work.empty()) return;
      job = std::move(s.work.front());
      s.work.pop_front();
    }
    job();
  }
}

// Runs the timers that are due. Answers the milliseconds until the next one
// (or a long wait).
int fireTimers() {
  State& s = state();
  std::uint32_t now = tickCount();
  std::vector<TimerRecord> due;
  {
    std::lock_guard lock(s.mutex);
    for (TimerRecord& t : s.timers) {
      // A timer is due when now - due, taken signed, is not negative. For example, due 0xfffffff0
      // and now 0x10 give 0x20: due 32 ms ago, despite the wrap.
      if (static_cast<std::int32_t>(now - t.due) >= 0) {
        due.push_back(t);
        // The next due time counts from now, not from the missed time, so a late timer does not
        // fire in bursts. An interval of 0 becomes 1 ms.
        t.due = now + std::max(1u, t.interval);
      }
    }
  }
  for (TimerRecord& t : due) {
    bool stillThere;
    {
      std::lock_guard lock(s.mutex);
      // The copies are called after the lock is released. A callback may stop another timer that
      // was due in the same round, and that timer is then skipped.
      stillThere = std::any_of(s.timers.begin(), s.timers.end(), [&](const TimerRecord& x) { return x.id == t.id; });
    }
    if (stillThere) t.callback();
  }
  // The wait is at most 250 ms, and 0 when a timer is already due.
  int wait = 250;
  std::lock_guard lock(s.mutex);
  now = tickCount();
  for (const TimerRecord& t : s.timers) {
    std::int32_t left = static_cast<std::int32_t>(t.due - now);
    wait = std::min(wait, std::max(0, static_cast<int>(left)));
  }
  return wait;
}

// Called before a record is erased, so that no queued message reaches a freed object.
void dropMessagesOf(WindowHandle h) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), [&](const Message& m) { return m.window == h; }),
                s.queue.end());
}

// The caller holds the state mutex. The walk is breadth-first: children are appended after their
// parent, so out is ordered parents before children. Descendants already being destroyed are
// skipped, but top itself is always taken.
void collectSubtree(WindowHandle top, std::vector<RecordPtr>& out) {
  // Parents before children.
  std::size_t start = out.size();
  for (auto& [h, r] : state().windows)
    if (h == top) out.push_back(r);
  for (std::size_t i = start; i < out.size(); ++i) {
    WindowHandle parent = out[i]->handle;
    for (auto& [h, r] : state().windows)
      if (r->parent == parent && !r->destroying && std::find(out.begin(), out.end(), r) == out.end())
        out.push_back(r);
  }
}

void destroyProtocol(const RecordPtr& top, bool xAlreadyGone) {
  State& s = state();
  std::vector<RecordPtr> subtree;
  {
    std::lock_guard lock(s.mutex);
    // A second call for the same tree, from a Destroy handler or a later DestroyNotify, stops
    // here.
    if (top->destroying) return;
    collectSubtree(top->handle, subtree);
    for (auto& r : subtree) {
      r->destroying = true;
      if (xAlreadyGone) r->xGone = true;
    }
  }
  // The screen and the input go back first: a window procedure below may
  // wait (for a render thread to stop, say). Meanwhile the window is marked,
  // so that nobody takes it for one that stays (findWindow).
  Display* d = s.display;
  for (auto& r : subtree) {
    if (r->topLevel && d && !r->xGone) {
      ErrorTrap trap(d);
      const long one = 1;
      // The closing property lets goingAway, whether in this process or another, pass over this
      // window while it is still mapped.
      XChangeProperty(d, r->handle, s.closing, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&one), 1);
      trap.failed();
    }
  }
  if (d) XFlush(d);
  for (auto& r : subtree) {
    // A full-screen window holds the keyboard and pointer grabs. They are released and the window
    // is unmapped before any handler runs.
    if (r->fullScreen && d && !r->xGone) {
      XUngrabKeyboard(d, CurrentTime);
      XUngrabPointer(d, CurrentTime);
      XUnmapWindow(d, r->handle);
      XSync(d, False);
    }
  }
  // Destroy goes to parents first, while records are removed children first.
  for (auto& r : subtree) callWindow(r, msg::Destroy, 0, 0);
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    RecordPtr r = *it;
    dropMessagesOf(r->handle);
    Window* object;
    {
      std::lock_guard lock(s.mutex);
      s.windows.erase(r->handle);
      object = r->object;
      r->object = nullptr;
    }
    if (object) {
      if (object->autoDelete())
        delete object;   // its window is gone from the table: it destroys nothing
      else
        object->windowGone();
    }
  }
  // Destroying the top X window also destroys every X window below it.
  if (d && !top->xGone) {
    ErrorTrap trap(d);   // another program may have destroyed it meanwhile
    XDestroyWindow(d, top->handle);
    trap.failed();
  }
  // Colormaps are freed only after the windows that used them are gone.
  if (d)
    for (auto& r : subtree)
      if (r->colormap) XFreeColormap(d, r->colormap);
}

// Makes the X window and its record, sends Create, then maps the window if asked. Answers 0 off
// the UI thread, for an unknown foreign parent, on an X error, or when Create refuses.
WindowHandle makeWindow(const std::string& className, const std::string& title, WindowProc proc, Window* object,
                        unsigned long style, unsigned long exStyle, int x, int y, int width, int height,
                        WindowHandle parent, const WindowVisual* visual, long events) {
  State& s = state();
  Display* d = uiOnly();
  if (!d) return 0;
  int screen = DefaultScreen(d);
  ::Window root = RootWindow(d, screen);
  RecordPtr parentRecord = parent ? findRecord(parent) : nullptr;
  bool foreignParent = parent && !parentRecord;
  // A parent handle that is not ours must still name an existing X window.
  if (foreignParent && !isWindow(parent)) return 0;

  // A top-level popup marked topmost is made full-screen. override-redirect keeps the window
  // manager out, and mapping the window grabs the keyboard and pointer.
  bool fullScreen = !parent && (style & kStylePopup) && (exStyle & kExStyleTopmost);
  XSetWindowAttributes attrs{};
  unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
  attrs.background_pixel = BlackPixel(d, screen);
  attrs.border_pixel = 0;
  attrs.event_mask = events;
  if (fullScreen) {
    attrs.override_redirect = True;
    mask |= CWOverrideRedirect;
  }
  Visual* xvisual = CopyFromParent;
  int depth = CopyFromParent;
  Colormap colormap = 0;
  // A window on a chosen visual gets a colormap of that visual. The colormap is recorded so that
  // destroyProtocol frees it.
  if (visual && visual->visualId) {
    XVisualInfo wanted{};
    wanted.visualid = visual->visualId;
    wanted.screen = screen;
    int n = 0;
    XVisualInfo* found = XGetVisualInfo(d, VisualIDMask | VisualScreenMask, &wanted, &n);
    if (found && n > 0) {
      xvisual = found[0].visual;
      depth = found[0].depth;
      colormap = XCreateColormap(d, root, xvisual, AllocNone);
      attrs.colormap = colormap;
      attrs.background_pixel = 0;
      mask |= CWColormap;
    }
    if (found) XFree(found);
  }
  // X sizes are 16-bit and nonzero, so a width of 0 becomes 1 and 40000 becomes 32767.
  width = std::clamp(width, 1, 32767);
  height = std::clamp(height, 1, 32767);

  ErrorTrap trap(d);
  ::Window w = XCreateWindow(d, parent ? parent : root, x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, depth, InputOutput, xvisual, mask, &attrs);
  if (trap.failed() || !w) {
    if (colormap) XFreeColormap(d, colormap);
    return 0;
  }

  XClassHint hint;
  hint.res_name = const_cast<char*>(className.c_str());
  hint.res_class = const_cast<char*>(className.c_str());
  XSetClassHint(d, w, &hint);
  XStoreName(d, w, title.c_str());
  // Only decorated top-level windows ask for WM_DELETE_WINDOW, which translate turns into Close.
  if (!parent && !fullScreen) XSetWMProtocols(d, w, &s.wmDeleteWindow, 1);
  bool parentShown = true;
  if (foreignParent) {
    // The parent's size changes reach us as its configure events, its
    // showing and hiding (or its ancestors') as map and unmap events.
    watchForeign(d, parent);
    parentShown = foreignViewable(d, parent);
  }

  auto r = std::make_shared<WindowRecord>();
  r->handle = w;
  r->className = className;
  r->title = title;
  r->proc = proc;
  r->object = object;
  r->parent = parent;
  r->foreignParent = foreignParent;
  r->foreignParentShown = parentShown;
  r->topLevel = !parent;
  r->fullScreen = fullScreen;
  r->colormap = colormap;
  r->x = x;
  r->y = y;
  r->width = width;
  r->height = height;
  {
    std::lock_guard lock(s.mutex);
    // The record is in the table before Create is sent, so the handler can already use the handle.
    s.windows[w] = r;
  }
  // Create answering -1 refuses the window.
  if (callWindow(r, msg::Create, 0, 0) == -1) {
    destroyWindow(w);
    return 0;
  }
  if (!findRecord(w)) return 0;   // destroyed while being created

  if (style & kStyleVisible) {
    {
      std::lock_guard lock(s.mutex);
      r->mapped = true;
    }
    if (fullScreen) {
      XMapRaised(d, w);
      // A grab needs a viewable window, so the mapping is awaited before grabbing.
      XSync(d, False);
      if (!grabInput(d, w)) std::fprintf(stderr, "could not grab the keyboard and the pointer\n");
    } else {
      XMapWindow(d, w);
    }
  }
  XFlush(d);
  return w;
}

}  // namespace

// --- The connection ------------------------------------------------------------

void initXThreads() { XInitThreads(); }

bool openDisplay() {
  State& s = state();
  if (s.display) return true;
  // XInitThreads has to precede every other Xlib call for the render threads' connections to work
  // beside this one.
  XInitThreads();
  XSetIOErrorHandler(onXIOError);   // for every connection, the render threads' too
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "cannot open the X display \"%s\"\n", name ? name : "");
    return false;
  }
  XSetErrorHandler(onXError);
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom closing = XInternAtom(d, "_QUILLMOOR_WINDOW_CLOSING", False);
  ::Window root = DefaultRootWindow(d);
  char blank[1] = {0};
  // The same 1x1 bitmap serves as both image and mask, which gives the cursor that setCursorHidden
  // uses.
  Pixmap pix = XCreateBitmapFromData(d, root, blank, 1, 1);
  XColor black{};
  Cursor cursor = XCreatePixmapCursor(d, pix, pix, &black, &black, 0, 0);
  XFreePixmap(d, pix);
  // The state is published under the lock only once it is complete.
  std::lock_guard lock(s.mutex);
  s.display = d;
  s.displayName = DisplayString(d);
  s.uiThread = std::this_thread::get_id();
  s.wakeFd = fd;
  s.wmProtocols = protocols;
  s.wmDeleteWindow = deleteWindow;
  s.closing = closing;
  s.blankCursor = cursor;
  return true;
}

bool displayOpen() { return state().display != nullptr; }
_XDisplay* uiDisplay() { return state().display; }
std::string displayName() {
  std::lock_guard lock(state().mutex);
  return state().displayName;
}
bool isUiThread() { return state().display && std::this_thread::get_id() == state().uiThread; }

Size screenSize() {
  Display* d = state().display;
  if (!d) return {};
  int screen = DefaultScreen(d);
  return {DisplayWidth(d, screen), DisplayHeight(d, screen)};
}

// --- Window classes and windows ----------------------------------------------

bool registerWindowClass(const WindowClass& windowClass) {
  // A name already registered keeps its first class. emplace fails, and the answer is false.
  if (windowClass.name.empty() || !windowClass.proc) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.classes.emplace(windowClass.name, windowClass).second;
}

bool unregisterWindowClass(const std::string& name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.classes.erase(name) > 0;
}

// The class procedure is copied out under the lock, so unregistering the class later does not
// affect this window.
WindowHandle createWindow(const std::string& className, const std::string& title, unsigned long style,
                          unsigned long exStyle, int x, int y, int width, int height, WindowHandle parent) {
  WindowProc proc;
  {
    std::lock_guard lock(state().mutex);
    auto it = state().classes.find(className);
    if (it == state().classes.end()) return 0;
    proc = it->second.proc;
  }
  return makeWindow(className, title, proc, nullptr, style, exStyle, x, y, width, height, parent, nullptr,
                    kClassWindowEvents);
}

bool destroyWindow(WindowHandle window) {
  if (!isUiThread()) return false;
  RecordPtr r = findRecord(window);
  if (!r || r->destroying) return false;
  destroyProtocol(r, false);
  XFlush(state().display);
  return true;
}

bool isOwnWindow(WindowHandle window) {
  RecordPtr r = findRecord(window);
  return r && !r->destroying && !r->xGone;
}

// Our own windows answer from their record. Other windows are asked of the server, only from the
// UI thread, and an X error means no.
bool isWindow(WindowHandle window) {
  if (!window) return false;
  if (RecordPtr r = findRecord(window)) return !r->xGone && !r->destroying;
  Display* d = uiOnly();
  if (!d) return false;
  ErrorTrap trap(d);
  XWindowAttributes attrs;
  Status ok = XGetWindowAttributes(d, window, &attrs);
  return !trap.failed() && ok != 0;
}

// Our own windows answer from the cache, which also works off the UI thread. Other windows are
// asked of the server.
bool getClientSize(WindowHandle window, int& width, int& height) {
  if (RecordPtr r = findRecord(window)) {
    std::lock_guard lock(state().mutex);
    width = r->width;
    height = r->height;
    return true;
  }
  Display* d = uiOnly();
  if (!d || !window) return false;
  ErrorTrap trap(d);
  ::Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  Status ok = XGetGeometry(d, window, &root, &x, &y, &w, &h, &border, &depth);
  if (trap.failed() || !ok) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool getWindowPosition(WindowHandle window, int& x, int& y) {
  if (RecordPtr r = findRecord(window)) {
    std::lock_guard lock(state().mutex);
    x = r->x;
    y = r->y;
    return true;
  }
  Display* d = uiOnly();
  if (!d || !window) return false;
  ErrorTrap trap(d);
  ::Window root;
  unsigned w, h, border, depth;
  Status ok = XGetGeometry(d, window, &root, &x, &y, &w, &h, &border, &depth);
  return !trap.failed() && ok;
}

WindowHandle getParent(WindowHandle window) {
  RecordPtr r = findRecord(window);
  return r ? r->parent : 0;
}

std::string getWindowClass(WindowHandle window) {
  if (RecordPtr r = findRecord(window)) return r->className;
  Display* d = uiOnly();
  if (!d || !window) return {};
  ErrorTrap trap(d);
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(d, window, &hint)) {
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  trap.failed();
  return out;
}

std::string getWindowText(WindowHandle window) {
  if (RecordPtr r = findRecord(window)) return r->title;
  Display* d = uiOnly();
  if (!d || !window) return {};
  ErrorTrap trap(d);
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, window, &name) && name) {
    out = name;
    XFree(name);
  }
  trap.failed();
  return out;
}

void showWindow(WindowHandle window, bool show) {
  Display* d = uiOnly();
  RecordPtr r = findRecord(window);
  if (!d || !r || r->destroying) return;
  {
    std::lock_guard lock(state().mutex);
    r->mapped = show;
  }
  if (show)
    XMapWindow(d, window);
  else
    XUnmapWindow(d, window);
  XFlush(d);
}

// Walks up the parent chain: every one of our windows on the way must be mapped. At a window
// inside a foreign one, that foreign window's last known viewability decides. A handle that is not
// ours answers false.
bool isWindowVisible(WindowHandle window) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (WindowHandle h = window; h;) {
    auto it = s.windows.find(h);
    if (it == s.windows.end()) return false;
    const WindowRecord& r = *it->second;
    if (!r.mapped || r.xGone) return false;
    if (r.foreignParent) return r.foreignParentShown;   // as the server last told
    h = r.parent;
  }
  return true;
}

bool isInsideForeignWindow(WindowHandle window) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (WindowHandle h = window; h;) {
    auto it = s.windows.find(h);
    if (it == s.windows.end()) return false;
    if (it->second->foreignParent) return true;
    h = it->second->parent;
  }
  return false;
}

// The cache and the Move and Size messages follow at once, even when the X window is already gone.
bool moveWindow(WindowHandle window, int x, int y, int width, int height) {
  Display* d = uiOnly();
  RecordPtr r = findRecord(window);
  if (!d || !r || r->destroying) return false;
  width = std::clamp(width, 1, 32767);
  height = std::clamp(height, 1, 32767);
  if (!r->xGone) {
    XMoveResizeWindow(d, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(d);
  }
  geometryChanged(r, x, y, width, height);
  return true;
}

bool setWindowPosition(WindowHandle window, int x, int y) {
  RecordPtr r = findRecord(window);
  if (!r || r->destroying) return false;
  {
    std::lock_guard lock(state().mutex);
    r->x = x;   // answer the new place at once, as the move itself may wait for the UI thread
    r->y = y;
  }
  // The move is done on the UI thread, which looks the window up again because it may be gone by
  // then.
  runOnUiThread([window, x, y] {
    RecordPtr r = findRecord(window);
    Display* d = state().display;
    if (!r || r->destroying || r->xGone || !d) return;
    XMoveWindow(d, window, x, y);
    XFlush(d);
    callWindow(r, msg::Move, 0, packPoint(x, y));
  });
  return true;
}

bool setParent(WindowHandle child, WindowHandle parent) {
  Display* d = uiOnly();
  RecordPtr r = findRecord(child);
  if (!d || !r || r->destroying || r->xGone) return false;
  RecordPtr p = parent ? findRecord(parent) : nullptr;
  if (parent && !p && !isWindow(parent)) return false;
  int x, y;
  {
    std::lock_guard lock(state().mutex);
    x = r->x;
    y = r->y;
  }
  ErrorTrap trap(d);
  // The window keeps its cached position, now inside the new parent.
  XReparentWindow(d, child, parent ? parent : DefaultRootWindow(d), x, y);
  if (trap.failed()) return false;
  const bool foreign = parent && !p;
  bool shown = true;
  if (foreign) {
    watchForeign(d, parent);
    shown = foreignViewable(d, parent);
  }
  std::lock_guard lock(state().mutex);
  r->parent = parent;
  r->foreignParent = foreign;
  r->foreignParentShown = shown;
  r->topLevel = !parent;
  return true;
}

namespace {

// Asked of the server, so that windows of other processes answer alike: it
// is unmapped, marked as being destroyed, or gone already.
bool goingAway(Display* d, ::Window w) {
  ErrorTrap trap(d);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) {
    trap.failed();
    return true;
  }
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(d, w, state().closing, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                     &after, &data);
  if (data) XFree(data);
  // Any value of the property marks the window. Its content is not read.
  const bool marked = got == Success && type != None;
  return trap.failed() || a.map_state == IsUnmapped || marked;
}

}  // namespace

// Only children of the root are searched, whether ours or foreign. XQueryTree lists them from
// bottom to top of the stacking order, and the first match wins.
WindowHandle findWindow(const std::string& className, const std::string& title) {
  Display* d = uiOnly();
  if (!d) return 0;
  ::Window root, parentOut;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parentOut, &children, &count)) return 0;
  WindowHandle found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    if (getWindowClass(children[i]) == className && getWindowText(children[i]) == title &&
        !goingAway(d, children[i]))
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

void setForegroundWindow(WindowHandle window) {
  Display* d = uiOnly();
  if (!d || !window) return;
  ErrorTrap trap(d);
  XRaiseWindow(d, window);
  XWindowAttributes attrs;
  // X refuses focus to a window that is not viewable, so focus is set only when the window is
  // viewable.
  if (XGetWindowAttributes(d, window, &attrs) && attrs.map_state == IsViewable)
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
  trap.failed();
}

WindowHandle getForegroundWindow() {
  Display* d = uiOnly();
  if (!d) return 0;
  ::Window focus = 0;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  // PointerRoot means the focus follows the pointer, and then no window counts as foreground.
  if (focus == PointerRoot) return 0;
  return focus;
}

bool getCursorPos(int& x, int& y) {
  Display* d = uiOnly();
  if (!d) return false;
  ::Window root, child;
  int wx, wy;
  unsigned mask;
  return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
}

void setCursorHidden(WindowHandle window, bool hidden) {
  Display* d = uiOnly();
  RecordPtr r = findRecord(window);
  if (!d || !r || r->xGone || r->destroying) return;
  if (hidden)
    XDefineCursor(d, window, state().blankCursor);
  else
    XUndefineCursor(d, window);
  // While a full-screen grab is active, the grab's cursor is shown instead of the window's, so it
  // is changed too.
  if (r->fullScreen)
    XChangeActivePointerGrab(d, static_cast<unsigned>(kPointerEvents), hidden ? state().blankCursor : 0, CurrentTime);
  XFlush(d);
}

// --- Messages ----------------------------------------------------------------------

bool postMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam) {
  // A window of 0 is allowed: such a message reaches getMessage, but dispatchMessage ignores it.
  if (window && !findRecord(window)) return false;
  enqueue(Message{window, message, wParam, lParam});
  return true;
}

LResult sendMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam) {
  RecordPtr r = findRecord(window);
  if (!r) return 0;
  // From other threads the message is posted instead, and 0 is answered at once without the
  // handler's result.
  if (!isUiThread()) {
    postMessage(window, message, wParam, lParam);
    return 0;
  }
  return callWindow(r, message, wParam, lParam);
}

void postQuitMessage(int exitCode) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.quit = true;
    s.quitCode = exitCode;
  }
  if (!isUiThread()) wake();
}

namespace {

bool takeQueued(Message& m, bool remove) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.queue.empty()) return false;
  m = s.queue.front();
  if (remove) s.queue.pop_front();
  return true;
}

}  // namespace

// Does one round of work, X events and timers without waiting. With remove false, the message
// stays at the front of the queue.
bool peekMessage(Message& message, bool remove) {
  runWork();
  pumpX();
  fireTimers();
  return takeQueued(message, remove);
}

bool getMessage(Message& message, int* exitCode) {
  State& s = state();
  for (;;) {
    runWork();
    pumpX();
    int wait = fireTimers();
    {
      std::lock_guard lock(s.mutex);
      // A quit request is answered before any queued message and then cleared, so the next call
      // waits again.
      if (s.quit) {
        s.quit = false;
        if (exitCode) *exitCode = s.quitCode;
        message = Message{0, msg::Quit, static_cast<WParam>(s.quitCode), 0};
        return false;
      }
    }
    if (takeQueued(message, true)) return true;
    {
      std::lock_guard lock(s.mutex);
      // Work queued by a job or timer that just ran is done before waiting.
      if (!s.work.empty()) continue;
    }
    Display* d = s.display;
    pollfd fds[2];
    int n = 0;
    if (d) {
      // Events Xlib has already read sit in its buffer, where poll cannot see them.
      // QueuedAfterFlush also sends our pending requests.
      if (XEventsQueued(d, QueuedAfterFlush) > 0) continue;
      fds[n++] = pollfd{ConnectionNumber(d), POLLIN, 0};
    }
    if (s.wakeFd >= 0) fds[n++] = pollfd{s.wakeFd, POLLIN, 0};
    if (n == 0) {
      sleepMilliseconds(static_cast<unsigned>(std::min(wait, 10)));
      continue;
    }
    // The wait is the time to the next timer, at most 250 ms.
    poll(fds, static_cast<nfds_t>(n), wait);
    if (s.wakeFd >= 0) {
      std::uint64_t value;
      // Reading empties the eventfd counter, so the next poll blocks again. When the counter was
      // already 0, the non-blocking read simply fails.
      ssize_t got = read(s.wakeFd, &value, sizeof value);
      (void)got;
    }
  }
}

LResult dispatchMessage(const Message& message) {
  if (!message.window) return 0;
  RecordPtr r = findRecord(message.window);
  if (!r || r->destroying) return 0;
  return callWindow(r, message.message, message.wParam, message.lParam);
}

int runMessageLoop() {
  Message m;
  int code = 0;
  while (getMessage(m, &code)) dispatchMessage(m);
  return code;
}

LResult defaultWindowProc(WindowHandle window, unsigned message, WParam wParam, LParam) {
  switch (message) {
    case msg::Close:
      destroyWindow(window);
      return 0;
    case msg::SysCommand:
      // The low four bits of the command are ignored when it is compared with sc::Close.
      if ((wParam & 0xFFF0) == sc::Close) sendMessage(window, msg::Close, 0, 0);
      return 0;
    case msg::NcHitTest:
      return 1;   // in the client area
    default:
      return 0;
  }
}

// Ids start at 1, so 0 means no timer. A timer started from another thread wakes the UI thread so
// that its wait is worked out again.
TimerId startTimer(unsigned ms, std::function<void()> callback) {
  if (!callback) return 0;
  State& s = state();
  TimerId id;
  {
    std::lock_guard lock(s.mutex);
    TimerRecord t;
    t.id = id = s.nextTimerId++;
    t.callback = std::move(callback);
    t.interval = ms;
    t.due = tickCount() + std::max(1u, ms);
    s.timers.push_back(std::move(t));
  }
  if (!isUiThread()) wake();
  return id;
}

void stopTimer(TimerId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const TimerRecord& t) { return t.id == id; }),
                 s.timers.end());
}

// On the UI thread the work runs at once, inside the caller. Elsewhere it runs later, in order, at
// the next runWork.
void runOnUiThread(std::function<void()> work) {
  if (!work) return;
  if (isUiThread()) {
    work();
    return;
  }
  {
    std::lock_guard lock(state().mutex);
    state().work.push_back(std::move(work));
  }
  wake();
}

void resetMessageQueueForTesting() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.queue.clear();
  s.work.clear();
  s.timers.clear();
  s.quit = false;
  s.quitCode = 0;
}

// --- Window objects ----------------------------------------------------------------

Window::Window(WindowHandle existing) : handle_(existing) {}

// Clearing object first sends this destruction's Destroy message to the default handling rather
// than to an object being destroyed.
Window::~Window() {
  if (made_ && handle_) {
    if (RecordPtr r = findRecord(handle_)) {
      {
        std::lock_guard lock(state().mutex);
        r->object = nullptr;   // this object is going: its events stop here
      }
      if (!r->destroying) destroyWindow(handle_);
    }
  }
}

// Windows made here have no procedure, so callWindow routes their messages to this object.
bool Window::create(Window* parent, const Rect& rect, bool visible, const WindowVisual* visual) {
  if (handle_) return false;
  WindowHandle parentHandle = parent ? parent->handle() : 0;
  unsigned long style = kStyleChild | (visible ? kStyleVisible : 0);
  handle_ = makeWindow("pfWindow", "", nullptr, this, style, 0, rect.x, rect.y, rect.width, rect.height,
                       parentHandle, visual, kObjectWindowEvents | kPointerEvents);
  if (!handle_) return false;
  made_ = true;
  parent_ = parent;
  owner_ = parent;
  updateInputSelection();
  return true;
}

// An X window's visual cannot be changed, so a new window takes the old one's place, with the same
// parent, geometry, event mask, names and stacking. The record, the children and the queued
// messages move to the new handle before the old window is destroyed. Answers true without change
// when the window already has that visual.
bool Window::changeVisual(const WindowVisual& visual) {
  Display* d = uiOnly();
  const WindowHandle old = handle_;
  RecordPtr r = made_ && old ? findRecord(old) : nullptr;
  if (!d || !r || r->destroying || r->xGone || !visual.visualId) return false;
  XWindowAttributes current;
  {
    ErrorTrap trap(d);
    Status ok = XGetWindowAttributes(d, old, &current);
    if (trap.failed() || !ok) return false;
  }
  if (XVisualIDFromVisual(current.visual) == visual.visualId) return true;
  const int screen = DefaultScreen(d);
  const ::Window root = RootWindow(d, screen);
  XVisualInfo wanted{};
  wanted.visualid = visual.visualId;
  wanted.screen = screen;
  int n = 0;
  XVisualInfo* found = XGetVisualInfo(d, VisualIDMask | VisualScreenMask, &wanted, &n);
  if (!found || n < 1) {
    if (found) XFree(found);
    return false;
  }
  Visual* xvisual = found[0].visual;
  const int depth = found[0].depth;
  XFree(found);

  Colormap colormap = XCreateColormap(d, root, xvisual, AllocNone);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  attrs.colormap = colormap;
  attrs.event_mask = current.your_event_mask;
  int x, y, width, height;
  bool mapped;
  WindowHandle parent;
  {
    std::lock_guard lock(state().mutex);
    x = r->x;
    y = r->y;
    width = r->width;
    height = r->height;
    mapped = r->mapped;
    parent = r->parent;
  }
  ErrorTrap trap(d);
  ::Window w = XCreateWindow(d, parent ? parent : root, x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, depth, InputOutput, xvisual,
                             CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attrs);
  if (trap.failed() || !w) {
    XFreeColormap(d, colormap);
    return false;
  }
  XClassHint hint;
  hint.res_name = const_cast<char*>(r->className.c_str());
  hint.res_class = const_cast<char*>(r->className.c_str());
  XSetClassHint(d, w, &hint);
  XStoreName(d, w, r->title.c_str());
  XWindowChanges place{};
  place.sibling = old;
  place.stack_mode = Above;   // where the old one was among its siblings
  XConfigureWindow(d, w, CWSibling | CWStackMode, &place);

  unsigned long oldColormap;
  std::vector<RecordPtr> children;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.windows.erase(old);
    r->handle = w;
    oldColormap = r->colormap;
    r->colormap = colormap;
    s.windows[w] = r;
    for (auto& [h, c] : s.windows)
      if (c->parent == old) {
        c->parent = w;
        children.push_back(c);
      }
    for (Message& m : s.queue)
      if (m.window == old) m.window = w;
  }
  for (RecordPtr& c : children) {
    std::lock_guard lock(state().mutex);
    XReparentWindow(d, c->handle, w, c->x, c->y);
  }
  handle_ = w;
  if (mapped) XMapWindow(d, w);
  // The children were reparented first, so destroying the old window does not take them with it.
  XDestroyWindow(d, old);
  if (oldColormap) XFreeColormap(d, oldColormap);
  trap.failed();
  return true;
}

bool Window::isValid() const {
  if (!handle_) return false;
  if (RecordPtr r = findRecord(handle_)) return !r->destroying && !r->xGone;
  return isUiThread() && isWindow(handle_);
}

void Window::show() { showWindow(handle_, true); }
void Window::hide() { showWindow(handle_, false); }

Size Window::clientSize() const {
  Size s;
  getClientSize(handle_, s.width, s.height);
  return s;
}

Point Window::position() const {
  Point p;
  getWindowPosition(handle_, p.x, p.y);
  return p;
}

void Window::setRect(const Rect& rect) { moveWindow(handle_, rect.x, rect.y, rect.width, rect.height); }

void Window::setParent(Window* parent) {
  if (pf::setParent(handle_, parent ? parent->handle() : 0)) parent_ = parent;
}

void Window::addHandler(EventHandler* handler) {
  if (!handler) return;
  handlers_.insert(handlers_.begin(), handler);
  updateInputSelection();
}

void Window::removeHandler(EventHandler* handler) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
  updateInputSelection();
}

void Window::setAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }

// Handlers are inserted at the front, so the one added last is asked first. The first handler that
// takes the event ends the walk with event.result.
LResult Window::dispatchEvent(Event& event) {
  if (event.message == msg::Size)
    sizeChanged(static_cast<int>(event.lParam & 0xffff), static_cast<int>((event.lParam >> 16) & 0xffff));
  std::vector<EventHandler*> handlers = handlers_;   // a handler may detach itself
  for (EventHandler* h : handlers) {
    // A handler removed by an earlier one in this round is skipped.
    if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) continue;
    if (h->handleEvent(*this, event)) return event.result;
  }
  return defaultWindowProc(handle_, event.message, event.wParam, event.lParam);
}

void Window::windowGone() { handle_ = 0; }

// Asks the handlers for a hit test the same way dispatchEvent does: the first one that handles it
// decides. kHitTransparent drops pointer events from the selection.
void Window::updateInputSelection() {
  if (!made_ || !handle_) return;
  Display* d = uiOnly();
  RecordPtr r = findRecord(handle_);
  if (!d || !r || r->xGone) return;
  Event hit{msg::NcHitTest, 0, 0, 0};
  bool transparent = false;
  for (EventHandler* h : handlers_) {
    if (h->handleEvent(*this, hit)) {
      transparent = hit.result == kHitTransparent;
      break;
    }
  }
  // Input that the window does not select passes to its parent.
  XSelectInput(d, handle_, kObjectWindowEvents | (transparent ? 0 : kPointerEvents));
  XFlush(d);
}

}  // namespace pf
