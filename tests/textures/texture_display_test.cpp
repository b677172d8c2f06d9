// The display-list upload: a textured quad drawn into a pbuffer and read back.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include "tests/common/gl_pbuffer.h"
#include "tests/common/test_io.h"
#include "tests/textures/image_writers.h"
#include "vrml2gl/texture.h"

namespace {

class TextureDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    // Opened once and never closed: closing unloads the GL driver, whose
    // allocations would then show as leaks of an unknown module.
    static Display* shared = qmtest::openDisplay(nullptr);
    display_ = shared;
    if (!display_) GTEST_SKIP() << "no X display";
    const qmtest::PbufferContext gl = qmtest::makePbufferContext(display_, kSize, kSize);
    pbuffer_ = gl.buffer;
    context_ = gl.context;
    ASSERT_TRUE(pbuffer_ && context_);
    ASSERT_TRUE(qmtest::makeCurrent(gl));
    glViewport(0, 0, kSize, kSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    setTexturePadMode(false);
    setTextureMaxSizeExponent(10);
  }
  void TearDown() override {
    setTexturePadMode(true);
    if (!display_) return;
    forgetBoundTexture();
    glXMakeContextCurrent(display_, None, None, nullptr);
    if (context_) glXDestroyContext(display_, context_);
    if (pbuffer_) glXDestroyPbuffer(display_, pbuffer_);
  }

  // The four quadrant colours of a quad covering the buffer, as 0xRRGGBB,
  // from bottom left counter-clockwise.
  std::vector<unsigned> drawQuad() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(0, 0);
    glTexCoord2f(1, 0), glVertex2f(1, 0);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(0, 1);
    glEnd();
    glFinish();
    std::vector<unsigned> out;
    for (auto [x, y] : {std::pair{kSize / 4, kSize / 4}, {3 * kSize / 4, kSize / 4}, {3 * kSize / 4, 3 * kSize / 4},
                        {kSize / 4, 3 * kSize / 4}}) {
      unsigned char p[4] = {};
      glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
      out.push_back((unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2]);
    }
    return out;
  }

  static constexpr int kSize = 32;
  Display* display_ = nullptr;
  GLXPbuffer pbuffer_ = 0;
  GLXContext context_ = nullptr;
  qmtest::TempDir dir_;
};

// A 2 x 2 picture, top row first.
std::string picture(const texturetest::Rgb (&colours)[4]) {
  texturetest::Indexed img{2, 2, {colours[0], colours[1], colours[2], colours[3]}, {0, 1, 2, 3}};
  return texturetest::bmp(img, 24);
}

TEST_F(TextureDisplayTest, BindUploadsOnceAndReplaysTheList) {
  std::string a = dir_ / "a.bmp", b = dir_ / "b.bmp";
  qmtest::writeText(a, picture({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}));
  qmtest::writeText(b, picture({{255, 255, 0}, {255, 255, 0}, {255, 255, 0}, {255, 255, 0}}));
  Texture ta, tb;
  ASSERT_TRUE(ta.load(a));
  ASSERT_TRUE(tb.load(b));
  EXPECT_EQ(ta.image()->list, 0u);

  ta.bind();
  unsigned list = ta.image()->list;
  ASSERT_NE(list, 0u);
  EXPECT_TRUE(glIsList(list));
  const std::vector<unsigned> aColours = {0x0000FF, 0xFFFFFF, 0x00FF00, 0xFF0000};
  EXPECT_EQ(drawQuad(), aColours);

  tb.bind();
  EXPECT_EQ(drawQuad(), std::vector<unsigned>(4, 0xFFFF00));
  ta.bind();  // replays the list
  EXPECT_EQ(ta.image()->list, list);
  EXPECT_EQ(drawQuad(), aColours);

  // Another image made current outside the loader: the next bind uploads again.
  const unsigned char grey[4] = {80, 80, 80, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, 3, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey);
  forgetBoundTexture();
  ta.bind();
  EXPECT_EQ(drawQuad(), aColours);

  // Loading again drops the list; a deleted texture is no longer the bound one.
  ASSERT_TRUE(ta.load(b));
  EXPECT_FALSE(glIsList(list));
  {
    Texture tc;
    ASSERT_TRUE(tc.load(a));
    tc.bind();
  }
  Texture td;
  ASSERT_TRUE(td.load(a));
  tb.bind();
  td.bind();
  EXPECT_EQ(drawQuad(), aColours);
}

TEST_F(TextureDisplayTest, AlphaOfATransparentGifReachesTheTexture) {
  texturetest::Indexed img{2, 2, {{255, 255, 255}, {0, 255, 0}}, {0, 1, 1, 0}};
  std::string g = dir_ / "t.gif";
  qmtest::writeText(g, texturetest::gif(img, "89a", 0));
  Texture t;
  ASSERT_TRUE(t.load(g));
  EXPECT_EQ(t.image()->components, 4);
  t.bind();
  GLint alphaBits = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alphaBits);
  EXPECT_GT(alphaBits, 0);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.5f);
  // Transparent texels leave the black background.
  EXPECT_EQ(drawQuad(), (std::vector<unsigned>{0x00FF00, 0x000000, 0x00FF00, 0x000000}));
  glDisable(GL_ALPHA_TEST);
}

}  // namespace
