/*
 * Maps names written with backslashes, drive letters and case-insensitive spelling onto the Linux
 * file system, and finds the program's and the current directories. When a name does not exist as
 * given, resolvePath rebuilds it one component at a time, replacing each missing component with a
 * directory entry that matches it ignoring ASCII case. searchPath and setCurrentDirectory pass
 * their names through it.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace pf {

// Only A to Z change; bytes outside ASCII pass through unchanged.
std::string asciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// lstat, so a symlink counts as present even when its target is missing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that equals `name` ignoring ASCII case; the smallest such
// entry when several do, so the answer does not depend on directory order.
bool findNoCase(const std::string& dir, const std::string& name, std::string& found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    // Example: with "README" and "Readme" both present, a lookup of "readme" gives "README", which
    // sorts first byte by byte.
    if (equalsNoCase(entry, name) && (!any || entry < found)) {
      found = entry;
      any = true;
    }
  }
  closedir(d);
  return any;
}

}  // namespace

std::string resolvePath(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == '\\') c = '/';
  // Linux has one drive: "C:/dir" is "/dir".
  if (s.size() >= 3 && s[1] == ':' && s[2] == '/' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    s.erase(0, 2);
  // A name that is empty or already exists is returned without reading any directory.
  if (s.empty() || exists(s)) return s;

  std::string out;
  std::size_t pos = 0;
  if (s[0] == '/') {
    out.push_back('/');
    pos = 1;
  }
  bool lost = false;  // once a component matches nothing, the rest cannot be looked up
  while (pos <= s.size()) {
    std::size_t slash = s.find('/', pos);
    if (slash == std::string::npos) slash = s.size();
    std::string comp = s.substr(pos, slash - pos);
    pos = slash + 1;
    // Doubled slashes give empty components, which are dropped: "a//b" becomes "a/b".
    if (comp.empty()) {
      if (slash == s.size() && !out.empty() && out.back() != '/') out += '/';
      continue;
    }
    // Appended in place: a name of many components costs time in proportion
    // to its length.
    const std::size_t start = out.size();
    out += comp;
    // The component is looked up in the directory built so far, which is "" (the current
    // directory) for the first part of a relative name. Example: "/Data/Tex.bmp" with only
    // "/data/tex.BMP" on disk becomes "/data/tex.BMP"; "." and ".." are kept as written.
    if (!lost && comp != "." && comp != ".." && !exists(out)) {
      std::string found;
      if (findNoCase(out.substr(0, start), comp, found))
        out.replace(start, std::string::npos, found);
      else
        lost = true;
    }
    if (slash < s.size()) out += '/';
  }
  return out;
}

std::string executableDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink adds no NUL and cuts long results silently, so a result that fills the buffer may
    // be cut and the call repeats with twice the room. "/usr/bin/game" gives "/usr/bin"; "/game"
    // gives "/".
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return ".";
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<std::size_t>(n));
      std::size_t slash = exe.rfind('/');
      if (slash == std::string::npos) return ".";
      return slash == 0 ? std::string("/") : exe.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string searchPath(const std::string& file) {
  if (file.empty()) return {};
  // A hit must be a regular file after symlinks are followed; its resolved path is returned.
  auto probe = [&](const std::string& dir) -> std::string {
    std::string path = resolvePath(dir.empty() || dir.back() == '/' ? dir + file : dir + "/" + file);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    return {};
  };
  // Search order: the executable's directory, the current directory, then each non-empty PATH
  // entry in turn, stopping at the first hit.
  std::string hit = probe(executableDirectory());
  if (hit.empty()) hit = probe(currentDirectory());
  if (hit.empty()) {
    if (const char* p = std::getenv("PATH")) {
      std::string path = p;
      std::size_t start = 0;
      while (hit.empty() && start <= path.size()) {
        std::size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(start, colon - start);
        if (!dir.empty()) hit = probe(dir);
        start = colon + 1;
      }
    }
  }
  return hit;
}

int setCurrentDirectory(const std::string& dir) {
  std::string path = resolvePath(dir);
  return chdir(path.c_str()) == 0 ? 0 : -1;
}

std::string currentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return buf.data();
    // Only a buffer that is too small is retried; any other failure gives an empty string.
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace pf
