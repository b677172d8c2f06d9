// Memory made while a world is drawn counts against the world's budget: a
// piece that does not fit is left out with one line and the rest is drawn.
#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "render_support.h"
#include "tests/textures/image_writers.h"

namespace {

using Clock = std::chrono::steady_clock;
using qmtest::repeated;

// Texture files are opened by their resolved names: lower case, with
// backslashes.
std::string resolved(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return s;
}

// The lines of the text but those of urls tried beside the world first.
std::string withoutMissingFiles(const std::string& text) {
  std::string out;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    if (text.compare(at, 17, "GZ: can't gzopen ") != 0) out.append(text, at, end + 1 - at);
  return out;
}

// Each world shows a red box on the left and, on the right, a green piece
// that needs more memory than the world has left (4 MB in all here).
TEST_F(RenderTest, WhatDrawingMakesCountsAgainstTheWorldsBudget) {
  installRenderer();  // the library is read under the full budget
  const qmtest::LoweredBudget budget(std::size_t{4} << 20);
  qmtest::TempDir dir;
  const std::string green = "appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 0 1 0 } }";
  const std::string greenBox = "Transform { translation 2 0 0 children Shape { " + green + " geometry Box { } } }";
  // The same square, over and over: 250,000 corners.
  const std::string square = "coord Coordinate { point [ 1 -1 0, 3 -1 0, 3 1 0, 1 1 0 ] } coordIndex [" +
                             repeated("0 1 2 3 -1\n", 62500) + "]";
  // A tube seen end on: 101 x 401 points.
  std::string spine, circle;
  for (int i = 0; i <= 100; ++i) spine += "2 0 " + std::to_string(-1.0 + i * 0.02) + ", ";
  for (int j = 0; j <= 400; ++j)
    circle += std::to_string(0.9 * std::cos(j * 0.015707963)) + " " + std::to_string(0.9 * std::sin(j * 0.015707963)) + ", ";
  // 1.5 MB of text that a world keeps: a world and an Inline world of it
  // each fit the budget, both do not.
  const std::string strings = "WorldInfo { info [" + repeated("\"" + std::string(1000, 'x') + "\"\n", 1400) + "] }\n";
  qmtest::writeText(dir / "inline.wrl", "#VRML V2.0 utf8\n" + strings + greenBox + "\n");
  std::string image = "P6\n1024 1024\n255\n";
  for (int i = 0; i < 1024 * 1024; ++i) image += std::string("\x00\xff\x00", 3);
  qmtest::writeText(dir / "green.ppm", image);
  const std::string mb = "the world needs more than 4 MB of memory";
  struct Case {
    const char* what;
    std::string world;
    std::string line;     // on the error stream, once
    unsigned long right;  // what is drawn on the right
  };
  const Case cases[] = {
      {"the triangles of a face set that is not convex",
       "Shape { " + green + " geometry IndexedFaceSet { convex FALSE solid FALSE " + square + " } }",
       ": " + mb + "; IndexedFaceSet left out, and whatever else does not fit\n", 0x000000},
      {"smooth normals", "Shape { " + green + " geometry IndexedFaceSet { creaseAngle 1 solid FALSE " + square + " } }",
       ": " + mb + "; IndexedFaceSet left out, and whatever else does not fit\n", 0x000000},
      {"an Extrusion", "Shape { " + green + " geometry Extrusion { spine [" + spine + "] crossSection [" + circle + "] } }",
       ": " + mb + "; Extrusion left out, and whatever else does not fit\n", 0x000000},
      {"an Inline world", strings + "Inline { url \"" + (dir / "inline.wrl") + "\" }",
       dir / "inline.wrl: " + mb + "; file refused\n", 0x000000},
      {"texture pixels",
       "Transform { translation 2 0 0 children Shape { appearance Appearance { texture ImageTexture { url \"" +
           (dir / "green.ppm") + "\" } } geometry Box { } } }",
       resolved(dir / "green.ppm") + ": " + mb + "; drawn without this texture\n", 0xffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto scene = loadWorld("Viewpoint { position 0 0 10 }\n"
                           "Transform { translation -2 0 0 children Shape { appearance Appearance { material "
                           "Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } } geometry Box { } } }\n" +
                           c.world + "\n");
    ASSERT_NE(scene, nullptr);
    scene->setTexturing(true);
    const std::string name = scene->worldState()->displayName;
    const auto start = Clock::now();
    std::string err = qmtest::stderrOf([&] {
      for (int f = 0; f < 3; ++f) frame(*scene);
    });
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(withoutMissingFiles(err), (c.line[0] == ':' ? name : std::string()) + c.line);
    EXPECT_TRUE(colorNear(pixel(16, 32), 0xff0000));
    EXPECT_TRUE(colorNear(pixel(48, 32), c.right));
  }
}

// Inline worlds that share a prototype file each read it while the world
// draws, keeping the PROTOs they did not ask for until their own load ends:
// what each kept goes with it and is not charged to the world for good. Four
// Inline worlds draw a green box each, in the four corners, with 1.25 MB of
// PROTOs they do not use in their file (4 MB in all here).
TEST_F(RenderTest, InlineWorldsSharingAPrototypeFileDoNotPileUpItsCharge) {
  installRenderer();  // the library is read under the full budget
  const qmtest::LoweredBudget budget(std::size_t{4} << 20);
  qmtest::TempDir dir;
  const std::string head = "#VRML V2.0 utf8\n";
  const std::string used =
      "PROTO Used [ ] { Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 0 1 0 "
      "} } geometry Box { } } }\n";
  const std::string unasked = qmtest::unusedProtos(500);
  // Files of one name length, so that the urls cost the same.
  qmtest::writeText(dir / "used.wrl", head + used);
  qmtest::writeText(dir / "libs.wrl", head + unasked + used);
  const char* const corners[] = {"-2 -2 0", "2 -2 0", "-2 2 0", "2 2 0"};
  std::size_t charged[2] = {0, 0};
  for (int shared = 0; shared < 2; ++shared) {
    SCOPED_TRACE(shared ? "the PROTO from a file of many" : "the PROTO from a file of its own");
    std::string world = "Viewpoint { position 0 0 10 }\n";
    for (int i = 0; i < 4; ++i) {
      const std::string inline_ = dir / ("inline" + std::to_string(i) + ".wrl");
      qmtest::writeText(inline_, head + "EXTERNPROTO Used [ ] \"" + (shared ? "libs" : "used") +
                                     ".wrl#Used\"\nTransform { translation " + corners[i] +
                                     " children Used { } }\n");
      world += "Inline { url \"" + inline_ + "\" }\n";
    }
    auto scene = loadWorld(world);
    ASSERT_NE(scene, nullptr);
    const std::string err = qmtest::stderrOf([&] {
      for (int f = 0; f < 3; ++f) frame(*scene);
    });
    EXPECT_EQ(withoutMissingFiles(err), "");
    for (int x : {16, 48})
      for (int y : {16, 48}) EXPECT_TRUE(colorNear(pixel(x, y), 0x00ff00)) << x << ", " << y;
    charged[shared] = scene->worldState()->budgetUsed;
  }
  EXPECT_EQ(charged[1], charged[0]);
}

// A hundred boxes in a grid, each with an image of its own, named beside
// the current directory as a world's images usually are: what the textures
// keep fits the world's budget, so every box shows its colour and nothing is
// said about memory, nor about the names tried for an image before its own.
TEST_F(RenderTest, EveryTextureThatFitsIsDrawn) {
  installRenderer();
  const qmtest::LoweredBudget budget(std::size_t{12} << 20);
  qmtest::TempDir dir;
  const qmtest::WorkingDirectory inDir(dir.path());
  auto colour = [](int i) {
    return texturetest::Rgb{std::uint8_t(30 + i % 10 * 22), std::uint8_t(30 + i / 10 * 22), 128};
  };
  std::string world = "Viewpoint { position 0 0 50 fieldOfView 0.42 }\n";
  for (int i = 0; i < 100; ++i) {
    const std::string name = "t" + std::to_string(i) + ".jpg";
    // 128 x 128: 64 KB of pixels each.
    texturetest::Indexed img{128, 128, {colour(i)}, std::vector<std::uint8_t>(128 * 128, 0)};
    qmtest::writeText(dir / name, texturetest::jpeg(img, false));
    world += "Transform { translation " + std::to_string(i % 10 * 2 - 9) + " " + std::to_string(i / 10 * 2 - 9) +
             " 0 children Shape { appearance Appearance { texture ImageTexture { url \"" + name +
             "\" } } geometry Box { size 1.6 1.6 1.6 } } }\n";
  }
  auto scene = loadWorld(world);
  ASSERT_NE(scene, nullptr);
  scene->setTexturing(true);
  const std::string err = qmtest::stderrOf([&] { frame(*scene); });
  EXPECT_EQ(err, "");
  // The centre of each box: 3.05 pixels a unit on its front face.
  for (int i = 0; i < 100; ++i) {
    const texturetest::Rgb c = colour(i);
    const int x = static_cast<int>(32 + (i % 10 * 2 - 9) * 3.05), y = static_cast<int>(32 + (i / 10 * 2 - 9) * 3.05);
    EXPECT_TRUE(colorNear(pixel(x, y), (unsigned long)c.r << 16 | c.g << 8 | c.b, 6)) << "box " << i;
  }
}

}  // namespace
