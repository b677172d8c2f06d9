/*
 * Tests of the in-memory file layer behind pf::openFile. A file made with the "type=memory" option
 * is found by its name whatever its ASCII case and whether backslash or slash separates the parts.
 * It shadows a disk file of the same name until it is removed, and it is also reached through
 * openReadDescriptor, memoryFileData and removeFile. The helpers at the top write a memory file
 * with fwrite, and read any file back whole or answer "<missing>". Each test removes the memory
 * files it makes, so no name carries over into a later test.
 */
#include "platform/memfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "tests/common/test_io.h"

using qmtest::readAll;
using qmtest::TempDir;
using qmtest::writeText;

namespace {

// Creates or rewrites a memory file. The ASSERTs in this void helper return only from the helper,
// so the calling test goes on and fails at its own checks.
void writeMemory(const std::string& name, const std::string& text) {
  FILE* f = pf::openFile(name.c_str(), "wb, type=memory");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(fclose(f), 0);
}

// Answers "<missing>" when the open fails. This tells a file that is gone apart from one that
// exists but is empty, which EmptyFileExistsAfterCreation relies on.
std::string readFile(const std::string& name, const char* mode = "rb") {
  FILE* f = pf::openFile(name.c_str(), mode);
  if (!f) return "<missing>";
  std::string s = readAll(f);
  fclose(f);
  return s;
}

// Reads until read answers 0 at the end or -1 on an error; either way it keeps what was read so
// far.
std::string readDescriptor(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(MemoryFile, CreatedFileIsFoundIgnoringCaseAndSeparator) {
  // The file is written with a backslash and mixed case, then found under slashes, other cases and
  // the text mode "r".
  writeMemory("Dir\\Memo.WRL", "hello world");
  EXPECT_TRUE(pf::memoryFileExists("dir/memo.wrl"));
  EXPECT_EQ(readFile("DIR/MEMO.wrl"), "hello world");
  EXPECT_EQ(readFile("dir\\memo.wrl", "r"), "hello world");
  auto data = pf::memoryFileData("dir/MEMO.WRL");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data->begin(), data->end()), "hello world");
  EXPECT_EQ(pf::removeFile("DIR/memo.WRL"), 0);
  EXPECT_FALSE(pf::memoryFileExists("dir/memo.wrl"));
}

// With the same name on disk and in memory, the memory file is read first, and each removeFile
// takes away one of the two, memory first.
TEST(MemoryFile, FoundBeforeDiskAndRemovedBeforeIt) {
  TempDir dir;
  const std::string name = dir / "same.txt";
  writeText(name, "disk");
  writeMemory(name, "memory");
  EXPECT_EQ(readFile(name), "memory");
  EXPECT_EQ(pf::removeFile(name.c_str()), 0);  // the memory file
  EXPECT_EQ(readFile(name), "disk");
  EXPECT_EQ(pf::removeFile(name.c_str()), 0);  // then the disk file
  EXPECT_EQ(readFile(name), "<missing>");
  // errno is cleared so the ENOENT checked next can only come from this removeFile.
  errno = 0;
  EXPECT_EQ(pf::removeFile(name.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(pf::removeMemoryFile(name));
}

TEST(MemoryFile, RemoveMemoryFileNeverTouchesDisk) {
  TempDir dir;
  const std::string name = dir / "keep.txt";
  writeText(name, "disk");
  // With only a disk file of that name, removeMemoryFile answers false and the disk file keeps its
  // text.
  EXPECT_FALSE(pf::removeMemoryFile(name));
  EXPECT_EQ(readFile(name), "disk");
}

TEST(MemoryFile, ModesOnAnExistingMemoryFile) {
  writeMemory("modes.bin", "0123456789");

  FILE* f = pf::openFile("modes.bin", "r+b");
  ASSERT_NE(f, nullptr);
  // Writes over bytes 2 and 3 in place, so "0123456789" becomes "01ab456789". The length stays 10,
  // as ftell at the end shows.
  ASSERT_EQ(fseek(f, 2, SEEK_SET), 0);
  fputs("ab", f);
  ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(ftell(f), 10);
  fclose(f);
  EXPECT_EQ(readFile("modes.bin"), "01ab456789");

  // Append mode under an uppercase name reaches the same memory file and puts "XY" after the tenth
  // byte.
  f = pf::openFile("MODES.BIN", "ab");
  ASSERT_NE(f, nullptr);
  fputs("XY", f);
  fclose(f);
  EXPECT_EQ(readFile("modes.bin"), "01ab456789XY");

  // A plain "wb" of an existing memory file rewrites the memory file.
  f = pf::openFile("modes.bin", "wb");
  ASSERT_NE(f, nullptr);
  fputs("new", f);
  fclose(f);
  EXPECT_EQ(readFile("modes.bin"), "new");

  f = pf::openFile("modes.bin", "rb");
  ASSERT_NE(f, nullptr);
  // A write to a file opened "rb" fails with EOF and leaves the text unchanged.
  EXPECT_EQ(fputc('z', f), EOF);
  fclose(f);
  EXPECT_EQ(readFile("modes.bin"), "new");
  pf::removeFile("modes.bin");
}

TEST(MemoryFile, BadModesAreRefused) {
  // Every mode here fails with EINVAL: the memory option with a read or append mode, "type=disk",
  // an unknown mode letter and an empty mode.
  for (const char* mode : {"rb, type=memory", "ab, type=memory", "wb, type=disk", "q", ""}) {
    errno = 0;
    EXPECT_EQ(pf::openFile("bad.bin", mode), nullptr) << mode;
    EXPECT_EQ(errno, EINVAL) << mode;
  }
  // A refused open leaves no memory file behind.
  EXPECT_FALSE(pf::memoryFileExists("bad.bin"));
}

TEST(MemoryFile, EmptyFileExistsAfterCreation) {
  // Opening and closing with no writes still creates the file, which then reads as "" rather than
  // "<missing>".
  FILE* f = pf::openFile("empty.bin", "wb, type=memory");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(pf::memoryFileExists("empty.bin"));
  EXPECT_EQ(readFile("empty.bin"), "");
  pf::removeFile("empty.bin");
}

TEST(MemoryFile, SnapshotSurvivesRewrite) {
  writeMemory("snap.bin", "first");
  // This snapshot keeps "first" after the rewrite, while a new memoryFileData call sees "second".
  auto before = pf::memoryFileData("snap.bin");
  writeMemory("snap.bin", "second");
  EXPECT_EQ(std::string(before->begin(), before->end()), "first");
  auto after = pf::memoryFileData("snap.bin");
  EXPECT_EQ(std::string(after->begin(), after->end()), "second");
  pf::removeFile("snap.bin");
}

TEST(MemoryFile, LargeFileSurvivesOddChunkSizes) {
  // The file is 5 MiB plus 17 bytes, filled with a pattern taken from each index, so a chunk
  // stored at the wrong place shows up as a mismatch.
  std::string big(5 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  FILE* f = pf::openFile("big.bin", "wb, type=memory");
  ASSERT_NE(f, nullptr);
  for (size_t pos = 0; pos < big.size();) {
    // Chunk sizes are 1 + pos % 99991. For pos 0, 1, 3 and 7 that gives 1, 2, 4 and 8 bytes; the
    // sizes keep growing until the modulus wraps, and the last chunk is cut to what is left.
    size_t n = std::min<size_t>(big.size() - pos, 1 + pos % 99991);
    ASSERT_EQ(fwrite(big.data() + pos, 1, n, f), n);
    pos += n;
  }
  fclose(f);

  f = pf::openFile("BIG.BIN", "rb");
  ASSERT_NE(f, nullptr);
  std::string back;
  std::vector<char> buf(70001);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size() - (back.size() % 7), f)) > 0) back.append(buf.data(), n);
  // The loop must have stopped at end of file, not on a read error.
  EXPECT_TRUE(feof(f));
  fclose(f);
  EXPECT_TRUE(back == big);
  pf::removeFile("big.bin");
}

TEST(MemoryFile, ReadDescriptorServesMemoryAndDisk) {
  TempDir dir;
  writeText(dir / "Disk.txt", "on disk");
  // The disk file is found under another case of its name.
  int fd = pf::openReadDescriptor((dir / "DISK.TXT").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readDescriptor(fd), "on disk");
  close(fd);

  std::string bytes(100000, 'm');
  bytes[0] = '\0';
  // The memory file now shadows the disk file of the same name. Its leading NUL byte checks that
  // the data is not cut short at a zero byte.
  writeMemory(dir / "disk.txt", bytes);
  fd = pf::openReadDescriptor((dir / "disk.txt").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  EXPECT_TRUE(readDescriptor(fd) == bytes);
  EXPECT_EQ(write(fd, "x", 1), -1);  // read-only view of the memory file
  close(fd);
  pf::removeFile((dir / "disk.txt").c_str());

  errno = 0;
  // With neither a memory nor a disk file of that name, the open answers -1 and sets ENOENT.
  EXPECT_EQ(pf::openReadDescriptor((dir / "none.txt").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(MemoryFile, ConcurrentWritersAndReaders) {
  const std::string shared(300000, 's');
  // putMemoryFile stores the bytes as a memory file directly, with no open or close.
  pf::putMemoryFile("shared.bin", std::vector<unsigned char>(shared.begin(), shared.end()));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // Eight threads run 50 rounds each. Every name holds t and i, so no two threads touch the same
    // private file, but all of them read the shared one.
    threads.emplace_back([t, &shared, &failures] {
      for (int i = 0; i < 50; ++i) {
        std::string name = "T" + std::to_string(t) + "_" + std::to_string(i) + ".bin";
        // Each text starts with its own name and is padded with 1000 to 2813 bytes, so a read that
        // returned another thread's file would not match.
        std::string text = name + std::string(1000 + i * 37, char('a' + t));
        FILE* f = pf::openFile(name.c_str(), "wb, type=memory");
        if (!f) { ++failures; continue; }
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        // Reading under the lowercased name checks case-insensitive lookup while other threads are
        // changing the store.
        if (readFile(pf::asciiLower(name)) != text) ++failures;
        if (readFile("SHARED.BIN") != shared) ++failures;
        if (pf::removeFile(name.c_str()) != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  // The workers count failures in an atomic, and the count is checked once every thread has
  // joined.
  EXPECT_EQ(failures.load(), 0);
  pf::removeFile("shared.bin");
}

}  // namespace

// Readers must never block on a name that is not a regular file: a FIFO named
// like a world would hang the render thread forever.
TEST(MemoryFile, ReadsOpenOnlyRegularFiles) {
  TempDir dir;
  writeText(dir / "plain.wrl", "x");
  ASSERT_EQ(mkfifo((dir / "pipe.wrl").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "sub.wrl").c_str(), 0700), 0);
  writeMemory("inmemory.wrl", "m");
  struct Case {
    std::string name;
    bool regular;
    int error;
  };
  // A FIFO and /dev/zero fail with EINVAL, a directory with EISDIR and a missing name with ENOENT;
  // the disk file and the memory file open.
  const Case cases[] = {
      {dir / "plain.wrl", true, 0},     {"inmemory.wrl", true, 0},
      {dir / "pipe.wrl", false, EINVAL}, {dir / "sub.wrl", false, EISDIR},
      {"/dev/zero", false, EINVAL},      {dir / "missing.wrl", false, ENOENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pf::isRegularFile(c.name), c.regular) << c.name;
    // errno is cleared so each failed open is compared with its own error code.
    errno = 0;
    FILE* f = pf::openFile(c.name.c_str(), "rb");
    EXPECT_EQ(f != nullptr, c.regular) << c.name;
    if (f) fclose(f);
    else EXPECT_EQ(errno, c.error) << c.name;
    // openReadDescriptor keeps the same rule; only whether it succeeds is checked here.
    int fd = pf::openReadDescriptor(c.name.c_str());
    EXPECT_EQ(fd >= 0, c.regular) << c.name;
    if (fd >= 0) close(fd);
  }
  // Writing is not a read: a new file can still be made.
  FILE* w = pf::openFile((dir / "new.txt").c_str(), "wb");
  ASSERT_NE(w, nullptr);
  fclose(w);
  pf::removeFile("inmemory.wrl");
}
