// The screen saver's entry, its modes, the saver window with its input rules,
// the one-time start-up and the module list.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/x11/window.h"

namespace Gtk {
class Notebook;
}
namespace pf {
class IProfile;
}

namespace qm {

// --- Modules ----------------------------------------------------------------

// What the shell runs: the last module registered is the current one.
class ScreenSaverModule {
 public:
  virtual ~ScreenSaverModule();
  virtual const char* signature() const;   // "WIN32"
  virtual const char* name() const = 0;
  // Runs the module's modal settings dialog (UI thread); returns when it closes.
  virtual void configure() = 0;
  virtual void addSettingsPages(Gtk::Notebook& notebook) = 0;
  // Creates (or re-parents) the module's window inside `parent` and returns it.
  virtual pf::Window* createWindow(pf::Window* parent) = 0;
  virtual void destroyWindow() = 0;
  // Two operations that nothing calls; every module leaves them empty.
  virtual void reserved1() = 0;
  virtual void reserved2() = 0;
  virtual int isActive() = 0;
};

// Owns the registered modules (grows by 64 entries).
class ModuleList {
 public:
  ModuleList();
  ~ModuleList();
  ModuleList(const ModuleList&) = delete;
  ModuleList& operator=(const ModuleList&) = delete;
  void append(ScreenSaverModule* module);
  int count() const { return count_; }
  int capacity() const { return capacity_; }
  ScreenSaverModule* at(int i) const { return i >= 0 && i < count_ ? modules_[i] : nullptr; }

 private:
  int count_ = 0;
  int capacity_ = 0;
  ScreenSaverModule** modules_ = nullptr;
};

// Appends the module to the process's list (made on first use, also from
// static initialisation) and makes it the current module.
void registerModule(ScreenSaverModule* module);
ScreenSaverModule* currentModule();
ModuleList& moduleList();

// --- Entry and modes -----------------------------------------------------------

// The command line as the program sees it: argv[0] quoted, then the arguments.
std::string commandLineFromArgs(int argc, char** argv);
// Skips the program name (a quoted one whole) and the blanks and control
// characters after it.
std::string_view skipProgramName(std::string_view commandLine);

// Runs the mode the command line names and ends the process with its result
// (stdio flushed, no static destructors).
[[noreturn]] void startSaverProcess(int argc, char** argv);
// The program's entry (main calls it after initXThreads()).
[[noreturn]] void saverEntry(int argc, char** argv);

// What a mode does; the defaults run the real thing. Tests replace them.
struct ShellActions {
  std::function<int(pf::WindowHandle parent)> runConfigure;
  std::function<int(pf::WindowHandle parent)> runSaverWindow;
  std::function<bool(pf::WindowHandle)> isWindow;
  std::function<pf::WindowHandle()> foregroundWindow;
  std::function<bool()> isWindows95Family;
  std::function<void(pf::WindowHandle)> callPasswordChange;
};
ShellActions defaultShellActions();

// Chooses the mode by the first option letter and answers the exit code.
int dispatchCommandLine(std::string_view arguments);
int dispatchCommandLine(std::string_view arguments, const ShellActions& actions);

// The leading decimal digits; 0 when there are none or the value does not fit
// in 32 bits (no window has such an id).
unsigned parseUnsignedDecimal(std::string_view text);

// This platform is never of the Windows 95 family: no password features.
bool isWindows95Family();

// Configure mode: 0 once the settings were shown and closed, -1 when there
// is no display to show them on.
int runConfigure(pf::WindowHandle parent);
int registerSaverDialogClasses();
int configureCurrentModule(pf::WindowHandle parent);

// --- The saver window ------------------------------------------------------------

constexpr const char* kSaverClassName = "WindowsScreenSaverClass";
constexpr const char* kSaverTitle = "Screen Saver";
constexpr const char* kPreviewTitle = "Preview";
constexpr unsigned kMouseThreshold = 4;

// Full screen without a parent, preview inside `parent`. Answers the message
// loop's result; -1 when no window could be made.
int runSaverWindow(pf::WindowHandle parent);

// The three layers of the saver window's procedure.
pf::LResult baseSaverWindowProc(pf::WindowHandle window, unsigned message, pf::WParam wParam, pf::LParam lParam);
pf::LResult saverWindowProc(pf::WindowHandle window, unsigned message, pf::WParam wParam, pf::LParam lParam);
pf::LResult defaultSaverWindowProc(pf::WindowHandle window, unsigned message, pf::WParam wParam, pf::LParam lParam);

// b - a on the 32-bit millisecond counter.
inline unsigned elapsedTicks(unsigned a, unsigned b) { return b - a; }

// Answers -1 (transparent) to the hit test, so mouse input over the module
// window reaches the saver window.
class TransparentHitTestHandler : public pf::EventHandler {
 public:
  bool handleEvent(pf::Window& window, pf::Event& event) override;
};

// --- Start-up ---------------------------------------------------------------------

void beforeFullScreenHook();
// Once per process: the directory of the screen saver file becomes current,
// the prototype library becomes the memory file "vrml2.ini", the registry
// profile is opened.
void startupInit();
// Looks the file up along the search path and makes its directory current;
// false (directory unchanged) when it is not found.
bool setCurrentDirectoryFromSearch(const std::string& fileName);
// Copies an RCDATA resource into a memory file of that name.
void openInternalFile(int resourceId, const std::string& name);
// The registry profile named after the program (the settings store's);
// nullptr until the start-up or the settings store has opened it.
pf::IProfile* registryProfile();
// The program name from the string table ("3D Quillmoor Demo").
std::string programName();

constexpr int kProgramNameString = 9256;
constexpr int kPrototypeLibraryResource = 300;
constexpr int kIconResource = 100;

// --- For tests --------------------------------------------------------------------

struct ShellHooks {
  std::function<bool(int& x, int& y)> cursorPos;            // default pf::getCursorPos
  std::function<pf::LResult(pf::WindowHandle, unsigned, pf::WParam, pf::LParam)> defaultProc;  // pf::defaultWindowProc
  std::function<bool(pf::WindowHandle, unsigned, pf::WParam, pf::LParam)> postMessage;         // pf::postMessage
};
void setShellHooksForTesting(const ShellHooks& hooks);
// Back to a fresh saver-mode (or preview-mode) window state with the start point given.
void resetSaverStateForTesting(bool preview, int startX, int startY);

}  // namespace qm
