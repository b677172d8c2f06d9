// The typed reads: values, exact messages, and that every read consumes its
// token, good or bad.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "test_text.h"
#include "tests/common/test_io.h"
#include "vrml2/vrinput.h"

using qmtest::stderrOf;
using vrtest::openWorld;

namespace {

enum class Kind { Int, Float, Time, Bool, Name };

struct ReadCase {
  Kind kind;
  std::string token;
  bool ok;
  std::string value;  // after the read; failures leave the starting value "77" (true for VRBool)
  std::string message;
};

std::string formatted(const char* fmt, auto v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Reads the token written on line 2, followed by "next".
std::string readOne(const ReadCase& c, bool& ok) {
  // The token is followed by "next", so the check below proves each read consumes exactly one
  // token, good or bad.
  auto in = openWorld(c.token + " next\n");
  std::string value;
  switch (c.kind) {
    case Kind::Int: {
      // Starting at 77 shows that a failed read leaves the target untouched.
      VRInt v = 77;
      ok = readVRInt(*in, v);
      value = std::to_string(v);
      break;
    }
    case Kind::Float: {
      VRFloat v = 77;
      ok = readVRFloat(*in, v);
      // %.9g shows a float exactly, so 0.1 prints as 0.100000001, its nearest float.
      value = formatted("%.9g", static_cast<double>(v));
      break;
    }
    case Kind::Time: {
      VRTime v = 77;
      ok = readVRTime(*in, v);
      // %.10Lg prints VRTime as a long double, which keeps 1e4000 finite.
      value = formatted("%.10Lg", v);
      break;
    }
    case Kind::Bool: {
      VRBool v = true;
      ok = readVRBool(*in, v);
      value = v ? "1" : "0";
      break;
    }
    case Kind::Name: {
      VRName v = "77";
      ok = readVRName(*in, v);
      value = v;
      break;
    }
  }
  EXPECT_EQ(in->token(), "next") << c.token;
  return value;
}

class TypedRead : public testing::TestWithParam<ReadCase> {};

TEST_P(TypedRead, ValueAndMessage) {
  const ReadCase& c = GetParam();
  bool ok = false;
  std::string value;
  EXPECT_EQ(stderrOf([&] { value = readOne(c, ok); }), c.message) << c.token;
  EXPECT_EQ(ok, c.ok) << c.token;
  EXPECT_EQ(value, c.value) << c.token;
}

// Integers take C prefixes: a leading 0 means octal, so "010" is 8 and "08" fails, and 0x means
// hex. Out-of-range values clamp to the 32-bit limits, so 0xFFFFFFFF (4294967295) gives
// 2147483647. Floats overflow to ±inf and underflow to 0, and 3.40282356e38 rounds down to the
// largest float. VRBool takes TRUE, FALSE or an integer equal to 0 or 1; "-0x10" is reported as
// -16.
const ReadCase kReadCases[] = {
    {Kind::Int, "42", true, "42", ""},
    {Kind::Int, "-7", true, "-7", ""},
    {Kind::Int, "+7", true, "7", ""},
    {Kind::Int, "010", true, "8", ""},
    {Kind::Int, "0x1F", true, "31", ""},
    {Kind::Int, "-0X10", true, "-16", ""},
    {Kind::Int, "0", true, "0", ""},
    {Kind::Int, "4294967296", true, "2147483647", ""},
    {Kind::Int, "-4294967296", true, "-2147483648", ""},
    {Kind::Int, "123456789012345678901234567890", true, "2147483647", ""},
    {Kind::Int, "0xFFFFFFFF", true, "2147483647", ""},
    {Kind::Int, "1.5", false, "77", "2 Illegal value for VRInt: 1.5\n"},
    {Kind::Int, "08", false, "77", "2 Illegal value for VRInt: 08\n"},
    {Kind::Int, "0x", false, "77", "2 Illegal value for VRInt: 0x\n"},
    {Kind::Int, "--1", false, "77", "2 Illegal value for VRInt: --1\n"},
    {Kind::Int, "12abc", false, "77", "2 Illegal value for VRInt: 12abc\n"},

    {Kind::Float, "1.5", true, "1.5", ""},
    {Kind::Float, "-2e3", true, "-2000", ""},
    {Kind::Float, ".25", true, "0.25", ""},
    {Kind::Float, "+3", true, "3", ""},
    {Kind::Float, "5.", true, "5", ""},
    {Kind::Float, "0x10", true, "16", ""},
    {Kind::Float, "0.1", true, "0.100000001", ""},
    {Kind::Float, "1e400", true, "inf", ""},
    {Kind::Float, "-1e39", true, "-inf", ""},
    {Kind::Float, "1e-400", true, "0", ""},
    {Kind::Float, "3.40282356e38", true, "3.40282347e+38", ""},
    {Kind::Float, "abc", false, "77", "2 Illegal value for VRFloat: abc abc next\n"},
    {Kind::Float, "1.5.2", false, "77", "2 Illegal value for VRFloat: 1.5.2 1.5.2 next\n"},
    {Kind::Float, "1e", false, "77", "2 Illegal value for VRFloat: 1e 1e next\n"},
    {Kind::Float, "+-1", false, "77", "2 Illegal value for VRFloat: +-1 +-1 next\n"},

    {Kind::Time, "1.25", true, "1.25", ""},
    {Kind::Time, "-2", true, "-2", ""},
    {Kind::Time, "1e4000", true, "1e+4000", ""},
    {Kind::Time, "0x10", true, "16", ""},
    {Kind::Time, "+.5", true, "0.5", ""},
    {Kind::Time, "now", false, "77", "2 Illegal value for VRTime: now\n"},

    {Kind::Bool, "TRUE", true, "1", ""},
    {Kind::Bool, "FALSE", true, "0", ""},
    {Kind::Bool, "1", true, "1", ""},
    {Kind::Bool, "0", true, "0", ""},
    {Kind::Bool, "0x0", true, "0", ""},
    {Kind::Bool, "true", false, "1", "2 Illegal value for VRBool: true (must be TRUE or FALSE)\n"},
    {Kind::Bool, "2", false, "1", "2 Illegal value for VRBool: 2 (must be 0 or 1)\n"},
    {Kind::Bool, "-0x10", false, "1", "2 Illegal value for VRBool: -16 (must be 0 or 1)\n"},
    {Kind::Bool, "4294967296", false, "1", "2 Illegal value for VRBool: 4294967296 (must be 0 or 1)\n"},

    {Kind::Name, "Shape", true, "Shape", ""},
    {Kind::Name, "\"a b\"", true, "\"a b\"", ""},
    {Kind::Name, "\"q\\\"x\\\\\"", true, "\"q\\\"x\\\\\"", ""},
    {Kind::Name, "node.field", true, "node.field", ""},
};

// The type name used both in test names and in the read messages.
const char* kindName(Kind k) {
  switch (k) {
    case Kind::Int: return "VRInt";
    case Kind::Float: return "VRFloat";
    case Kind::Time: return "VRTime";
    case Kind::Bool: return "VRBool";
    case Kind::Name: return "VRName";
  }
  return "";
}

void PrintTo(const ReadCase& c, std::ostream* os) { *os << kindName(c.kind) << " " << testing::PrintToString(c.token); }

// Names join the type and the case's index, as VRInt_0, since tokens like "-7" make poor
// identifiers.
INSTANTIATE_TEST_SUITE_P(Tokens, TypedRead, testing::ValuesIn(kReadCases), [](const auto& info) {
  return std::string(kindName(info.param.kind)) + "_" + std::to_string(info.index);
});

// With no token left, the number and bool reads return false quietly, while readVRName prints a
// message and leaves its target as it was.
TEST(TypedReads, WithoutTokenNumbersFailSilentlyAndNameComplains) {
  auto in = openWorld("");
  ASSERT_FALSE(in->hasToken());
  VRInt i = 1;
  VRFloat f = 1;
  VRTime t = 1;
  VRBool b = true;
  VRName n = "x";
  EXPECT_EQ(stderrOf([&] {
              EXPECT_FALSE(readVRInt(*in, i));
              EXPECT_FALSE(readVRFloat(*in, f));
              EXPECT_FALSE(readVRTime(*in, t));
              EXPECT_FALSE(readVRBool(*in, b));
            }),
            "");
  EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(readVRName(*in, n)); }), "No data for VRName\n");
  EXPECT_EQ(n, "x");
}

TEST(TypedReads, UnclosedStringTakesTheRest) {
  // A string cut off by the end of input arrives without its closing quote.
  auto in = openWorld("\"abc");
  VRName n;
  EXPECT_TRUE(readVRName(*in, n));
  EXPECT_EQ(n, "\"abc");
  EXPECT_FALSE(in->hasToken());
}

// A locale with a decimal comma: an installed one, or one built for the test.
const char* useCommaLocale() {
  // An installed locale with a decimal comma is tried first.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (const char* found = std::setlocale(LC_ALL, name)) return found;
  std::string dir = testing::TempDir() + "vrml2base-locales";
  // Failing that, localedef builds de_DE into the test's temporary directory; the C library then
  // finds it through LOCPATH. If that fails too, the test is skipped.
  std::string cmd = "mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return nullptr;
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8");
}

TEST(TypedReads, NumbersIgnoreTheUserLocale) {
  if (!useCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma available";
  // Only a decimal comma makes the test mean anything: a locale-bound parser would then stop at
  // the '.'.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  auto in = openWorld("1.5 2.25");
  VRFloat f = 0;
  VRTime t = 0;
  bool okF = readVRFloat(*in, f);
  bool okT = readVRTime(*in, t);
  // The C locale comes back before any check runs, so the comma locale reaches no later test.
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(okF);
  EXPECT_TRUE(okT);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(t, 2.25L);
}

}  // namespace

namespace {

// The short-decimal shortcuts must give exactly what a full conversion gives.
TEST(Numbers, DecimalsConvertExactly) {
  unsigned seed = 12345;
  // A fixed-seed linear congruential generator, so the same 200,000 strings come up on every run.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  char buf[40];
  for (int i = 0; i < 200000; ++i) {
    // Up to 7 integer and 11 fraction digits; with no digits at all the string can be "", "-" or
    // ".", which both parsers must reject alike.
    int intDigits = next() % 8, fracDigits = next() % 12;
    std::string s = next() % 4 == 0 ? "-" : "";
    for (int k = 0; k < intDigits; ++k) s += static_cast<char>('0' + next() % 10);
    if (fracDigits || next() % 2) s += '.';
    for (int k = 0; k < fracDigits; ++k) s += static_cast<char>('0' + next() % 10);
    double expect = 0, got = -1;
    // from_chars is the reference: a parse counts as good only if it succeeds and consumes the
    // whole string.
    auto r = std::from_chars(s.data(), s.data() + s.size(), expect);
    bool ok = vrnum::parseDouble(s.data(), s.data() + s.size(), got);
    ASSERT_EQ(ok, r.ec == std::errc() && r.ptr == s.data() + s.size()) << s;
    if (ok) {
      ASSERT_EQ(got, expect) << s;
    }

    std::int64_t v = -1;
    // A random 32-bit magnitude with an optional minus always fits in 64 bits, so parseInteger
    // must succeed and agree with strtoll.
    std::snprintf(buf, sizeof buf, "%s%u", next() % 2 ? "-" : "", next());
    long long ref = std::strtoll(buf, nullptr, 10);
    ASSERT_TRUE(vrnum::parseInteger(buf, buf + std::strlen(buf), INT64_MIN, INT64_MAX, v)) << buf;
    ASSERT_EQ(v, ref) << buf;
  }
}

}  // namespace
