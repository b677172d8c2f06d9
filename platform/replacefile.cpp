#include "platform/replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/paths.h"

namespace pf {

namespace {

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The directory (with its "/", or empty) and the start of the hidden names of
// the new files of `path`; a name's 255 bytes leave room for the suffix.
std::pair<std::string, std::string> replacementPrefix(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  return {dir, "." + base + ".new-"};
}

// A name that no other run picks at the same time.
std::string tempNameFor(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  auto [dir, prefix] = replacementPrefix(path);
  auto ticks = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "%x%lx%x", static_cast<unsigned>(getpid()), ticks & 0xffffff,
                counter++ + attempt);
  return dir + prefix + suffix;
}

bool isHexSuffix(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int createReplacementFile(const std::string& target, mode_t mode, std::string& name) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = tempNameFor(target, attempt);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A run that cleans up may have taken the file for a leftover between
    // its making and this lock: then it is gone, and another name is tried.
    struct stat mine{}, there{};
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (fstat(fd, &mine) == 0 && mine.st_nlink > 0 && lstat(candidate.c_str(), &there) == 0 &&
        sameFile(mine, there)) {
      name = std::move(candidate);
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

void removeStaleReplacementFiles(const std::string& target) {
  auto [dir, prefix] = replacementPrefix(target);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix ||
        !isHexSuffix(entry.substr(prefix.size())))
      continue;
    // A file whose lock can be had has no writer any more.
    std::string path = dir + std::string(entry);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held{}, there{};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        lstat(path.c_str(), &there) == 0 && sameFile(held, there))
      ::unlink(path.c_str());
    ::close(fd);
  }
  closedir(d);
}

FileReplacement::FileReplacement(const std::string& target) : target_(resolvePath(target)) {}

FileReplacement::~FileReplacement() { discard(); }

bool FileReplacement::fail(Step step) {
  int e = errno;
  discard();
  failed_ = step;
  error_ = e;
  errno = e;
  return false;
}

bool FileReplacement::open() {
  discard();
  failed_ = Step::None;
  head_.clear();
  std::string name;
  // 0666 so that the umask decides, as for any new file.
  int fd = createReplacementFile(target_, 0666, name);
  if (fd < 0) return fail(Step::Create);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    int e = errno;
    ::close(fd);
    ::unlink(name.c_str());
    errno = e;
    return fail(Step::Create);
  }
  temp_ = name;
  return true;
}

bool FileReplacement::write(const void* data, std::size_t size) {
  if (!file_) {
    errno = EBADF;
    return fail(Step::Write);
  }
  if (head_.size() < 4) head_.append(static_cast<const char*>(data), std::min<std::size_t>(size, 4 - head_.size()));
  if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
  return fail(Step::Write);
}

bool FileReplacement::commit() {
  if (!file_) {
    errno = EBADF;
    return fail(Step::Write);
  }
  if (std::fflush(file_) != 0) return fail(Step::Write);
  if (!setMode()) return fail(Step::Mode);
  // The data must be on the disk before the name points at it.
  bool flushed = fsync(fileno(file_)) == 0;
  int e = errno;
  // The file's lock (held through this copy) marks it as in use until it
  // has its place.
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } held{dup(fileno(file_))};
  int closed = std::fclose(file_);
  file_ = nullptr;
  if (!flushed || closed != 0) {
    if (flushed) e = errno;
    errno = e;
    return fail(Step::Write);
  }
  if (rename(temp_.c_str(), target_.c_str()) != 0) return fail(Step::Rename);
  temp_.clear();
  // The rename itself lasts only once the directory is on the disk too.
  int dir = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  removeStaleReplacementFiles(target_);
  return true;
}

bool FileReplacement::setMode() {
  struct stat now, old;
  const int fd = fileno(file_);
  if (fstat(fd, &now) != 0) return false;
  mode_t mode = now.st_mode & 0777;
  if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 0777;
  if (programsRunnable_ && head_ == std::string_view("\x7f" "ELF", 4)) mode |= (mode & 0444) >> 2;
  return mode == (now.st_mode & 0777) || fchmod(fd, mode) == 0;
}

void FileReplacement::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

std::string FileReplacement::reason() const {
  const char* step = "";
  switch (failed_) {
    case Step::None:
      return {};
    case Step::Create:
      return "cannot create a file in " + directoryOf(target_) + ": " + std::strerror(error_);
    case Step::Write:
      step = "cannot write the file";
      break;
    case Step::Mode:
      step = "cannot set the file's permissions";
      break;
    case Step::Rename:
      step = "cannot put the new file in place";
      break;
  }
  return std::string(step) + ": " + std::strerror(error_);
}

}  // namespace pf
