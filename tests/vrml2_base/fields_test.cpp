// Field values read per type (good, bad, edge), images, array growth and
// copying.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "test_text.h"
#include "tests/common/test_io.h"
#include "vrml2/vrfieldtypes.h"

using qmtest::stderrOf;
using vrtest::openWorld;

namespace {

std::string num(double v) {
  char buf[32];
  // "%g" gives the short form, so 1.0 prints "1" and 0.5 prints "0.5", which is the form the
  // expected strings use.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

template <class T>
std::string list(const T* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + num(static_cast<double>(v[i]));
  return s;
}

// The value as text: components separated by blanks, elements by " | ".
std::string describe(const VRField& f) {
  // Tries each concrete class in turn. Strings are shown exactly as stored, and the cases show the
  // quotes are kept.
  if (auto* p = dynamic_cast<const SFBool*>(&f)) return p->value ? "TRUE" : "FALSE";
  if (auto* p = dynamic_cast<const SFColor*>(&f)) return list(p->value, 3);
  if (auto* p = dynamic_cast<const SFFloat*>(&f)) return num(p->value);
  if (auto* p = dynamic_cast<const SFInt32*>(&f)) return std::to_string(p->value);
  if (auto* p = dynamic_cast<const SFRotation*>(&f)) return list(p->value, 4);
  if (auto* p = dynamic_cast<const SFString*>(&f)) return p->value;
  if (auto* p = dynamic_cast<const SFTime*>(&f)) return num(static_cast<double>(p->value));
  if (auto* p = dynamic_cast<const SFVec2f*>(&f)) return list(p->value, 2);
  if (auto* p = dynamic_cast<const SFVec3f*>(&f)) return list(p->value, 3);
  if (auto* p = dynamic_cast<const MFString*>(&f)) {
    std::string s;
    for (int i = 0; i < p->count(); ++i) s += (i ? " | " : "") + p->string(i);
    return s;
  }
  // Slices the flat value array by M::kComponents. For MFVec3f, element i is values()[3i] to
  // values()[3i+2].
  auto elements = [](const auto* m) {
    using M = std::remove_cv_t<std::remove_pointer_t<decltype(m)>>;
    constexpr int n = M::kComponents;
    std::string s;
    for (int i = 0; i < m->count(); ++i) s += (i ? " | " : "") + list(m->values() + i * n, n);
    return s;
  };
  if (auto* p = dynamic_cast<const MFColor*>(&f)) return elements(p);
  if (auto* p = dynamic_cast<const MFFloat*>(&f)) return elements(p);
  if (auto* p = dynamic_cast<const MFInt32*>(&f)) return elements(p);
  if (auto* p = dynamic_cast<const MFRotation*>(&f)) return elements(p);
  if (auto* p = dynamic_cast<const MFTime*>(&f)) return elements(p);
  if (auto* p = dynamic_cast<const MFVec2f*>(&f)) return elements(p);
  if (auto* p = dynamic_cast<const MFVec3f*>(&f)) return elements(p);
  // Types not listed here, such as SFImage and SFNode, show as "?".
  return "?";
}

struct FieldCase {
  const char* type;
  std::string text;  // followed by " next"
  bool ok;
  std::string value;
  std::string nextToken;  // token after the parse
  // The exact stderr text expected. Empty means nothing may be printed.
  std::string message = "";
};

class FieldValue : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldValue, Parse) {
  const FieldCase& c = GetParam();
  auto f = VRFieldTypes::createField(c.type);
  ASSERT_TRUE(f);
  // Appending " next" shows where the parse left the reader. For SFVec3f "1 2", the third float is
  // tried on "next" and consumes it, so the current token is empty.
  auto in = openWorld(c.text + " next");
  bool ok = false;
  EXPECT_EQ(stderrOf([&] { ok = f->parse(*in); }), c.message) << c.type << " " << c.text;
  EXPECT_EQ(ok, c.ok) << c.type << " " << c.text;
  EXPECT_EQ(describe(*f), c.value) << c.type << " " << c.text;
  EXPECT_EQ(in->token(), c.nextToken) << c.type << " " << c.text;
}

// A failed field keeps the components read so far and the rest read as zero. A bad "x" or "yes" is
// consumed, while a "}" is left current. In lists, "[1 x 3]" and "[1 [2] 3] 4" resume after the
// list, and the failed element counts as a zero.
const FieldCase kFieldCases[] = {
    {"SFBool", "TRUE", true, "TRUE", "next"},
    {"SFBool", "yes", false, "FALSE", "next", "2 Illegal value for VRBool: yes (must be TRUE or FALSE)\n"},
    {"SFColor", "1 0.5 0", true, "1 0.5 0", "next"},
    {"SFColor", "1 x 0", false, "1 0 0", "0", "2 Illegal value for VRFloat: x 1 x 0 next\n"},
    {"SFFloat", "-0.5", true, "-0.5", "next"},
    {"SFInt32", "0x10", true, "16", "next"},
    {"SFRotation", "0 1 0 3.14159", true, "0 1 0 3.14159", "next"},
    {"SFRotation", "}", false, "0 0 1 0", "}", "2 Illegal value for VRFloat: } } next\n"},
    {"SFString", "\"a b\"", true, "\"a b\"", "next"},
    {"SFString", "\"\"", true, "\"\"", "next"},
    {"SFTime", "12.5", true, "12.5", "next"},
    {"SFVec2f", "1,2", true, "1 2", "next"},
    {"SFVec3f", "1 2 3", true, "1 2 3", "next"},
    {"SFVec3f", "1 2", false, "1 2 0", "", "2 Illegal value for VRFloat: next 1 2 next\n"},
    {"SFVec3f", "1 2 }", false, "1 2 0", "}", "2 Illegal value for VRFloat: } 1 2 } next\n"},
    {"SFBool", "}", false, "FALSE", "}", "2 Illegal value for VRBool: } (must be TRUE or FALSE)\n"},

    {"MFFloat", "[1 2 3]", true, "1 | 2 | 3", "next"},
    {"MFFloat", "4", true, "4", "next"},
    {"MFFloat", "[]", true, "", "next"},
    {"MFFloat", "[ 1, 2, ]", true, "1 | 2", "next"},
    {"MFVec2f", "[1 2, 3 4]", true, "1 2 | 3 4", "next"},
    {"MFInt32", "[1 x 3]", false, "1 | 0", "next", "2 Illegal value for VRInt: x\n"},
    {"MFInt32", "[1 2 -1]", true, "1 | 2 | -1", "next"},
    {"MFVec3f", "[0 0 0, 1 1 1 ]", true, "0 0 0 | 1 1 1", "next"},
    {"MFVec3f", "[0 0 0, 1 1]", false, "0 0 0 | 1 1 0", "next", "2 Illegal value for VRFloat: ] [0 0 0, 1 1] next\n"},
    {"MFColor", "[1 0 0 0 1 0]", true, "1 0 0 | 0 1 0", "next"},
    {"MFRotation", "[0 1 0 1.5]", true, "0 1 0 1.5", "next"},
    {"MFTime", "[1 2.5]", true, "1 | 2.5", "next"},
    {"MFString", "[\"a\" \"b c\"]", true, "\"a\" | \"b c\"", "next"},
    {"MFString", "\"one\"", true, "\"one\"", "next"},
    {"MFFloat", "[1 [2] 3] 4", false, "1 | 0", "4", "2 Illegal value for VRFloat: [ [1 [2] 3] 4 next\n"},
    {"MFInt32", "[1 2 } x", false, "1 | 2 | 0", "x", "2 Illegal value for VRInt: }\n"},
};

// Gives failure messages the type and quoted text instead of raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.type << " " << testing::PrintToString(c.text); }

INSTANTIATE_TEST_SUITE_P(Types, FieldValue, testing::ValuesIn(kFieldCases), [](const auto& info) {
  // The text is no valid identifier, so names use type and index, such as SFBool_0.
  return std::string(info.param.type) + "_" + std::to_string(info.index);
});

TEST(FieldValues, ListCutOffByEndOfInput) {
  auto f = VRFieldTypes::createField("MFFloat");
  auto in = openWorld("[ 1 2");
  // End of input inside a list fails after adding a zero element, here as the third.
  EXPECT_FALSE(f->parse(*in));
  EXPECT_EQ(describe(*f), "1 | 2 | 0");
  EXPECT_FALSE(in->hasToken());
}

TEST(FieldValues, Defaults) {
  const struct {
    const char* type;
    std::string value;
  } cases[] = {
      {"SFBool", "FALSE"}, {"SFColor", "0 0 0"}, {"SFFloat", "0"},   {"SFInt32", "0"},
      {"SFRotation", "0 0 1 0"}, {"SFString", ""}, {"SFTime", "-1"}, {"SFVec2f", "0 0"},
      {"SFVec3f", "0 0 0"}, {"MFFloat", ""},  {"MFString", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(*VRFieldTypes::createField(c.type)), c.value) << c.type;
}

// ---------------------------------------------------------------------------
// Images.

struct ImageCase {
  const char* what;
  std::string text;
  bool ok;
  int width, height, components;
  std::string pixels;  // hex bytes
  std::string nextToken;
  std::string message = "";
};

class Image : public testing::TestWithParam<ImageCase> {};

std::string hexBytes(const std::vector<unsigned char>& v) {
  std::string s;
  char buf[4];
  for (unsigned char b : v) {
    // Two uppercase hex digits per byte, so the bytes 255, 0 give "FF00".
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

TEST_P(Image, Parse) {
  const ImageCase& c = GetParam();
  SFImage img;
  auto in = openWorld(c.text);
  EXPECT_EQ(stderrOf([&] { EXPECT_EQ(img.parse(*in), c.ok); }), c.message);
  EXPECT_EQ(img.width, c.width);
  EXPECT_EQ(img.height, c.height);
  EXPECT_EQ(img.components, c.components);
  EXPECT_EQ(hexBytes(img.pixels), c.pixels);
  EXPECT_EQ(in->token(), c.nextToken);
}

// Each pixel integer is split into its component bytes, most significant first: 0xFF0000 with 3
// components gives FF 00 00, and -1 with 4 gives FFFFFFFF. A failure leaves the pixels empty. A
// bad size fails silently before any pixel is read, and 7 components succeed with no pixels.
const ImageCase kImageCases[] = {
    {"rgb", "2 1 3 0xFF0000 0x00FF00 }", true, 2, 1, 3, "FF000000FF00", "}"},
    {"grey", "1 2 1 0x10 255 }", true, 1, 2, 1, "10FF", "}"},
    {"grey alpha", "1 1 2 0xA0B0 }", true, 1, 1, 2, "A0B0", "}"},
    {"rgba uses all 32 bits", "1 1 4 0xFF0000FF }", true, 1, 1, 4, "FF0000FF", "}"},
    {"negative pixel", "2 1 4 0x1 -1 }", true, 2, 1, 4, "00000001FFFFFFFF", "}"},
    {"empty image", "0 0 0 }", true, 0, 0, 0, "", "}"},
    {"size without pixels", "4 4 3 }", true, 4, 4, 3, "", "}"},
    {"too few pixels keeps the bracket", "2 2 1 0x10 0x20 }", false, 2, 2, 1, "", "}", "2 Illegal value for VRInt: }\n"},
    {"bad pixel stops", "2 1 1 0x10 zz 0x30 }", false, 2, 1, 1, "", "0x30", "2 Illegal value for VRInt: zz\n"},
    {"negative width", "-1 5 3 0x10 }", false, -1, 5, 3, "", "0x10"},
    {"huge size", "100000 100000 4 0x10 }", false, 100000, 100000, 4, "", "0x10"},
    {"overflowing size", "2147483647 2147483647 4 0x10 }", false, 2147483647, 2147483647, 4, "", "0x10"},
    {"odd component count", "2 1 7 0x1 0x2 }", true, 2, 1, 7, "", "}"},
    {"bad header", "2 x 3 }", false, 2, 0, 0, "", "3", "2 Illegal value for VRInt: x\n"},
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

INSTANTIATE_TEST_SUITE_P(Values, Image, testing::ValuesIn(kImageCases),
                         [](const auto& info) { return vrtest::identifier(info.param.what); });

// ---------------------------------------------------------------------------
// Array growth and copies.

TEST(Arrays, GrowthAndRelease) {
  // MFVec2f grows in steps of 32 here: 31 elements fit in 32, and 32 elements already take 64.
  MFVec2f v;
  std::string text = "[";
  for (int i = 0; i < 31; ++i) text += " 1 2";
  auto in = openWorld(text + " ]");
  ASSERT_TRUE(v.parse(*in));
  EXPECT_EQ(v.count(), 31);
  EXPECT_EQ(v.capacity(), 32);
  auto in32 = openWorld(text + " 5 6 ]");
  MFVec2f w;
  ASSERT_TRUE(w.parse(*in32));
  EXPECT_EQ(w.count(), 32);
  EXPECT_EQ(w.capacity(), 64);
  EXPECT_EQ(w.values()[62], 5.0f);

  // Each step adds the class's growth, or what a copy needs when that is more.
  MFVec3f steps;
  std::string text43 = "[";
  for (int i = 0; i < 43; ++i) text43 += " 1 2 3";
  auto in43 = openWorld(text43 + " ]");
  ASSERT_TRUE(steps.parse(*in43));
  EXPECT_EQ(steps.count(), 43);
  EXPECT_EQ(steps.capacity(), 63);
  MFVec3f fifty, wide;
  std::string text50 = "[";
  for (int i = 0; i < 50; ++i) text50 += " 1 2 3";
  auto in50 = openWorld(text50 + " ]");
  ASSERT_TRUE(fifty.parse(*in50));
  EXPECT_EQ(fifty.capacity(), 63);
  auto in30 = openWorld("[" + text43.substr(1, 30 * 6) + " ]");
  ASSERT_TRUE(wide.parse(*in30));
  ASSERT_EQ(wide.capacity(), 42);
  // 42 + 21 = 63 holds 50, so the copy takes the usual step.
  wide.copyFrom(fifty);
  EXPECT_EQ(wide.capacity(), 63);
  MFVec3f fresh;
  // From 0, one step of 21 cannot hold 50, so the copy allocates exactly 50.
  fresh.copyFrom(fifty);
  EXPECT_EQ(fresh.capacity(), 50);

  MFFloat one;
  auto in1 = openWorld("7");
  ASSERT_TRUE(one.parse(*in1));
  // A single unbracketed value still allocates a full 64.
  EXPECT_EQ(one.capacity(), 64);

  MFFloat empty;
  // Copying an empty array frees the storage, leaving no pointer at all.
  one.copyFrom(empty);
  EXPECT_EQ(one.count(), 0);
  EXPECT_EQ(one.capacity(), 0);
  EXPECT_EQ(one.values(), nullptr);
}

// Long lists are read in a number of enlargements that grows with the
// logarithm of their length, never in one per few dozen elements: each one
// may copy the whole array.
TEST(Arrays, LongListsGrowInFewSteps) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) text += " 7";
  auto in = openWorld(text + " ]");
  MFInt32 f;
  // Steps past "[" by hand, so parseElement reads bare elements up to "]".
  ASSERT_TRUE(in->nextToken());  // past the bracket: one element at a time
  int steps = 0;
  for (int last = f.capacity(); !in->tokenIs(']');) {
    ASSERT_TRUE(f.parseElement(*in));
    if (f.capacity() != last) ++steps;
    last = f.capacity();
  }
  EXPECT_EQ(f.count(), 100000);
  EXPECT_EQ(f.values()[99999], 7);
  // 100000 elements in at most 20 enlargements, with capacity staying under 1.5 times the count.
  EXPECT_LE(steps, 20);
  EXPECT_LE(f.capacity(), 150000);
}

TEST(Arrays, CopyFrom) {
  MFVec3f a, b;
  auto in = openWorld("[1 2 3, 4 5 6, 7 8 9]");
  ASSERT_TRUE(a.parse(*in));
  b.copyFrom(a);
  EXPECT_EQ(describe(b), "1 2 3 | 4 5 6 | 7 8 9");
  // Copying an array onto itself keeps its values.
  b.copyFrom(b);
  EXPECT_EQ(describe(b), "1 2 3 | 4 5 6 | 7 8 9");

  MFString s, t;
  auto ins = openWorld("[\"a\" \"b\" \"c\"]");
  ASSERT_TRUE(s.parse(*ins));
  t.copyFrom(s);
  EXPECT_EQ(describe(t), "\"a\" | \"b\" | \"c\"");
  MFString one;
  auto in1 = openWorld("\"z\"");
  ASSERT_TRUE(one.parse(*in1));
  t.copyFrom(one);  // shrinking frees the surplus strings
  EXPECT_EQ(describe(t), "\"z\"");
  // Copying from an empty temporary clears the strings.
  s.copyFrom(MFString());
  EXPECT_EQ(s.count(), 0);

  SFImage img, src;
  auto ini = openWorld("1 1 1 0x7F");
  ASSERT_TRUE(src.parse(*ini));
  img.copyFrom(src);
  EXPECT_EQ(img.width, 0);
  EXPECT_TRUE(img.pixels.empty());

  SFString str, other;
  other.value = "\"x\"";
  str.copyFrom(other);
  EXPECT_EQ(str.value, "\"x\"");
}

TEST(NodeFields, NullAndCopies) {
  SFNode n;
  auto in = openWorld("NULL next");
  // "NULL" parses as no node and is consumed. Rendering a null or empty node field is then called
  // with nothing to draw.
  EXPECT_TRUE(n.parse(*in));
  EXPECT_EQ(n.node(), nullptr);
  EXPECT_EQ(in->token(), "next");
  n.renderNodes();

  MFNode m, src;
  m.copyFrom(src);
  EXPECT_EQ(m.count(), 0);
  EXPECT_EQ(m.nodes(), nullptr);
  m.renderNodes();
}

}  // namespace
