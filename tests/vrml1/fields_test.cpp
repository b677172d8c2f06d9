/*
 * Checks how VRML 1 fields read their values from text. Each test builds a field or node, feeds it
 * text through readValue, and then checks three things: the stored value, the default and ignored
 * flags, and the exact text written to stderr. Single-value fields, enumerations, bit masks,
 * images and lists each get their own cases. The last test drives a node's field table, which
 * reads known names and either hands an unknown name back to the caller or reports it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/vrml1/vrml1_input.h"

namespace {

using vrml1test::Input;
using vrml1test::kHeader;
using vrml1test::readError;

// Reads "value" as the value of a field named f; errors collects stderr.
bool readValue(QvField& field, const std::string& value, std::string* errors = nullptr) {
  Input in(kHeader + value);
  // The capture is opened before readFrom so that every message printed during the read lands in
  // err.
  qmtest::StderrCapture capture;
  bool ok = field.readFrom(in.reader, QvSymbol("f"));
  std::string err = capture.text();
  if (errors) *errors = err;
  return ok;
}

// A failed read ends with this message; any more specific message comes before it, as the Bool and
// BitMask cases show.
std::string couldNotRead() { return readError("Couldn't read value for field \"f\"", 2); }

class Vrml1Fields : public vrml1test::SceneTest {};

// All 18 names must create a field. Multi-value fields start with exactly one value and a capacity
// of 1. Enumeration fields start with no enum names.
TEST_F(Vrml1Fields, EveryTypeNameMakesItsClass) {
  const char* names[] = {"SFBitMask", "SFBool",  "SFColor",  "SFEnum",     "SFFloat",  "SFImage",
                         "SFLong",    "SFMatrix", "SFRotation", "SFString", "SFVec2f", "SFVec3f",
                         "MFColor",   "MFFloat", "MFLong",   "MFString",   "MFVec2f",  "MFVec3f"};
  for (const char* n : names) {
    std::unique_ptr<QvField> f(QvField::createByTypeName(QvSymbol(n)));
    EXPECT_NE(f, nullptr) << n;
    if (auto* m = dynamic_cast<QvMultiField*>(f.get())) {
      EXPECT_EQ(m->getNum(), 1) << n;
      EXPECT_EQ(m->capacity(), 1) << n;  // nodes that keep their defaults stay small
    }
    if (auto* e = dynamic_cast<QvSFEnumBase*>(f.get())) {
      EXPECT_EQ(e->numEnums(), 0) << n;
    }
  }
  // Type names are matched exactly: a lower-case name, or a type missing from the list, gives
  // null.
  EXPECT_EQ(QvField::createByTypeName(QvSymbol("sffloat")), nullptr);
  EXPECT_EQ(QvField::createByTypeName(QvSymbol("SFNode")), nullptr);
}

TEST_F(Vrml1Fields, RealValuedSingleFields) {
  QvSFFloat f;
  ASSERT_TRUE(readValue(f, "2.5"));
  EXPECT_EQ(f.value, 2.5f);
  EXPECT_FALSE(f.isDefault());

  QvSFVec2f v2;
  ASSERT_TRUE(readValue(v2, "1 -2"));
  EXPECT_EQ(v2.value[1], -2.0f);

  QvSFRotation r;
  ASSERT_TRUE(readValue(r, "0 1 0 1.5"));
  EXPECT_EQ(r.value[1], 1.0f);
  EXPECT_EQ(r.value[3], 1.5f);

  QvSFMatrix m;
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += std::to_string(i) + " ";
  // The numbers 0 to 15 are stored row by row: value[0][1] is the second number (1), and
  // value[3][2] is 3*4+2 = 14.
  ASSERT_TRUE(readValue(m, sixteen));
  EXPECT_EQ(m.value[0][1], 1.0f);  // rows in file order
  EXPECT_EQ(m.value[3][2], 14.0f);

  // A value is stored as far as it was read.
  QvSFVec3f v3;
  std::string err;
  // The read takes 1 and 2, then fails at "x", so the third component keeps the 0 it started with.
  EXPECT_FALSE(readValue(v3, "1 2 x", &err));
  EXPECT_EQ(err, couldNotRead());
  EXPECT_EQ(v3.value[0], 1.0f);
  EXPECT_EQ(v3.value[1], 2.0f);
  EXPECT_EQ(v3.value[2], 0.0f);
}

TEST_F(Vrml1Fields, IgnoredMarker) {
  QvSFFloat f;
  f.value = 7;
  // A lone "~" keeps the earlier 7 and the default flag. "5 ~" stores 5, clears the default flag
  // and still marks the field ignored.
  ASSERT_TRUE(readValue(f, "~"));
  EXPECT_EQ(f.value, 7.0f);
  EXPECT_TRUE(f.isDefault());
  EXPECT_TRUE(f.isIgnored());

  ASSERT_TRUE(readValue(f, "5 ~"));
  EXPECT_EQ(f.value, 5.0f);
  EXPECT_FALSE(f.isDefault());
  EXPECT_TRUE(f.isIgnored());

  // A value without "~" clears the ignored mark left by the previous reads.
  ASSERT_TRUE(readValue(f, "6"));
  EXPECT_FALSE(f.isIgnored());
}

TEST_F(Vrml1Fields, LongAndStringValues) {
  QvSFLong l;
  // A 0x prefix is read as hexadecimal, giving 16.
  ASSERT_TRUE(readValue(l, "0x10"));
  EXPECT_EQ(l.value, 16);
  ASSERT_TRUE(readValue(l, "-5"));
  EXPECT_EQ(l.value, -5);
  std::string err;
  EXPECT_FALSE(readValue(l, "five", &err));
  EXPECT_EQ(err, couldNotRead());

  QvSFString s;
  ASSERT_TRUE(readValue(s, "\"hello world\""));
  EXPECT_EQ(s.value.str(), "hello world");
  // An unquoted string stops at the first blank, so only "plain" is kept.
  ASSERT_TRUE(readValue(s, "plain words"));
  EXPECT_EQ(s.value.str(), "plain");
}

TEST_F(Vrml1Fields, BoolValues) {
  struct Case {
    const char* input;
    bool ok;
    std::int32_t value;
    std::string message;
  } cases[] = {
      {"1", true, 1, ""},
      {"0", true, 0, ""},
      {"TRUE", true, 1, ""},
      {"FALSE", true, 0, ""},
      {"2", false, -1, "Illegal value for QvSFBool: 2 (must be 0 or 1)"},
      {"maybe", false, -1, "Unknown value (\"maybe\") for QvSFBool (must be TRUE or FALSE)"},
      {"true", false, -1, "Unknown value (\"true\") for QvSFBool (must be TRUE or FALSE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    QvSFBool b;
    // Presetting -1 shows that the failing inputs leave the value untouched.
    b.value = -1;
    std::string err;
    EXPECT_EQ(readValue(b, c.input, &err), c.ok);
    EXPECT_EQ(b.value, c.value);
    EXPECT_EQ(err, c.ok ? "" : readError(c.message, 2) + couldNotRead());
  }
}

// An enumeration name is looked up among the names the owning node gave its field, which is why
// the field comes from a real QvSeparator.
TEST_F(Vrml1Fields, EnumerationsAndBitMasks) {
  auto& sep = *new QvSeparator;  // nodes belong to the scene
  std::string err;
  ASSERT_TRUE(readValue(sep.renderCaching, "OFF"));
  EXPECT_EQ(sep.renderCaching.value, 0);
  ASSERT_TRUE(readValue(sep.renderCaching, "ON"));
  EXPECT_EQ(sep.renderCaching.value, 1);
  // An unknown enumeration name silently reads as 0.
  ASSERT_TRUE(readValue(sep.renderCaching, "BOGUS", &err));
  EXPECT_EQ(sep.renderCaching.value, 0);
  EXPECT_EQ(err, "");

  // For a cylinder, SIDES is 1, TOP is 2, BOTTOM is 4 and ALL is 7, so "(SIDES | TOP)" gives 1|2 =
  // 3. On failure, the bits read before the error stay set: "(SIDES | BOGUS)" leaves 1.
  struct Case {
    const char* input;
    bool ok;
    std::int32_t value;
    std::string message;
  } cases[] = {
      {"(SIDES | TOP)", true, 3, ""},
      {"BOTTOM", true, 4, ""},
      {"( | SIDES)", true, 1, ""},
      {"(ALL)", true, 7, ""},
      {"BOGUS", false, 0, "Unknown QvSFBitMask bit mask value \"BOGUS\""},
      {"(SIDES | BOGUS)", false, 1, "Unknown QvSFBitMask bit mask value \"BOGUS\""},
      {"(SIDES", false, 1, "EOF reached before ')' in QvSFBitMask value"},
      {"(SIDES , TOP)", false, 1, "Expected '|' or ')', got ',' in QvSFBitMask value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // A fresh cylinder for each case, so bits from an earlier case cannot carry over.
    auto& cyl = *new QvCylinder;
    EXPECT_EQ(readValue(cyl.parts, c.input, &err), c.ok);
    EXPECT_EQ(cyl.parts.value, c.value);
    EXPECT_EQ(err, c.ok ? "" : readError(c.message, 2) + couldNotRead());
  }
  // A cone's parts have their own values.
  auto& cone = *new QvCone;
  // The same name maps to a different bit here: BOTTOM is 2 on a cone but 4 on a cylinder.
  ASSERT_TRUE(readValue(cone.parts, "BOTTOM"));
  EXPECT_EQ(cone.parts.value, 2);
}

TEST_F(Vrml1Fields, Images) {
  QvSFImage img;
  // Width 2, height 1, 2 components. Each pixel is one number split into bytes, high byte first:
  // 258 = 0x0102 gives 01 02, and 255 gives 00 FF.
  ASSERT_TRUE(readValue(img, "2 1 2 258 255"));
  EXPECT_EQ(img.width, 2);
  EXPECT_EQ(img.height, 1);
  EXPECT_EQ(img.components, 2);
  EXPECT_EQ(img.bytes, (std::vector<std::uint8_t>{0x01, 0x02, 0x00, 0xFF}));

  ASSERT_TRUE(readValue(img, "1 1 3 0xFF0000"));
  EXPECT_EQ(img.bytes, (std::vector<std::uint8_t>{0xFF, 0x00, 0x00}));

  // Zero sizes are accepted and give an empty image.
  ASSERT_TRUE(readValue(img, "0 0 0"));
  EXPECT_TRUE(img.bytes.empty());

  // Sizes that make no image are refused.
  for (const char* bad : {"-1 1 1 0", "1 -1 1 0", "1 1 5 0", "1 1 -1 0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(readValue(img, bad));
    EXPECT_EQ(img.width, 0);
    EXPECT_TRUE(img.bytes.empty());
  }

  // A huge image in a short file holds only the pixels it gave.
  std::string err;
  // The width of 30000 is kept, but only the two pixels given are stored, at 4 bytes each: 1
  // becomes 0 0 0 1.
  EXPECT_FALSE(readValue(img, "30000 30000 4 1 2", &err));
  EXPECT_EQ(err, couldNotRead());
  EXPECT_EQ(img.width, 30000);
  EXPECT_EQ(img.bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}));
}

TEST_F(Vrml1Fields, MultipleValueLists) {
  std::string err;
  QvMFFloat f;
  ASSERT_TRUE(readValue(f, "3"));
  ASSERT_EQ(f.getNum(), 1);
  EXPECT_EQ(f[0], 3.0f);

  // A comma before the closing bracket is accepted.
  ASSERT_TRUE(readValue(f, "[1, 2,]"));
  ASSERT_EQ(f.getNum(), 2);
  EXPECT_EQ(f[1], 2.0f);

  // A shorter list replaces the old values entirely.
  ASSERT_TRUE(readValue(f, "[ 9 ]"));
  EXPECT_EQ(f.getNum(), 1);

  // An empty list frees the storage, leaving no array and a capacity of 0.
  ASSERT_TRUE(readValue(f, "[]"));
  EXPECT_EQ(f.getNum(), 0);
  EXPECT_FALSE(f.hasArray());
  EXPECT_EQ(f.capacity(), 0);

  // Values inside a list must be separated by commas.
  EXPECT_FALSE(readValue(f, "[1 2]", &err));
  EXPECT_EQ(err, readError("Expected ',' or ']' but got '2' while reading value 1", 2) + couldNotRead());

  EXPECT_FALSE(readValue(f, "[1, x]", &err));
  EXPECT_EQ(err, readError("Couldn't read value 2 of field", 2) + couldNotRead());

  EXPECT_FALSE(readValue(f, "[1,", &err));
  EXPECT_EQ(err, readError("Couldn't read value 2 of field", 2) + couldNotRead());

  // 300 values force the storage to grow well past its starting capacity of 1.
  std::string many = "[";
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + ",";
  many += "]";
  QvMFFloat big;
  ASSERT_TRUE(readValue(big, many));
  EXPECT_EQ(big.getNum(), 300);
  EXPECT_GE(big.capacity(), 300);
  EXPECT_EQ(big[299], 299.0f);
}

TEST_F(Vrml1Fields, MultipleValueElementTypes) {
  QvMFVec3f v;
  ASSERT_TRUE(readValue(v, "[1 2 3, 4 5 6]"));
  ASSERT_EQ(v.getNum(), 2);
  EXPECT_EQ(v[1][2], 6.0f);

  QvMFColor c;
  ASSERT_TRUE(readValue(c, "1 0 0"));
  EXPECT_EQ(c[0][0], 1.0f);

  QvMFVec2f t;
  ASSERT_TRUE(readValue(t, "[0 0, 1 0, 1 1]"));
  EXPECT_EQ(t.getNum(), 3);

  QvMFLong l;
  ASSERT_TRUE(readValue(l, "[1, -1, 0x10]"));
  ASSERT_EQ(l.getNum(), 3);
  EXPECT_EQ(l[2], 16);

  // Texts are counted, not kept. An unquoted text runs to the next blank,
  // brackets included.
  QvMFString s;
  // A quoted string may contain blanks, and an unquoted "d" ends at the blank before "]".
  ASSERT_TRUE(readValue(s, "[\"a\", \"b c\", d ]"));
  EXPECT_EQ(s.getNum(), 3);
  // Here "d]" is read as one text, brackets included, so the list never finds its closing bracket.
  EXPECT_FALSE(readValue(s, "[\"a\", d]"));
}

TEST_F(Vrml1Fields, TableReadsKnownNamesAndReportsOrHandsBackOthers) {
  auto& cube = *new QvCube;
  QvFieldTable* table = cube.fieldTable();
  {
    // With the last argument false, readFields stops at the unknown name "colour", returns true
    // and leaves that name unread for the caller.
    Input in(kHeader + "width 4 depth 5 colour 1");
    ASSERT_TRUE(table->readFields(in.reader, &cube, false));
    EXPECT_EQ(cube.width.value, 4.0f);
    EXPECT_EQ(cube.depth.value, 5.0f);
    EXPECT_TRUE(cube.height.isDefault());
    QvSymbol next;
    ASSERT_TRUE(in.reader.readName(next, true));
    EXPECT_STREQ(next.getString(), "colour");
  }
  {
    Input in(kHeader + "colour 1");
    qmtest::StderrCapture capture;
    // With the last argument true, the same unknown name is reported and the read fails.
    EXPECT_FALSE(table->readFields(in.reader, &cube, true));
    EXPECT_EQ(capture.text(), readError("Unknown field \"colour\"", 2));
  }
}

}  // namespace
