// What tests feed to the code and collect from it: captured stderr, memory
// files, gzip data and scratch directories on disk. Header-only; include as
// "tests/common/test_io.h" (the project root is on every target's path).
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/memfile.h"

namespace qmtest {

// Collects stderr from construction to text(). Ending the capture in the
// destructor keeps a failed ASSERT from leaving it on for later tests.
class StderrCapture {
 public:
  StderrCapture() { testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!done_) testing::internal::GetCapturedStderr();
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Ends the capture; call once.
  std::string text() {
    done_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  bool done_ = false;
};

// What f writes to stderr.
template <class F>
std::string stderrOf(F&& f) {
  StderrCapture capture;
  f();
  return capture.text();
}

// The bytes as one gzip member.
inline std::string gzipped(const std::string& bytes, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `times` copies of `piece`, one after another: large texts of small files.
inline std::string repeated(const std::string& piece, int times) {
  std::string s;
  s.reserve(piece.size() * static_cast<std::size_t>(std::max(times, 0)));
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Creates or replaces a memory file.
inline void putMemoryFile(const std::string& name, const std::string& bytes) {
  pf::putMemoryFile(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// A memory file of a name not used before in this process, holding bytes.
inline std::string memoryFileWith(const std::string& bytes) {
  static int counter = 0;
  std::string name = "qmtest-" + std::to_string(++counter) + ".wrl";
  putMemoryFile(name, bytes);
  return name;
}

// The memory file's bytes; false when there is none of that name.
inline bool memoryFileText(const std::string& name, std::string* out = nullptr) {
  auto data = pf::memoryFileData(name);
  if (data && out) out->assign(data->begin(), data->end());
  return data != nullptr;
}

// A scratch directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qmtestXXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
    EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Works in `to` while it lives, and goes back however the test ends, before
// a TempDir declared earlier goes.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& to) { std::filesystem::current_path(to); }
  ~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  const std::filesystem::path before_ = std::filesystem::current_path();
};

// Writes a disk file, making its directories.
inline void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rest of an open stream.
inline std::string readAll(FILE* f) {
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

inline bool diskFileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Makes the prototype library at `path` the "vrml2.ini" worlds are read with.
inline void putPrototypeLibrary(const std::string& path) {
  std::string text = readText(path);
  EXPECT_FALSE(text.empty());
  putMemoryFile("vrml2.ini", text);
}

// Runs f in a child process, as another program would. True when the child
// ended without a failed expectation (its failures are printed by the child).
inline bool inChild(const std::function<void()>& f) {
  pid_t pid = fork();
  if (pid == 0) {
    // Only the child's own failures count, not those the test had before.
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result->total_part_count();
    f();
    _exit(result->total_part_count() > before ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs f in a child process whose files cannot grow past `bytes`: a write
// beyond fails with EFBIG, as on a full disk.
inline bool inChildWithFileSizeLimit(rlim_t bytes, const std::function<void()>& f) {
  return inChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    f();
  });
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A program started from `path` that runs until this object goes; the
// constructor returns once the process runs that file.
class RunningProgram {
 public:
  RunningProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (std::filesystem::read_symlink(exe, ec) == file) {
        running_ = true;
        break;
      }
      usleep(10000);
    }
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  bool running() const { return running_; }
  // Still alive: not ended by what happened to its file.
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace qmtest
