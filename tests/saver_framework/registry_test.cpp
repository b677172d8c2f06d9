/*
 * Exercises the text-file key store and the profile built on it. Covered cases are names and
 * values of every kind surviving a round trip; damaged, unreadable, linked and byte-order-marked
 * files; saves that fail or are killed part-way; and several stores or processes saving one file.
 * Each KeyStoreTest works on path_ inside dir_, set up by RegistryFileTest, and stderrOf captures
 * what a call writes to standard error. A save is expected to merge with what is on disk, lock
 * through a .lock file beside the file, and leave only the file and its lock behind.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "platform/registry/keystore.h"
#include "platform/registry/profile.h"
#include "test_support.h"

using namespace pf::registry;

namespace {

class KeyStoreTest : public RegistryFileTest {};

TEST_F(KeyStoreTest, OddNamesAndAllValueTypesSurviveSaveAndLoad) {
  // Brackets, percent signs, control bytes, quotes and a multi-byte sequence go in a key name. The
  // text holds newlines, tabs, quotes, backslashes and an embedded NUL, and the explicit length 43
  // keeps the three bytes after the NUL.
  const std::string oddKey = std::string("odd]%\x01 \"name[") + "\xc3\xa9";
  const std::string oddText = std::string("line\nbreak \"quoted\" back\\slash tab\t nul\0end", 43);
  {
    KeyStore store(path_);
    Key* k = store.createKey("Software\\" + oddKey + "\\Leaf");
    ASSERT_NE(k, nullptr);
    k->setValue("text", Value::text(oddText));
    // The empty value name and both ends of the 32-bit integer range.
    k->setValue("", Value::fromInteger(-2147483647 - 1));
    k->setValue("max", Value::fromInteger(2147483647));
    k->setValue("bin", Value::binary(std::string("\0\xff\x10", 3)));
    // Zero-length binary data and a key with no values must still come back after the load.
    k->setValue("empty", Value::binary(""));
    store.createKey("Software\\EmptyKey");
    ASSERT_TRUE(store.save());
  }
  KeyStore again(path_);
  ASSERT_EQ(again.load(), KeyStore::LoadState::Loaded);
  // Key and value names are matched without regard to ASCII case on lookup.
  const Key* k = again.openKey("SOFTWARE\\" + oddKey + "\\leaf");  // any ASCII case
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(*k->value("TEXT"), Value::text(oddText));
  EXPECT_EQ(*k->value(""), Value::fromInteger(-2147483647 - 1));
  EXPECT_EQ(*k->value("max"), Value::fromInteger(2147483647));
  EXPECT_EQ(*k->value("bin"), Value::binary(std::string("\0\xff\x10", 3)));
  EXPECT_EQ(*k->value("empty"), Value::binary(""));
  EXPECT_NE(again.openKey("Software\\EmptyKey"), nullptr);
  // One line per item: nothing in the file may break a line.
  EXPECT_EQ(readText(path_).find("line\nbreak"), std::string::npos);
}

TEST_F(KeyStoreTest, DamagedFilesGiveAnEmptyTreeAndAreKeptAsideOnSave) {
  // A key path of 100,001 names, deeper than a load accepts.
  std::string deep = "QUILLMOOR-REGISTRY 1\n[";
  for (int i = 0; i < 100000; ++i) deep += "k\\";
  deep += "k]\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no format line", "[Software]\n"},
      {"binary garbage", std::string("\x7f" "ELF\0\0\x01", 7)},
      {"value outside a key", "QUILLMOOR-REGISTRY 1\n\"a\" = integer:1\n"},
      {"unterminated quote", "QUILLMOOR-REGISTRY 1\n[a]\n\"a\" = text:\"abc\n"},
      {"bad escape", "QUILLMOOR-REGISTRY 1\n[a]\n\"a\" = text:\"\\q\"\n"},
      {"integer overflow", "QUILLMOOR-REGISTRY 1\n[a]\n\"a\" = integer:2147483648\n"},
      {"odd hex", "QUILLMOOR-REGISTRY 1\n[a]\n\"a\" = binary:0\n"},
      {"empty key name", "QUILLMOOR-REGISTRY 1\n[a\\\\b]\n"},
      {"bad percent", "QUILLMOOR-REGISTRY 1\n[a%g1]\n"},
      {"nesting too deep", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(path_, c.text);
    KeyStore store(path_);
    // Every case must load as Damaged, say so on stderr and leave an empty root.
    std::string err = stderrOf([&] { EXPECT_EQ(store.load(), KeyStore::LoadState::Damaged); });
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;
    EXPECT_TRUE(store.root().subkeys().empty());

    // The first save after a damaged load moves the old bytes to path_.damaged before writing the
    // new tree. The unlink clears that file for the next case.
    store.createKey("Software\\New")->setValue("v", Value::fromInteger(7));
    bool saved = false;
    err = stderrOf([&] { saved = store.save(); });
    ASSERT_TRUE(saved);
    EXPECT_NE(err.find(".damaged"), std::string::npos) << err;
    EXPECT_EQ(readText(path_ + ".damaged"), c.text);
    KeyStore fresh(path_);
    EXPECT_EQ(fresh.load(), KeyStore::LoadState::Loaded);
    EXPECT_EQ(fresh.openKey("Software\\New")->value("v")->integer, 7);
    unlink((path_ + ".damaged").c_str());
  }
}

TEST_F(KeyStoreTest, UnreadablePathIsLeftAlone) {
  // load reports Unreadable rather than Damaged and save refuses, so the directory is neither
  // moved aside nor replaced.
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);  // a directory where the file should be
  KeyStore store(path_);
  std::string err = stderrOf([&] {
    EXPECT_EQ(store.load(), KeyStore::LoadState::Unreadable);
    store.createKey("Software\\X");
    EXPECT_FALSE(store.save());
  });
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(KeyStoreTest, FailedSaveLeavesThePreviousFileWhole) {
  KeyStore store(path_);
  store.createKey("Software\\A")->setValue("v", Value::text("first"));
  ASSERT_TRUE(store.save());
  const std::string before = readText(path_);

  // A 100,000-byte text cannot fit under the 1 KiB limit set below.
  store.createKey("Software\\A")->setValue("v", Value::text(std::string(100000, 'x')));
  // Writes past 1 KiB fail (EFBIG), also for root.
  struct rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the test
  // process. The limit and the handler are both restored right after the save.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  bool saved = true;
  std::string err = stderrOf([&] { saved = store.save(); });
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  EXPECT_NE(err.find("previous file is unchanged"), std::string::npos) << err;
  // The old file must be byte-for-byte as before, even though the new write broke off.
  EXPECT_EQ(readText(path_), before);
  // No temporary file is left behind; only the lock file stays beside it.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"registry.txt", "registry.txt.lock"}));
}

// The 300 subkeys and 300 values are created in order, so index i holds Sub<i> and Val<i>.
TEST(RegistryKey, ManySiblingsAreFoundInAnyCaseAlsoAfterRemovals) {
  // Enough names to be found through the index, and removals that shift it.
  Key key("k");
  for (int i = 0; i < 300; ++i) {
    ASSERT_NE(key.createSubkey("Sub" + std::to_string(i)), nullptr);
    ASSERT_TRUE(key.setValue("Val" + std::to_string(i), Value::fromInteger(i)));
  }
  // Creating a name that differs only in case returns the existing subkey.
  EXPECT_EQ(key.createSubkey("SUB7"), key.subkey("sub7"));  // no second key of that name
  // Setting a value that differs only in case replaces the data, keeps the count at 300 and keeps
  // the first spelling.
  key.setValue("VAL7", Value::fromInteger(-7));
  EXPECT_EQ(key.values().size(), 300u);
  EXPECT_EQ(key.values()[7].first, "Val7");  // keeps the case it was made with
  // Every third index (0, 3, ..., 297) is removed: 100 subkeys and 100 values, leaving 200 of
  // each.
  for (int i = 0; i < 300; i += 3) {
    EXPECT_TRUE(key.removeSubkey("sub" + std::to_string(i)));
    EXPECT_TRUE(key.removeValue("val" + std::to_string(i)));
  }
  // Removing a name that is already gone reports false.
  EXPECT_FALSE(key.removeSubkey("sub0"));
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const bool kept = i % 3 != 0;
    const Key* sub = key.subkey("SUB" + std::to_string(i));
    const Value* v = key.value("vAL" + std::to_string(i));
    ASSERT_EQ(sub != nullptr, kept);
    ASSERT_EQ(v != nullptr, kept);
    if (kept) {
      EXPECT_EQ(sub->name(), "Sub" + std::to_string(i));
      EXPECT_EQ(v->integer, i == 7 ? -7 : i);
    }
  }
  // The order of making is the order of the file.
  ASSERT_EQ(key.subkeys().size(), 200u);
  // Sub0 was removed, so Sub1 comes first, and Sub299 is kept last because 299 % 3 = 2.
  EXPECT_EQ(key.subkeys()[0]->name(), "Sub1");
  EXPECT_EQ(key.subkeys()[199]->name(), "Sub299");
}

// Two programs (here two profiles on one file) read the settings, each
// changes its own, and both save: neither loses what the other changed.
TEST_F(KeyStoreTest, TwoProgramsSavingKeepEachOthersChanges) {
  {
    // The seed save gives both a and b the same starting file to read.
    pf::IProfile seed("3D Quillmoor Demo", path_);
    seed.selectApplication("ZEVU");
    seed.addOrReplaceElementWithKey("Time", 0);
    seed.addOrReplaceElementWithKey("Performance", 10);
    seed.addOrReplaceElementWithKey("Gone", 5);
    ASSERT_TRUE(seed.save());
  }
  pf::IProfile a("3D Quillmoor Demo", path_);
  pf::IProfile b("3D Quillmoor Demo", path_);
  a.selectApplication("ZEVU");
  b.selectApplication("ZEVU");
  a.addOrReplaceElementWithKey("Time", 1);
  // a deletes a whole element key. b read the file before that and must not bring it back.
  a.store().deleteKey("Software\\3D Quillmoor Demo\\ZEVU\\Gone");
  ASSERT_TRUE(a.save());
  // Writing back the value b read counts as no change, so a's Time of 1 survives b's save.
  b.addOrReplaceElementWithKey("Time", 0);  // rewritten as it was read: no change
  b.addOrReplaceElementWithKey("Performance", 3);
  b.selectApplication("QMRVRML");
  b.addOrReplaceElementWithKey("VRMLDirPath", "worlds");
  ASSERT_TRUE(b.save());
  // Saving again without changes takes nothing back either.
  ASSERT_TRUE(a.save());

  pf::IProfile fresh("3D Quillmoor Demo", path_);
  fresh.selectApplication("ZEVU");
  EXPECT_EQ(fresh.integerWithKey("Time"), 1);
  EXPECT_EQ(fresh.integerWithKey("Performance"), 3);
  EXPECT_FALSE(fresh.containsElementWithKey("Gone"));
  fresh.selectApplication("QMRVRML");
  EXPECT_EQ(fresh.elementWithKey("VRMLDirPath"), "worlds");
  // What a save wrote is what the saver holds from then on.
  a.selectApplication("ZEVU");
  // a's own tree picks up b's Performance from what a's last save merged in.
  EXPECT_EQ(a.integerWithKey("Performance"), 3);
}

TEST_F(KeyStoreTest, SavesOfManyProcessesAtOnceLoseNothing) {
  constexpr int kProcesses = 8, kRounds = 6;
  // The pipe is a start barrier: each child blocks in read until every write end is closed. Then
  // all the reads return end of file together.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child closes its own copy of the write end, or its read would never see end of file.
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      KeyStore store(path_);
      store.load();
      bool ok = true;
      for (int round = 0; round < kRounds; ++round) {
        store.createKey("Software\\P" + std::to_string(i))->setValue("round", Value::fromInteger(round));
        // save runs every round even after a failure; ok only remembers that one happened.
        ok = store.save() && ok;
      }
      // _exit leaves the child without running the test framework's teardown or atexit handlers.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // all start at once
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  KeyStore store(path_);
  ASSERT_EQ(store.load(), KeyStore::LoadState::Loaded);
  for (int i = 0; i < kProcesses; ++i) {
    const Key* k = store.openKey("Software\\P" + std::to_string(i));
    ASSERT_NE(k, nullptr) << i;
    // Each process's last round, 5, must be on disk, so no save overwrote another process's key.
    EXPECT_EQ(k->value("round")->integer, kRounds - 1);
  }
}

TEST_F(KeyStoreTest, ADamagedFileIsSetAsideOnceThoughTwoSaversSawIt) {
  const std::string damaged = "not a registry file\n";
  writeText(path_, damaged);
  // Both stores read the same damaged bytes before either saves.
  KeyStore a(path_), b(path_);
  stderrOf([&] {
    EXPECT_EQ(a.load(), KeyStore::LoadState::Damaged);
    EXPECT_EQ(b.load(), KeyStore::LoadState::Damaged);
  });
  a.createKey("Software\\A")->setValue("v", Value::fromInteger(1));
  b.createKey("Software\\B")->setValue("v", Value::fromInteger(2));
  bool savedA = false, savedB = false;
  std::string err = stderrOf([&] {
    savedA = a.save();
    savedB = b.save();
  });
  EXPECT_TRUE(savedA);
  EXPECT_TRUE(savedB);
  // Only a's save moves the damaged file aside. b finds the good file that a wrote and merges into
  // it, so no .damaged.1 appears.
  EXPECT_EQ(readText(path_ + ".damaged"), damaged);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".damaged.1")) << err;
  KeyStore fresh(path_);
  ASSERT_EQ(fresh.load(), KeyStore::LoadState::Loaded);
  EXPECT_NE(fresh.openKey("Software\\A"), nullptr);
  EXPECT_NE(fresh.openKey("Software\\B"), nullptr);

  // A file damaged after it was read is not the one this saver may set
  // aside: it is left as it is and the save fails.
  writeText(path_, damaged);
  KeyStore c(path_);
  stderrOf([&] { EXPECT_EQ(c.load(), KeyStore::LoadState::Damaged); });
  const std::string other = "QUILLMOOR-REGISTRY 1\n[broken\n";
  // Other damaged bytes replace the file after c read it. c's save must refuse, since these are
  // not the bytes it found damaged.
  writeText(path_, other);
  c.createKey("Software\\C");
  err = stderrOf([&] { EXPECT_FALSE(c.save()); });
  EXPECT_NE(err.find("changed since it was read"), std::string::npos) << err;
  EXPECT_EQ(readText(path_), other);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".damaged.1"));
}

TEST_F(KeyStoreTest, DefaultPathFollowsTheEnvironment) {
  // An empty QUILLMOOR_REGISTRY_FILE is passed over, then XDG_CONFIG_HOME is used, then
  // HOME/.config. A non-empty QUILLMOOR_REGISTRY_FILE wins over both.
  setenv("QUILLMOOR_REGISTRY_FILE", "", 1);
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(KeyStore::defaultPath(), "/x/conf/3D Quillmoor Demo/registry.txt");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(KeyStore::defaultPath(), "/home/u/.config/3D Quillmoor Demo/registry.txt");
  setenv("QUILLMOOR_REGISTRY_FILE", path_.c_str(), 1);
  EXPECT_EQ(KeyStore::defaultPath(), path_);
}

// Saves that die of a file-size limit half-way, as a killed save would.
TEST_F(KeyStoreTest, WhatKilledSavesLeftIsRemovedByTheNextSave) {
  {
    KeyStore store(path_);
    store.createKey("Software\\A")->setValue("v", Value::text("kept"));
    ASSERT_TRUE(store.save());
  }
  for (int i = 0; i < 3; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_DFL);
      KeyStore store(path_);
      store.load();
      store.createKey("Software\\A")->setValue("v", Value::text(std::string(100000, 'x')));
      // A 4 KiB limit lets the save start its temporary file but not finish the 100,000-byte text.
      // With SIGXFSZ at its default, the child dies of that signal in the middle of the write.
      struct rlimit small{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &small);
      store.save();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  }
  // Besides the file and its lock, dir_ now holds what the killed children left.
  ASSERT_GT(qmtest::namesIn(dir_).size(), 2u) << "the killed saves left their temporary files";

  KeyStore store(path_);
  ASSERT_EQ(store.load(), KeyStore::LoadState::Loaded);
  EXPECT_EQ(store.openKey("Software\\A")->value("v")->bytes, "kept");
  store.createKey("Software\\B");
  // The next successful save removes those leftovers.
  ASSERT_TRUE(store.save());
  EXPECT_EQ(qmtest::namesIn(dir_), (std::vector<std::string>{"registry.txt", "registry.txt.lock"}));
}

// The settings file kept in another folder (dotfiles, say) and linked into
// place: saves write that file, keep the link and lock where a program that
// uses the file by its own name locks.
TEST_F(KeyStoreTest, ALinkedSettingsFileStaysALink) {
  const std::string real = dir_ + "/dotfiles/registry.txt";
  const struct {
    const char* what;
    std::string linkTo;
    bool exists;
  } cases[] = {
      {"relative link", "../dotfiles/registry.txt", true},
      {"absolute link", real, true},
      {"link to a file not made yet", "../dotfiles/registry.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ + "/dotfiles");
    std::filesystem::remove_all(dir_ + "/config");
    std::filesystem::create_directories(dir_ + "/config");
    const std::string link = dir_ + "/config/registry.txt";
    // A relative target is resolved from the link's own directory, config, so ../dotfiles reaches
    // real.
    ASSERT_EQ(symlink(c.linkTo.c_str(), link.c_str()), 0);
    if (c.exists) {
      KeyStore byName(real);
      byName.createKey("Software\\Theirs");
      ASSERT_TRUE(byName.save());
      // An existing file's mode of 0644 must survive the save. A file first made through the link
      // gets 0600, as checked at the end.
      ASSERT_EQ(chmod(real.c_str(), 0644), 0);
    }

    KeyStore store(link);
    EXPECT_EQ(store.load(), c.exists ? KeyStore::LoadState::Loaded : KeyStore::LoadState::Missing);
    store.createKey("Software\\Mine")->setValue("v", Value::fromInteger(5));
    ASSERT_TRUE(store.save());
    // The link stays a link with its target text unchanged. The lock sits beside the real file,
    // where a store opened by the real name also locks, so config holds nothing but the link.
    EXPECT_EQ(std::filesystem::read_symlink(link), c.linkTo);
    EXPECT_EQ(std::filesystem::path(store.lockPath()).lexically_normal(), real + ".lock");
    EXPECT_TRUE(std::filesystem::exists(real + ".lock"));
    EXPECT_EQ(qmtest::namesIn(dir_ + "/config"), std::vector<std::string>{"registry.txt"});

    KeyStore byName(real);
    ASSERT_EQ(byName.load(), KeyStore::LoadState::Loaded);
    EXPECT_EQ(byName.openKey("Software\\Mine")->value("v")->integer, 5);
    EXPECT_EQ(byName.openKey("Software\\Theirs") != nullptr, c.exists);
    struct stat st{};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.exists ? 0644u : 0600u);
  }
}

// A lock file of another user's run (or made read-only) in the user's own
// folder. Root opens any file for writing, so as root the save runs in a
// child that has become another user, owning the folder.
TEST_F(KeyStoreTest, ALockFileTheUserCannotWriteDoesNotStopSaves) {
  const std::string lock = path_ + ".lock";
  writeText(lock, "");
  // A read-only lock file that the saving process cannot open for writing.
  ASSERT_EQ(chmod(lock.c_str(), 0444), 0);
  const bool root = geteuid() == 0;
  const uid_t other = 65534;
  if (root) {
    // The child must reach the folder and own it; the lock stays root's.
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir_.c_str(), other, other), 0);
  }
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    // Exit codes 3, 4 and 5 mark a setup that could not be made, so the parent can tell them apart
    // from a failed save, which exits with 1.
    if (root && (setgroups(0, nullptr) != 0 || setgid(other) != 0 || setuid(other) != 0)) _exit(3);
    if (access(dir_.c_str(), W_OK | X_OK) != 0) _exit(5);
    // Really unable to write it, or the test shows nothing.
    if (open(lock.c_str(), O_RDWR) >= 0 || errno != EACCES) _exit(4);
    KeyStore store(path_);
    store.createKey("Software\\A")->setValue("v", Value::fromInteger(1));
    bool saved = store.save();
    // The reason for the failure goes to the parent through the pipe and is printed with the
    // failing expectation.
    if (!saved) (void)!write(out[1], store.lastError().data(), store.lastError().size());
    _exit(saved ? 0 : 1);
  }
  close(out[1]);
  std::string why;
  char buf[256];
  // Reads until the child's write end closes, which at the latest happens when the child exits.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_NE(WEXITSTATUS(status), 3) << "cannot become another user";
  ASSERT_NE(WEXITSTATUS(status), 4) << "the lock file could be opened for writing";
  ASSERT_NE(WEXITSTATUS(status), 5) << "the other user cannot reach " << dir_;
  EXPECT_EQ(WEXITSTATUS(status), 0) << why;
  KeyStore store(path_);
  ASSERT_EQ(store.load(), KeyStore::LoadState::Loaded);
  EXPECT_EQ(store.openKey("Software\\A")->value("v")->integer, 1);
}

// More than a load reads back: refused, with the reason, and the file the
// store has stays as it is.
TEST_F(KeyStoreTest, ASaveLargerThanALoadReadsIsRefused) {
  KeyStore store(path_);
  store.createKey("Software\\A")->setValue("v", Value::text("small"));
  ASSERT_TRUE(store.save());
  const std::string before = readText(path_);

  // Binary data is written as two hex digits per byte with separators, as in "binary:01 00 02", so
  // 3n - 1 characters for n bytes. With n = kMaxFileSize / 3 + 1, the value alone exceeds
  // kMaxFileSize.
  store.createKey("Software\\A")->setValue("big", Value::binary(std::string(kMaxFileSize / 3 + 1, '\x01')));
  bool saved = true;
  std::string err = stderrOf([&] { saved = store.save(); });
  EXPECT_FALSE(saved);
  EXPECT_NE(store.lastError().find("more than the 16 MB"), std::string::npos) << store.lastError();
  // The same reason is also printed. Once the value is removed, the save succeeds and lastError is
  // emptied.
  EXPECT_NE(err.find(store.lastError()), std::string::npos) << err;
  EXPECT_EQ(readText(path_), before);
  EXPECT_EQ(qmtest::namesIn(dir_), (std::vector<std::string>{"registry.txt", "registry.txt.lock"}));

  store.openKey("Software\\A")->removeValue("big");
  EXPECT_TRUE(store.save());
  EXPECT_TRUE(store.lastError().empty());
  KeyStore again(path_);
  EXPECT_EQ(again.load(), KeyStore::LoadState::Loaded);
}

// A file saved by an editor that marks UTF-8.
TEST_F(KeyStoreTest, AByteOrderMarkIsSkipped) {
  // A UTF-8 byte order mark followed by CRLF line ends.
  writeText(path_, "\xEF\xBB\xBFQUILLMOOR-REGISTRY 1\r\n[Software\\A]\r\n\"v\" = text:\"caf\xC3\xA9\"\r\n");
  KeyStore store(path_);
  std::string err = stderrOf([&] { EXPECT_EQ(store.load(), KeyStore::LoadState::Loaded); });
  // Nothing is reported, and the save does not treat the file as damaged.
  EXPECT_EQ(err, "");
  ASSERT_NE(store.openKey("Software\\A"), nullptr);
  EXPECT_EQ(store.openKey("Software\\A")->value("v")->bytes, "caf\xC3\xA9");
  store.createKey("Software\\B");
  ASSERT_TRUE(store.save());
  EXPECT_FALSE(std::filesystem::exists(path_ + ".damaged"));
  EXPECT_NE(store.openKey("Software\\A"), nullptr);
}

// The saver changes its directory at start-up, before the profile opens.
TEST_F(KeyStoreTest, ARelativeFileIsTakenFromWhereTheProgramStarted) {
  const std::filesystem::path start = std::filesystem::current_path();
  // The relative name is taken against the start directory.
  const std::string relative = std::filesystem::relative(path_, start).string();
  ASSERT_NE(relative[0], '/');
  setenv("QUILLMOOR_REGISTRY_FILE", relative.c_str(), 1);
  // Deeper than the start, so that the name taken from here stays inside.
  qmtest::TempDir elsewhere;
  std::string deep = elsewhere.path();
  for (int i = 0; i < 32; ++i) deep += "/d";
  std::filesystem::create_directories(deep);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  // defaultPath is called after the chdir yet must name path_, so the relative name is resolved
  // against where the program started.
  std::string chosen = KeyStore::defaultPath();
  bool saved = false;
  {
    pf::IProfile profile("3D Quillmoor Demo");
    profile.selectApplication("ZEVU");
    profile.addOrReplaceElementWithKey("Time", 1);
    saved = profile.save();
  }
  ASSERT_EQ(chdir(start.c_str()), 0);
  EXPECT_EQ(std::filesystem::path(chosen).lexically_normal(), std::filesystem::path(path_).lexically_normal());
  EXPECT_TRUE(saved);
  EXPECT_NE(readText(path_).find("ZEVU\\Time]"), std::string::npos);
  // Only directories exist under elsewhere, so nothing was written relative to the changed
  // directory.
  for (const auto& e : std::filesystem::recursive_directory_iterator(elsewhere.path()))
    EXPECT_TRUE(e.is_directory()) << e.path();
}

class ProfileTest : public RegistryFileTest {};

TEST_F(ProfileTest, ElementsReadWhatOtherWritersLeft) {
  writeText(path_,
            "QUILLMOOR-REGISTRY 1\n"
            "[Software\\3D Quillmoor Demo\\App\\WithNul]\n"
            "\"DataType\" = text:\"String\\x00\"\n"
            "\"Data\" = text:\"abc\\x00\"\n"
            "[Software\\3D Quillmoor Demo\\App\\Blob]\n"
            "\"DataType\" = text:\"Binary\"\n"
            "\"Data\" = binary:01 00 02\n"
            "[Software\\3D Quillmoor Demo\\App\\Mismatch]\n"
            "\"DataType\" = text:\"String\"\n"
            "\"Data\" = text:\"12\"\n"
            "[Software\\3D Quillmoor Demo\\App\\NoData]\n"
            "\"DataType\" = text:\"Integer\"\n"
            "[Software\\3D Quillmoor Demo\\App\\NulInType]\n"
            "\"DataType\" = text:\"Integer\\x00junk\"\n"
            "\"Data\" = integer:4\n"
            "[Software\\3D Quillmoor Demo\\App\\TypeEndsInNul]\n"
            "\"DataType\" = text:\"Integer\\x00\"\n"
            "\"Data\" = integer:5\n");
  // Application names and element names match in any case.
  pf::IProfile p("3D Quillmoor Demo", path_);
  EXPECT_TRUE(p.containsApplication("app"));
  p.selectApplication("APP");
  // A String element's trailing NUL is dropped, and Binary data comes back as its raw bytes.
  EXPECT_EQ(p.elementWithKey("WithNul"), "abc");
  EXPECT_EQ(p.elementWithKey("Blob"), std::string("\1\0\2", 3));
  std::string err = stderrOf([&] {
    EXPECT_EQ(p.integerWithKey("Mismatch"), std::nullopt);
    EXPECT_EQ(p.integerWithKey("NoData"), std::nullopt);
    EXPECT_EQ(p.integerWithKey("Missing"), std::nullopt);
    EXPECT_EQ(p.integerWithKey("NulInType"), std::nullopt);  // the type is compared whole
  });
  // A DataType that differs only by one trailing NUL still counts as Integer.
  EXPECT_EQ(p.integerWithKey("TypeEndsInNul"), 5);
  // Mismatches are reported with the element name and the application name as selected; an element
  // that is absent is not reported.
  EXPECT_NE(err.find("\"NulInType\" of \"APP\" is not an Integer"), std::string::npos) << err;
  EXPECT_NE(err.find("\"Mismatch\" of \"APP\" is not an Integer"), std::string::npos) << err;
  EXPECT_NE(err.find("\"NoData\""), std::string::npos) << err;
  EXPECT_EQ(err.find("Missing"), std::string::npos) << err;
}

TEST(ProfileKeyNames, Escapes) {
  // '/' becomes "//", '*' becomes "/1", '?' becomes "/0" and '\' becomes "/_".
  EXPECT_EQ(pf::escapeProfileKeyName("a/b*c?d\\e"), "a//b/1c/0d/_e");
  // '/' is escaped first, so an input "/1" becomes "//1" and cannot be read back as the escape for
  // '*'.
  EXPECT_EQ(pf::escapeProfileKeyName("/1"), "//1");  // "/" first, so escapes stay apart
  EXPECT_EQ(pf::escapeProfileKeyName("Time"), "Time");
}

}  // namespace
