#include "saver/filelist.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/paths.h"

FileList::FileList() { reset(); }

FileList::~FileList() = default;

void FileList::reset() {
  pool_ = std::make_unique<char[]>(kPoolStep);
  poolCapacity_ = kPoolStep;
  offsets_ = std::make_unique<std::int32_t[]>(kTableStep);
  tableCapacity_ = kTableStep;
  offsets_[0] = 0;
  count_ = 0;
  used_ = 0;
}

void FileList::add(std::string_view name) {
  std::size_t len = name.find('\0');
  if (len == std::string_view::npos) len = name.size();

  // Offsets are 32-bit: refuse rather than wrap them.
  constexpr std::size_t kMaxPool = std::numeric_limits<std::int32_t>::max();
  if (len > kMaxPool - used_ - 2) throw std::length_error("FileList: pool full");
  if (count_ == std::numeric_limits<int>::max() - 1) throw std::length_error("FileList: too many names");

  if (used_ + len + 2 > poolCapacity_) {
    std::size_t steps = (used_ + len + 2 - poolCapacity_ + kPoolStep - 1) / kPoolStep;
    std::size_t capacity = poolCapacity_ + steps * kPoolStep;
    auto pool = std::make_unique<char[]>(capacity);
    std::memcpy(pool.get(), pool_.get(), used_);
    pool_ = std::move(pool);
    poolCapacity_ = capacity;
  }
  if (static_cast<std::size_t>(count_) + 1 == tableCapacity_) {
    std::size_t capacity = tableCapacity_ + kTableStep;
    auto offsets = std::make_unique<std::int32_t[]>(capacity);
    std::memcpy(offsets.get(), offsets_.get(), (count_ + 1) * sizeof(std::int32_t));
    offsets_ = std::move(offsets);
    tableCapacity_ = capacity;
  }

  std::int32_t start = offsets_[count_];
  std::memcpy(pool_.get() + start, name.data(), len);
  pool_[start + len] = '\0';
  offsets_[count_ + 1] = static_cast<std::int32_t>(start + len + 1);
  ++count_;
  used_ = static_cast<std::size_t>(offsets_[count_]);
}

void FileList::remove(int i) {
  if (i < 0 || i >= count_) return;
  --count_;
  // Removing the last entry only moves the append position back onto it.
  if (i == count_) return;
  // The append position moves down with the rest; the gap is not reused.
  std::memmove(offsets_.get() + i, offsets_.get() + i + 1, (count_ + 1 - i) * sizeof(std::int32_t));
}

const char* FileList::at(int i) const {
  if (i < 0 || i >= count_) return nullptr;
  return pool_.get() + offsets_[i];
}

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t lastSeparator(const std::string& s) {
  for (std::size_t i = s.size(); i > 0; --i)
    if (isSeparator(s[i - 1])) return i - 1;
  return std::string::npos;
}

// The type of the entry, following a symbolic link. stat never blocks on a
// FIFO or a device, as opening one may.
bool entryIs(const std::string& path, const dirent* e, mode_t type) {
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return static_cast<mode_t>(DTTOIF(e->d_type)) == type;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}
bool isDirectory(const std::string& path, const dirent* e) { return entryIs(path, e, S_IFDIR); }
// Only regular files are worlds: a directory, FIFO, socket or device of a
// matching name is none.
bool isRegular(const std::string& path, const dirent* e) { return entryIs(path, e, S_IFREG); }

std::string withSlash(const std::string& dir) { return dir.empty() || dir.back() != '/' ? dir + '/' : dir; }

struct Dir {
  std::string disk;  // as it exists on disk, for opendir
  std::string list;  // lower-cased, "\"-separated, as entries show it
};

}  // namespace

void FileList::scanOne(const std::string& diskDir, const std::string& listDir, const std::string& pattern) {
  DIR* d = opendir(diskDir.c_str());
  if (!d) return;
  const std::string diskPrefix = withSlash(diskDir);
  while (const dirent* e = readdir(d))
    if (fnmatch(pattern.c_str(), e->d_name, FNM_CASEFOLD | FNM_NOESCAPE) == 0 && isRegular(diskPrefix + e->d_name, e))
      add(listDir + "\\" + pf::asciiLower(e->d_name));
  closedir(d);
}

void FileList::addMatching(const std::string& directory, const std::string& pattern, bool recursive) {
  std::string dir = pf::asciiLower(directory);
  std::string pat = pf::asciiLower(pattern);

  // A directory text that carries a file pattern is cut back to its directory.
  std::size_t wild = dir.find_first_of("?*");
  if (wild != std::string::npos) {
    std::size_t sep = lastSeparator(dir);
    std::size_t cut = wild;
    if (sep != std::string::npos && sep + 1 < cut) cut = sep + 1;
    dir.erase(cut);
  }
  // Nothing left names no directory: the current one, never the root. A
  // lone separator does name the root.
  if (dir.empty())
    dir = ".";
  else if (isSeparator(dir.back()))
    dir.pop_back();
  std::size_t patSep = lastSeparator(pat);
  if (patSep != std::string::npos) pat.erase(0, patSep + 1);

  // The lower-cased text finds its directory whatever the case on disk.
  std::string disk = pf::resolvePath(dir + "/");

  if (!recursive) {
    scanOne(disk, dir, pat);
    return;
  }

  // Depth first without recursion; each directory is entered once, so links
  // that lead back up the tree end the walk instead of looping.
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<Dir> pending{{disk, dir}};
  while (!pending.empty()) {
    Dir cur = std::move(pending.back());
    pending.pop_back();
    struct stat st;
    if (stat(cur.disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!visited.insert({st.st_dev, st.st_ino}).second) continue;

    DIR* d = opendir(cur.disk.c_str());
    if (!d) continue;
    const std::string diskPrefix = withSlash(cur.disk);
    std::vector<Dir> subdirs;
    while (const dirent* e = readdir(d)) {
      std::string lower = pf::asciiLower(e->d_name);
      const std::string diskName = diskPrefix + e->d_name;
      if (fnmatch(pat.c_str(), e->d_name, FNM_CASEFOLD | FNM_NOESCAPE) == 0 && isRegular(diskName, e))
        add(cur.list + "\\" + lower);
      if (e->d_name[0] != '.' && isDirectory(diskName, e)) subdirs.push_back({diskName, cur.list + "\\" + lower});
    }
    closedir(d);
    // Sub-directories in the order the scan met them.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(std::move(*it));
  }
}
