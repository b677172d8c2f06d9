// Windows, messages, timers and the message loop on Xlib.
//
// A window handle is an X window id, so windows of other programs (the
// preview parent) and our own are named alike. Windows made here keep a class
// name and a title (WM_CLASS / WM_NAME) and a window procedure; X events reach
// the procedure as the message numbers below, in the order they arrived.
//
// Threads: the thread that calls openDisplay() is the UI thread. Window
// procedures, timers and everything that changes a window run there. Other
// threads may post messages, marshal work with runOnUiThread(), move a window
// with setWindowPosition() (marshalled to the UI thread) and read the cached
// state of our own windows (size, position, visibility). The UI connection is
// never used from another thread: a render thread opens a connection of its
// own (platform/x11/glx.h), so the UI loop never misses events that another
// thread read off the socket.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace pf {

using WindowHandle = unsigned long;  // an X window id; 0 = none
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using WindowProc = LResult (*)(WindowHandle window, unsigned message, WParam wParam, LParam lParam);

// Message numbers.
namespace msg {
constexpr unsigned Create = 1;
constexpr unsigned Destroy = 2;
constexpr unsigned Move = 3;           // lParam: x | y << 16
constexpr unsigned Size = 5;           // lParam: width | height << 16
constexpr unsigned SetText = 12;
constexpr unsigned Paint = 15;
constexpr unsigned Close = 16;
constexpr unsigned Quit = 18;
constexpr unsigned ShowWindow = 24;    // wParam: 1 shown, 0 hidden
constexpr unsigned ActivateApp = 28;   // wParam: 1 activated, 0 lost the focus
constexpr unsigned SetCursor = 32;
constexpr unsigned Help = 83;
constexpr unsigned ContextMenu = 123;
constexpr unsigned NcHitTest = 132;
constexpr unsigned KeyDown = 256;      // wParam: the key symbol
constexpr unsigned SysKeyDown = 260;   // a key pressed with Alt held
constexpr unsigned SysCommand = 274;   // wParam: a command below
constexpr unsigned Timer = 275;        // wParam: the timer id
constexpr unsigned MouseMove = 512;    // lParam: x | y << 16, window coordinates
constexpr unsigned LButtonDown = 513;
constexpr unsigned RButtonDown = 516;
constexpr unsigned MButtonDown = 519;
constexpr unsigned App = 0x8000;       // first private message number
}  // namespace msg

// System commands (wParam of msg::SysCommand).
namespace sc {
constexpr WParam NextWindow = 0xF040;
constexpr WParam PrevWindow = 0xF050;
constexpr WParam Close = 0xF060;
constexpr WParam ScreenSave = 0xF140;
}  // namespace sc

// Answer to msg::NcHitTest: the point belongs to the window below.
constexpr LResult kHitTransparent = -1;

// Window styles. A visible top-most pop-up becomes a full-screen
// override-redirect window that is raised and grabs keyboard and pointer.
constexpr unsigned long kStylePopup = 0x80000000ul;
constexpr unsigned long kStyleChild = 0x40000000ul;
constexpr unsigned long kStyleVisible = 0x10000000ul;
constexpr unsigned long kStyleClipSiblings = 0x04000000ul;
constexpr unsigned long kStyleClipChildren = 0x02000000ul;
constexpr unsigned long kExStyleTopmost = 0x8ul;

struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// --- The connection -------------------------------------------------------

// Must be the first Xlib call of the process (main calls it).
void initXThreads();

// Opens the UI connection from $DISPLAY; the calling thread becomes the UI
// thread. Installs an X error handler that never ends the process, and one
// for a broken connection that ends it at once with 1 (no exit handlers or
// static destructors, whichever thread meets the break first). Returns
// false (with a line on the error stream) when there is no display. Later
// calls answer whether the connection is open.
bool openDisplay();
bool displayOpen();
_XDisplay* uiDisplay();          // nullptr before openDisplay()
std::string displayName();       // as the connection was opened
bool isUiThread();

Size screenSize();

// --- Window classes and windows ------------------------------------------

struct WindowClass {
  std::string name;
  unsigned style = 0;     // kept; the class styles have no meaning on X
  WindowProc proc = nullptr;
  int iconId = 0;         // kept; X shows no icon for these windows
};

// false when a class of that name is registered already or the class is incomplete.
bool registerWindowClass(const WindowClass& windowClass);
bool unregisterWindowClass(const std::string& name);

// Makes a window of a registered class. A child (kStyleChild) or any window
// with a parent is placed in the parent; a child of another program's window
// follows the parent's size. msg::Create is sent before the function returns;
// a visible window is mapped after that. 0 on failure.
WindowHandle createWindow(const std::string& className, const std::string& title, unsigned long style,
                          unsigned long exStyle, int x, int y, int width, int height, WindowHandle parent);

// Sends msg::Destroy to the window and then to each of our windows inside it
// (parents first), deletes the window objects set to auto-delete, then
// destroys the X window. A window of ours that disappears because its
// parent was destroyed by another program goes the same way.
bool destroyWindow(WindowHandle window);

// Whether the id names an existing X window (ours or another program's).
// UI thread.
bool isWindow(WindowHandle window);
bool isOwnWindow(WindowHandle window);   // any thread

// Size of the window (X windows have no frame: the client size). Our windows
// answer from the cache (any thread); others are asked (UI thread).
bool getClientSize(WindowHandle window, int& width, int& height);
// Position in the parent's coordinates, as getClientSize.
bool getWindowPosition(WindowHandle window, int& x, int& y);
WindowHandle getParent(WindowHandle window);   // our windows only; 0 otherwise
std::string getWindowClass(WindowHandle window);
std::string getWindowText(WindowHandle window);

void showWindow(WindowHandle window, bool show);                 // UI thread
bool isWindowVisible(WindowHandle window);                       // any thread: mapped, parents too
// Any thread: whether the window lies inside a window of another program,
// which may destroy it (and so our window) at any moment.
bool isInsideForeignWindow(WindowHandle window);
bool moveWindow(WindowHandle window, int x, int y, int width, int height);   // UI thread
bool setWindowPosition(WindowHandle window, int x, int y);       // any thread (marshalled)
bool setParent(WindowHandle child, WindowHandle parent);         // UI thread

// A top-level window whose WM_CLASS class and WM_NAME are exactly these and
// that stays: one that is unmapped or being destroyed (by this process or
// another) does not count. 0 when none.
WindowHandle findWindow(const std::string& className, const std::string& title);

// Raises the window and gives it the input focus.
void setForegroundWindow(WindowHandle window);
WindowHandle getForegroundWindow();

// Cursor position in screen coordinates.
bool getCursorPos(int& x, int& y);
// Shows a blank cursor over the window (and for its grab) when hidden.
void setCursorHidden(WindowHandle window, bool hidden);

// --- Messages -------------------------------------------------------------

struct Message {
  WindowHandle window = 0;
  unsigned message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
};

// Any thread. Queued for the UI thread's loop. false when the window is not ours.
bool postMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam);
// UI thread: calls the window's procedure at once.
LResult sendMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam);
void postQuitMessage(int exitCode);

// Waits for the next message (X events, posted messages, timers). false when
// the quit message came; exitCode then holds its code (the quit is consumed).
bool getMessage(Message& message, int* exitCode = nullptr);
// Takes (or with remove false, looks at) a queued message without waiting;
// X events already received are queued first. false when there is none.
bool peekMessage(Message& message, bool remove = true);
LResult dispatchMessage(const Message& message);
// get + dispatch until the quit message; answers its code.
int runMessageLoop();

// Procedure of last resort: msg::Close destroys the window; SC_CLOSE sends
// msg::Close; msg::NcHitTest answers "in the window"; everything else 0.
LResult defaultWindowProc(WindowHandle window, unsigned message, WParam wParam, LParam lParam);

// Callback timers on the UI thread.
using TimerId = unsigned;
TimerId startTimer(unsigned ms, std::function<void()> callback);   // 0 on failure
void stopTimer(TimerId id);

// Runs `work` on the UI thread: at once when called there, else from the
// message loop. Never waits.
void runOnUiThread(std::function<void()> work);

// --- Window objects --------------------------------------------------------

class Window;

struct Event {
  unsigned message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  LResult result = 0;   // the window's answer when a handler handled the event
};

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // true when handled; the event's result is then the answer.
  virtual bool handleEvent(Window& window, Event& event) = 0;
};

// The X visual of a window that OpenGL draws into (see glx.h).
struct WindowVisual {
  unsigned long visualId = 0;
  int depth = 0;
};

// A window as an object. Either it wraps a window that exists (ours or
// another program's; never destroyed by the object) or it makes a child
// window of its own with create(). Events of the window it made go to the
// attached handlers, most recently attached first, then to the default
// procedure. Mouse and key input of such a window passes to its parent
// when its handlers answer msg::NcHitTest with kHitTransparent; otherwise
// the window takes pointer input itself.
class Window {
 public:
  explicit Window(WindowHandle existing);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Destroys the window it made (UI thread).
  virtual ~Window();

  WindowHandle handle() const { return handle_.load(); }   // any thread; 0 once the window has gone
  bool isValid() const;                      // the X window still exists
  Window* parent() const { return parent_; }
  Window* owner() const { return owner_; }

  void show();                               // UI thread
  void hide();                               // UI thread
  Size clientSize() const;                   // any thread for our windows
  Point position() const;                    // any thread for our windows
  void setRect(const Rect& rect);            // UI thread
  void setParent(Window* parent);            // UI thread; re-parents the X window
  void setOwner(Window* owner) { owner_ = owner; }

  void addHandler(EventHandler* handler);    // not owned; UI thread
  void removeHandler(EventHandler* handler);
  // Delete this object when its window is destroyed (with its parent, say).
  void setAutoDelete(bool autoDelete);
  bool autoDelete() const { return autoDelete_; }

  // Used by the window layer.
  LResult dispatchEvent(Event& event);
  void windowGone();
  // Called on the UI thread when the size of its parent (a window of ours)
  // changed, after the parent heard of it.
  virtual void parentSizeChanged(int /*width*/, int /*height*/) {}

 protected:
  Window() = default;
  // Makes a child window of `parent` (hidden unless `visible`), with the
  // given visual when one is given. UI thread. false on failure.
  bool create(Window* parent, const Rect& rect, bool visible, const WindowVisual* visual = nullptr);
  // Gives the window made with create() another visual: a new X window takes
  // its place (parent, place, size, stacking, mapped state, input selection
  // and children carry over) and the handle changes. UI thread. false when
  // it cannot be made; the old window then stays.
  bool changeVisual(const WindowVisual& visual);
  // Called on the UI thread when the window's size changed.
  virtual void sizeChanged(int /*width*/, int /*height*/) {}

 private:
  void updateInputSelection();

  std::atomic<WindowHandle> handle_{0};
  bool made_ = false;
  bool autoDelete_ = false;
  Window* parent_ = nullptr;
  Window* owner_ = nullptr;
  std::vector<EventHandler*> handlers_;
};

// For tests: the window layer's state after openDisplay() as if never opened
// is not supported; this drops queued messages, timers and the quit request.
void resetMessageQueueForTesting();

}  // namespace pf
