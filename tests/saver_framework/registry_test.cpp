#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "platform/registry/keystore.h"
#include "platform/registry/profile.h"
#include "test_support.h"

using namespace pf::registry;

namespace {

class KeyStoreTest : public RegistryFileTest {};

TEST_F(KeyStoreTest, OddNamesAndAllValueTypesSurviveSaveAndLoad) {
  const std::string oddKey = std::string("odd]%\x01 \"name[") + "\xc3\xa9";
  const std::string oddText = std::string("line\nbreak \"quoted\" back\\slash tab\t nul\0end", 43);
  {
    KeyStore store(path_);
    Key* k = store.createKey("Software\\" + oddKey + "\\Leaf");
    ASSERT_NE(k, nullptr);
    k->setValue("text", Value::text(oddText));
    k->setValue("", Value::fromInteger(-2147483647 - 1));
    k->setValue("max", Value::fromInteger(2147483647));
    k->setValue("bin", Value::binary(std::string("\0\xff\x10", 3)));
    k->setValue("empty", Value::binary(""));
    store.createKey("Software\\EmptyKey");
    ASSERT_TRUE(store.save());
  }
  KeyStore again(path_);
  ASSERT_EQ(again.load(), KeyStore::LoadState::Loaded);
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
    std::string err = stderrOf([&] { EXPECT_EQ(store.load(), KeyStore::LoadState::Damaged); });
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;
    EXPECT_TRUE(store.root().subkeys().empty());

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

  store.createKey("Software\\A")->setValue("v", Value::text(std::string(100000, 'x')));
  // Writes past 1 KiB fail (EFBIG), also for root.
  struct rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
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
  EXPECT_EQ(readText(path_), before);
  // No temporary file is left behind.
  std::string ls = "ls '" + dir_ + "' | wc -l";
  FILE* p = popen(ls.c_str(), "r");
  int files = 0;
  ASSERT_EQ(fscanf(p, "%d", &files), 1);
  pclose(p);
  EXPECT_EQ(files, 1);
}

TEST_F(KeyStoreTest, DefaultPathFollowsTheEnvironment) {
  setenv("QUILLMOOR_REGISTRY_FILE", "", 1);
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(KeyStore::defaultPath(), "/x/conf/3D Quillmoor Demo/registry.txt");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(KeyStore::defaultPath(), "/home/u/.config/3D Quillmoor Demo/registry.txt");
  setenv("QUILLMOOR_REGISTRY_FILE", path_.c_str(), 1);
  EXPECT_EQ(KeyStore::defaultPath(), path_);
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
            "\"DataType\" = text:\"Integer\"\n");
  pf::IProfile p("3D Quillmoor Demo", path_);
  EXPECT_TRUE(p.containsApplication("app"));
  p.selectApplication("APP");
  EXPECT_EQ(p.elementWithKey("WithNul"), "abc");
  EXPECT_EQ(p.elementWithKey("Blob"), std::string("\1\0\2", 3));
  std::string err = stderrOf([&] {
    EXPECT_EQ(p.integerWithKey("Mismatch"), std::nullopt);
    EXPECT_EQ(p.integerWithKey("NoData"), std::nullopt);
    EXPECT_EQ(p.integerWithKey("Missing"), std::nullopt);
  });
  EXPECT_NE(err.find("\"Mismatch\" of \"APP\" is not an Integer"), std::string::npos) << err;
  EXPECT_NE(err.find("\"NoData\""), std::string::npos) << err;
  EXPECT_EQ(err.find("Missing"), std::string::npos) << err;
}

TEST(ProfileKeyNames, Escapes) {
  EXPECT_EQ(pf::escapeProfileKeyName("a/b*c?d\\e"), "a//b/1c/0d/_e");
  EXPECT_EQ(pf::escapeProfileKeyName("/1"), "//1");  // "/" first, so escapes stay apart
  EXPECT_EQ(pf::escapeProfileKeyName("Time"), "Time");
}

}  // namespace
