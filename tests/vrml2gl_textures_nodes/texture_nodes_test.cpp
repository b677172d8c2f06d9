// The texture nodes: one texture per file name and world, url lists with
// failing and waiting names, PixelTexture uploads, and the GL state both
// leave for the geometry drawn after them.
#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "platform/paths.h"
#include "tests/textures/image_writers.h"
#include "tests/vrml2gl_render/render_support.h"
#include "vrml2gl/gltexturenodes.h"

namespace {

// An uncompressed SGI image; pixels 0xRRGGBBAA, bottom row first.
std::string sgiImage(int width, int height, int channels, const std::vector<std::uint32_t>& pixels) {
  std::string file(512, '\0');
  auto be16 = [&](int at, int v) {
    file[at] = static_cast<char>(v >> 8);
    file[at + 1] = static_cast<char>(v & 0xFF);
  };
  be16(0, 474);
  be16(2, 1);  // verbatim, one byte per channel
  be16(4, 3);
  be16(6, width);
  be16(8, height);
  be16(10, channels);
  for (int c = 0; c < channels; ++c)
    for (std::uint32_t p : pixels) file += static_cast<char>(p >> (24 - 8 * c));
  return file;
}

// Red, green / blue, white: bottom row first.
const std::vector<std::uint32_t> kQuad = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};
constexpr unsigned long kBackground = 0x804080;

class TextureNodeTest : public RenderTest {
 protected:
  // A loaded world that has made its render record once, texturing on.
  std::unique_ptr<VRScene> world(const std::string& text, const std::string& displayName = "") {
    auto scene = loadWorld(text);
    if (!displayName.empty()) scene->setDisplayName(displayName);
    frame(*scene);
    scene->setTexturing(true);
    return scene;
  }

  // The named nodes rendered in the draw pass of the world.
  static void render(VRScene& scene, std::initializer_list<const char*> names) {
    setCurrentWorldState(scene.worldState());
    RenderPass = kPassDraw;
    for (const char* name : names) {
      VRNode* node = defNode(scene, name);
      ASSERT_NE(node, nullptr) << name;
      node->render();
    }
  }

  static GLImageTextureData* data(VRScene& scene, const char* name) {
    VRNode* node = defNode(scene, name);
    return node ? dynamic_cast<GLImageTextureData*>(node->nodeData()) : nullptr;
  }

  static TextureCache* cache(VRScene& scene) {
    auto* sd = dynamic_cast<GLSceneData*>(scene.worldState()->sceneData.get());
    return sd ? dynamic_cast<TextureCache*>(sd->textureCache.get()) : nullptr;
  }

  // A square over the whole buffer with texture coordinates 0 to 1, drawn
  // with whatever the nodes left current.
  static void drawSquare() {
    glViewport(0, 0, kSize, kSize);
    for (GLenum m : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) {
      glMatrixMode(m);
      glLoadIdentity();
    }
    for (GLenum cap : {GL_LIGHTING, GL_DEPTH_TEST, GL_CULL_FACE, GL_FOG}) glDisable(cap);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.5f, 0.25f, 0.5f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
  }

  // Bottom left, bottom right, top left, top right of the drawn square.
  std::vector<unsigned long> quadrants() {
    return {pixel(16, 16), pixel(48, 16), pixel(16, 48), pixel(48, 48)};
  }

  ::testing::AssertionResult drawn(const std::vector<unsigned long>& want, int tolerance = 8) {
    std::vector<unsigned long> got = quadrants();
    for (std::size_t i = 0; i < want.size(); ++i)
      if (auto r = colorNear(got[i], want[i], tolerance); !r) return r << " in quadrant " << i;
    return ::testing::AssertionSuccess();
  }
};

TEST_F(TextureNodeTest, OneFileNameInAnyCaseLoadsOnceAndIsShared) {
  qmtest::putMemoryFile("Shared.RGB", sgiImage(2, 2, 3, kQuad));
  auto scene = world(R"(DEF A ImageTexture { url "shared.rgb" }
                        DEF B ImageTexture { url [ "SHARED.rgb" ] })");
  render(*scene, {"A"});
  // B can only find the image in the cache now.
  ASSERT_TRUE(pf::removeMemoryFile("Shared.RGB"));
  render(*scene, {"B"});
  ASSERT_NE(data(*scene, "A")->texture, nullptr);
  EXPECT_EQ(data(*scene, "A")->texture, data(*scene, "B")->texture);
  EXPECT_EQ(data(*scene, "A")->texture->name(), "shared.rgb");
  ASSERT_NE(cache(*scene), nullptr);
  EXPECT_EQ(cache(*scene)->size(), 1u);

  drawSquare();
  EXPECT_TRUE(drawn({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
}

// An image file is one texture in a world whatever its url spells (relative
// paths, doubled slashes, "..", case, a symbolic link), and a file that
// failed is not read again in that world. The file changes on disk after the
// first node read it: any later read would show.
TEST_F(TextureNodeTest, OneImageFileIsReadOncePerWorldWhateverItsUrlSpells) {
  qmtest::TempDir dir;
  qmtest::writeText(dir / "sub/keep.txt", "");
  const struct {
    const char* file;
    std::string before, after;  // the file's bytes at the first read and after it
    bool loads;
    const char* urls[4];
  } cases[] = {
      {"img.rgb", sgiImage(2, 2, 3, kQuad), "", true, {"img.rgb", "./img.rgb", ".//sub/../IMG.rgb", "link.rgb"}},
      {"junk.gif", "GIF89a and nothing an image has", sgiImage(1, 1, 3, {0x00FF00FF}), false,
       {"junk.gif", ".//junk.gif", "sub/../JUNK.GIF", "link.gif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    qmtest::writeText(dir / c.file, c.before);
    std::filesystem::create_symlink(c.file, dir / "link" + std::filesystem::path(c.file).extension().string());
    std::string text;
    for (int i = 0; i < 4; ++i)
      text += "DEF T" + std::to_string(i) + " ImageTexture { url \"" + c.urls[i] + "\" }\n";
    auto scene = world(text, dir / "world.wrl");
    render(*scene, {"T0"});
    const Texture* first = data(*scene, "T0")->texture;
    EXPECT_EQ(first != nullptr, c.loads);
    qmtest::writeText(dir / c.file, c.after);
    render(*scene, {"T1", "T2", "T3"});
    for (const char* name : {"T1", "T2", "T3"}) EXPECT_EQ(data(*scene, name)->texture, first) << name;
    EXPECT_EQ(cache(*scene)->size(), first ? 1u : 0u);
  }

  // An Inline world shares the textures of the world that holds it.
  qmtest::writeText(dir / "img.rgb", sgiImage(2, 2, 3, kQuad));
  const std::string shape = "Shape { appearance Appearance { texture ImageTexture { url ";
  qmtest::writeText(dir / "outer.wrl", "#VRML V2.0 utf8\nViewpoint { }\n" + shape +
                                           "\"img.rgb\" } } geometry Box { } }\nInline { url \"sub/in.wrl\" }\n");
  qmtest::writeText(dir / "sub/in.wrl", "#VRML V2.0 utf8\n" + shape + "\"../IMG.RGB\" } } geometry Box { } }\n");
  VRScene outer;
  ASSERT_TRUE(outer.load(dir / "outer.wrl", dir / "outer.wrl"));
  outer.setTexturing(true);
  frame(outer);
  ASSERT_NE(cache(outer), nullptr);
  EXPECT_EQ(cache(outer)->size(), 1u);
}

// Files that hold the same bytes (a copy, a hard link) are one texture,
// decoded once; a file of as many other bytes is another. A copy of a file
// that gave no image is not decoded either: the complaint comes once.
TEST_F(TextureNodeTest, FilesOfTheSameBytesAreDecodedOnce) {
  qmtest::TempDir dir;
  const std::string image = sgiImage(2, 2, 3, kQuad), junk = "this is no image at all";
  qmtest::writeText(dir / "a.rgb", image);
  qmtest::writeText(dir / "copy.rgb", image);
  std::filesystem::create_hard_link(dir / "a.rgb", dir / "hard.rgb");
  qmtest::writeText(dir / "other.rgb", sgiImage(2, 2, 3, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x000000FF}));
  qmtest::writeText(dir / "junk.jpg", junk);
  qmtest::writeText(dir / "junk-copy.jpg", junk);
  auto scene = world("DEF A ImageTexture { url \"a.rgb\" } DEF C ImageTexture { url \"copy.rgb\" }\n"
                     "DEF H ImageTexture { url \"hard.rgb\" } DEF O ImageTexture { url \"other.rgb\" }\n"
                     "DEF J ImageTexture { url \"junk.jpg\" } DEF K ImageTexture { url \"junk-copy.jpg\" }\n",
                     dir / "world.wrl");
  const std::string err = qmtest::stderrOf([&] { render(*scene, {"A", "C", "H", "O", "J", "K"}); });
  const Texture* a = data(*scene, "A")->texture;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(data(*scene, "C")->texture, a);
  EXPECT_EQ(data(*scene, "H")->texture, a);
  EXPECT_NE(data(*scene, "O")->texture, nullptr);
  EXPECT_NE(data(*scene, "O")->texture, a);
  EXPECT_EQ(data(*scene, "J")->texture, nullptr);
  EXPECT_EQ(data(*scene, "K")->texture, nullptr);
  EXPECT_EQ(cache(*scene)->size(), 2u);
  EXPECT_EQ(err, "Not a JPEG file: starts with 0x74 0x68\n");
}

// What a file gives depends on its bytes and on the reader its name chooses.
// The same bytes are read again under a name of another reader: a JPEG named
// first for no reader, a Targa file (which the bitmap-file module knows by
// its extension only) named first as a BMP. Names of one reader share.
TEST_F(TextureNodeTest, FilesOfTheSameBytesShareWhatTheSameReaderMade) {
  qmtest::TempDir dir;
  const texturetest::Indexed red = texturetest::pattern(8, 8, 1);
  const struct {
    const char *refused, *read, *sameReader;
    std::string bytes;
  } cases[] = {
      {"a.pct", "a.jpg", "a.jpeg", texturetest::jpeg(red, false)},
      {"b.bmp", "b.tga", nullptr, texturetest::tga(red)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    std::string text;
    const std::pair<const char*, const char*> nodes[] = {{"R", c.refused}, {"D", c.read}, {"S", c.sameReader}};
    for (const auto& [node, name] : nodes) {
      if (!name) continue;
      qmtest::writeText(dir / name, c.bytes);
      text += std::string("DEF ") + node + " ImageTexture { url \"" + name + "\" }\n";
    }
    auto scene = world(text, dir / "world.wrl");
    qmtest::stderrOf([&] { render(*scene, {"R", "D"}); });
    EXPECT_EQ(data(*scene, "R")->texture, nullptr);
    EXPECT_NE(data(*scene, "D")->texture, nullptr);
    drawSquare();
    EXPECT_TRUE(drawn({0xFF0000}));
    if (c.sameReader) {
      render(*scene, {"S"});
      EXPECT_EQ(data(*scene, "S")->texture, data(*scene, "D")->texture);
    }
  }
}

// What decoding JPEG images may cost a world, for the test's pictures of
// 128 x 128: as much for each block as a world of 8192 x 8192 ones gets.
class JpegWorkTest : public TextureNodeTest {
 protected:
  void SetUp() override {
    TextureNodeTest::SetUp();
    TextureDecodeWork::perWorld = TextureDecodeWork::kPerWorld / (8192 / 128) / (8192 / 128);
  }
  void TearDown() override {
    TextureDecodeWork::perWorld = TextureDecodeWork::kPerWorld;
    TextureNodeTest::TearDown();
  }

  // A world of a textured Box that fills the view, the shapes of `more`
  // drawn before it, loaded from `file` and drawn once; its errors in `err`.
  std::unique_ptr<VRScene> drawWorld(const std::filesystem::path& file, const std::string& more,
                                     const std::string& image, std::string& err) {
    qmtest::writeText(file, "#VRML V2.0 utf8\nViewpoint { }\n" + more + textured(image) +
                                " geometry Box { size 4 4 4 } }\n");
    auto scene = std::make_unique<VRScene>();
    installRenderer();
    EXPECT_TRUE(scene->load(file, file));
    scene->setTexturing(true);
    err = qmtest::stderrOf([&] { frame(*scene); });
    return scene;
  }

  // A shape with an image and without geometry: the image is loaded, nothing drawn.
  static std::string textured(const std::string& url) {
    return "Shape { appearance Appearance { texture ImageTexture { url \"" + url + "\" } }";
  }

  // Lines naming each file, in the order of `files`.
  static std::vector<int> linesNaming(const std::string& err, const std::string& why,
                                      const std::vector<std::string>& files) {
    std::vector<int> counts;
    for (const std::string& file : files) {
      int n = 0;
      for (std::size_t at = 0; (at = err.find(why + ": ", at)) != std::string::npos; ++at) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at);
        n += line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0;
      }
      counts.push_back(n);
    }
    return counts;
  }

  const texturetest::Indexed red_ = texturetest::pattern(128, 128, 1);
};

constexpr const char* kPastAllowance = "JPEG image past the world's decoding allowance";

// Eight copies of an image of 57 arithmetic-coded AC scans, which differ by
// a comment, four named by the world (one twice) and four by its Inline
// world, each cost more than the world may spend: each is refused from its
// markers with one line and costs nothing, so an ordinary progressive image
// after them draws, at the same cost as in a world of its own.
TEST_F(JpegWorkTest, ImagesPastTheAllowanceCostTheWorldNothing) {
  qmtest::TempDir dir;
  const std::string arithmetic = texturetest::jpegScans(red_, true, texturetest::manyAcScans());
  std::string outer, inner;
  std::vector<std::string> copies;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "a" + std::to_string(i) + ".jpg";
    qmtest::writeText(dir / name, texturetest::jpegWithComment(arithmetic, "copy " + std::to_string(i)));
    (i < 4 ? outer : inner) += textured(i < 4 ? name : "../" + name) + " }\n";
    copies.push_back(name);
  }
  outer += textured("a0.jpg") + " }\nInline { url \"sub/in.wrl\" }\n";
  qmtest::writeText(dir / "sub/in.wrl", "#VRML V2.0 utf8\n" + inner);
  qmtest::writeText(dir / "plain.jpg", texturetest::jpeg(red_, false, true));

  std::string alone, err;
  auto single = drawWorld(dir / "single.wrl", "", "plain.jpg", alone);
  ASSERT_NE(cache(*single), nullptr);
  const std::uint64_t plainCost = cache(*single)->decodeWork().spent;
  EXPECT_GT(plainCost, 0u);
  EXPECT_EQ(alone, "");

  auto scene = drawWorld(dir / "world.wrl", outer, "plain.jpg", err);
  EXPECT_EQ(linesNaming(err, kPastAllowance, copies), std::vector<int>(8, 1)) << err;
  ASSERT_NE(cache(*scene), nullptr);
  EXPECT_EQ(cache(*scene)->size(), 1u);
  EXPECT_EQ(cache(*scene)->decodeWork().spent, plainCost);
  EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0xFF0000, 8));
}

// Copies of an ordinary image that differ by a comment are decoded one by
// one, those of the world and of its Inline world on one account, until
// what is left is short of one more: the others are refused with a line
// each.
TEST_F(JpegWorkTest, AWorldAndItsInlineWorldsShareOneAllowance) {
  qmtest::TempDir dir;
  const std::string plain = texturetest::jpeg(red_, false, true);
  qmtest::writeText(dir / "plain.jpg", plain);
  std::string alone;
  auto single = drawWorld(dir / "single.wrl", "", "plain.jpg", alone);
  ASSERT_NE(cache(*single), nullptr);
  const std::uint64_t cost = cache(*single)->decodeWork().spent;
  const std::uint64_t allowance = TextureDecodeWork::perWorld;
  ASSERT_GT(allowance / cost, 1u) << "the world takes more than one";
  ASSERT_LT(allowance / cost, 10u) << "the world takes them all";

  std::string outer, inner;
  std::vector<std::string> copies;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "c" + std::to_string(i) + ".jpg";
    qmtest::writeText(dir / name, texturetest::jpegWithComment(plain, "copy " + std::to_string(i)));
    (i % 2 ? inner : outer) += textured(i % 2 ? "../" + name : name) + " }\n";
    copies.push_back(name);
  }
  qmtest::writeText(dir / "sub/in.wrl", "#VRML V2.0 utf8\n" + inner);
  std::string err;
  auto scene = drawWorld(dir / "world.wrl", "Inline { url \"sub/in.wrl\" }\n" + outer, "c0.jpg", err);
  const std::vector<int> refused = linesNaming(err, kPastAllowance, copies);
  const auto lines = std::count(refused.begin(), refused.end(), 1);
  EXPECT_EQ(std::count(refused.begin(), refused.end(), 0) + lines, 10) << err;
  ASSERT_NE(cache(*scene), nullptr);
  const std::size_t drawn = cache(*scene)->size();
  EXPECT_EQ(drawn + std::size_t(lines), 10u) << err;
  // Each copy costs what the image costs and a comment's bytes more.
  const std::uint64_t spent = cache(*scene)->decodeWork().spent;
  EXPECT_GE(spent, drawn * cost);
  EXPECT_LT(spent, drawn * (cost + cost / 10));
  EXPECT_LE(spent, allowance);
  EXPECT_GT(spent + cost, allowance) << "a copy that fits was refused";
}

TEST_F(TextureNodeTest, UrlListTakesTheFirstNameThatLoadsRelativeFirst) {
  qmtest::putMemoryFile("junk-image.rgb", "not an image at all");
  qmtest::putMemoryFile("Second.rgb", sgiImage(1, 1, 3, {0x00FF00FF}));
  qmtest::putMemoryFile("island/Inner.rgb", sgiImage(1, 1, 3, {0x0000FFFF}));
  qmtest::putMemoryFile("inner.rgb", sgiImage(1, 1, 3, {0xFF0000FF}));
  auto scene = world(R"(DEF L ImageTexture { url [ "ERROR" "missing.rgb" "junk-image.rgb" "Second.RGB" ] }
                        DEF R ImageTexture { url [ "inner.rgb" ] })",
                     "C:\\Worlds\\island\\park.wrl");
  render(*scene, {"L", "R"});
  EXPECT_EQ(scene->worldState()->worldDirectory, "C:/Worlds/island");
  ASSERT_NE(data(*scene, "L")->texture, nullptr);
  EXPECT_EQ(data(*scene, "L")->texture->name(), "second.rgb");
  // The world's directory only has the file under another name.
  ASSERT_NE(data(*scene, "R")->texture, nullptr);
  EXPECT_EQ(data(*scene, "R")->texture->name(), "inner.rgb");
  EXPECT_EQ(cache(*scene)->size(), 2u) << "files that failed are not kept";

  // Relative to the world's directory wins over the url alone.
  auto near = world("DEF R ImageTexture { url \"inner.rgb\" }", "island/park.wrl");
  render(*near, {"R"});
  ASSERT_NE(data(*near, "R")->texture, nullptr);
  EXPECT_EQ(data(*near, "R")->texture->name(), "island\\inner.rgb");
  drawSquare();
  EXPECT_TRUE(drawn({0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}));
}

TEST_F(TextureNodeTest, WorldDirectoryComesFromTheDisplayName) {
  const struct {
    const char* displayName;
    const char* directory;
  } cases[] = {
      {"c:\\worlds\\park.wrl", "c:/worlds"},
      {"worlds/sub/park.wrl", "worlds/sub"},
      {"park.wrl", "."},  // no separator: the current directory
  };
  for (const auto& c : cases) {
    auto scene = world("DEF T ImageTexture { url \"none-such.rgb\" }", c.displayName);
    render(*scene, {"T"});
    EXPECT_EQ(scene->worldState()->worldDirectory, c.directory) << c.displayName;
  }
}

TEST_F(TextureNodeTest, NodeGivesUpWhenEveryUrlFailsAndTheWorldOnTheFile) {
  auto scene = world(R"(DEF A ImageTexture { url [ "late.rgb" "later.rgb" ] }
                        DEF B ImageTexture { url "late.rgb" }
                        DEF E ImageTexture { url [ ] })");
  glEnable(GL_TEXTURE_2D);
  render(*scene, {"A"});
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(data(*scene, "A")->pending);

  qmtest::putMemoryFile("late.rgb", sgiImage(1, 1, 3, {0xFFFF00FF}));
  glEnable(GL_TEXTURE_2D);
  render(*scene, {"A"});
  EXPECT_EQ(data(*scene, "A")->texture, nullptr) << "a node that gave up never tries again";
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  render(*scene, {"B"});
  EXPECT_EQ(data(*scene, "B")->texture, nullptr) << "a file that failed is not tried again in the world";
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

  render(*scene, {"E"});
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

  // Another world tries the file again.
  auto next = world("DEF B ImageTexture { url \"late.rgb\" }");
  render(*next, {"B"});
  EXPECT_NE(data(*next, "B")->texture, nullptr);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
}

// A url whose hook answers WAIT is tried again, whole, on the next render and
// finds the file that came meanwhile; a url before it that gave no image is
// not read again.
TEST_F(TextureNodeTest, WaitIsAskedAgainOnTheNextRender) {
  // The absolute hook answers a url unchanged, so the url "WAIT" is a wait.
  qmtest::putMemoryFile("waiting/junk.rgb", "not an image");
  qmtest::putMemoryFile("never-reached.rgb", sgiImage(1, 1, 3, {0xFF0000FF}));
  auto scene = world("DEF W ImageTexture { url [ \"junk.rgb\" \"WAIT\" \"never-reached.rgb\" ] }", "waiting/w.wrl");
  glEnable(GL_TEXTURE_2D);
  render(*scene, {"W"});
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_TRUE(data(*scene, "W")->pending);
  EXPECT_EQ(data(*scene, "W")->texture, nullptr);

  qmtest::putMemoryFile("waiting/junk.rgb", sgiImage(1, 1, 3, {0xFFFF00FF}));
  qmtest::putMemoryFile("waiting/WAIT", sgiImage(1, 1, 3, {0x00FFFFFF}));
  render(*scene, {"W"});
  ASSERT_NE(data(*scene, "W")->texture, nullptr);
  EXPECT_EQ(data(*scene, "W")->texture->name(), "waiting\\wait");
  EXPECT_EQ(cache(*scene)->size(), 1u);
  drawSquare();
  EXPECT_TRUE(drawn({0x00FFFF}));
  for (const char* file : {"waiting/junk.rgb", "waiting/WAIT", "never-reached.rgb"}) pf::removeMemoryFile(file);
}

TEST_F(TextureNodeTest, OutsideTheTexturedDrawPassNothingChanges) {
  qmtest::putMemoryFile("quiet.rgb", sgiImage(2, 2, 3, kQuad));
  const struct {
    bool texturing;
    unsigned char pass;
  } cases[] = {{false, kPassDraw}, {true, kPassLights}, {true, kPassBind}, {true, kPassCulled}};
  for (const auto& c : cases) {
    auto scene = world(R"(DEF I ImageTexture { url "quiet.rgb" }
                          DEF P PixelTexture { image 1 1 3 0xFF0000 })");
    scene->setTexturing(c.texturing);
    setCurrentWorldState(scene->worldState());
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glColor3f(0.25f, 0.5f, 0.75f);
    RenderPass = c.pass;
    defNode(*scene, "I")->render();
    defNode(*scene, "P")->render();
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << int(c.pass);
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << int(c.pass);
    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    EXPECT_FLOAT_EQ(color[0], 0.25f) << int(c.pass);
    EXPECT_EQ(cache(*scene), nullptr) << "nothing loaded";
  }
}

TEST_F(TextureNodeTest, AlphaImagesBlendAndCutOpaqueOnesTurnBlendingOff) {
  const unsigned long B = kBackground;
  const struct {
    const char* node;
    bool alpha;
    std::vector<unsigned long> quadrants;
  } cases[] = {
      {"PixelTexture { image 2 2 1 0x00 0x40 0x80 0xFF }", false, {0x000000, 0x404040, 0x808080, 0xFFFFFF}},
      // only four components count as transparent
      {"PixelTexture { image 2 2 2 0x40FF 0x8000 0xC0FF 0xFFFF }", false,
       {0x404040, 0x808080, 0xC0C0C0, 0xFFFFFF}},
      {"PixelTexture { image 2 2 3 0xFF0000 0x00FF00 0x0000FF 0xFFFF00 }", false,
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00}},
      {"PixelTexture { image 2 2 4 0xFF0000FF 0x00FF00FF 0x0000FF00 0xFFFFFFFF }", true,
       {0xFF0000, 0x00FF00, B, 0xFFFFFF}},
      {"ImageTexture { url \"opaque-quad.rgb\" }", false, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
      {"ImageTexture { url \"alpha-quad.rgba\" }", true, {0xFF0000, 0x00FF00, B, 0xFFFFFF}},
  };
  qmtest::putMemoryFile("opaque-quad.rgb", sgiImage(2, 2, 3, kQuad));
  qmtest::putMemoryFile("alpha-quad.rgba",
                        sgiImage(2, 2, 4, {0xFF0000FF, 0x00FF00FF, 0x0000FF00, 0xFFFFFFFF}));
  for (const auto& c : cases) {
    auto scene = world(std::string("DEF T ") + c.node);
    glEnable(GL_BLEND);  // as a transparent material leaves it
    glDisable(GL_ALPHA_TEST);
    render(*scene, {"T"});
    EXPECT_EQ(glIsEnabled(GL_BLEND), c.alpha) << c.node;
    EXPECT_EQ(glIsEnabled(GL_ALPHA_TEST), c.alpha) << c.node;
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << c.node;
    drawSquare();
    // Linear filtering mixes in a little of the cut neighbour.
    EXPECT_TRUE(drawn(c.quadrants, 12)) << c.node;
  }
}

TEST_F(TextureNodeTest, RepeatFieldsChooseTheWrap) {
  qmtest::putMemoryFile("wrap.rgb", sgiImage(1, 1, 3, {0xFFFFFFFF}));
  const struct {
    const char* node;
    GLint s, t;
  } cases[] = {
      {"ImageTexture { url \"wrap.rgb\" }", GL_REPEAT, GL_REPEAT},
      {"ImageTexture { url \"wrap.rgb\" repeatS FALSE }", GL_CLAMP, GL_REPEAT},
      {"PixelTexture { image 1 1 1 0xFF repeatT FALSE }", GL_REPEAT, GL_CLAMP},
      {"PixelTexture { image 1 1 1 0xFF repeatS FALSE repeatT FALSE }", GL_CLAMP, GL_CLAMP},
  };
  for (const auto& c : cases) {
    auto scene = world(std::string("DEF T ") + c.node);
    render(*scene, {"T"});
    GLint s = 0, t = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
    EXPECT_EQ(s, c.s) << c.node;
    EXPECT_EQ(t, c.t) << c.node;
  }
}

TEST_F(TextureNodeTest, PixelTextureKeepsItsImageResampledToPowersOfTwo) {
  EXPECT_EQ(pixelTextureSide(1), 2);
  EXPECT_EQ(pixelTextureSide(3), 2);
  EXPECT_EQ(pixelTextureSide(6), 4);
  EXPECT_EQ(pixelTextureSide(12), 8);
  EXPECT_EQ(pixelTextureSide(2000), 1024);
  EXPECT_EQ(pixelTextureSide(10002), 1);

  // 3 x 5 grey levels 0..14, bottom row first.
  std::string image = "image 3 5 1";
  for (int i = 0; i < 15; ++i) image += " " + std::to_string(i);
  auto scene = world("DEF P PixelTexture { " + image + " } DEF O PixelTexture { image 1 1 3 0x00FF00 }");
  render(*scene, {"P", "O"});
  auto* p = dynamic_cast<SFImage*>(defNode(*scene, "P")->field("image", false));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 2);
  EXPECT_EQ(p->height, 4);
  // (i, j) takes (i * 3 / 2, j * 5 / 4).
  EXPECT_EQ(p->pixels, (std::vector<unsigned char>{0, 1, 3, 4, 6, 7, 9, 10}));
  auto* o = dynamic_cast<SFImage*>(defNode(*scene, "O")->field("image", false));
  EXPECT_EQ(o->width, 2);
  EXPECT_EQ(o->height, 2);
  EXPECT_EQ(o->pixels.size(), 12u);
  drawSquare();
  EXPECT_TRUE(drawn({0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00}, 0));
}

TEST_F(TextureNodeTest, PixelTextureWithoutUsablePixelsDrawsUntextured) {
  for (const char* image : {"0 0 0", "2 2 3", "2 2 5 1 2 3 4", "1 1 0 0xFF"}) {
    auto scene = world(std::string("DEF P PixelTexture { image ") + image + " }");
    glEnable(GL_TEXTURE_2D);
    render(*scene, {"P"});
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << image;
  }
}

TEST_F(TextureNodeTest, TexturesAndTheirDisplayListsGoWithTheWorld) {
  qmtest::putMemoryFile("kept.rgb", sgiImage(2, 2, 3, kQuad));
  auto scene = world("DEF T ImageTexture { url \"kept.rgb\" }");
  render(*scene, {"T"});
  ASSERT_NE(data(*scene, "T")->texture, nullptr);
  const unsigned list = data(*scene, "T")->texture->image()->list;
  ASSERT_NE(list, 0u);
  EXPECT_TRUE(glIsList(list));
  setCurrentWorldState(nullptr);
  scene.reset();
  EXPECT_FALSE(glIsList(list));

  // A new world loads the file again and uploads it, although the last
  // texture bound had the same name.
  auto next = world("DEF T ImageTexture { url \"kept.rgb\" }");
  render(*next, {"T"});
  ASSERT_NE(data(*next, "T")->texture, nullptr);
  drawSquare();
  EXPECT_TRUE(drawn({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
}

TEST_F(TextureNodeTest, CachedTextureUploadsAgainAfterAPixelTexture) {
  qmtest::putMemoryFile("after-pixels.rgb", sgiImage(1, 1, 3, {0xFF0000FF}));
  auto scene = world(R"(DEF I ImageTexture { url "after-pixels.rgb" }
                        DEF P PixelTexture { image 1 1 3 0x0000FF })");
  render(*scene, {"I", "P", "I"});
  drawSquare();
  EXPECT_TRUE(drawn({0xFF0000}));
}

TEST_F(TextureNodeTest, ShapesInAFrameDrawTheirTextures) {
  qmtest::putMemoryFile("frame-green.rgb", sgiImage(1, 1, 3, {0x00FF00FF}));
  const std::string box = " } } geometry Box { size 4 4 4 } }";
  const struct {
    const char* appearance;
    bool texturing;
    unsigned long centre;
  } cases[] = {
      {"texture PixelTexture { image 1 1 3 0xFF0000", true, 0xFF0000},
      {"texture ImageTexture { url \"frame-green.rgb\"", true, 0x00FF00},
      {"texture ImageTexture { url \"frame-green.rgb\"", false, 0xFFFFFF},
      // Lit, the texture is modulated by a white diffuse colour, not the material's.
      {"material Material { diffuseColor 1 0 0 } texture ImageTexture { url \"frame-green.rgb\"", true, 0x00FF00},
  };
  for (const auto& c : cases) {
    auto scene = loadWorld(std::string("Viewpoint { } DirectionalLight { direction 0 0 -1 }\n") +
                           "Shape { appearance Appearance { " + c.appearance + box +
                           " Shape { appearance Appearance { " + c.appearance + box);
    scene->setTexturing(c.texturing);
    glDisable(GL_TEXTURE_2D);  // texturing off leaves the state as a new world finds it
    frame(*scene);
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), c.centre, 8)) << c.appearance;
    TextureCache* textures = cache(*scene);
    const bool image = std::string(c.appearance).find("ImageTexture") != std::string::npos;
    EXPECT_EQ(textures ? textures->size() : 0u, c.texturing && image ? 1u : 0u) << c.appearance;
  }
}

TEST_F(TextureNodeTest, TheBuiltInWorldFindsEveryTextureBesideIt) {
  const std::string file = std::string(QM_WORLD_DIR) + "/island.wrl";
  installRenderer();
  auto scene = std::make_unique<VRScene>();
  ASSERT_TRUE(scene->load(file, file));
  scene->setTexturing(true);
  scene->setViewpoints(false);  // the automatic camera frames every shape
  frame(*scene);
  frame(*scene);
  ASSERT_NE(cache(*scene), nullptr);
  // bark, grass, sand, thatch (JPEG), palm leaves and water (SGI with alpha)
  EXPECT_EQ(cache(*scene)->size(), 6u);
  for (const char* name : {"bark.jpg", "palmleaf.rgba", "water.rgba"}) {
    std::string key = pf::asciiLower(std::string(QM_WORLD_DIR) + "\\" + name);
    for (char& c : key)
      if (c == '/') c = '\\';
    const Texture* t = cache(*scene)->find(key);
    ASSERT_NE(t, nullptr) << key;
    EXPECT_EQ(t->image()->components, name[0] == 'b' ? 3 : 4) << name;
  }
}

}  // namespace
