/*
 * Tests of the embedded resource table and of the resource compiler. Strings, raw and gzip-packed
 * rcdata and an icon are looked up by both type and id, and a later registration replaces an
 * earlier one with the same type and id. The compiler, QM_RESGEN, runs as a separate process
 * through the shell: on bad lists it must exit with 1 and write no output file, and on a good list
 * it writes a make-style dependency file.
 */
#include "platform/resources.h"

#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <gtest/gtest.h>

#include "tests/common/test_io.h"

using qmtest::TempDir;
using qmtest::writeText;

namespace {

// Views the block as exactly b.size bytes, so embedded zero bytes are kept.
std::string asString(const pf::ResourceBlock& b) { return std::string(reinterpret_cast<const char*>(b.data), b.size); }

std::string gunzipBytes(const pf::ResourceBlock& b) {
  z_stream zs{};
  // windowBits of 15 + 16 makes zlib expect a gzip header and trailer instead of a plain zlib
  // stream.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = const_cast<unsigned char*>(b.data);
  zs.avail_in = static_cast<uInt>(b.size);
  std::string out;
  char buf[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    // Each round appends the bytes produced. The loop stops on Z_STREAM_END or on any error code,
    // and the EXPECT after it tells the two apart.
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

TEST(Resources, EmbeddedListRoundTrips) {
  // The escapes in the list come through as characters. "?\?=" is written this way so the source
  // does not form a trigraph.
  EXPECT_EQ(pf::loadString(7), "tab\there \"quoted\" back\\slash ?\?=");
  EXPECT_EQ(pf::loadString(8), "Grüße");

  auto raw = pf::findRcData(20);
  ASSERT_TRUE(raw);
  // Raw rcdata holds the named file's bytes unchanged.
  EXPECT_TRUE(asString(*raw) == qmtest::readText(QM_TEST_DATA "/payload.bin"));

  auto packed = pf::findRcData(21);
  ASSERT_TRUE(packed);
  std::string text = qmtest::readText(QM_TEST_DATA "/payload.txt");
  // The packed resource must be smaller than a quarter of the text and inflate back to it exactly.
  EXPECT_LT(packed->size, text.size() / 4);
  EXPECT_EQ(gunzipBytes(*packed), text);

  auto icon = pf::findResource(pf::ResourceType::Icon, 100);
  ASSERT_TRUE(icon);
  // Bytes 1 to 3 of any PNG file are "PNG".
  EXPECT_EQ(asString(*icon).substr(1, 3), "PNG");
}

TEST(Resources, LookupsOfAbsentIdsAnswerNothing) {
  EXPECT_FALSE(pf::loadString(20));                                // an rcdata id, not a string
  EXPECT_FALSE(pf::findRcData(7));                                 // a string id, not rcdata
  EXPECT_FALSE(pf::findResource(pf::ResourceType::Icon, 101));
  EXPECT_FALSE(pf::loadString(9999));
}

TEST(Resources, LaterRegistrationReplacesEarlier) {
  static const unsigned char first[] = "first", second[] = "second";
  // The sizes 5 and 6 leave out the terminating NUL of each array.
  const pf::ResourceEntry a[] = {{pf::ResourceType::String, 4242, first, 5}};
  const pf::ResourceEntry b[] = {{pf::ResourceType::String, 4242, second, 6}};
  pf::registerResources(a, 1);
  EXPECT_EQ(pf::loadString(4242), "first");
  pf::registerResources(b, 1);
  EXPECT_EQ(pf::loadString(4242), "second");
}

// The compiler refuses lists it cannot honour, naming the line.
TEST(ResourceCompiler, RejectsBadLists) {
  // Each case pairs a list with a fragment expected on stderr, where ":N:" is the line number
  // reported.
  struct Case {
    const char* list;
    const char* message;
  } cases[] = {
      {"string 1 \"a\"\nstring 1 \"b\"\n", ":2: resource string 1 listed twice"},
      {"rcdata 5 file missing.bin\n", ":1: cannot read"},
      {"rcdata 5 zip data.txt\n", ":1: expected"},
      {"string 70000 \"too big\"\n", ":1: bad resource id"},
      {"string x \"id\"\n", ":1: bad resource id"},
      {"# fine\n\nstring 3 \"open\n", ":3: unterminated quoted text"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeText(dir / "data.txt", "data");
    writeText(dir / "bad.reslist", c.list);
    // Every path is wrapped in single quotes for the shell, and stderr goes to err.txt.
    std::string cmd = std::string("'") + QM_RESGEN + "' '" + (dir / "bad.reslist") + "' '" + (dir / "out.cpp") +
                      "' 2>'" + (dir / "err.txt") + "'";
    int status = std::system(cmd.c_str());
    // The compiler must exit normally with status 1, not crash.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.list;
    EXPECT_NE(qmtest::readText(dir / "err.txt").find(c.message), std::string::npos)
        << c.list << " gave " << qmtest::readText(dir / "err.txt");
    // A failed run must leave no output file.
    EXPECT_FALSE(std::ifstream(dir / "out.cpp")) << c.list;
  }
}

TEST(ResourceCompiler, WritesDependenciesOfEveryNamedFile) {
  TempDir dir;
  writeText(dir / "sub dir/a#b.txt", "x");
  // The named file's path holds a space and a '#'.
  writeText(dir / "list.reslist", "rcdata 1 gzip \"sub dir/a#b.txt\"\n");
  std::string cmd = std::string("'") + QM_RESGEN + "' '" + (dir / "list.reslist") + "' '" + (dir / "out.cpp") +
                    "' '" + (dir / "out.d") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string dep = qmtest::readText(dir / "out.d");
  EXPECT_NE(dep.find(dir.path() + "/out.cpp:"), std::string::npos) << dep;
  EXPECT_NE(dep.find("list.reslist"), std::string::npos) << dep;
  // In the dependency file both characters are escaped with a backslash, as make needs.
  EXPECT_NE(dep.find("sub\\ dir/a\\#b.txt"), std::string::npos) << dep;
}

}  // namespace
