/*
 * Turns the command line into a mode (settings dialog, full-screen saver, preview inside a given
 * parent window, or password change), runs it and ends the process with that mode's code.
 * startSaverProcess builds a line from argv, drops the program name and hands the rest to
 * dispatchCommandLine, which calls through a ShellActions table so tests can swap the actions. The
 * saver mode registers a window class whose procedure chain runs baseSaverWindowProc, then
 * saverWindowProc, then defaultSaverWindowProc, then the platform default. All of them share the
 * ShellState, whose hooks let tests replace the cursor, post and default-procedure calls. Modules
 * register themselves; the last one registered is the current one.
 */
#include "saver/shell.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/memfile.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "saver/glcanvas.h"
#include "saver/pathfuncs.h"
#include "saver/settings.h"
#include "saver/settingsframe.h"

namespace qm {

namespace {

// preview selects child-window behaviour over full-screen behaviour. startX and startY hold the
// cursor when the window was created and serve as the baseline for the mouse-move threshold.
struct ShellState {
  bool windows95 = false;
  bool preview = false;
  pf::WindowHandle saverWindow = 0;
  int startX = 0;
  int startY = 0;
  bool startupDone = false;
  pf::Window* saverWindowObject = nullptr;  // wraps the saver window; parent of the module window
  pf::Window* moduleWindow = nullptr;
  ShellHooks hooks;
};

// Heap-allocated and never freed, so it exists from first use until the process ends and has no
// destruction order to worry about.
ShellState& shell() {
  static ShellState* s = new ShellState;
  return *s;
}

// Never freed, so the handler outlives every module window it is added to.
TransparentHitTestHandler& hitTestHandler() {
  static TransparentHitTestHandler* handler = new TransparentHitTestHandler;
  return *handler;
}

// Constant-initialised, so a registration from another unit's static
// initialiser finds them zero whatever the order of initialisation.
ModuleList* g_modules = nullptr;
ScreenSaverModule* g_current = nullptr;

// A test hook, when set, replaces the platform cursor query.
bool cursorPos(int& x, int& y) {
  const ShellState& s = shell();
  if (s.hooks.cursorPos) return s.hooks.cursorPos(x, y);
  return pf::getCursorPos(x, y);
}

pf::LResult platformDefault(pf::WindowHandle w, unsigned message, pf::WParam wParam, pf::LParam lParam) {
  const ShellState& s = shell();
  if (s.hooks.defaultProc) return s.hooks.defaultProc(w, message, wParam, lParam);
  return pf::defaultWindowProc(w, message, wParam, lParam);
}

void postClose(pf::WindowHandle w) {
  const ShellState& s = shell();
  if (s.hooks.postMessage)
    s.hooks.postMessage(w, pf::msg::Close, 0, 0);
  else
    pf::postMessage(w, pf::msg::Close, 0, 0);
}

// Only plain spaces are skipped, not tabs or other blanks.
std::size_t skipBlanks(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

}  // namespace

// --- Modules -------------------------------------------------------------------------

ScreenSaverModule::~ScreenSaverModule() = default;
const char* ScreenSaverModule::signature() const { return "WIN32"; }

// Starts with 64 null slots. The list owns the modules and deletes each one in its destructor.
ModuleList::ModuleList() : capacity_(64), modules_(new ScreenSaverModule*[64]()) {}

ModuleList::~ModuleList() {
  for (int i = 0; i < count_; ++i) delete modules_[i];
  delete[] modules_;
}

// Grows by 64 slots when full: the 65th append allocates 128 slots and copies the 64 pointers. The
// modules themselves stay where they are.
void ModuleList::append(ScreenSaverModule* module) {
  if (count_ == capacity_) {
    auto** grown = new ScreenSaverModule*[static_cast<std::size_t>(capacity_) + 64]();
    for (int i = 0; i < count_; ++i) grown[i] = modules_[i];
    delete[] modules_;
    modules_ = grown;
    capacity_ += 64;
  }
  modules_[count_++] = module;
}

// Created on first use, so a registerModule call from any static initialiser finds a list.
ModuleList& moduleList() {
  if (!g_modules) g_modules = new ModuleList;
  return *g_modules;
}

// The list takes ownership, and the latest registration becomes the current module.
void registerModule(ScreenSaverModule* module) {
  moduleList().append(module);
  g_current = module;
}

ScreenSaverModule* currentModule() { return g_current; }

// --- Entry and modes -------------------------------------------------------------------

void saverEntry(int argc, char** argv) {
  startSaverProcess(argc, argv);
}

// For example, argv {"/usr/bin/saver", "-p", "123"} gives "\"/usr/bin/saver\" -p 123". The later
// arguments are joined unquoted, with one space between them.
std::string commandLineFromArgs(int argc, char** argv) {
  std::string line;
  if (argc < 1 || !argv[0]) return line;
  // Quoted whole, so the skip below takes it in one piece; a quote inside the
  // name (Linux allows one) would end it early.
  line = "\"";
  for (const char* c = argv[0]; *c; ++c)
    if (*c != '"') line += *c;
  line += '"';
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += argv[i];
  }
  return line;
}

// "\"a b\" /s" yields "/s": the scan runs to the closing quote, then skips control characters and
// spaces. An unquoted name ends at the first character at or below a space. An unclosed quote
// consumes the whole line and leaves it empty.
std::string_view skipProgramName(std::string_view line) {
  std::size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    i = 1;
    while (i < line.size() && line[i] != '"') ++i;
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && static_cast<unsigned char>(line[i]) > ' ') ++i;
  }
  while (i < line.size() && line[i] >= 1 && line[i] <= ' ') ++i;
  return line.substr(i);
}

// _exit skips static destructors and atexit handlers, so every C stream is flushed first because
// _exit would not do it.
void startSaverProcess(int argc, char** argv) {
  // The process ends with the saver or preview window: see below.
  GLCanvas::endProcessWithWindows();
  std::string line = commandLineFromArgs(argc, argv);
  int code = dispatchCommandLine(skipProgramName(line));
  // The modules, the profile and the memory files last until here: no static
  // destructor runs.
  std::fflush(nullptr);
  _exit(code);
}

bool isWindows95Family() { return false; }

// isWindow opens the display on demand; foregroundWindow answers 0 while no display is open.
ShellActions defaultShellActions() {
  ShellActions a;
  a.runConfigure = runConfigure;
  a.runSaverWindow = runSaverWindow;
  a.isWindow = [](pf::WindowHandle h) { return h && pf::openDisplay() && pf::isWindow(h); };
  a.foregroundWindow = [] { return pf::displayOpen() ? pf::getForegroundWindow() : pf::WindowHandle{0}; };
  a.isWindows95Family = isWindows95Family;
  // The password-change library exists only on the Windows 95 family.
  a.callPasswordChange = [](pf::WindowHandle) {};
  return a;
}

int dispatchCommandLine(std::string_view arguments) { return dispatchCommandLine(arguments, defaultShellActions()); }

// Leading spaces, '-' and '/' are skipped, and only the next letter decides the mode, so "/s",
// "-S" and "screen" all start the saver. An empty line opens the settings with no parent. For p or
// l, a handle of 0 or one that is not a window gives -1; otherwise the result is 0 whatever
// runSaverWindow returns. With the default actions, isWindows95Family is false, so 'a' gives -1.
int dispatchCommandLine(std::string_view args, const ShellActions& actions) {
  shell().windows95 = actions.isWindows95Family && actions.isWindows95Family();
  std::size_t i = 0;
  while (i < args.size() && (args[i] == ' ' || args[i] == '-' || args[i] == '/')) ++i;
  if (i == args.size()) return actions.runConfigure(0);
  switch (args[i]) {
    case 'c':
    case 'C':
      return actions.runConfigure(actions.foregroundWindow());
    case 's':
    case 'S':
      return actions.runSaverWindow(0);
    case 'p':
    case 'P':
    case 'l':
    case 'L': {
      pf::WindowHandle h = parseUnsignedDecimal(args.substr(skipBlanks(args, i + 1)));
      if (!h || !actions.isWindow(h)) return -1;
      actions.runSaverWindow(h);
      return 0;
    }
    case 'a':
    case 'A': {
      if (!shell().windows95) return -1;
      pf::WindowHandle h = parseUnsignedDecimal(args.substr(skipBlanks(args, i + 1)));
      if (!h || !actions.isWindow(h)) h = actions.foregroundWindow();
      actions.callPasswordChange(h);
      return 0;
    }
    default:
      return -1;
  }
}

// Reads digits up to the first non-digit; an empty or non-numeric text gives 0. Each step is
// checked before the next multiply, so the 64-bit value cannot overflow: "4294967296" returns 0.
unsigned parseUnsignedDecimal(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<unsigned>::max()) return 0;   // no window has such an id
  }
  return static_cast<unsigned>(value);
}

int registerSaverDialogClasses() { return 1; }

int runConfigure(pf::WindowHandle parent) {
  if (!registerSaverDialogClasses()) return 0;
  return configureCurrentModule(parent);
}

// The parent handle is not used.
int configureCurrentModule(pf::WindowHandle) {
  startupInit();
  // The settings are shown on the display: without one this mode fails, as
  // the saver's do (the line on the error stream says why).
  if (!startSettingsGtk()) return -1;
  if (ScreenSaverModule* m = currentModule()) m->configure();
  return 0;
}

// --- The saver window ---------------------------------------------------------------------

int runSaverWindow(pf::WindowHandle parent) {
  // With a parent, a visible child the size of the parent's client area is made for the preview.
  // Without one, a topmost popup covering the screen is made, unless a window of the same class
  // and title exists; that window is brought forward instead and 0 is returned. The class lives
  // only for this call: it is unregistered after the message loop ends.
  if (!pf::openDisplay()) return -1;
  ShellState& s = shell();
  std::string title;
  unsigned long style = 0, exStyle = 0;
  int width = 0, height = 0;
  if (parent) {
    title = kPreviewTitle;
    style = pf::kStyleChild | pf::kStyleVisible | pf::kStyleClipChildren;
    if (!pf::getClientSize(parent, width, height)) return -1;
    s.preview = true;
  } else {
    beforeFullScreenHook();
    pf::Size screen = pf::screenSize();
    width = screen.width;
    height = screen.height;
    title = kSaverTitle;
    if (pf::WindowHandle running = pf::findWindow(kSaverClassName, kSaverTitle)) {
      pf::setForegroundWindow(running);
      return 0;
    }
    s.preview = false;
    style = pf::kStylePopup | pf::kStyleVisible | pf::kStyleClipChildren | pf::kStyleClipSiblings;
    exStyle = pf::kExStyleTopmost;
  }
  pf::WindowClass cls;
  cls.name = kSaverClassName;
  cls.style = 0x2B;
  cls.proc = baseSaverWindowProc;
  cls.iconId = kIconResource;
  if (!pf::registerWindowClass(cls)) return -1;
  s.saverWindow = pf::createWindow(kSaverClassName, title, style, exStyle, 0, 0, width, height, parent);
  int code = -1;
  if (s.saverWindow) {
    if (!parent) pf::setForegroundWindow(s.saverWindow);
    code = pf::runMessageLoop();
  }
  pf::unregisterWindowClass(kSaverClassName);
  s.saverWindow = 0;
  return code;
}

// Handles the messages that differ between preview and full screen, then passes on everything it
// does not answer itself. It answers SetText with 0 and, in preview, Help and ContextMenu with 1.
// In full screen it also swallows the task-switch and screen-save system commands with 0.
pf::LResult baseSaverWindowProc(pf::WindowHandle w, unsigned message, pf::WParam wParam, pf::LParam lParam) {
  ShellState& s = shell();
  switch (message) {
    case pf::msg::Create:
      // This position is the baseline the mouse-move threshold is measured from.
      cursorPos(s.startX, s.startY);
      if (!s.preview) pf::setCursorHidden(w, true);
      break;
    case pf::msg::Destroy:
      pf::postQuitMessage(0);
      break;
    case pf::msg::SetText:
      return 0;   // the title never changes
    case pf::msg::Paint:
      if (!s.preview) pf::setCursorHidden(w, true);
      break;
    case pf::msg::Help:
    case pf::msg::ContextMenu:
      if (s.preview) {
        // Only a parent of our own has a queue to pass it to.
        pf::WindowHandle parent = pf::getParent(w);
        // The parent's own handle is passed as wParam.
        if (parent && pf::isOwnWindow(parent)) pf::postMessage(parent, message, parent, lParam);
        return 1;
      }
      break;
    case pf::msg::SysCommand:
      if (!s.preview &&
          (wParam == pf::sc::NextWindow || wParam == pf::sc::PrevWindow || wParam == pf::sc::ScreenSave))
        return 0;
      break;
    case pf::msg::Timer:
      // Gives up the rest of the time slice on each timer tick.
      std::this_thread::yield();
      break;
    default:
      break;
  }
  return saverWindowProc(w, message, wParam, lParam);
}

// Creates the current module's window lazily on a paint. While no module is registered, or
// creation fails, every later paint tries again.
pf::LResult saverWindowProc(pf::WindowHandle w, unsigned message, pf::WParam wParam, pf::LParam lParam) {
  ShellState& s = shell();
  switch (message) {
    case pf::msg::Destroy:
      s.moduleWindow = nullptr;   // deleted with its window
      delete s.saverWindowObject; // only a wrapper: the window is not touched
      s.saverWindowObject = nullptr;
      pf::postQuitMessage(0);
      return 0;
    case pf::msg::Paint:
      startupInit();
      // The window's background is black: the server has painted the exposed part.
      if (!s.moduleWindow) {
        if (ScreenSaverModule* module = currentModule()) {
          if (!s.saverWindowObject) s.saverWindowObject = new pf::Window(w);
          s.moduleWindow = module->createWindow(s.saverWindowObject);
          if (s.moduleWindow) {
            // Every hit test on the module window is answered with kHitTransparent.
            s.moduleWindow->addHandler(&hitTestHandler());
            s.moduleWindow->setAutoDelete(true);
            s.moduleWindow->show();
          }
        }
      }
      return 0;
    default:
      return defaultSaverWindowProc(w, message, wParam, lParam);
  }
}

// A preview passes everything to the platform. Full screen ends with a posted close on any key,
// any mouse button, loss of activation, or enough mouse travel.
pf::LResult defaultSaverWindowProc(pf::WindowHandle w, unsigned message, pf::WParam wParam, pf::LParam lParam) {
  ShellState& s = shell();
  if (s.preview) return platformDefault(w, message, wParam, lParam);
  switch (message) {
    case pf::msg::ShowWindow:
      if (wParam) pf::setCursorHidden(w, true);
      break;
    case pf::msg::ActivateApp:
      if (wParam == 0) postClose(w);   // another program took the focus
      break;
    case pf::msg::SetCursor:
      pf::setCursorHidden(w, true);
      return 1;
    case pf::msg::MouseMove: {
      int x = 0, y = 0;
      if (cursorPos(x, y)) {
        // This is the city-block distance: from a start of (100,100), a cursor at (103,104) gives
        // 7, and the window closes only if that exceeds kMouseThreshold. The baseline then moves
        // to the new point.
        unsigned distance = static_cast<unsigned>(std::abs(x - s.startX) + std::abs(y - s.startY));
        if (distance > kMouseThreshold) {
          postClose(w);
          s.startX = x;
          s.startY = y;
        }
      }
      break;
    }
    case pf::msg::KeyDown:
    case pf::msg::SysKeyDown:
    case pf::msg::LButtonDown:
    case pf::msg::RButtonDown:
    case pf::msg::MButtonDown:
      postClose(w);
      break;
    default:
      break;
  }
  return platformDefault(w, message, wParam, lParam);
}

bool TransparentHitTestHandler::handleEvent(pf::Window&, pf::Event& event) {
  if (event.message != pf::msg::NcHitTest) return false;
  event.result = pf::kHitTransparent;
  return true;
}

// --- Start-up -----------------------------------------------------------------------------

void beforeFullScreenHook() { startupInit(); }

// The literal is used when the string resource cannot be loaded.
std::string programName() {
  if (std::optional<std::string> name = pf::loadString(kProgramNameString)) return *name;
  return "3D Quillmoor Demo";
}

bool setCurrentDirectoryFromSearch(const std::string& fileName) {
  std::string found = pf::searchPath(fileName);
  if (found.empty()) return false;   // keep the directory we have
  setCurrentDirectoryFromPath(found);
  return true;
}

// Copies the resource into a memory file of that name. A missing or empty resource leaves the file
// empty, and an open failure is reported on standard output.
void openInternalFile(int resourceId, const std::string& name) {
  std::optional<pf::ResourceBlock> block = pf::findRcData(resourceId);
  std::FILE* f = pf::openFile(name.c_str(), "wb, type=memory");
  if (!f) {
    std::printf("Error opening internal file %s\n", name.c_str());
    return;
  }
  if (block && block->size) std::fwrite(block->data, 1, block->size, f);
  std::fclose(f);
}

// Runs its steps once per process. The flag is set before the steps, so a nested call returns at
// once. It is reached from configure mode, before full screen, and on each paint.
void startupInit() {
  ShellState& s = shell();
  if (s.startupDone) return;
  s.startupDone = true;
  setCurrentDirectoryFromSearch(programName() + ".scr");
  openInternalFile(kPrototypeLibraryResource, "vrml2.ini");
  // The one profile of the process, which the settings store uses too.
  if (!settingsProfileIsOpen()) openRegistryProfile(programName());
}

// Gives null until some caller has opened the profile.
pf::IProfile* registryProfile() { return settingsProfileIsOpen() ? &settingsProfile() : nullptr; }

// --- For tests ------------------------------------------------------------------------------

void setShellHooksForTesting(const ShellHooks& hooks) { shell().hooks = hooks; }

// saverWindowObject and the hooks are left as they are.
void resetSaverStateForTesting(bool preview, int startX, int startY) {
  ShellState& s = shell();
  s.preview = preview;
  s.startX = startX;
  s.startY = startY;
  s.moduleWindow = nullptr;
}

}  // namespace qm
