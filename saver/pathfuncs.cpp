/*
 * Splits drive-letter paths using plain string searches and builds on that split to change the
 * current directory.
 */
#include "saver/pathfuncs.h"

#include "platform/paths.h"

namespace qm {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void splitPath(const std::string& path, std::string& drive, std::string& directory, std::string& name,
               std::string& extension) {
  drive.clear();
  directory.clear();
  name.clear();
  extension.clear();
  std::size_t rest = 0;
  std::size_t colon = path.find(':');
  std::size_t firstSeparator = path.find_first_of("\\/");
  // A colon after a separator belongs to a name, so "a/b:c" has no drive. "C:\dir\file.txt" gives
  // drive "C", directory "\dir", name "file" and extension "txt".
  if (colon != std::string::npos && (firstSeparator == std::string::npos || colon < firstSeparator)) {
    drive = path.substr(0, colon);
    rest = colon + 1;
  }
  std::size_t lastSeparator = std::string::npos;
  // The backward scan stops at rest, so the drive part is never searched for a separator.
  for (std::size_t i = path.size(); i > rest; --i)
    if (isSeparator(path[i - 1])) {
      lastSeparator = i - 1;
      break;
    }
  std::size_t nameStart = rest;
  if (lastSeparator != std::string::npos) {
    directory = path.substr(rest, lastSeparator - rest);
    nameStart = lastSeparator + 1;
  }
  std::size_t dot = path.rfind('.');
  // The last dot of the whole path counts only inside the final component. "dir.x/file" gives name
  // "file" with no extension, and ".profile" gives an empty name with extension "profile".
  if (dot != std::string::npos && dot >= nameStart) {
    name = path.substr(nameStart, dot - nameStart);
    extension = path.substr(dot + 1);
  } else {
    name = path.substr(nameStart);
  }
}

void setCurrentDirectoryFromPath(const std::string& path) {
  std::string drive, directory, name, extension;
  splitPath(path, drive, directory, name, extension);
  // A path without a directory, such as "file.txt", yields an empty target.
  std::string target = drive.empty() ? directory : drive + ":" + directory;
  pf::setCurrentDirectory(target);   // nothing useful can be done when this fails
}

}  // namespace qm
