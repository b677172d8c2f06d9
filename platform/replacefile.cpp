#include "platform/replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/paths.h"

namespace pf {

namespace {

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside the target that no other run picks at the same time.
std::string tempNameFor(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // Room for the suffix within a name's 255 bytes.
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  auto ticks = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%x%lx%x", static_cast<unsigned>(getpid()), ticks & 0xffffff,
                counter++ + attempt);
  return dir + "." + base + suffix;
}

}  // namespace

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
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = tempNameFor(target_, attempt);
    // 0666 so that the umask decides, as for any new file.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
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
    if (errno != EEXIST) break;
  }
  return fail(Step::Create);
}

bool FileReplacement::write(const void* data, std::size_t size) {
  if (!file_) {
    errno = EBADF;
    return fail(Step::Write);
  }
  if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
  return fail(Step::Write);
}

bool FileReplacement::commit() {
  if (!file_) {
    errno = EBADF;
    return fail(Step::Write);
  }
  // The data must be on the disk before the name points at it.
  bool flushed = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
  int e = errno;
  int closed = std::fclose(file_);
  file_ = nullptr;
  if (!flushed || closed != 0) {
    if (flushed) e = errno;
    errno = e;
    return fail(Step::Write);
  }
  struct stat old;
  if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode) && chmod(temp_.c_str(), old.st_mode & 0777) != 0)
    return fail(Step::Mode);
  if (rename(temp_.c_str(), target_.c_str()) != 0) return fail(Step::Rename);
  temp_.clear();
  // The rename itself lasts only once the directory is on the disk too.
  int dir = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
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
