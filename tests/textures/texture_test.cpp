// Texture images: every reader against small generated files, the sizing
// rules, refused names and damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/bitmap/bitmap.h"
#include "platform/paths.h"
#include "tests/common/test_io.h"
#include "tests/common/world_nodes.h"
#include "tests/textures/image_writers.h"
#include "vrml2/vrinput.h"
#include "vrml2gl/texture.h"

using namespace texturetest;

namespace {

// Loader options back to what the texture process sets, and the current
// directory back after each test.
class TextureTest : public testing::Test {
 protected:
  void SetUp() override {
    setTextureFillByte(0);
    setTextureBorder(0);
    setTexturePadMode(false);
    setTextureMaxSizeExponent(10);
    cwd_ = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(cwd_);
    setTexturePadMode(true);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir_ / name;
    qmtest::writeText(path, bytes);
    return path;
  }
  TextureLoadRequest request(const std::string& path, int limit = 1024) { return {path, limit, limit, true}; }

  qmtest::TempDir dir_;
  std::filesystem::path cwd_;
};

// The reader's rows run bottom-up; the picture's top-down.
void expectPixels(const TextureImage* image, const Indexed& img, int tolerance = 0, int alpha = 255) {
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, img.width);
  ASSERT_EQ(image->height, img.height);
  ASSERT_EQ(image->pixels.size(), std::size_t(img.width) * img.height * 4);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      Rgb want = img.at(x, img.height - 1 - y);
      const std::uint8_t* p = &image->pixels[(std::size_t(y) * img.width + x) * 4];
      EXPECT_NEAR(p[0], want.r, tolerance) << "red at " << x << "," << y;
      EXPECT_NEAR(p[1], want.g, tolerance) << "green at " << x << "," << y;
      EXPECT_NEAR(p[2], want.b, tolerance) << "blue at " << x << "," << y;
      EXPECT_EQ(p[3], alpha) << "alpha at " << x << "," << y;
    }
}

struct BitmapCase {
  const char* label;
  const char* name;
  std::function<std::string(const Indexed&)> write;
  int colours;
};

TEST_F(TextureTest, BitmapModuleFormatsDecodeToTheirPixels) {
  const BitmapCase cases[] = {
      {"bmp 1 bit", "a.bmp", [](const Indexed& i) { return bmp(i, 1); }, 2},
      {"bmp 4 bit", "a.bmp", [](const Indexed& i) { return bmp(i, 4); }, 7},
      {"bmp 8 bit", "a.dib", [](const Indexed& i) { return bmp(i, 8); }, 40},
      {"bmp 24 bit", "a.bmp", [](const Indexed& i) { return bmp(i, 24); }, 8},
      {"bmp rle8", "a.rle", [](const Indexed& i) { return bmp(i, 8, 1); }, 5},
      {"bmp rle4", "a.rl4", [](const Indexed& i) { return bmp(i, 4, 2); }, 5},
      {"gif87a", "a.gif", [](const Indexed& i) { return gif(i, "87a", -1, false); }, 6},
      {"ppm", "a.ppm", [](const Indexed& i) { return ppm(i); }, 8},
      {"targa", "a.tga", [](const Indexed& i) { return tga(i); }, 8},
      {"ilbm 3 planes", "a.lbm", [](const Indexed& i) { return ilbm(i, 3, false); }, 8},
      {"ilbm byterun", "a.iff", [](const Indexed& i) { return ilbm(i, 5, true); }, 20},
      {"ilbm 24 planes", "a.iff", [](const Indexed& i) { return ilbm(i, 24, true); }, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Indexed img = pattern(19, 5, c.colours);
    std::string path = file(c.name, c.write(img));
    auto image = readWithBitmapModule(request(path));
    expectPixels(image.get(), img);
    if (image) {
      EXPECT_EQ(image->components, 3);
    }
  }
}

TEST_F(TextureTest, IlbmExtraHalfBrite) {
  // 32 colours; plane values 32 to 63 show them at half brightness.
  Indexed img = pattern(16, 4, 32);
  for (std::size_t i = 0; i < img.index.size(); ++i) img.index[i] = std::uint8_t((i * 7) % 64);
  for (bool byteRun : {false, true}) {
    auto image = readWithBitmapModule(request(file("ehb.iff", ilbm(img, 6, byteRun, 0x80))));
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) {
        const int v = img.index[std::size_t(3 - y) * 16 + x];
        const Rgb c = img.palette[v % 32];
        const int shift = v < 32 ? 0 : 1;
        const std::uint8_t* p = &image->pixels[(std::size_t(y) * 16 + x) * 4];
        EXPECT_EQ(std::vector<int>(p, p + 3),
                  (std::vector<int>{c.r >> shift, c.g >> shift, c.b >> shift}))
            << x << "," << y << " value " << v;
      }
  }
}

TEST_F(TextureTest, IlbmHoldAndModify) {
  // Each pixel takes a palette colour (control 0) or changes the blue (1),
  // red (2) or green (3) of the pixel to its left; a row starts from colour 0.
  struct Case {
    int planes;
    std::vector<std::uint8_t> row;
    std::vector<Rgb> seen;
  } cases[] = {
      {6,
       {0x02, 0x2F, 0x30, 0x18, 0x03, 0x25},
       {{40, 50, 60}, {255, 50, 60}, {255, 0, 60}, {255, 0, 0x88}, {1, 2, 3}, {0x55, 2, 3}}},
      {6, {0x31, 0x14}, {{10, 0x11, 30}, {10, 0x11, 0x44}}},
      {8,
       {0x02, 0xBF, 0xE0, 0x60, 0x03, 0x81},
       {{40, 50, 60}, {255, 50, 60}, {255, 0x82, 60}, {255, 0x82, 0x82}, {1, 2, 3}, {0x04, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "HAM" << c.planes << " row of " << c.row.size());
    Indexed img{int(c.row.size()), 1, {}, c.row};
    img.palette.assign(std::size_t(1) << (c.planes - 2), Rgb{7, 7, 7});
    img.palette[0] = {10, 20, 30};
    img.palette[2] = {40, 50, 60};
    img.palette[3] = {1, 2, 3};
    auto image = readWithBitmapModule(request(file("ham.iff", ilbm(img, c.planes, true, 0x800))));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, img.width);
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = &image->pixels[std::size_t(x) * 4];
      EXPECT_EQ(std::vector<int>(p, p + 3),
                (std::vector<int>{c.seen[x].r, c.seen[x].g, c.seen[x].b}))
          << "pixel " << x;
    }
  }
}

TEST_F(TextureTest, FormatsWrittenByALibraryDecode) {
  for (const char* name : {"a.pcx", "a.tif", "a.tiff"}) {
    SCOPED_TRACE(name);
    Indexed img = pattern(13, 6, 8);
    std::string path = dir_ / name;
    ASSERT_TRUE(writeWithMagick(img, path));
    expectPixels(readWithBitmapModule(request(path)).get(), img);
  }
}

TEST_F(TextureTest, XbmSetBitsAreBlack) {
  Indexed img = pattern(11, 3, 2);
  img.palette = {{255, 255, 255}, {0, 0, 0}};
  expectPixels(readWithBitmapModule(request(file("a.xbm", xbm(img)))).get(), img);
}

TEST_F(TextureTest, GifTransparency) {
  Indexed img = pattern(9, 4, 6);
  img.palette[2] = {255, 255, 255};
  struct Case {
    const char* label;
    std::string bytes;
    bool transparent;
  } cases[] = {
      {"89a, index 2 transparent", gif(img, "89a", 2), true},
      {"87a keeps three components", gif(img, "87a", 2), false},
      // The byte where a transparent index would be is the image width here;
      // without a control extension nothing turns transparent.
      {"89a without a control extension", gif(img, "89a", -1, false), false},
      {"89a extension without the transparency flag", gif(img, "89a", -1, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto image = readWithBitmapModule(request(file("t.gif", c.bytes)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->components, c.transparent ? 4 : 3);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        Rgb want = img.at(x, img.height - 1 - y);
        const std::uint8_t* p = &image->pixels[(std::size_t(y) * img.width + x) * 4];
        bool white = want == Rgb{255, 255, 255};
        if (c.transparent && white) {
          EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 0, 255, 0}));
        } else {
          EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{want.r, want.g, want.b, 255}));
        }
      }
  }
}

TEST_F(TextureTest, PsegIsRefusedWithADiagnostic) {
  std::string path = file("a.pseg", "\x5a\x00\x10\xd3\xa8\xaf\x00\x00");
  pf::Bitmap bitmap;
  std::string err = qmtest::stderrOf([&] { EXPECT_NE(pf::readBitmapFile(path, bitmap), 0); });
  EXPECT_EQ(err, "PSEG images are not supported: " + path + "\n");
}

TEST_F(TextureTest, SgiChannelsMapToRgba) {
  for (int bytes : {1, 2})
  for (bool rle : {false, true})
    for (int channels = 1; channels <= 4; ++channels) {
      SCOPED_TRACE(testing::Message() << (rle ? "rle " : "verbatim ") << channels << " channels of "
                                      << bytes << " bytes");
      // Any extension: the magic decides.
      auto image = readSgiImage(file("a.bmp", sgi(7, 3, channels, rle, bytes)));
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->components, channels);
      ASSERT_EQ(image->width, 7);
      ASSERT_EQ(image->height, 3);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
          const std::uint8_t* p = &image->pixels[(std::size_t(y) * 7 + x) * 4];
          auto v = [&](int c) { return int(sgiValue(x, y, c)); };
          std::vector<int> want;
          switch (channels) {
            case 1: want = {v(0), v(0), v(0), 255}; break;
            case 2: want = {v(0), v(0), v(0), v(1)}; break;
            case 3: want = {v(0), v(1), v(2), 255}; break;
            default: want = {v(0), v(1), v(2), v(3)}; break;
          }
          EXPECT_EQ(std::vector<int>(p, p + 4), want) << x << "," << y;
        }
    }
}

TEST_F(TextureTest, SgiOfOtherChannelSizesIsRefusedWithALine) {
  std::string bytes = sgi(4, 2, 3, false);
  bytes[3] = 4;
  std::string path = file("wide.rgb", bytes);
  std::string err = qmtest::stderrOf([&] { EXPECT_EQ(readSgiImage(path), nullptr); });
  EXPECT_EQ(err, "SGI images of 4 bytes per channel are not supported: " + path + "\n");
}

TEST_F(TextureTest, SgiDamagedFilesAreRefused) {
  std::string good = sgi(8, 4, 3, true);
  auto patched = [&](std::size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"short header", good.substr(0, 10)},
      {"verbatim data cut", sgi(8, 4, 3, false).substr(0, 600)},
      {"row table cut", good.substr(0, 530)},
      {"row offset past the end", patched(512, "\x7f\xff\xff\xff")},
      {"huge image in a tiny file", patched(6, std::string("\xff\xff\xff\xff\x00\x01", 6)).substr(0, 512)},
      {"zero width", patched(6, std::string("\x00\x00", 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(readSgiImage(file("bad.rgb", c.bytes)), nullptr);
  }
  // Wrong magic: not an SGI file, and no reader for its extension.
  Texture t;
  EXPECT_FALSE(t.load(file("x.rgb", patched(0, "\x01\xdb"))));
}

TEST_F(TextureTest, SgiRunsLongerThanTheRowStayInside) {
  std::string s = sgi(4, 1, 1, true);
  // One row record: a literal of 127 bytes and a repeat of 127, for 4 pixels.
  std::string row = std::string("\xff", 1) + std::string(127, '\x11') + "\x7f\x22" + std::string(1, '\0');
  s.resize(512 + 8);
  s.replace(512 + 4, 4, std::string("\x00\x00\x00", 3) + char(row.size()));
  s += row;
  auto image = readSgiImage(file("long.sgi", s));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixels[0], 0x11);
  EXPECT_EQ(image->pixels[12], 0x11);
}

TEST_F(TextureTest, JpegGreyAndColour) {
  Indexed img = pattern(16, 8, 2);
  img.palette = {{200, 40, 40}, {30, 90, 220}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) img.index[std::size_t(y) * 16 + x] = x < 8 ? 0 : 1;  // flat 8x8 blocks
  expectPixels(readJpeg(request(file("c.jpg", jpeg(img, false)))).get(), img, 6);
  Indexed grey = img;
  grey.palette = {{200, 200, 200}, {30, 30, 30}};
  expectPixels(readJpeg(request(file("g.jpeg", jpeg(grey, true)))).get(), grey, 6);
}

TEST_F(TextureTest, JpegDecodesAtAScaleNearTheLimit) {
  Indexed img = pattern(64, 32, 1);
  std::string path = file("big.jpg", jpeg(img, false));
  struct Case {
    int limit, width, height;
  } cases[] = {{64, 64, 32}, {32, 64, 32}, {16, 32, 16}, {8, 16, 8}, {1, 8, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto image = readJpeg(request(path, c.limit));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
  }
}

TEST_F(TextureTest, JpegErrorsAreReported) {
  // A name that leads to no file is one of the names tried for a url: no
  // line. A file that is there but cannot be read is reported.
  std::string missing = dir_ / "missing.jpg";
  std::string err = qmtest::stderrOf([&] { EXPECT_EQ(readJpeg(request(missing)), nullptr); });
  EXPECT_EQ(err, "");
  const std::string folder = dir_ / "folder.jpg";
  std::filesystem::create_directory(folder);
  err = qmtest::stderrOf([&] { EXPECT_EQ(readJpeg(request(folder)), nullptr); });
  EXPECT_EQ(err, "can't open " + folder + "\n");

  Texture t;
  err = qmtest::stderrOf([&] { EXPECT_FALSE(t.load(file("junk.jpg", "this is no image at all"))); });
  EXPECT_EQ(err, "Not a JPEG file: starts with 0x74 0x68\n");
  EXPECT_FALSE(t.isLoaded());

  // A cut file decodes with a warning; the missing part is filled.
  std::string whole = jpeg(pattern(32, 32, 4), false);
  err = qmtest::stderrOf([&] { EXPECT_NE(readJpeg(request(file("cut.jpg", whole.substr(0, whole.size() / 2)))), nullptr); });
  EXPECT_NE(err.find("Premature end of JPEG file"), std::string::npos) << err;

  // A forged header claiming a huge picture is refused before decoding.
  std::string forged = whole;
  std::size_t sof = forged.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  forged.replace(sof + 5, 4, std::string("\x80\x00\x80\x00", 4));
  err = qmtest::stderrOf([&] { EXPECT_EQ(readJpeg(request(file("forged.jpg", forged))), nullptr); });
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
}

TEST_F(TextureTest, JpegCommentsAreSkipped) {
  std::string j = jpeg(pattern(8, 8, 1), false);
  std::string comment = "\xff\xfe";
  comment += '\0';
  comment += char(2 + 5);
  comment += "hello";
  j.insert(2, comment);
  EXPECT_NE(readJpeg(request(file("com.jpg", j))), nullptr);
}

// An ordinary progressive JPEG goes over its picture about five times. One
// whose last scan comes again and again (libjpeg only warns) would cost time
// in proportion to its scans, hours for a large file: it is stopped once its
// scans have gone over the picture 20 times. A few repeats stay within that.
TEST_F(TextureTest, JpegScansAreBounded) {
  const Indexed img = pattern(16, 16, 1);  // flat: a repeated scan changes no pixel
  Indexed grey = img;
  grey.palette = {{90, 90, 90}};
  const std::string progressive = jpeg(img, false, true);
  const std::size_t last = progressive.rfind("\xff\xda");
  ASSERT_NE(last, std::string::npos);
  const std::string body = progressive.substr(0, progressive.size() - 2);  // without its end of image
  ASSERT_EQ(progressive.substr(body.size()), "\xff\xd9");
  const auto repeated = [&](int times) {
    std::string s = body;
    for (int i = 0; i < times; ++i) s += body.substr(last);
    return s + "\xff\xd9";
  };
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
    const Indexed& picture;
  } cases[] = {
      {"plain.jpg", progressive, true, img},
      {"grey.jpg", jpeg(grey, true, true), true, grey},
      {"thrice.jpg", repeated(3), true, img},
      {"scans.jpg", repeated(1000), false, img},
      {"scans.snx", "SNX image\n" + repeated(1000), false, img},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = file(c.name, c.bytes);
    Texture t;
    const std::string err = qmtest::stderrOf([&] { EXPECT_EQ(t.load(name), c.loads); });
    const std::string line = "JPEG image with too many scans: " + name + "\n";
    if (c.loads) {
      expectPixels(t.image(), c.picture, 6);
      EXPECT_EQ(err.find("too many scans"), std::string::npos) << err;
    } else {
      ASSERT_GE(err.size(), line.size()) << err;
      EXPECT_EQ(err.substr(err.size() - line.size()), line);
    }
  }
}

// A world of side x side images may spend as much on each block of picture
// as a world of 8192 x 8192 ones.
std::uint64_t allowanceAt(int side) { return TextureDecodeWork::kPerWorld / (8192 / side) / (8192 / side); }

// Decoding is charged by what it costs. A scan coded arithmetically can walk
// its whole band in every block from a few bytes; one coded by Huffman
// cannot. So the same 57 AC scans are decoded Huffman-coded and refused
// arithmetic-coded, from the file's markers: libjpeg has said nothing and
// nothing is charged. An image is decoded when what is left covers it
// exactly, and refused, charged nothing, when one unit is missing.
TEST_F(TextureTest, JpegDecodingIsChargedByItsWork) {
  const Indexed img = pattern(128, 128, 1);
  const std::string arithmetic = jpegScans(img, true, manyAcScans());
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"progressive.jpg", jpeg(img, false, true), true},
      {"huffman.jpg", jpegScans(img, false, manyAcScans()), true},
      {"baseline-arithmetic.jpg", jpegScans(img, true, {}), true},
      {"arithmetic.jpg", arithmetic, false},
      {"arithmetic.snx", "SNX image\n" + arithmetic, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = file(c.name, c.bytes);
    const std::string refused = "JPEG image past the world's decoding allowance: " + name + "\n";
    TextureDecodeWork work;
    work.allowance = allowanceAt(128);
    const TextureDecodeWorkScope scope(work);
    Texture t;
    const std::string err = qmtest::stderrOf([&] { EXPECT_EQ(t.load(name), c.loads); });
    if (!c.loads) {
      EXPECT_EQ(err, refused);
      EXPECT_EQ(work.spent, 0u);
      continue;
    }
    expectPixels(t.image(), img, 6);
    EXPECT_EQ(err, "");
    const std::uint64_t cost = work.spent;
    ASSERT_GT(cost, 0u);
    work.allowance = work.spent + cost;
    EXPECT_TRUE(t.load(name));
    EXPECT_EQ(work.spent, work.allowance);
    const std::uint64_t before = work.spent;
    work.allowance = before + cost - 1;
    EXPECT_EQ(qmtest::stderrOf([&] { EXPECT_FALSE(t.load(name)); }), refused);
    EXPECT_EQ(work.spent, before);
  }
}

TEST_F(TextureTest, SnxExtractsTheJpegData) {
  std::filesystem::current_path(dir_.path());
  Indexed img = pattern(16, 8, 1);
  std::string j = jpeg(img, false);
  ASSERT_EQ(j.substr(6, 4), "JFIF");
  auto jpegFiles = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("JPG", 0) == 0) ++n;
    return n;
  };
  Texture t;
  EXPECT_TRUE(t.load(file("a.snx", std::string(1000, 'x') + j)));
  EXPECT_EQ(jpegFiles(), 0);
  // Memory files are read too; the copy still goes to disk and away again.
  qmtest::putMemoryFile("mem.snx", std::string(16374, 'y') + j);
  EXPECT_TRUE(t.load("mem.snx"));
  EXPECT_EQ(jpegFiles(), 0);
  // JFIF data after the first 16384 bytes, or straddling that end, are not found.
  EXPECT_FALSE(t.load(file("late.snx", std::string(20000, 'x') + j)));
  EXPECT_FALSE(t.load(file("edge.snx", std::string(16380, 'x') + j)));
  EXPECT_FALSE(t.load(file("none.snx", std::string(100, 'x'))));
  EXPECT_EQ(jpegFiles(), 0);
}

// The JPEG data are read where they are: nothing is written, not even where
// the current directory no longer exists, and a file of a gigabyte (sparse,
// its JPEG data at the start) costs only its JPEG data.
TEST_F(TextureTest, SnxWritesNothing) {
  const std::filesystem::path gone = std::filesystem::path(dir_.path()) / "gone";
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  Indexed img = pattern(16, 8, 1);
  const std::string big = file("big.snx", std::string(100, 'x') + jpeg(img, false));
  std::filesystem::resize_file(big, std::uintmax_t{1} << 30);
  std::unique_ptr<TextureImage> image;
  const std::string err = qmtest::stderrOf([&] { image = readSnx(request(big)); });
  expectPixels(image.get(), img, 8);
  EXPECT_EQ(err, "");
  Texture t;
  EXPECT_TRUE(t.load(file("a.snx", std::string(16374, 'y') + jpeg(img, false))));
  EXPECT_FALSE(std::filesystem::exists(gone));
}

// Within a world's budget an image is refused from its header when decoding
// it would not fit. A 2048 x 2048 JPEG is decoded into 16 MB and resampled
// into 4 MB; a progressive one is held whole besides (24 MB of coefficients)
// while it is read, a baseline one a strip at a time. The progressive file
// ends after its first scan, so a decoder that starts on it says so. A GIF
// is decoded in several copies (48 MB at 2048 x 2048, 12 MB at 1024 x 1024);
// the large one is cut short, which a decoder would refuse without a word.
TEST_F(TextureTest, AnImageThatCannotFitIsNotDecoded) {
  const qmtest::LoweredBudget budget(std::size_t{24} << 20);
  const Indexed img = pattern(2048, 2048, 1);
  std::string progressive = jpeg(img, false, true);
  const std::size_t secondScan = progressive.find("\xff\xda", progressive.find("\xff\xda") + 2);
  ASSERT_NE(secondScan, std::string::npos);
  progressive.resize(secondScan);
  const std::string baseline = jpeg(img, false);
  const std::string bigGif = gif(img, "87a", -1, false), gif1024 = gif(pattern(1024, 1024, 1), "87a", -1, false);
  const std::string cutGif = bigGif.substr(0, bigGif.size() / 2);
  struct Case {
    const char* name;
    const std::string& bytes;
    bool loads;
  } cases[] = {{"progressive.jpg", progressive, false},
               {"baseline.jpg", baseline, true},
               {"cut.gif", cutGif, false},
               {"a.gif", gif1024, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = file(c.name, c.bytes);
    std::size_t used = 0;
    Texture t;
    std::string err;
    {
      VRBudgetScope scope(used);
      err = qmtest::stderrOf([&] { EXPECT_EQ(t.load(name), c.loads); });
    }
    EXPECT_EQ(err, c.loads ? "" : name + ": the world needs more than 24 MB of memory; drawn without this texture\n");
    // What is kept stays charged: the 1024 x 1024 pixels.
    EXPECT_EQ(used, c.loads ? std::size_t{4} << 20 : 0u);
  }
}

TEST_F(TextureTest, ExtensionsChooseTheReader) {
  Indexed img = pattern(4, 4, 4);
  std::string gifBytes = gif(img, "87a", -1, false);
  struct Case {
    const char* name;
    bool loads;
  } cases[] = {{"a.gif", true}, {"a.GIF", false}, {"a.pct", false}, {"a.pict", false},
               {"a.ico", false}, {"a.png", false}, {"agif", false}, {"a.gif.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t;
    EXPECT_EQ(t.load(file(c.name, gifBytes)), c.loads);
    EXPECT_EQ(t.isLoaded(), c.loads);
    EXPECT_EQ(t.name(), dir_ / c.name);
  }
  Texture t;
  EXPECT_FALSE(t.load(""));
  // The SGI magic wins over any extension.
  EXPECT_TRUE(t.load(file("picture.txt", sgi(4, 4, 3, false))));
  EXPECT_FALSE(t.load(dir_ / "missing.bmp"));
  EXPECT_FALSE(t.isLoaded());
}

TEST_F(TextureTest, DamagedBitmapFilesAreRefused) {
  Indexed img = pattern(19, 5, 7);
  std::string b = bmp(img, 4);
  std::string hugeIlbm = ilbm(img, 3, false);
  hugeIlbm.replace(20, 4, "\xff\xff\xff\xff");  // BMHD width and height
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header.bmp", b.substr(0, 30)},
      {"junk.bmp", "BMjunkjunk"},
      {"junk.tga", "\x01\x02\x03"},
      {"cut.lbm", ilbm(img, 3, true).substr(0, 70)},
      {"huge.lbm", hugeIlbm},
      {"cut.gif", gif(img, "89a", -1).substr(0, 20)},
      {"empty.pcx", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t;
    EXPECT_FALSE(t.load(file(c.name, c.bytes)));
  }
}

TEST(TextureSizing, PowersOfTwo) {
  setTexturePadMode(false);
  struct Case {
    int w, h, exponent, wantW, wantH;
  } cases[] = {{100, 60, 10, 128, 64}, {3, 3, 10, 2, 2},    {2000, 2000, 10, 1024, 1024}, {1, 1, 10, 2, 2},
               {6, 12, 10, 4, 8},     {200, 200, 5, 128, 128}, {10002, 1, 10, 1, 2},       {256, 256, 1, 8, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    setTextureMaxSizeExponent(c.exponent);
    auto image = std::make_unique<TextureImage>(c.w, c.h, 3);
    fitTextureImage(image);
    EXPECT_EQ(image->width, c.wantW);
    EXPECT_EQ(image->height, c.wantH);
    EXPECT_EQ(image->pixels.size(), std::size_t(c.wantW) * c.wantH * 4);
  }
  setTextureMaxSizeExponent(10);
  setTexturePadMode(true);
}

TEST(TextureSizing, MaxSizeExponentSetter) {
  const std::pair<int, int> cases[] = {{-5, 3}, {1, 3}, {2, 4}, {5, 7}, {7, 9}, {8, 10}, {100, 10}};
  for (auto [a, e] : cases) {
    setTextureMaxSizeExponent(a);
    EXPECT_EQ(textureMaxSizeExponent(), e) << a;
  }
  setTextureMaxSizeExponent(10);
}

TEST(TextureSizing, NearestNeighbourResampling) {
  TextureImage image(3, 2, 3);
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) image.pixels[i * 4 + k] = std::uint8_t(i * 10 + k);
  resampleTextureImage(image, 2, 4);
  // Columns 0, 1 of 3; rows 0, 0, 1, 1 of 2.
  const int want[] = {0, 10, 0, 10, 30, 40, 30, 40};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(image.pixels[i * 4], want[i]) << i;
    EXPECT_EQ(image.pixels[i * 4 + 3], want[i] + 3) << i;
  }
}

TEST(TextureSizing, PaddingCentresTheImageOnTheFillByte) {
  setTexturePadMode(true);
  setTextureFillByte(0x5A);
  setTextureBorder(0);
  setTextureMaxSizeExponent(10);
  auto image = std::make_unique<TextureImage>(100, 60, 3);
  std::fill(image->pixels.begin(), image->pixels.end(), 0xFF);
  fitTextureImage(image);
  ASSERT_EQ(image->width, 128);
  ASSERT_EQ(image->height, 128);
  // Scaled by 1.28 to 128 x 76, rows 26 to 101.
  auto px = [&](int x, int y) { return image->pixels[(std::size_t(y) * 128 + x) * 4]; };
  EXPECT_EQ(px(0, 25), 0x5A);
  EXPECT_EQ(px(0, 26), 0xFF);
  EXPECT_EQ(px(127, 101), 0xFF);
  EXPECT_EQ(px(127, 102), 0x5A);

  // A margin larger than the canvas, or a negative one, still keeps the
  // image inside the canvas.
  for (int border : {-300, 5000}) {
    setTextureBorder(border);
    auto small = std::make_unique<TextureImage>(30, 20, 3);
    fitTextureImage(small);
    EXPECT_EQ(small->pixels.size(), std::size_t(small->width) * small->height * 4);
  }
  setTextureBorder(0);
  setTextureFillByte(0);
}

// The fuzz targets' seed corpora pass through the readers under the sanitizers.
TEST_F(TextureTest, SeedCorporaReplay) {
  std::filesystem::current_path(dir_.path());
  for (const char* sub : {"sgi", "jpeg", "snx", "ilbm"}) {
    std::filesystem::path corpus = std::filesystem::path(QM_FUZZ_DIR) / sub;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    for (const auto& e : std::filesystem::directory_iterator(corpus)) {
      std::string bytes = qmtest::readText(e.path().string());
      std::string name = std::string("seed.") + sub;
      qmtest::putMemoryFile(name, bytes);
      qmtest::stderrOf([&] {
        readSgiImage(name);
        readJpeg(request(name, 64));
        readSnx(request(name, 64));
      });
      pf::Bitmap bitmap;
      if (pf::decodeIlbm(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), bitmap) == 0) {
        EXPECT_EQ(pf::convertBitmapTo24(bitmap), 0);
      }
      pf::removeMemoryFile(name);
    }
  }
}

}  // namespace
