// Frame timing of the canvas and the choice among pixel formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "saver/glcanvas.h"
#include "saver/glcontext.h"

namespace {

TEST(FrameTiming, IntervalAndStepLimit) {
  struct {
    float fps, maxTimeStep;
    int interval;
    float maxStep;
  } cases[] = {
      {0.0f, 10.0f, 0, 10.0f},       // no limit, no waiting
      {0.0005f, 10.0f, 0, 10.0f},    // still unlimited
      {30.0f, 10.0f, 33, 10.0f},     // truncated, not 34
      {30.0f, 0.01f, 33, 0.033f},    // never tighter than one frame
      {2.0f, 0.375f, 500, 0.5f},
      {100.0f, 2.0f, 10, 2.0f},
  };
  for (const auto& c : cases) {
    qm::FrameTiming t = qm::frameTimingFor(c.fps, c.maxTimeStep);
    EXPECT_EQ(t.intervalMs, c.interval) << c.fps;
    // FLOAT_EQ because the limit is derived from whole milliseconds, e.g. 33/1000.
    EXPECT_FLOAT_EQ(t.maxStep, c.maxStep) << c.fps;
  }
}

// The difference is taken in unsigned 32 bits, so a wrapped counter still gives the short span:
// 0x10 - 0xFFFFFFF0 = 0x20, that is 32 ms or 0.032 s.
TEST(FrameTiming, ElapsedAcrossTheTimerWrap) {
  EXPECT_FLOAT_EQ(qm::elapsedSeconds(0xFFFFFFF0u, 0x10u), 0.032f);
  EXPECT_FLOAT_EQ(qm::elapsedSeconds(1000u, 4000u), 3.0f);
}

// Every format built here can use OpenGL, draw to a window and is double-buffered; fields not set
// here keep their defaults.
pf::PixelFormat format(int index, unsigned extraFlags, int alpha, int accum, int depth, int color = 24) {
  pf::PixelFormat f;
  f.index = index;
  f.flags = pf::pfd::SupportOpenGL | pf::pfd::DrawToWindow | pf::pfd::DoubleBuffer | extraFlags;
  f.colorBits = color;
  f.alphaBits = alpha;
  f.accumBits = accum;
  f.depthBits = depth;
  return f;
}

// Zero is the best score, with SwapCopy and a 32-bit depth buffer; lacking SwapCopy costs 16, and
// depth 16 or 15 costs 2 or 3. GenericFormat costs 64 only when the fourth argument asks to avoid
// it, and GenericAccelerated lifts that. A format that does not qualify yields no score at all,
// which is distinct from zero.
TEST(PixelFormat, Scores) {
  using pf::pfd::GenericAccelerated;
  using pf::pfd::GenericFormat;
  using pf::pfd::SwapCopy;
  EXPECT_EQ(qm::scorePixelFormat(format(1, SwapCopy, 0, 0, 32), 24, true, false), 0);
  EXPECT_EQ(qm::scorePixelFormat(format(1, 0, 0, 0, 32), 24, true, false), -16);
  EXPECT_EQ(qm::scorePixelFormat(format(1, SwapCopy, 8, 64, 24), 24, true, false), -9);
  EXPECT_EQ(qm::scorePixelFormat(format(1, SwapCopy, 0, 0, 16), 24, true, false), -2);
  EXPECT_EQ(qm::scorePixelFormat(format(1, SwapCopy, 0, 0, 15), 24, true, false), -3);
  EXPECT_EQ(qm::scorePixelFormat(format(1, SwapCopy | GenericFormat, 0, 0, 32), 24, true, true), -64);
  EXPECT_EQ(qm::scorePixelFormat(format(1, SwapCopy | GenericFormat, 0, 0, 32), 24, true, false), 0);
  EXPECT_EQ(qm::scorePixelFormat(format(1, SwapCopy | GenericFormat | GenericAccelerated, 0, 0, 32), 24, true, true),
            0);
  // Formats that do not qualify.
  EXPECT_FALSE(qm::scorePixelFormat(format(1, SwapCopy, 0, 0, 32), 24, false, false));   // double-buffered
  EXPECT_FALSE(qm::scorePixelFormat(format(1, SwapCopy, 0, 0, 14), 24, true, false));
  // Colour 16 against a request of 24 bits.
  EXPECT_FALSE(qm::scorePixelFormat(format(1, SwapCopy, 0, 0, 32, 16), 24, true, false));
  pf::PixelFormat indexed = format(1, SwapCopy, 0, 0, 32);
  indexed.pixelType = pf::pfd::TypeColorIndex;
  EXPECT_FALSE(qm::scorePixelFormat(indexed, 24, true, false));
  pf::PixelFormat noWindow = format(1, SwapCopy, 0, 0, 32);
  noWindow.flags &= ~pf::pfd::DrawToWindow;
  EXPECT_FALSE(qm::scorePixelFormat(noWindow, 24, true, false));
}

// The result is a 0-based position in the list, or -1 when nothing qualifies. In "best" every
// format has 24 colour bits, so asking for 32 leaves none.
TEST(PixelFormat, Pick) {
  // Each scored format is logged to the sink; it is read back below.
  std::FILE* sink = std::tmpfile();
  ASSERT_TRUE(sink);
  // Equal scores: the earlier format stays.
  std::vector<pf::PixelFormat> tie{format(1, 0, 0, 0, 32), format(2, 0, 0, 0, 32)};
  EXPECT_EQ(qm::pickPixelFormat(tie, 24, true, false, sink), 0);
  // A perfect score ends the search at once.
  std::vector<pf::PixelFormat> perfect{format(1, 0, 8, 0, 16), format(2, pf::pfd::SwapCopy, 0, 0, 32),
                                       format(3, pf::pfd::SwapCopy, 0, 0, 32)};
  EXPECT_EQ(qm::pickPixelFormat(perfect, 24, true, false, sink), 1);
  // Otherwise the best one.
  std::vector<pf::PixelFormat> best{format(1, 0, 8, 8, 16), format(2, 0, 0, 0, 24), format(3, 0, 8, 0, 32)};
  EXPECT_EQ(qm::pickPixelFormat(best, 24, true, false, sink), 1);
  EXPECT_EQ(qm::pickPixelFormat(best, 32, true, false, sink), -1);
  // The canvas width decides whether slow formats are penalised.
  std::vector<pf::PixelFormat> slow{format(1, pf::pfd::GenericFormat, 0, 0, 32), format(2, 0, 0, 0, 32)};
  EXPECT_EQ(qm::pickPixelFormat(slow, 24, true, true, sink), 1);
  // Without the generic penalty both slow formats tie, so the earlier one stays.
  EXPECT_EQ(qm::pickPixelFormat(slow, 24, true, false, sink), 0);

  std::rewind(sink);
  char line[128];
  ASSERT_TRUE(std::fgets(line, sizeof line, sink));
  // The first line logged comes from the tie case: format index 1, scoring -16 for lacking
  // SwapCopy.
  EXPECT_STREQ(line, "pixel format quality 1 -16\n");
  std::fclose(sink);
}

TEST(PixelFormat, Description) {
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  qm::describePixelFormat(format(7, pf::pfd::SwapCopy, 8, 0, 24), out, true);
  std::rewind(out);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  std::fclose(out);
  // Substring checks, because the description holds further lines between and after these.
  EXPECT_NE(text.find(" Pixel Format 7\n   Version      1\n   dwFlags      1061\n     doubleBuf  1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("     swap copy  1024\n"), std::string::npos);
  EXPECT_NE(text.find("   iPixelType   0\n   cColorBits   24\n   cAlphaBits   8\n   cAccumBits   0\n   cDepthBits   24\n"),
            std::string::npos);
}

}  // namespace
