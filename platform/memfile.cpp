/*
 * Keeps named files in memory and puts them ahead of the disk for every open by name that comes
 * through here. A process-wide map holds each file as a shared, read-only byte snapshot under a
 * key that folds case and slashes. openFile wraps a snapshot in a stdio stream built with
 * fopencookie. That stream reads the snapshot until its first write copies it into the stream's
 * own buffer, and its close publishes that buffer as the file's new snapshot. Disk reads pass
 * through openRegularForRead, and openReadDescriptor hands memory files out as a sealed memfd.
 */
#include "platform/memfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/paths.h"

namespace pf {

namespace {

using Bytes = std::vector<unsigned char>;
using Snapshot = std::shared_ptr<const Bytes>;

// Key of a memory file: ASCII case folded and "\" taken as "/", so that every
// spelling that names one disk file on the original platform names one here.
std::string keyOf(const std::string& name) {
  // Example: "Data\\Tex.BMP" and "data/tex.bmp" both give the key "data/tex.bmp"; only ASCII
  // letters are folded.
  std::string k = asciiLower(name);
  std::replace(k.begin(), k.end(), '\\', '/');
  return k;
}

// Every access takes the mutex. Stored snapshots are never changed in place, so a stream that got
// one keeps reading the same bytes after put or remove replaces or drops the entry.
class Store {
 public:
  Snapshot get(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(keyOf(name));
    return it == files_.end() ? nullptr : it->second;
  }
  void put(const std::string& name, Snapshot data) {
    std::lock_guard lock(mutex_);
    files_[keyOf(name)] = std::move(data);
  }
  bool remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    return files_.erase(keyOf(name)) != 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Snapshot> files_;
};

Store& store() {
  static Store* s = new Store;  // never destroyed: streams may close during exit
  return *s;
}

const Snapshot& emptySnapshot() {
  // One shared empty buffer, never destroyed, stored for files created in memory mode and for a
  // null share passed to putMemoryFile.
  static const Snapshot* e = new Snapshot(std::make_shared<const Bytes>());
  return *e;
}

// An open stream on a memory file. Readers share the stored snapshot; the
// first write takes a private copy, which replaces the stored file on close.
struct Cookie {
  std::string name;
  Snapshot data;
  Bytes own;
  bool writable = false;
  bool append = false;
  bool modified = false;
  std::size_t pos = 0;

  // Before the first write the stream reads the shared snapshot; after it, only its own copy,
  // since makeOwn drops the snapshot.
  std::size_t size() const { return modified ? own.size() : data->size(); }
  const unsigned char* bytes() const { return modified ? own.data() : data->data(); }
  // Copies once; later writes find modified already set and work on own directly.
  void makeOwn() {
    if (!modified) {
      own.assign(data->begin(), data->end());
      data.reset();
      modified = true;
    }
  }
};

ssize_t cookieRead(void* c, char* buf, size_t n) {
  auto* ck = static_cast<Cookie*>(c);
  std::size_t size = ck->size();
  // At or past the end, as after a seek beyond it, a read returns 0, which stdio takes as end of
  // file.
  if (ck->pos >= size) return 0;
  std::size_t k = std::min(n, size - ck->pos);
  std::memcpy(buf, ck->bytes() + ck->pos, k);
  ck->pos += k;
  return static_cast<ssize_t>(k);
}

ssize_t cookieWrite(void* c, const char* buf, size_t n) {
  auto* ck = static_cast<Cookie*>(c);
  if (!ck->writable) {
    errno = EBADF;
    return -1;
  }
  ck->makeOwn();
  // Append mode moves to the end before each write, whatever a seek set.
  if (ck->append) ck->pos = ck->own.size();
  std::size_t end = ck->pos + n;
  // Writing past the end after a seek beyond it fills the gap with zeros through resize. Capacity
  // at least doubles: with capacity 100 and end 120, 200 bytes are reserved, so many small writes
  // do not copy the buffer each time.
  if (end > ck->own.size()) {
    if (end > ck->own.capacity()) ck->own.reserve(std::max(end, ck->own.capacity() * 2));
    ck->own.resize(end);
  }
  std::memcpy(ck->own.data() + ck->pos, buf, n);
  ck->pos = end;
  return static_cast<ssize_t>(n);
}

int cookieSeek(void* c, off64_t* offset, int whence) {
  auto* ck = static_cast<Cookie*>(c);
  off64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<off64_t>(ck->pos); break;
    case SEEK_END: base = static_cast<off64_t>(ck->size()); break;
    default: errno = EINVAL; return -1;
  }
  // A target past the end is allowed; only a negative one is refused with EINVAL.
  off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  ck->pos = static_cast<std::size_t>(target);
  *offset = target;
  return 0;
}

int cookieClose(void* c) {
  auto* ck = static_cast<Cookie*>(c);
  // Only a modified stream publishes, so a read-only close leaves the store alone. When two
  // streams write one name, the later close replaces the earlier; a stream opened with "w"
  // publishes even when nothing was written.
  if (ck->modified) {
    ck->own.shrink_to_fit();
    store().put(ck->name, std::make_shared<const Bytes>(std::move(ck->own)));
  }
  delete ck;
  return 0;
}

struct Mode {
  std::string base;  // "r", "w", "a", optionally followed by "+"
  bool memory = false;
  bool valid = false;
};

// "wb, type=memory" and the plain fopen modes; "b" and "t" make no difference here.
Mode parseMode(const char* mode) {
  Mode m;
  std::string s = mode ? mode : "";
  // Only the text before a comma carries fopen flags. After it only "type=memory" is accepted,
  // with spaces and tabs removed and case ignored; anything else leaves the mode invalid.
  std::string flags = s.substr(0, s.find(','));
  if (s.find(',') != std::string::npos) {
    std::string rest = s.substr(s.find(',') + 1);
    rest.erase(std::remove_if(rest.begin(), rest.end(), [](char ch) { return ch == ' ' || ch == '\t'; }),
               rest.end());
    if (equalsNoCase(rest, "type=memory"))
      m.memory = true;
    else
      return m;
  }
  bool plus = false;
  char kind = 0;
  // Exactly one of r, w or a is needed, so "rw" is invalid. Examples: "rb+" gives base "r+", "wt"
  // gives "w"; "e" and "x" are accepted but left out of the base.
  for (char ch : flags) {
    if (ch == 'r' || ch == 'w' || ch == 'a') {
      if (kind) return m;
      kind = ch;
    } else if (ch == '+') {
      plus = true;
    } else if (ch != 'b' && ch != 't' && ch != ' ' && ch != 'e' && ch != 'x') {
      return m;
    }
  }
  if (!kind) return m;
  m.base = std::string(1, kind) + (plus ? "+" : "");
  m.valid = true;
  return m;
}

// Access comes from the base mode: "r" only reads, while "r+", "w", "a" and their plus forms may
// write. When fopencookie fails the cookie is freed here, since cookieClose will never run for it.
FILE* openCookie(const std::string& name, Snapshot data, const Mode& m) {
  auto* ck = new Cookie;
  ck->name = name;
  ck->data = std::move(data);
  ck->writable = m.base[0] != 'r' || m.base.size() > 1;
  ck->append = m.base[0] == 'a';
  if (m.base[0] == 'w') {
    ck->data.reset();
    ck->modified = true;  // truncated: the file is replaced even when nothing is written
  }
  cookie_io_functions_t io{cookieRead, cookieWrite, cookieSeek, cookieClose};
  FILE* f = fopencookie(ck, m.base.c_str(), io);
  if (!f) {
    delete ck;
    return nullptr;
  }
  setvbuf(f, nullptr, _IOFBF, 64 * 1024);
  return f;
}

// Opens a disk file for reading without blocking on FIFOs or devices, and
// keeps it only when it is a regular file: a world or texture named like a
// file but served by a pipe or a device would otherwise hang its reader.
int openRegularForRead(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO with no writer from waiting; it is cleared once the file
  // is known to be regular, so reads on the descriptor wait as usual.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = e;
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool isRegularFile(const std::string& name) {
  if (name.empty()) return false;
  // A memory file counts first, whatever the disk holds under that name.
  if (store().get(name)) return true;
  struct stat st;
  return stat(resolvePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FILE* openFile(const char* name, const char* mode) {
  if (!name || !*name) {
    errno = ENOENT;
    return nullptr;
  }
  Mode m = parseMode(mode);
  if (!m.valid) {
    errno = EINVAL;
    return nullptr;
  }
  if (m.memory) {
    // Memory mode only creates or truncates; it cannot open an existing memory file for reading.
    if (m.base[0] != 'w') {
      errno = EINVAL;
      return nullptr;
    }
    // Stored empty at once, so the name exists while the stream is still open; the stream's
    // contents replace it when it closes.
    store().put(name, emptySnapshot());
    return openCookie(name, emptySnapshot(), m);
  }
  // A memory file of that name shadows any disk file, in every mode.
  if (Snapshot data = store().get(name)) return openCookie(name, std::move(data), m);
  std::string path = resolvePath(name);
  // Writing and updating modes on disk go straight to fopen with the caller's mode string; only
  // plain reads get the regular-file check.
  if (m.base != "r") return std::fopen(path.c_str(), mode);
  int fd = openRegularForRead(path);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

int removeFile(const char* name) {
  if (!name) {
    errno = ENOENT;
    return -1;
  }
  // A memory file hides a disk file of the same name; removing it leaves the disk file in place.
  if (store().remove(name)) return 0;
  std::string path = resolvePath(name);
  return unlink(path.c_str()) == 0 ? 0 : -1;
}

bool memoryFileExists(const std::string& name) { return store().get(name) != nullptr; }

std::shared_ptr<const std::vector<unsigned char>> memoryFileData(const std::string& name) {
  return store().get(name);
}

void putMemoryFile(const std::string& name, std::vector<unsigned char> bytes) {
  store().put(name, std::make_shared<const Bytes>(std::move(bytes)));
}

void putMemoryFile(const std::string& name, std::shared_ptr<const std::vector<unsigned char>> bytes) {
  // A null share stores an empty file rather than leaving the name absent.
  store().put(name, bytes ? std::move(bytes) : emptySnapshot());
}

bool removeMemoryFile(const std::string& name) { return store().remove(name); }

int openReadDescriptor(const char* name) {
  if (!name || !*name) {
    errno = ENOENT;
    return -1;
  }
  if (Snapshot data = store().get(name)) {
    // The snapshot is copied into an anonymous memfd, so the descriptor keeps its bytes whatever
    // later happens to the memory file.
    int fd = memfd_create("memfile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    const unsigned char* p = data->data();
    std::size_t left = data->size();
    // write may take fewer bytes than asked or be interrupted; the loop goes on until every byte
    // is in, and fails on any other error.
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        close(fd);
        errno = e;
        return -1;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // The seals forbid any later change of size or content through any descriptor of this memfd.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // The writes left the offset at the end, and readers expect it at 0.
    if (lseek(fd, 0, SEEK_SET) != 0) {
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }
  return openRegularForRead(resolvePath(name));
}

}  // namespace pf
