#include "vrml2/gunzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "platform/replacefile.h"

namespace {

// Larger than zlib's own buffers so that plain files are read straight into
// the output and deflate streams inflate in few calls.
constexpr std::size_t kBlock = 256 * 1024;
// A memory file is never allowed to grow past this: a small hostile file can
// claim to unpack to any size.
constexpr std::size_t kMaxMemoryFile = std::size_t(1) << 30;

bool looksGzipped(const unsigned char* p, std::size_t n) { return n >= 2 && p[0] == 0x1f && p[1] == 0x8b; }

// gzdopen names its stream "<fd:N>"; report the file's own name instead.
std::string errorText(gzFile gz, const std::string& input) {
  int err = 0;
  const char* msg = gzerror(gz, &err);
  std::string text = msg ? msg : "";
  if (text.rfind("<fd:", 0) == 0) {
    std::size_t close = text.find('>');
    if (close != std::string::npos) text = input + text.substr(close + 1);
  }
  return text;
}

// Expected unpacked size, used only to reserve memory: the size of a plain
// file, or the trailer of a gzip file, bounded by what deflate can expand to.
// `plain` tells whether the file is stored as it is.
std::size_t sizeHint(int fd, bool& plain) {
  plain = false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
  auto size = static_cast<std::size_t>(st.st_size);
  unsigned char head[2];
  plain = pread(fd, head, 2, 0) != 2 || !looksGzipped(head, 2);
  if (plain) return size;
  unsigned char tail[4];
  if (size < 18 || pread(fd, tail, 4, st.st_size - 4) != 4) return 0;
  std::size_t isize = tail[0] | tail[1] << 8 | tail[2] << 16 | std::size_t(tail[3]) << 24;
  return std::min({isize, size * 1032, kMaxMemoryFile});
}

int unpack(const std::string& input, const std::string& output, bool toDisk, std::string* why,
           UnpackFailure* failure, std::size_t room, bool programsRunnable = false) {
  if (why) why->clear();
  if (failure) *failure = UnpackFailure::None;
  auto failed = [&](UnpackFailure kind) {
    if (failure) *failure = kind;
    return 1;
  };
  // A plain memory file needs no reading at all: share its bytes.
  if (!toDisk && !output.empty()) {
    if (auto data = pf::memoryFileData(input); data && !looksGzipped(data->data(), data->size())) {
      pf::putMemoryFile(output, std::move(data));
      return 0;
    }
  }

  int fd = pf::openReadDescriptor(input.c_str());
  gzFile gz = fd >= 0 ? gzdopen(fd, "rb") : nullptr;
  if (!gz) {
    if (fd >= 0) close(fd);
    // The caller names the output; the input may be a name of its own.
    if (why) *why = std::string("cannot read the packed data: ") + std::strerror(errno);
    std::fprintf(stderr, "GZ: can't gzopen %s\n", input.c_str());
    return failed(UnpackFailure::CannotOpen);
  }
  bool plain = false;
  std::size_t hint = toDisk ? 0 : sizeHint(fd, plain);
  if (!toDisk && plain && hint > kMaxMemoryFile) {
    std::fprintf(stderr, "GZ: %s is larger than %zu MB\n", input.c_str(), kMaxMemoryFile >> 20);
    gzclose(gz);
    return failed(UnpackFailure::Refused);
  }
  if (!toDisk && plain && hint > room) {
    gzclose(gz);
    return failed(UnpackFailure::PastRoom);
  }
  // The output never takes much more than the room it was given.
  const std::size_t most = std::min(kMaxMemoryFile, room);
  hint = std::min(hint, most);
  gzbuffer(gz, kBlock / 2);

  // A disk output is written beside the old file and renamed over it at the
  // end, so a failure, or a running program made from the old file, never
  // leaves the user without it.
  std::unique_ptr<pf::FileReplacement> file;
  std::vector<unsigned char> bytes;
  if (toDisk) {
    file = std::make_unique<pf::FileReplacement>(output);
    if (programsRunnable) file->makeProgramsRunnable();
    if (!file->open()) {
      int err = errno;
      if (why) *why = file->reason();
      file.reset();
      errno = err;
    }
  } else if (output.empty()) {
    errno = ENOENT;
  }
  if (toDisk ? file == nullptr : output.empty()) {
    std::perror(input.c_str());
    gzclose(gz);
    return failed(UnpackFailure::CannotOpen);
  }
  try {
    bytes.reserve(hint ? hint + kBlock : 0);
  } catch (const std::bad_alloc&) {
    // The hint only saves copies; growing block by block may still fit.
  }

  auto fail = [&](const std::string& message, UnpackFailure kind = UnpackFailure::Refused) {
    std::fprintf(stderr, "%s", message.c_str());
    if (failure) *failure = kind;
    gzclose(gz);
    if (file) {
      file->discard();
      // Only a damaged input fails here without a reason of its own.
      if (why && why->empty()) {
        std::string text = message.substr(0, message.find('\n'));
        if (text.rfind(input + ": ", 0) == 0) text.erase(0, input.size() + 2);
        *why = "the packed data is damaged: " + text;
      }
    } else {
      pf::removeMemoryFile(output);
    }
    return 1;
  };

  std::unique_ptr<unsigned char[]> buffer(toDisk ? new unsigned char[kBlock] : nullptr);
  for (;;) {
    unsigned char* dst = buffer.get();
    std::size_t had = bytes.size();
    if (!toDisk) {
      if (had + kBlock > kMaxMemoryFile)
        return fail("GZ: " + input + " unpacks to more than " + std::to_string(kMaxMemoryFile >> 20) + " MB\n");
      if (had > room) return fail("", UnpackFailure::PastRoom);
      try {
        if (const std::size_t held = bytes.capacity(); held < had + kBlock) {
          // Past its expected size the output doubles; while it moves, the
          // old buffer is held beside the new one, and the two stay within
          // the room.
          const std::size_t beside = room > held ? room - held : 0;
          if (had + kBlock > beside) return fail("", UnpackFailure::PastRoom);
          bytes.reserve(std::min(std::max(had + kBlock, std::min(held * 2, most + kBlock)), beside));
        }
        bytes.resize(had + kBlock);
      } catch (const std::bad_alloc&) {
        return fail("GZ: out of memory unpacking " + input + "\n", UnpackFailure::NoMemory);
      }
      dst = bytes.data() + had;
    }
    int n = gzread(gz, dst, static_cast<unsigned>(kBlock));
    if (!toDisk) bytes.resize(had + static_cast<std::size_t>(std::max(n, 0)));
    if (n < 0) return fail(errorText(gz, input) + "\n");
    if (n == 0) {
      // zlib reports data that stops in the middle of a stream as a plain end.
      int err = Z_OK;
      gzerror(gz, &err);
      if (err == Z_BUF_ERROR) return fail(errorText(gz, input) + "\n");
      break;
    }
    if (toDisk && !file->write(dst, static_cast<std::size_t>(n))) {
      if (why) *why = file->reason();
      return fail("GZ: failed fwrite\n", UnpackFailure::CannotOpen);
    }
  }

  if (toDisk) {
    if (!file->commit()) {
      const char* reason = std::strerror(errno);
      if (why) *why = file->reason();
      if (file->failedStep() == pf::FileReplacement::Step::Mode)
        std::fprintf(stderr, "GZ: failed chmod: %s\n", reason);
      else if (file->failedStep() == pf::FileReplacement::Step::Rename)
        std::fprintf(stderr, "GZ: failed rename: %s\n", reason);
      else
        std::fprintf(stderr, "GZ: failed fclose\n");
      gzclose(gz);
      return failed(UnpackFailure::CannotOpen);
    }
  } else {
    // A copy of the exact size, where it fits beside the buffer.
    if (bytes.capacity() - bytes.size() > bytes.size() / 4 && bytes.size() <= room - std::min(room, bytes.capacity()))
      bytes.shrink_to_fit();
    pf::putMemoryFile(output, std::move(bytes));
  }

  int rc = gzclose(gz);
  if (rc != Z_OK) std::fprintf(stderr, "GZ: failed gzclose: %s %s\n", input.c_str(), zError(rc));
  return 0;
}

}  // namespace

int gunzipFile(const std::string& input, const std::string& output, bool toDisk, std::string* why) {
  return unpack(input, output, toDisk, why, nullptr, std::numeric_limits<std::size_t>::max());
}

int gunzipToMemoryFile(const std::string& input, const std::string& output, UnpackFailure* failure,
                       std::size_t room) {
  return unpack(input, output, false, nullptr, failure, room);
}

int gunzipToDiskFile(const std::string& input, const std::string& output, std::string* why, bool programsRunnable) {
  return unpack(input, output, true, why, nullptr, std::numeric_limits<std::size_t>::max(), programsRunnable);
}
