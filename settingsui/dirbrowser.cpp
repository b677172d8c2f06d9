#include "settingsui/dirbrowser.h"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"

namespace qm {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t lastSeparator(const std::string& s) { return s.find_last_of("\\/"); }

// "/", "\" or a drive letter followed by one of them: nothing above it.
bool isRootPath(const std::string& s) {
  if (s.size() == 1) return isSeparator(s[0]);
  return s.size() == 3 && s[1] == ':' && isSeparator(s[2]);
}

// Whether an entry is of the given kind (DT_DIR or DT_REG), following
// symbolic links. Only regular files are shown, as the saver's scan lists.
bool entryIs(const std::string& base, const dirent* e, unsigned char kind) {
  if (e->d_type == kind) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  struct stat st;
  if (stat((base + e->d_name).c_str(), &st) != 0) return false;
  return kind == DT_DIR ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// Name order without regard to ASCII case, ".." first; names equal but for
// case keep a fixed order.
bool listedBefore(const std::string& a, const std::string& b) {
  if (a == ".." || b == "..") return a == ".." && b != "..";
  int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

}  // namespace

DirectoryRequest prepareDirectoryRequest(const std::string& path, const std::string& filter,
                                         bool includeSubdirectories) {
  DirectoryRequest r;
  r.path = path;
  std::size_t wild = r.path.find_first_of("?*");
  if (wild != std::string::npos) {
    std::size_t cut = wild;
    std::size_t sep = lastSeparator(r.path);
    if (sep != std::string::npos) cut = std::min(cut, sep + 1);
    r.path.erase(cut);
  }
  // The root keeps its separator: without it the dialog would open elsewhere.
  if (!r.path.empty() && isSeparator(r.path.back()) && !isRootPath(r.path)) r.path.pop_back();

  r.filter = filter;
  std::size_t sep = lastSeparator(r.filter);
  if (sep != std::string::npos) r.filter.erase(0, sep + 1);

  if (r.path.size() >= 2 && r.path[1] == ':' && driveNumber(r.path[0]) > 0) r.drive = driveNumber(r.path[0]);
  r.includeSubdirectories = includeSubdirectories;
  return r;
}

std::vector<char> presentDrives() { return {'C'}; }

std::string driveItemText(char letter) { return std::string("[") + letter + "]"; }

int driveNumber(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
}

std::string searchBase(const std::string& directory) {
  if (directory.empty() || isSeparator(directory.back())) return directory;
  return directory + "/";
}

DirectoryListing listCurrentDirectory(const std::string& filter) {
  DirectoryListing l;
  l.directory = pf::currentDirectory();  // empty when the directory has gone
  const std::string base = searchBase(l.directory);
  l.searchText = base + filter;
  DIR* d = base.empty() ? nullptr : opendir(base.c_str());
  if (!d) {
    if (l.directory != "/") l.directories.push_back("..");
    return l;
  }
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == ".") continue;
    if (entryIs(base, e, DT_DIR))
      l.directories.push_back(name);
    else if (!filter.empty() && fnmatch(filter.c_str(), name.c_str(), FNM_CASEFOLD) == 0 && entryIs(base, e, DT_REG))
      l.files.push_back(name);
  }
  closedir(d);
  std::sort(l.directories.begin(), l.directories.end(), listedBefore);
  std::sort(l.files.begin(), l.files.end(), listedBefore);
  return l;
}

std::string subdirectoryPath(const std::string& directory, const std::string& item) {
  return searchBase(directory) + item;
}

bool enterDirectory(const std::string& path) { return !path.empty() && pf::setCurrentDirectory(path) == 0; }

CurrentDirectoryKeeper::CurrentDirectoryKeeper() : saved_(pf::currentDirectory()) {}

CurrentDirectoryKeeper::~CurrentDirectoryKeeper() {
  if (!saved_.empty() && chdir(saved_.c_str()) != 0) {
    // The directory has gone meanwhile; there is nothing to go back to.
  }
}

}  // namespace qm
