// The tokenizer: tokens, header check, line numbers, temporary memory files,
// and plain, gzip-compressed, empty, truncated and corrupt input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "platform/paths.h"
#include "test_text.h"
#include "tests/common/test_io.h"
#include "vrml2/vrinput.h"

using qmtest::gzipped;
using qmtest::memoryFileWith;
using qmtest::stderrOf;
using vrtest::allTokens;
using vrtest::openWorld;

namespace {

using Tokens = std::vector<std::string>;

struct TokenCase {
  const char* what;
  std::string text;
  Tokens tokens;
};

class Tokenize : public testing::TestWithParam<TokenCase> {};

// openWorld puts the header line in front of the text and stands on the first token, so allTokens
// collects every token of the body until hasToken turns false.
TEST_P(Tokenize, GivesTheTokens) {
  auto in = openWorld(GetParam().text);
  EXPECT_EQ(allTokens(*in), GetParam().tokens);
}

// Per these cases a quoted string is one token with its quotes kept: a line end inside it is
// dropped, a tab becomes a blank, high and control bytes vanish, and an escaped quote stays in the
// token with its backslash. Commas count as white space, and NUL bytes are dropped without ending
// the input.
const TokenCase kTokenCases[] = {
    {"brackets", "Group{children[Shape{}]}", {"Group", "{", "children", "[", "Shape", "{", "}", "]", "}"}},
    {"commas", "1,2,3", {"1", "2", "3"}},
    {"tabs and blanks", "\ta \t b\t", {"a", "b"}},
    {"comment after word", "word#rest of line\nnext", {"word", "next"}},
    {"hash inside string", "\"a#b\" c", {"\"a#b\"", "c"}},
    {"word ends at quote", "ab\"cd\"", {"ab", "\"cd\""}},
    {"string over two lines", "\"ab\ncd\" x", {"\"abcd\"", "x"}},
    {"empty string", "\"\"", {"\"\""}},
    {"tab in string", "\"a\tb\"", {"\"a b\""}},
    {"high byte dropped", "\"a\xE9z\"", {"\"az\""}},
    {"escaped quote", "\"a\\\"b\" c", {"\"a\\\"b\"", "c"}},
    {"escaped backslash before closing quote", "\"a\\\\\" next", {"\"a\\\\\"", "next"}},
    {"backslash at line end escapes nothing", "\"ab\\\n\" x", {"\"ab\\\"", "x"}},
    {"string ends at end of input", "x \"abc", {"x", "\"abc"}},
    {"CR LF and lone CR", "a\r\nb\r\rc\n\n\nd", {"a", "b", "c", "d"}},
    {"NUL dropped and reading goes on", std::string("ab\0cd e\0\nf", 10), {"abcd", "e", "f"}},
    {"control bytes dropped", "a\x01\x7f b", {"a", "b"}},
    {"nothing after header", "", {}},
};

// Prints only the text, escaped, so a failing case shows its raw bytes rather than the whole
// struct.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

// Test names come from the labels: identifier turns each non-alphanumeric byte into '_', so "CR LF
// and lone CR" becomes CR_LF_and_lone_CR.
INSTANTIATE_TEST_SUITE_P(Text, Tokenize, testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return vrtest::identifier(info.param.what); });

// 100,000 one-digit tokens of two bytes each make a 200,000-byte line, so one line crosses several
// read blocks. Token 99999 comes from i = 99999, and 99999 % 10 = 9; "end" is token 100,000,
// giving 100,001 in all.
TEST(Tokenizer, LineLongerThanManyBlocks) {
  std::string line;
  for (int i = 0; i < 100000; ++i) line += std::to_string(i % 10) + ' ';
  auto in = openWorld(line + "\nend");
  Tokens t = allTokens(*in);
  ASSERT_EQ(t.size(), 100001u);
  EXPECT_EQ(t[99999], "9");
  EXPECT_EQ(t.back(), "end");
}

// The NUL sits 122 bytes past the header, and 70,000 blanks push "last" beyond the first
// 65,535-byte block. Losing "middle" or "last" would show that a NUL cut short its block.
TEST(Tokenizer, NulKeepsTheRestOfItsBlock) {
  std::string body = "first" + std::string(100, ' ') + '\0' + std::string(100, ' ') + "middle" +
                     std::string(70000, ' ') + "last";
  auto in = openWorld(body);
  EXPECT_EQ(allTokens(*in), (Tokens{"first", "middle", "last"}));
}

// As these cases show, skipBlock reads up to the bracket or brace that closes the enclosing block,
// passing nested pairs. It returns true standing on the token after it, or false if input ends
// first. In "] ] next" the first ']' closes, so the input stands on the second.
TEST(Tokenizer, SkipBlock) {
  const struct {
    std::string text;
    bool closed;
    std::string next;
  } cases[] = {
      {"a b ] next", true, "next"},
      {"a [ b { c } ] } next", true, "next"},
      {"] ] next", true, "]"},
      {"a [ b ]", false, ""},
  };
  for (const auto& c : cases) {
    auto in = openWorld(c.text);
    EXPECT_EQ(in->skipBlock(), c.closed) << c.text;
    EXPECT_EQ(in->token(), c.next) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Header.

struct HeaderCase {
  const char* what;
  std::string bytes;
  // ok is whether checkHeader accepts the bytes; firstToken is checked only when it does.
  bool ok;
  std::string firstToken;
};

class Header : public testing::TestWithParam<HeaderCase> {};

// The input is built on the bytes directly, not through openWorld, so the header line itself is
// what is tested.
TEST_P(Header, Check) {
  VRInput in(memoryFileWith(GetParam().bytes));
  EXPECT_EQ(in.checkHeader(), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(in.token(), GetParam().firstToken);
  }
}

// Blank lines and a UTF-8 byte-order mark may come before the header, and any text may follow
// "utf8" on its line. The version, the letter case and the start of the line must match exactly.
const HeaderCase kHeaderCases[] = {
    {"plain", "#VRML V2.0 utf8\nGroup {}", true, "Group"},
    {"blank lines first", "\n\r\n\n#VRML V2.0 utf8\nGroup", true, "Group"},
    {"utf8 signature", "\xEF\xBB\xBF#VRML V2.0 utf8\nShape", true, "Shape"},
    {"text after header", "#VRML V2.0 utf8 made by hand\nTransform", true, "Transform"},
    {"token on line after comment lines", "#VRML V2.0 utf8\n# c\n#d\n  x", true, "x"},
    {"version 1", "#VRML V1.0 ascii\nSeparator {}", false, ""},
    {"lower case", "#vrml v2.0 utf8\nGroup", false, ""},
    {"leading blank", " #VRML V2.0 utf8\n", false, ""},
    {"empty file", "", false, ""},
    {"only line ends", "\n\n\r\n", false, ""},
    {"truncated header", "#VRML V2.0 ut", false, ""},
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << testing::PrintToString(c.bytes); }

INSTANTIATE_TEST_SUITE_P(Files, Header, testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return vrtest::identifier(info.param.what); });

TEST(HeaderCheck, Rewinds) {
  auto in = openWorld("a b c");
  in->nextToken();
  EXPECT_EQ(in->token(), "b");
  ASSERT_TRUE(in->checkHeader());
  EXPECT_EQ(in->token(), "a");
  EXPECT_EQ(in->lineNumber(), 2);
}

// ---------------------------------------------------------------------------
// Line numbers count every line end: LF, CR and a CR LF pair each end one line.

TEST(LineNumbers, InMessages) {
  // The file's bytes and the line "1.5" is reported on.
  const struct {
    std::string bytes;
    int line;
  } cases[] = {
      {"#VRML V2.0 utf8\na\n\n\n  b\n1.5\n", 6},              // blank lines count
      {"#VRML V2.0 utf8\r\n\r\na\r\r\n\n1.5", 6},            // CR LF, CR and LF mixed
      {"#VRML V2.0 utf8\ra\r\r1.5", 4},                      // lone CRs
      {"\n\r\n\n#VRML V2.0 utf8\n1.5", 5},                   // line ends before the header
      {"\xEF\xBB\xBF#VRML V2.0 utf8\n\x01\x02\r\n1.5", 3},  // so do dropped bytes alone
      {"#VRML V2.0 utf8\n\"x\ny\" 1.5", 3},                     // a string over two lines
  };
  for (const auto& c : cases) {
    VRInput in(memoryFileWith(c.bytes));
    ASSERT_TRUE(in.checkHeader()) << testing::PrintToString(c.bytes);
    while (in.hasToken() && in.token() != "1.5") in.nextToken();
    VRInt v = 0;
    // stderrOf captures what the failing read prints.
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(readVRInt(in, v)); }),
              std::to_string(c.line) + " Illegal value for VRInt: 1.5\n")
        << testing::PrintToString(c.bytes);
  }
}

TEST(LineNumbers, LineEndSplitAcrossBlocks) {
  // The CR ends the first 65,535-byte block and its LF starts the next: one
  // line end, however many follow.
  std::string head = "#VRML V2.0 utf8\n";
  // Here pad holds 65,535 − 16 − 1 = 65,518 bytes, so header and pad fill 65,534 bytes and the CR
  // of each tail is byte 65,535, the last of the first block.
  std::string pad(65535 - head.size() - 1, 'x');
  for (const auto& [tail, line] : {std::pair<std::string, int>{"\r\n1.5\n", 3}, {"\r\n\n\r1.5\n", 5}}) {
    auto in = std::make_unique<VRInput>(memoryFileWith(head + pad + tail));
    ASSERT_TRUE(in->checkHeader());
    // The first token is the whole pad word, so the word is not cut at the block boundary either.
    EXPECT_EQ(in->token().size(), pad.size());
    in->nextToken();
    VRInt v = 0;
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(readVRInt(*in, v)); }),
              std::to_string(line) + " Illegal value for VRInt: 1.5\n");
  }
}

// ---------------------------------------------------------------------------
// Temporary memory files.

TEST(TempFiles, NamesCountUpAndFilesGoWithTheInput) {
  std::string file = memoryFileWith("#VRML V2.0 utf8\nGroup {}\n");
  std::string first, second;
  {
    // Two inputs on the same memory file each get their own temporary file; both exist while the
    // inputs live and are gone once the block closes.
    VRInput a(file);
    VRInput b(file);
    first = a.tempName();
    second = b.tempName();
    EXPECT_TRUE(pf::memoryFileExists(first));
    EXPECT_TRUE(pf::memoryFileExists(second));
  }
  // rfind with position 0 checks only for the prefix "kzr".
  ASSERT_EQ(first.rfind("kzr", 0), 0u);
  // atoi reads the counter after "kzr" and stops at the '.', so the two names must carry
  // consecutive numbers.
  int n = std::atoi(first.c_str() + 3);
  EXPECT_EQ(first, "kzr" + std::to_string(n) + ".wrl");
  EXPECT_EQ(second, "kzr" + std::to_string(n + 1) + ".wrl");
  EXPECT_FALSE(pf::memoryFileExists(first));
  EXPECT_FALSE(pf::memoryFileExists(second));
}

TEST(TempFiles, FirstNameOfAProcess) {
  // The threadsafe style re-runs the test binary for the child, so its counter starts fresh
  // whatever names earlier tests in this process used.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // runs in a fresh process
  EXPECT_EXIT(
      {
        bool first;
        {
          VRInput a(memoryFileWith("#VRML V2.0 utf8\n"));
          VRInput b(memoryFileWith("#VRML V2.0 utf8\n"));
          first = a.tempName() == "kzr1.wrl" && b.tempName() == "kzr2.wrl";
        }
        std::exit(first ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(TempFiles, RemovalFailureIsReportedAndSparesDiskFiles) {
  // A disk file that happens to carry the temporary name is not the input's.
  qmtest::TempDir dir;
  // The destructor returns to the old working directory even when an ASSERT ends the test early.
  struct BackAfterwards {
    std::string cwd = pf::currentDirectory();
    ~BackAfterwards() { EXPECT_EQ(pf::setCurrentDirectory(cwd), 0); }
  } back;
  ASSERT_EQ(pf::setCurrentDirectory(dir.path()), 0);
  auto in = std::make_unique<VRInput>(memoryFileWith("#VRML V2.0 utf8\n"));
  const std::string name = in->tempName();
  qmtest::writeText(dir / name, "not ours");
  // Removing the memory file first makes the input's own removal fail when it is destroyed, and
  // that removal must not fall back to the disk file of the same name.
  ASSERT_TRUE(pf::removeMemoryFile(name));
  EXPECT_EQ(stderrOf([&] { in.reset(); }), "tmpFile not removed\n");
  EXPECT_EQ(qmtest::readText(dir / name), "not ours");
}

// A missing file gives an input that reports nothing and made no temporary file, so destroying it
// prints nothing.
TEST(TempFiles, MissingFileFailsAndRemovesNothing) {
  std::unique_ptr<VRInput> in;
  EXPECT_EQ(stderrOf([&] { in = std::make_unique<VRInput>("no-such-world-anywhere.wrl"); }),
            "GZ: can't gzopen no-such-world-anywhere.wrl\n");
  EXPECT_TRUE(in->tempName().empty());
  EXPECT_FALSE(in->isOpen());
  EXPECT_FALSE(in->checkHeader());
  EXPECT_FALSE(in->hasToken());
  EXPECT_FALSE(in->nextToken());
  EXPECT_EQ(stderrOf([&] { in.reset(); }), "");
}

// ---------------------------------------------------------------------------
// Compressed, truncated and corrupt input.

std::string bigWorldText() {
  std::string t = "#VRML V2.0 utf8\nShape { geometry PointSet { coord Coordinate { point [\n";
  // 20,000 lines of three numbers give 60,000 tokens, and Shape, geometry, PointSet, coord,
  // Coordinate, point, three '{', one '[', one ']' and three '}' add 14.
  for (int i = 0; i < 20000; ++i) t += std::to_string(i) + " 0.5 -1,\n";
  return t + "] } } }\n";
}

TEST(Compressed, SameTokensAsPlain) {
  std::string text = bigWorldText();
  VRInput plain(memoryFileWith(text));
  // Level 9 compression; the tokens must match the plain copy one for one.
  VRInput packed(memoryFileWith(gzipped(text, 9)));
  ASSERT_TRUE(plain.checkHeader());
  ASSERT_TRUE(packed.checkHeader());
  Tokens a = allTokens(plain), b = allTokens(packed);
  EXPECT_EQ(a.size(), 60000u + 14u);
  EXPECT_EQ(a, b);
}

TEST(Compressed, TruncatedOrCorruptFailsCleanly) {
  std::string packed = gzipped(bigWorldText());
  std::string truncated = packed.substr(0, packed.size() / 2);
  std::string corrupt = packed;
  // Every seventh byte from 20 up to 20 bytes before the end is flipped, leaving the 10-byte gzip
  // header intact but damaging the packed data.
  for (std::size_t i = 20; i < corrupt.size() - 20; i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  // Only the gzip header, with no data after it.
  std::string headerOnly = packed.substr(0, 10);
  for (const std::string* bytes : {&truncated, &corrupt, &headerOnly}) {
    std::string err = stderrOf([&] {
      VRInput in(memoryFileWith(*bytes));
      // Unpacking fails, so the bytes themselves are read: no VRML header.
      EXPECT_TRUE(in.tempName().empty());
      EXPECT_FALSE(in.checkHeader());
      while (in.nextToken()) {
      }
    });
    // Whatever the unpacker prints is enough; its text depends on the damage.
    EXPECT_NE(err, "");  // the unpacker's message
  }
}

// Empty packed content unpacks to a real temporary file, which holds nothing, so there is no
// header and no token.
TEST(Compressed, EmptyContent) {
  VRInput in(memoryFileWith(gzipped("")));
  EXPECT_FALSE(in.tempName().empty());
  EXPECT_FALSE(in.checkHeader());
  EXPECT_FALSE(in.nextToken());
}

// A packed file on disk is unpacked the same way as one in memory.
TEST(Compressed, DiskFile) {
  qmtest::TempDir dir;
  qmtest::writeText(dir / "disk.wrz", gzipped("#VRML V2.0 utf8\nGroup { }\n"));
  VRInput in(dir / "disk.wrz");
  ASSERT_TRUE(in.checkHeader());
  EXPECT_EQ(allTokens(in), (Tokens{"Group", "{", "}"}));
}

}  // namespace
