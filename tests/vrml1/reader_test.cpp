/*
 * Tests the low-level VRML 1.0 reader. It covers the exact header line, line counting across CR,
 * LF and CRLF, comments, quoted and unquoted texts, identifiers, integers and reals, and the 0xFF
 * byte. It also covers input longer than the internal ring, message formatting, and the limits
 * that refuse a whole file: line and text length and the per-file memory budget. Input wraps bytes
 * in a QvReader, while readScene and QvScene::read run a full parse, with stderr captured so
 * messages can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "tests/common/heap_peak.h"
#include "tests/vrml1/vrml1_input.h"

namespace {

using vrml1test::Input;
using vrml1test::kHeader;
using vrml1test::readError;
using qmtest::repeated;

struct HeaderCase {
  const char* what;
  std::string bytes;
  bool valid;
};

TEST(Vrml1Reader, HeaderLineMustMatchExactly) {
  // Only "#VRML V1.0 ascii" followed by LF, CRLF or end of file passes. Trailing blanks, another
  // version, a different case, a missing hash and an overlong first line are all refused.
  const HeaderCase cases[] = {
      {"line feed", "#VRML V1.0 ascii\nCube {}", true},
      {"carriage return", "#VRML V1.0 ascii\r\nCube {}", true},
      {"end of file", "#VRML V1.0 ascii", true},
      {"trailing blanks", "#VRML V1.0 ascii  \n", false},
      {"other version", "#VRML V2.0 utf8\n", false},
      {"no hash", "VRML V1.0 ascii\n", false},
      {"lower case", "#vrml V1.0 ascii\n", false},
      {"empty file", "", false},
      {"gzip data", qmtest::gzipped("#VRML V1.0 ascii\nCube {}\n"), false},
      {"overlong first line", "#VRML V1.0 ascii" + std::string(1000, 'x') + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Input in(c.bytes);
    qmtest::StderrCapture capture;
    EXPECT_EQ(in.reader.skipSpace(), c.valid);
    // version is 1.0 only after a valid header and stays 0 otherwise.
    EXPECT_EQ(in.reader.version, c.valid ? 1.0f : 0.0f);
    std::string err = capture.text();
    EXPECT_EQ(err, c.valid ? "" : readError("File does not have a valid header string", 1));
    if (!c.valid) {
      // Every later read fails at once, without a second message.
      int ch;
      qmtest::StderrCapture again;
      // After a refused header both nextChar and skipSpace fail at once and print nothing more.
      EXPECT_FALSE(in.reader.nextChar(ch));
      EXPECT_FALSE(in.reader.skipSpace());
      EXPECT_EQ(again.text(), "");
    }
  }
}

TEST(Vrml1Reader, LinesEndAtLineFeedsCarriageReturnsAndTheirPairs) {
  struct Case {
    const char* what;
    std::string bytes;
    int line;
  } cases[] = {
      {"carriage returns", "#VRML V1.0 ascii\r\r\r\rCube { width x }", 5},
      {"line feeds", kHeader + "\n\n\nCube { width x }", 5},
      {"pairs", "#VRML V1.0 ascii\r\n\r\n\r\n\r\nCube { width x }", 5},
      {"mixed, a line feed before a carriage return ends two lines",
       kHeader + "Separator {\r\n\tCube {\n\r height 1 }\r\r\n Cube { width x } }", 7},
      {"the eighth line of a file with line feeds",
       kHeader + "Separator {\n  Cube {\n    height 1\n  }\n\n  # note\n  Cube { width x }\n}\n", 8},
      {"comment lines", kHeader + "# one\n# two\r\n# three\rCube { width x }", 5},
      {"inside a quoted text", kHeader + "Info { string \"a\rb\nc\r\nd\" } Cube { width x }", 5},
      {"a header line ended by a pair", "#VRML V1.0 ascii\r\nCube { width x }", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = vrml1test::readScene(c.bytes);
    EXPECT_FALSE(s.ok);
    // Each input fails on "width x", and the message must name that line.
    EXPECT_EQ(s.errors, readError("Couldn't read value for field \"width\"", c.line));
    QvScene::reset();
  }
}

TEST(Vrml1Reader, CommentRunningIntoTheEndIsReportedOnce) {
  auto s = vrml1test::readScene(kHeader + "Cube {}\n# last words");
  EXPECT_TRUE(s.ok);
  ASSERT_NE(s.root, nullptr);
  EXPECT_EQ(s.root->getNumChildren(), 1);
  EXPECT_EQ(s.errors, readError("EOF reached before end of comment", 3));
  QvScene::reset();
}

TEST(Vrml1Reader, TextsQuotedAndUnquoted) {
  struct Case {
    const char* what;
    std::string input;
    std::string text;
    std::string rest;  // what an identifier read finds next
  } cases[] = {
      {"escaped quote", "\"a\\\"b\" next", "a\"b", "next"},
      {"other backslash stays", "\"a\\nb\" next", "a\\nb", "next"},
      {"unquoted ends at a blank", "ab{c}[d] next", "ab{c}[d]", "next"},
      {"quoted text with blanks", "\"two words\"next", "two words", "next"},
      {"end of input inside quotes", "\"open", "open", ""},
      {"long text", "\"" + std::string(600, 'q') + "\" next", std::string(600, 'q'), "next"},
  };
  // Backslash-quote gives a quote, and any other backslash pair stays as written. An unquoted text
  // ends only at a blank, so braces and brackets stay in it. A quoted text needs no blank after
  // it, and EOF inside quotes returns the text read so far.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Input in(kHeader + c.input);
    QvText text;
    ASSERT_TRUE(in.reader.readText(text));
    EXPECT_EQ(text.str(), c.text);
    QvSymbol rest;
    // The identifier read after each text shows where the reader stopped; at end of input it
    // succeeds with an empty name.
    EXPECT_TRUE(in.reader.readName(rest, true));
    EXPECT_STREQ(rest.getString(), c.rest.c_str());
  }
  Input empty(kHeader);
  QvText text;
  EXPECT_FALSE(empty.reader.readText(text));
}

TEST(Vrml1Reader, IdentifiersStopAtOtherCharactersAndAreCut) {
  Input in(kHeader + "_a1b-c 9z " + std::string(300, 'k') + " tail");
  QvSymbol name;
  ASSERT_TRUE(in.reader.readName(name, true));
  // The leading underscore and the digit after the first letter are kept, while '-' ends the
  // identifier and is left for readChar.
  EXPECT_STREQ(name.getString(), "_a1b");
  int c;
  ASSERT_TRUE(in.reader.readChar(c));
  EXPECT_EQ(c, '-');
  ASSERT_TRUE(in.reader.readName(name, true));
  EXPECT_STREQ(name.getString(), "c");
  ASSERT_TRUE(in.reader.readName(name, true));  // a digit starts no identifier
  // readName still returns true with an empty name and leaves the digit unread.
  EXPECT_TRUE(name.isEmpty());
  ASSERT_TRUE(in.reader.readChar(c));
  EXPECT_EQ(c, '9');
  ASSERT_TRUE(in.reader.readName(name, true));
  EXPECT_STREQ(name.getString(), "z");
  ASSERT_TRUE(in.reader.readName(name, true));
  // Only the first 255 characters are kept, and the remaining 45 are consumed, since the next read
  // gives "tail".
  EXPECT_EQ(std::string(name.getString()), std::string(255, 'k'));
  ASSERT_TRUE(in.reader.readName(name, true));
  EXPECT_STREQ(name.getString(), "tail");
}

TEST(Vrml1Reader, IntegersWithAutomaticBase) {
  struct Case {
    std::string input;
    bool ok;
    std::int32_t value;
    int next;  // the character read after the numeral
  } cases[] = {
      {"0x1A;", true, 26, ';'},
      {"017;", true, 15, ';'},
      {"08;", true, 0, ';'},  // octal stops at 8, which is consumed with the numeral
      {"-12;", true, -12, ';'},
      {"+7;", true, 7, ';'},
      {"0X1F", true, 0, 'X'},
      {"99999999999;", true, INT32_MAX, ';'},
      {"-99999999999;", true, INT32_MIN, ';'},
      {"x1;", false, 0, 'x'},
      {"0xg;", false, 0, 'g'},
      {"-;", false, 0, ';'},
      // Longer than the scan buffer: refused instead of cut to another value.
      {std::string(40, '7') + ";", false, 0, ';'},
  };
  // The "0x" prefix selects hex and a leading 0 selects octal, but uppercase 0X is not a prefix,
  // so "0X1F" reads 0 and leaves 'X'. On failure v keeps 1234. next is the first unconsumed
  // character: "x1" consumes nothing, "0xg" consumes "0x", and "-;" consumes the sign.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Input in(kHeader + c.input);
    std::int32_t v = 1234;
    EXPECT_EQ(in.reader.readInt32(v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 1234);
    int ch;
    ASSERT_TRUE(in.reader.readChar(ch));
    EXPECT_EQ(ch, c.next);
  }
  Input in(kHeader + "4294967296 4294967295 70000");
  std::uint32_t u;
  // 4294967296 is one past UINT32_MAX and clamps to it.
  ASSERT_TRUE(in.reader.readUInt32(u));
  EXPECT_EQ(u, UINT32_MAX);
  ASSERT_TRUE(in.reader.readUInt32(u));
  EXPECT_EQ(u, 4294967295u);
  std::int16_t s;
  ASSERT_TRUE(in.reader.readInt16(s));
  // readInt16 keeps the low 16 bits, so 70000 & 0xFFFF is 4464, not a clamped 32767.
  EXPECT_EQ(s, static_cast<std::int16_t>(70000 & 0xFFFF));
}

TEST(Vrml1Reader, RealsInTheCLocale) {
  struct Case {
    std::string input;
    bool ok;
    float value;
  } cases[] = {
      {"1.5", true, 1.5f},      {".5", true, 0.5f},          {"5.", true, 5.0f},
      {"-2.5e2", true, -250.0f}, {"+1E-1", true, 0.1f},      {"7", true, 7.0f},
      {"1.5e", false, 0},       {"-.e1", false, 0},          {".", false, 0},
      {"e5", false, 0},
      // Beyond float range clamps instead of becoming infinite.
      {"1e39", true, FLT_MAX},  {"-1e39", true, -FLT_MAX},
      {"0." + std::string(40, '1'), false, 0},
  };
  // A point with digits on only one side is accepted, but an exponent needs digits, and a point or
  // sign alone fails. 1e39 exceeds float range and clamps to ±FLT_MAX, and the 42-character
  // numeral is refused. Any failure leaves f at 42.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Input in(kHeader + c.input);
    float f = 42.0f;
    EXPECT_EQ(in.reader.readFloat(f), c.ok);
    EXPECT_EQ(f, c.ok ? c.value : 42.0f);
  }
}

TEST(Vrml1Reader, ByteFFIsDeliveredButNotPutBack) {
  Input in(kHeader + "\xff" + "a");
  int c;
  ASSERT_TRUE(in.reader.nextChar(c));
  // The byte arrives as 255 in the int, not as a negative char value.
  EXPECT_EQ(c, 0xFF);
  // Putting back 0xFF has no effect, so the next character read is 'a'.
  in.reader.unreadChar(c);
  ASSERT_TRUE(in.reader.nextChar(c));
  EXPECT_EQ(c, 'a');
  EXPECT_FALSE(in.reader.nextChar(c));
  // At end of input nextChar fails and sets c to 0xFF.
  EXPECT_EQ(c, 0xFF);
  EXPECT_TRUE(in.reader.atEnd());
}

TEST(Vrml1Reader, FileLargerThanTheRingReadsWhole) {
  QvScene::reset();
  std::string text = kHeader;
  const int count = 12000;  // about 240 kB: the ring refills several times
  for (int i = 0; i < count; ++i) text += "Cube { width " + std::to_string(i) + " }\n";
  auto s = vrml1test::readScene(text);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.errors, "");
  ASSERT_NE(s.root, nullptr);
  ASSERT_EQ(s.root->getNumChildren(), count);
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(static_cast<QvCube*>(s.root->getChild(i))->width.value, static_cast<float>(i)) << i;
  QvScene::reset();
}

TEST(Vrml1Reader, MessagesAreFormattedAndCut) {
  Input in(kHeader);
  std::string err = qmtest::stderrOf([&] { postReadError(&in.reader, "value %d of %s", 3, "x"); });
  EXPECT_EQ(err, readError("value 3 of x", 1));
  err = qmtest::stderrOf([] { postDebugError("Op::name", "bad %s", "thing"); });
  EXPECT_EQ(err, "VRML error in Op::name(): bad thing\n");
  std::string huge(20000, 'm');
  err = qmtest::stderrOf([&] { postDebugError("op", "%s", huge.c_str()); });
  // A 20,000-byte message is cut to 9,999 characters before the newline.
  EXPECT_EQ(err, "VRML error in op(): " + std::string(9999, 'm') + "\n");
}

// Lines and texts past the bound refuse the file with one line, whatever
// breaks off after it; the same file within the bound reads whole. The bound
// is lowered to keep the files small.
TEST(Vrml1Reader, LinesAndTextsPastTheBoundRefuseTheFile) {
  struct Bound {
    // The bound is set to 1000 on entry and put back on scope exit, even when an assertion returns
    // early.
    Bound() { QvReader::maxLineLength = 1000; }
    ~Bound() { QvReader::maxLineLength = QvReader::kMaxLineLength; }
  } bound;
  std::string manyLines;  // a text of 1,100 characters on lines of 100
  // Eleven lines of 99 'a' plus LF make 1,100 characters, each line within the bound but the text
  // past it.
  for (int i = 0; i < 11; ++i) manyLines += std::string(99, 'a') + "\n";
  std::string numbers;  // 1,200 characters of points on one line
  // 200 copies of "1 2 3," make 1,200 characters on one line.
  for (int i = 0; i < 200; ++i) numbers += "1 2 3,";
  struct Case {
    const char* what;
    std::string bytes;
    const char* refusal;  // null: the file reads
  } cases[] = {
      {"a text over many lines", kHeader + "Info { string \"" + manyLines + "\" }\nCube {}\n", "a text"},
      {"an unquoted text", kHeader + "Info { string " + std::string(1100, 'a') + " }\nCube {}\n", "a line"},
      {"a comment line", kHeader + "Cube {}\n#" + std::string(1100, 'c') + "\nCube {}\n", "a line"},
      {"a line of numbers", kHeader + "Coordinate3 { point [" + numbers + "] }\nCube {}\n", "a line"},
      {"a text and a comment within the bound", kHeader + "Info { string \"" + manyLines.substr(0, 900) +
           "\" }\n#" + std::string(990, 'c') + "\nCube {}\n", nullptr},
  };
  // The case within the bound has 900 characters of text and a comment line of 991 characters,
  // both under 1000.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Input in(c.bytes);
    QvGroup* root = nullptr;
    std::string errors = qmtest::stderrOf([&] { QvScene::read(in.reader, root); });
    if (!c.refusal) {
      EXPECT_FALSE(in.reader.refused());
      EXPECT_EQ(errors, "");
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->getNumChildren(), 2);
    } else {
      EXPECT_TRUE(in.reader.refused());
      // rfind at position 0 checks only the prefix, leaving the line number after "near line "
      // unchecked.
      EXPECT_EQ(errors.rfind(std::string("VRML 1.0 world refused: ") + c.refusal + " longer than 64 MB near line ", 0), 0u)
          << errors;
      // Exactly one newline means one message, even though the rest of the file is cut off after
      // the refusal.
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    QvScene::reset();
  }
}

// The read budget lowered to 1 MB for a test.
struct ReadBudgetOfOneMegabyte {
  // 1 << 20 bytes is 1 MB; the destructor puts back kBytesPerFile.
  ReadBudgetOfOneMegabyte() { QvReadBudget::bytesPerFile = std::size_t{1} << 20; }
  ~ReadBudgetOfOneMegabyte() { QvReadBudget::bytesPerFile = QvReadBudget::kBytesPerFile; }
};

// Files whose nodes and values would take more memory than a read may use
// are refused with one line; the budget, lowered to 1 MB here, is each
// file's own.
TEST(Vrml1Reader, FilesPastTheReadBudgetAreRefused) {
  const ReadBudgetOfOneMegabyte budget;
  struct Case {
    const char* what;
    std::string bytes;
    bool refused;
  } cases[] = {
      {"empty groups", kHeader + repeated("Group {}\n", 20000), true},
      {"points", kHeader + "Coordinate3 { point [" + repeated("0 0 0,\n", 100000) + "] }\n", true},
      {"a file bigger than the budget", kHeader + "Info { string \"" + repeated("a\n", 600000) + "\" }\n", true},
      {"a few of each", kHeader + repeated("Group {}\n", 1000) + "Coordinate3 { point [" +
                            repeated("0 0 0,\n", 1000) + "] }\n", false},
  };
  // Identical results on the second pass show that memory charged to one file is not carried into
  // the next.
  for (int pass = 0; pass < 2; ++pass) {  // the second time reads as the first
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Input in(c.bytes);
      QvGroup* root = nullptr;
      std::string errors = qmtest::stderrOf([&] { QvScene::read(in.reader, root); });
      EXPECT_EQ(in.reader.refused(), c.refused);
      // A refused file produces exactly this one line, and the accepted file produces none.
      EXPECT_EQ(errors, c.refused ? "VRML 1.0 world refused: the world needs more than 1 MB of memory\n" : "");
      QvScene::reset();
    }
  }
}

// What a value takes is charged before it is made: a file whose image,
// text or list would pass the budget is refused before the reader holds
// more than the budget (1 MB here), however much more the value asks for.
TEST(Vrml1Reader, ValuesAreChargedBeforeTheyAreMade) {
  const ReadBudgetOfOneMegabyte budget;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      // 300,000 pixels of 4 bytes from 600 KB of text.
      {"an image", kHeader + "Texture2 { image 600 500 4 " + repeated("0 ", 300000) + "}\n"},
      {"a text", kHeader + "Info { string \"" + repeated("a", 800000) + "\" }\n"},
      {"points", kHeader + "Coordinate3 { point [" + repeated("0 0 0,", 100000) + "] }\n"},
  };
  // For the image, 600 × 500 pixels of 4 bytes is 1,200,000 bytes, over the 1,048,576-byte budget.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Input in(c.bytes);
    QvGroup* root = nullptr;
    // The heap peak is measured from here, so held covers only what the read allocates.
    qmtest::markHeap();
    std::string errors = qmtest::stderrOf([&] { QvScene::read(in.reader, root); });
    const std::size_t held = qmtest::heapPeakSinceMark();
    EXPECT_TRUE(in.reader.refused());
    EXPECT_EQ(errors, "VRML 1.0 world refused: the world needs more than 1 MB of memory\n");
    // A peak under the budget shows the value was refused before it was allocated.
    EXPECT_LT(held, QvReadBudget::bytesPerFile);
    QvScene::reset();
  }
}

}  // namespace
