/*
 * Checks the overlay from three sides: the dot font used to draw every printable ASCII character,
 * the clock text in the C runtime's time form, and the message that counts down by frame time.
 * Glyphs are compared as small text pictures, so a failing expectation shows the shape itself.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "saver/overlay.h"

using namespace qm;

namespace {

// Each set dot becomes '#' and each clear dot becomes '.', and each row ends with '/'. A row
// therefore takes kGlyphColumns + 1 characters, and the ten-row, five-column glyphs below come to
// 60 characters.
std::string art(char c) {
  const unsigned char* g = dotGlyph(c);
  std::string s;
  for (int r = 0; r < kGlyphRows; ++r) {
    for (int col = 0; col < kGlyphColumns; ++col) s += g[r * kGlyphColumns + col] ? '#' : '.';
    s += '/';
  }
  return s;
}

TEST(OverlayFont, KnownGlyphsAreExact) {
  EXPECT_EQ(art('0'), ".###./#...#/#...#/#.#.#/#.#.#/#...#/#...#/.###./...../...../");
  EXPECT_EQ(art('A'), ".###./#...#/#...#/#...#/#####/#...#/#...#/#...#/...../...../");
  EXPECT_EQ(art('?'), ".###./#...#/....#/...#./..#../..#../...../..#../...../...../");
}

TEST(OverlayFont, EveryPrintableCharacterHasItsOwnGlyph) {
  EXPECT_EQ(std::strlen(kGlyphOrder), 94u);
  std::set<std::string> seen;
  for (char c = 33; c < 127; ++c) {
    SCOPED_TRACE(std::string(1, c));
    ASSERT_NE(dotGlyph(c), nullptr);
    std::string a = art(c);
    EXPECT_NE(a.find('#'), std::string::npos);
    EXPECT_TRUE(seen.insert(a).second) << "same glyph as another character";
    // Only the descenders reach the last row; letters and digits keep to
    // the body, and other signs go at most one row below it.
    const bool descender = std::strchr("gjpqy,_", c) != nullptr;
    // Each row is 6 characters, so offset 54 starts row 9, the last one. That row must hold a dot
    // exactly when the character is one of the descenders.
    EXPECT_EQ(a.substr(9 * 6) != "...../", descender);
    if (!descender && std::isalnum(static_cast<unsigned char>(c))) {
      // Row 8 starts at offset 48, the first row below the body.
      EXPECT_EQ(a.substr(8 * 6, 6), "...../");
    }
  }
  // Space, control characters, DEL and a byte above 127 have no glyph.
  for (char c : {' ', '\n', '\t', '\0', '\x7f', '\xe9'}) EXPECT_EQ(dotGlyph(c), nullptr);
  EXPECT_NE(art('a'), art('A'));
}

std::time_t fixedClock() { return 896996948; }  // Thu Jun  4 21:49:08 1998 UTC

TEST(OverlayTime, TextHasTheRuntimesTimeForm) {
  setenv("TZ", "UTC", 1);
  tzset();
  // A fixed clock makes the text exact. Passing nullptr goes back to the real clock, whose text
  // keeps the 24-character form plus a newline.
  setOverlayClock(fixedClock);
  EXPECT_EQ(overlayTimeText(), "Thu Jun  4 21:49:08 1998\n");
  setOverlayClock(nullptr);
  EXPECT_EQ(overlayTimeText().size(), 25u);
}

TEST(OverlayMessage, StaysFiveSecondsOfFrameTime) {
  showMessage("Loading ...");
  EXPECT_TRUE(messageShowing());
  EXPECT_EQ(currentMessage(), "Loading ...");
  // After 4.9 s the message is still shown; another 0.2 s passes the five seconds.
  countDownMessage(4.9f);
  EXPECT_TRUE(messageShowing());
  countDownMessage(0.2f);
  EXPECT_FALSE(messageShowing());
  countDownMessage(10.0f);  // stays gone
  showMessage("again");     // restarts the full time
  countDownMessage(4.9f);
  EXPECT_TRUE(messageShowing());
  clearMessage();
  EXPECT_FALSE(messageShowing());
}

}  // namespace
