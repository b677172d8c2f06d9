// The installer: writes the files and directories that the program's string
// table names into the screen saver directory, and removes them again.
#pragma once
#include <string>

namespace qm::setup {

// Resource ids: the licence text, and the first and last entry of the table.
constexpr int kLicenceId = 500;
constexpr int kFirstEntryId = 5000;
constexpr int kLastEntryId = 5499;

// The boxes setup shows.
class MessageBoxes {
 public:
  // None: the question could not be put; ask() has said why.
  enum class Answer { Ok, Cancel, None };
  virtual ~MessageBoxes() = default;
  virtual Answer ask(const std::string& text, const std::string& caption) = 0;
  virtual void inform(const std::string& text, const std::string& caption) = 0;
  virtual void error(const std::string& text, const std::string& caption) = 0;
};

// The directory that takes the screen savers: $QUILLMOOR_SYSTEM_DIR when set,
// else $XDG_DATA_HOME/screensavers (~/.local/share/screensavers).
std::string systemDirectory();

// True when the command line after the program name asks to uninstall.
bool wantsUninstall(const std::string& arguments);

// Both return true when everything was done; otherwise `problems` holds one
// line per failure ("\r\n" between them).
bool install(const std::string& systemDir, std::string& problems);
bool uninstall(const std::string& systemDir, std::string& problems);

// The whole program after its name was split off; returns the exit code:
// 0 when done or declined, 1 when something failed or the licence question
// got no answer.
int runSetup(const std::string& arguments, const std::string& systemDir, MessageBoxes& boxes);

}  // namespace qm::setup
