// What the Directory Selection dialog does apart from its widgets: reading the
// texts of a directory row, listing the current directory, and moving about.
// The dialog browses by changing the process's current directory.
#pragma once
#include <string>
#include <vector>

namespace qm {

// What the dialog opens on, made from the texts of a directory row.
struct DirectoryRequest {
  std::string path;    // a file pattern cut off, one trailing separator removed
  std::string filter;  // without a directory part
  int drive = 3;       // A = 1; 3 (C) when the path names no drive
  bool includeSubdirectories = false;
};

DirectoryRequest prepareDirectoryRequest(const std::string& path, const std::string& filter,
                                         bool includeSubdirectories);

// The drives present, in order. Linux has one: the root, shown as C.
std::vector<char> presentDrives();
// "[C]" for C.
std::string driveItemText(char letter);
// A = 1; 0 for anything but a letter.
int driveNumber(char letter);

// The current directory as the lists show it.
struct DirectoryListing {
  std::string directory;                 // full path, no trailing separator except the root
  std::string searchText;                // the search base and the filter
  std::vector<std::string> directories;  // sub-directories, ".." included, "." left out
  std::vector<std::string> files;        // entries that are not directories and match the filter
};

// The directory followed by a separator unless it already ends in one.
std::string searchBase(const std::string& directory);

// Reads the current directory and lists it: its sub-directories, and the
// other entries whose names match the filter (shell pattern, ASCII case
// ignored), each list in name order without regard to ASCII case, ".."
// first. An unreadable directory still offers ".." so the user can leave it.
DirectoryListing listCurrentDirectory(const std::string& filter);

// The path that opening `item` of the directory list leads to.
std::string subdirectoryPath(const std::string& directory, const std::string& item);

// Makes `path` ("\" or "/" separators, an optional drive letter) the current
// directory. false, leaving it as it was, when that fails.
bool enterDirectory(const std::string& path);

// Keeps the current directory of its construction and sets it back when it goes.
class CurrentDirectoryKeeper {
 public:
  CurrentDirectoryKeeper();
  ~CurrentDirectoryKeeper();
  CurrentDirectoryKeeper(const CurrentDirectoryKeeper&) = delete;
  CurrentDirectoryKeeper& operator=(const CurrentDirectoryKeeper&) = delete;
  const std::string& saved() const { return saved_; }

 private:
  std::string saved_;
};

}  // namespace qm
