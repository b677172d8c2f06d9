#include "vrml2/gunzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/memfile.h"
#include "tests/common/test_io.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;
using qmtest::gzipped;

// Text like a world file: compressible, with every line different.
Bytes worldText(std::size_t size) {
  Bytes s = "#VRML V2.0 utf8\n";
  for (int i = 0; s.size() < size; ++i)
    s += "Transform { translation " + std::to_string(i) + " " + std::to_string(i * 7 % 13) + " 0 }\n";
  s.resize(size);
  return s;
}

class Gunzip : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* n : {"in.wrl", "out.wrl", "IN.WRL"}) pf::removeMemoryFile(n);
  }
  std::string disk(const std::string& name) const { return dir_ / name; }
  void writeDisk(const std::string& name, const Bytes& bytes) const { qmtest::writeText(disk(name), bytes); }
  static Bytes readDisk(const std::string& path) { return qmtest::readText(path); }
  static void putMemory(const std::string& name, const Bytes& bytes) { qmtest::putMemoryFile(name, bytes); }
  static bool memory(const std::string& name, Bytes* out = nullptr) { return qmtest::memoryFileText(name, out); }
  static bool diskExists(const std::string& path) { return qmtest::diskFileExists(path); }
  // The names in the scratch directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs `f`, returning its result and what it wrote to stderr.
  template <class F>
  static std::pair<int, std::string> run(F f) {
    int rc = -1;
    std::string err = qmtest::stderrOf([&] { rc = f(); });
    return {rc, err};
  }

  qmtest::TempDir dir_;
};

TEST_F(Gunzip, UnpacksAndCopiesThroughEveryEntryPoint) {
  struct Case {
    const char* what;
    Bytes plain;
    bool compress;
  } cases[] = {
      {"plain text", worldText(50000), false},
      {"compressed text", worldText(50000), true},
      {"plain binary", Bytes("\x1f\0\x8b\xff\0abc", 8), false},  // a lone 0x1f is no gzip magic
      {"one byte", Bytes(1, '\x1f'), false},
      {"empty", Bytes(), false},
      {"compressed empty", Bytes(), true},
      {"exactly one block", worldText(16384), false},
      {"exactly one block compressed", worldText(16384), true},
      {"several blocks compressed", worldText(3 * 1024 * 1024 + 5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stored = c.compress ? gzipped(c.plain) : c.plain;
    Bytes got;

    writeDisk("In.wrl", stored);
    auto [rc, err] = run([&] { return gunzipToMemoryFile(disk("in.WRL"), "out.wrl"); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "");
    ASSERT_TRUE(memory("OUT.WRL", &got));
    EXPECT_TRUE(got == c.plain);

    putMemory("in.wrl", stored);
    ASSERT_EQ(gunzipToMemoryFile("IN.WRL", "out.wrl"), 0);
    ASSERT_TRUE(memory("out.wrl", &got));
    EXPECT_TRUE(got == c.plain);

    ASSERT_EQ(gunzipToDiskFile("in.wrl", disk("out.wrl")), 0);
    EXPECT_TRUE(readDisk(disk("out.wrl")) == c.plain);
    pf::removeMemoryFile("in.wrl");
  }
}

TEST_F(Gunzip, MemoryResultIsFoundByAPlainOpen) {
  writeDisk("w.wrl.gz", gzipped("#VRML V2.0 utf8\nShape {}\n"));
  ASSERT_EQ(gunzipToMemoryFile(disk("w.wrl.gz"), "out.wrl"), 0);
  EXPECT_FALSE(diskExists("out.wrl"));
  FILE* f = pf::openFile("Out.Wrl", "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 25u);
  fclose(f);
  EXPECT_STREQ(buf, "#VRML V2.0 utf8\nShape {}\n");

  ASSERT_EQ(gunzipToDiskFile(disk("w.wrl.gz"), disk("plain.wrl")), 0);
  EXPECT_FALSE(memory(disk("plain.wrl")));
  EXPECT_EQ(readDisk(disk("plain.wrl")), "#VRML V2.0 utf8\nShape {}\n");
}

TEST_F(Gunzip, MissingInput) {
  putMemory("out.wrl", "old");
  auto [rc, err] = run([&] { return gunzipToMemoryFile(disk("nothing.wrl"), "out.wrl"); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(err, "GZ: can't gzopen " + disk("nothing.wrl") + "\n");
  Bytes got;
  EXPECT_TRUE(memory("out.wrl", &got));  // nothing was made, nothing removed
  EXPECT_EQ(got, "old");

  auto [rc2, err2] = run([&] { return gunzipToDiskFile(disk("nothing.wrl"), disk("out.wrl")); });
  EXPECT_EQ(rc2, 1);
  EXPECT_EQ(err2, "GZ: can't gzopen " + disk("nothing.wrl") + "\n");
  EXPECT_FALSE(diskExists(disk("out.wrl")));
}

TEST_F(Gunzip, OutputThatCannotBeCreatedNamesTheInput) {
  writeDisk("in.wrl", "plain");
  std::string why;
  auto [rc, err] = run([&] { return gunzipToDiskFile(disk("in.wrl"), disk("no/such/dir/out.wrl"), &why); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(err, disk("in.wrl") + ": No such file or directory\n");
  EXPECT_EQ(why, "cannot create a file in " + disk("no/such/dir") + ": No such file or directory");
}

TEST_F(Gunzip, DamagedDataLeavesNoOutput) {
  const Bytes good = gzipped(worldText(200000));
  Bytes badBody = good;
  badBody[12] = '\xff', badBody[13] = '\xff', badBody[14] = '\xff';
  Bytes badCrc = good;
  badCrc[badCrc.size() - 6] ^= 0x55;
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;  // the library's text, or null for any
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), "unexpected end of file"},
      {"header only", good.substr(0, 10), "unexpected end of file"},
      {"corrupt deflate data", badBody, nullptr},
      {"wrong checksum", badCrc, "incorrect data check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeDisk("bad.wrl.gz", c.bytes);
    putMemory("out.wrl", "old");  // a stale file of that name must not survive either
    auto [rc, err] = run([&] { return gunzipToMemoryFile(disk("bad.wrl.gz"), "out.wrl"); });
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(memory("out.wrl"));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
    EXPECT_EQ(err.rfind(disk("bad.wrl.gz") + ": ", 0), 0u) << err;
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }

    // On disk an older file of that name stays as it was.
    writeDisk("out.wrl", "old");
    auto [rc2, err2] = run([&] { return gunzipToDiskFile(disk("bad.wrl.gz"), disk("out.wrl")); });
    EXPECT_EQ(rc2, 1);
    EXPECT_EQ(err2, err);
    EXPECT_EQ(readDisk(disk("out.wrl")), "old");
    EXPECT_EQ(entries(), (std::vector<std::string>{"bad.wrl.gz", "out.wrl"}));
    std::string why;
    EXPECT_EQ(run([&] { return gunzipToDiskFile(disk("bad.wrl.gz"), disk("new.wrl"), &why); }).first, 1);
    EXPECT_FALSE(diskExists(disk("new.wrl")));
    EXPECT_EQ(why.rfind("the packed data is damaged: ", 0), 0u) << why;
    fs::remove(disk("out.wrl"));

    putMemory("in.wrl", c.bytes);  // memory input goes through the descriptor path
    auto [rc3, err3] = run([&] { return gunzipToMemoryFile("in.wrl", "out.wrl"); });
    EXPECT_EQ(rc3, 1);
    EXPECT_EQ(err3.rfind("in.wrl: ", 0), 0u) << err3;
    EXPECT_FALSE(memory("out.wrl"));
  }
}

// Over an older file the disk output lands whole or not at all: the old file
// stays byte for byte when writing fails part-way, and one that a running
// program was started from is replaced all the same.
TEST_F(Gunzip, DiskOutputReplacesAnOlderFileWhole) {
  const Bytes plain = worldText(600000);
  writeDisk("in.wrl.gz", gzipped(plain));
  const Bytes old = "an older file";
  writeDisk("out.wrl", old);
  ASSERT_EQ(chmod(disk("out.wrl").c_str(), 0750), 0);

  EXPECT_TRUE(qmtest::inChildWithFileSizeLimit(100000, [&] {
    std::string why;
    auto [rc, err] = run([&] { return gunzipToDiskFile(disk("in.wrl.gz"), disk("out.wrl"), &why); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, "GZ: failed fwrite\n");
    EXPECT_EQ(why, "cannot write the file: File too large");
  }));
  EXPECT_TRUE(readDisk(disk("out.wrl")) == old);
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.wrl.gz", "out.wrl"})) << "no new file left behind";

  // A program file, running: the old file cannot be opened for writing.
  fs::copy_file("/bin/sleep", disk("out.wrl"), fs::copy_options::overwrite_existing);
  ASSERT_EQ(chmod(disk("out.wrl").c_str(), 0750), 0);
  qmtest::RunningProgram program(disk("out.wrl"), {"30"});
  ASSERT_TRUE(program.running());
  auto [rc, err] = run([&] { return gunzipToDiskFile(disk("in.wrl.gz"), disk("out.wrl")); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(readDisk(disk("out.wrl")) == plain);
  EXPECT_TRUE(program.alive());
  struct stat st;
  ASSERT_EQ(stat(disk("out.wrl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the old file's permissions";
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.wrl.gz", "out.wrl"}));

  // A file made for the first time gets the permissions the umask leaves.
  mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(gunzipToDiskFile(disk("in.wrl.gz"), disk("new.wrl")), 0);
  ASSERT_EQ(stat(disk("new.wrl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// A caller that would read the file as it stands learns why the unpacking
// failed; a plain file past the cap of a memory file is refused by its size,
// before a byte is read.
TEST_F(Gunzip, MemoryUnpackingTellsWhyItFailed) {
  writeDisk("huge.wrl", "#VRML V2.0 utf8\n");
  fs::resize_file(disk("huge.wrl"), std::uintmax_t{2} << 30);  // 2 GB, no room on disk
  writeDisk("bad.wrl.gz", gzipped(worldText(1000)).substr(0, 40));
  struct Case {
    std::string input;
    UnpackFailure failure;
    std::string err;  // its start
  } cases[] = {
      {disk("huge.wrl"), UnpackFailure::Refused, "GZ: " + disk("huge.wrl") + " is larger than 1024 MB\n"},
      {disk("bad.wrl.gz"), UnpackFailure::Refused, disk("bad.wrl.gz") + ": "},
      {disk("missing.wrl"), UnpackFailure::CannotOpen, "GZ: can't gzopen " + disk("missing.wrl") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    UnpackFailure failure = UnpackFailure::None;
    auto [rc, err] = run([&] { return gunzipToMemoryFile(c.input, "out.wrl", &failure); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
    EXPECT_FALSE(memory("out.wrl"));
  }
  UnpackFailure failure = UnpackFailure::Refused;
  writeDisk("in.wrl", "#VRML V2.0 utf8\n");
  EXPECT_EQ(gunzipToMemoryFile(disk("in.wrl"), "out.wrl", &failure), 0);
  EXPECT_EQ(failure, UnpackFailure::None);
}

}  // namespace
