// Grouping nodes and lights as the frame walks them.
#include <GL/gl.h>

#include <cmath>
#include <filesystem>
#include <utility>

#include "render_support.h"
#include "tests/common/frame_rule.h"
#include "tests/textures/image_writers.h"

namespace {

TEST_F(RenderTest, SwitchShowsTheChosenChoiceOrTheFirst) {
  struct Case {
    const char* which;
    const char* shown;
  } cases[] = {{"1", "B"}, {"-1", "A"}, {"5", "A"}, {"0", "A"}};
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string("Viewpoint {} Switch { whichChoice ") + c.which +
                           " choice [ DEF A PassProbe {} DEF B PassProbe {} DEF C PassProbe {} ] }");
    probe() = ProbeRecord();
    frame(*scene);
    EXPECT_EQ(probe().drawn, std::vector<std::string>{c.shown}) << c.which;
  }
  auto empty = loadWorld("Viewpoint {} Switch { } LOD { } DEF AFTER PassProbe {}");
  probe() = ProbeRecord();
  frame(*empty);
  EXPECT_EQ(probe().drawn, std::vector<std::string>{"AFTER"});
}

TEST_F(RenderTest, LodShowsItsFirstLevel) {
  auto scene = loadWorld(
      "Viewpoint {} LOD { range [ 1 ] level [ DEF NEAR PassProbe {} DEF FAR PassProbe {} ] }");
  frame(*scene);
  EXPECT_EQ(probe().drawn, std::vector<std::string>{"NEAR"});
}

TEST_F(RenderTest, TransformsMoveOnlyTheirChildren) {
  auto scene = loadWorld(
      "Viewpoint { position 0 0 0 }\n"
      "Transform { translation 1 2 3 rotation 0 0 1 1.5707963 scale 2 2 2 center 1 0 0\n"
      "  children DEF IN PassProbe {} }\n"
      "Transform { children DEF PLAIN PassProbe {} }\n"
      "DEF OUT PassProbe {}\n");
  frame(*scene);
  ASSERT_EQ(probe().drawn, (std::vector<std::string>{"IN", "PLAIN", "OUT"}));
  // translation, then about the centre: rotate, scale
  // (2, 0, 0) -> centre-relative (1, 0, 0) -> scaled (2, 0, 0) -> turned (0, 2, 0)
  // -> back from the centre (1, 2, 0) -> translated (2, 4, 3)
  Vector3f p = probe().drawMatrices[0].transformPoint(Vector3f(2, 0, 0));
  EXPECT_NEAR(p.x, 2, 1e-4);
  EXPECT_NEAR(p.y, 4, 1e-4);
  EXPECT_NEAR(p.z, 3, 1e-4);
  for (int i : {1, 2})
    for (int e = 0; e < 16; ++e)
      EXPECT_NEAR(probe().drawMatrices[i][e], e % 5 == 0 ? 1.0f : 0.0f, 1e-5) << i << " " << e;
}

// OpenGL's matrix stack holds as few as 32 matrices; deeper Transforms must
// still each take their own matrix back, and leave the stack as they found it.
TEST_F(RenderTest, TransformsNestedBeyondTheMatrixStackStillRestore) {
  // 40 levels, each moving 0.01 along x; IN at the bottom, MID after the
  // innermost five have ended, OUT after all of them.
  std::string world = "Viewpoint { position 0 0 0 }\n";
  for (int i = 0; i < 40; ++i) world += "Transform { translation 0.01 0 0 children [\n";
  world += "DEF IN PassProbe {}\n";
  for (int i = 0; i < 5; ++i) world += "] }\n";
  world += "DEF MID PassProbe {}\n";
  for (int i = 0; i < 35; ++i) world += "] }\n";
  world += "DEF OUT PassProbe {}\n";
  auto scene = loadWorld(world);
  GLint before = 0, after = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &before);
  frame(*scene);
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &after);
  ASSERT_EQ(probe().drawn, (std::vector<std::string>{"IN", "MID", "OUT"}));
  const float want[3] = {0.40f, 0.35f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    const Vector3f p = probe().drawMatrices[i].transformPoint(Vector3f(0, 0, 0));
    EXPECT_NEAR(p.x, want[i], 1e-4) << probe().drawn[i];
    EXPECT_NEAR(p.y, 0.0f, 1e-4) << probe().drawn[i];
    EXPECT_NEAR(p.z, 0.0f, 1e-4) << probe().drawn[i];
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RenderTest, ProtoInterfaceDefaultsAreValues) {
  // Only the library's own defaults (identity steps) may be left out; a
  // PROTO's declared defaults reach its body through IS like given values.
  auto scene = loadWorld(
      "Viewpoint { position 0 0 0 }\n"
      "PROTO Tile [ field SFVec3f at 100 0 0 field SFVec3f size 2 2 2 ] {\n"
      "  Transform { translation IS at scale IS size children PassProbe {} } }\n"
      "Tile { } Tile { at 1 2 3 size 1 1 1 }\n");
  frame(*scene);
  ASSERT_EQ(probe().drawMatrices.size(), 2u);
  const Vector3f want[2] = {{102, 0, 0}, {2, 2, 3}};
  for (int i = 0; i < 2; ++i) {
    Vector3f p = probe().drawMatrices[i].transformPoint(Vector3f(1, 0, 0));
    EXPECT_NEAR(p.x, want[i].x, 1e-4) << i;
    EXPECT_NEAR(p.y, want[i].y, 1e-4) << i;
    EXPECT_NEAR(p.z, want[i].z, 1e-4) << i;
  }
}

// A red unit-sized box that lights cannot change.
const char* const kRedBox =
    "Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 "
    "} } geometry Box {} }";

TEST_F(RenderTest, CullingNeverHidesWhatIsInView) {
  const std::string box = kRedBox;
  struct Case {
    const char* label;
    std::string world;
  } cases[] = {
      {"moved into view by an interpolator",
       "Group { children DEF T Transform { translation 100 0 0 children " + box + " } }\n"
       "DEF CLOCK TimeSensor { } DEF MOVE PositionInterpolator { key [ 0 1 ] "
       "keyValue [ 100 0 0, 0 0 0 ] }\n"
       "ROUTE CLOCK.fraction_changed TO MOVE.set_fraction ROUTE MOVE.value_changed TO T.set_translation"},
      {"the second instance of a PROTO whose body is a Group",
       "PROTO Thing [ field SFVec3f at 0 0 0 ] { Group { children Transform { translation IS at "
       "children " + box + " } } }\n"
       "Thing { at 100 0 0 } Thing { }"},
      // the Billboard turns its far child toward the viewer, into view
      {"a Billboard turning its child into view",
       "Group { children Transform { translation 20 0 0 children Billboard { axisOfRotation 0 1 0 "
       "children Transform { translation -40 0 0 scale 4 4 4 children " + box + " } } } }"},
      // exporters write these for "no box"; the group's origin is out of view
      {"a box of size -1 -1 -1",
       "Transform { translation 30 0 0 children Group { bboxCenter 0 0 0 bboxSize -1 -1 -1 "
       "children Transform { translation -30 0 0 children " + box + " } } }"},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld("Viewpoint { } NavigationInfo { headlight FALSE }\n" + c.world);
    // The clock runs from time 0 to 1; the world starts at -2.
    for (int i = 0; i < 7; ++i) {
      frame(*scene, 0.5);
      if (i == 0 && c.world.find("PROTO") != std::string::npos) {
        EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0xFF0000)) << c.label << ": frame 1";
      }
    }
    EXPECT_TRUE(colorNear(pixel(kSize / 2, kSize / 2), 0xFF0000)) << c.label;
  }
}

TEST_F(RenderTest, LightsTakeConsecutiveLightNumbers) {
  struct Case {
    const char* world;
    unsigned lights;
  } cases[] = {
      {"NavigationInfo {} PointLight {} PointLight {} PointLight { location 1 1 1 }", 0xF},
      {"NavigationInfo { headlight FALSE } DirectionalLight {} DirectionalLight {}", 0x3},
      {"NavigationInfo { headlight FALSE } DirectionalLight { on FALSE } SpotLight {}", 0x1},
      {"NavigationInfo {} Switch { whichChoice 1 choice [ PointLight {} Group {} ] }", 0x1},
      // without a NavigationInfo nothing turns the headlight on
      {"PointLight {}", 0x2},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string("Viewpoint {} ") + c.world + " PassProbe {}");
    probe() = ProbeRecord();
    frame(*scene);
    ASSERT_EQ(probe().lightsOn.size(), 1u) << c.world;
    EXPECT_EQ(probe().lightsOn[0], c.lights) << c.world;
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1)) << "the frame switches its lights off again";
  }
}

TEST_F(RenderTest, SurplusLightsAreLeftOut) {
  std::string world = "Viewpoint {} NavigationInfo {}";
  for (int i = 0; i < 12; ++i) world += " PointLight {}";
  auto scene = loadWorld(world + " PassProbe {}");
  GLint maxLights = 0;
  glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
  frame(*scene);
  ASSERT_EQ(probe().lightsOn.size(), 1u);
  EXPECT_EQ(probe().lightsOn[0], 0xFFu);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

namespace {

const char* kInner =
    "#VRML V2.0 utf8\nPROTO PassProbe [ ] { }\nDEF INNER PassProbe {}\nTimeSensor {}\n";

TEST_F(RenderTest, InlineWorldsLoadOnceAndFollowTheOuterClock) {
  qmtest::putMemoryFile("inline-a.wrl", kInner);
  auto scene = loadWorld(
      "Viewpoint {} Inline { url \"inline-a.wrl\" }\n"
      "Inline { url [ \"missing.wrl\" \"inline-a.wrl\" ] }\n"
      "Inline { url \"nowhere.wrl\" }\n");
  std::string err = qmtest::stderrOf([&] { frame(*scene, 0.5); });
  EXPECT_EQ(probe().drawn, (std::vector<std::string>{"INNER", "INNER"}));
  auto* sd = dynamic_cast<GLSceneData*>(scene->worldState()->sceneData.get());
  ASSERT_NE(sd, nullptr);
  ASSERT_EQ(sd->inlineCache.size(), 1u);
  VRInlineScene* inner = sd->inlineCache.begin()->second.get();
  EXPECT_EQ(sd->inlineCache.begin()->first.first, "inline-a.wrl");
  EXPECT_EQ(inner->worldState()->worldTime, scene->worldState()->worldTime);

  // An Inline whose urls all failed never tries again.
  qmtest::putMemoryFile("nowhere.wrl", kInner);
  probe() = ProbeRecord();
  err = qmtest::stderrOf([&] { frame(*scene, 0.5); });
  EXPECT_EQ(probe().drawn.size(), 2u);
  EXPECT_EQ(sd->inlineCache.size(), 1u);
  EXPECT_EQ(inner->worldState()->worldTime, -1.0L);
}

TEST_F(RenderTest, NegativeBoxSizesAddNothingToTheSceneBox) {
  // The scene box of the automatic camera: a Box of 2 from x = 2 to 4, beside
  // a group and an Inline whose boxes say "none" (the Inline's by default).
  struct Case {
    const char* world;
    Vector3f size;
  } cases[] = {
      {"Inline { url \"never-there.wrl\" }", {2, 2, 2}},
      {"Group { bboxCenter 0 0 0 bboxSize -1 -1 -1 children Box { size 0.5 0.5 0.5 } }",
       {4.25f, 2, 2}},
      {"Group { bboxCenter 0 0 0 bboxSize 0 -2 0 }", {2, 2, 2}},
      {"Inline { url \"never-there.wrl\" bboxCenter -2 0 0 bboxSize 2 2 2 }", {7, 2, 2}},
  };
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string("Transform { translation 3 0 0 children Box { } }\n") +
                           c.world);
    std::string err = qmtest::stderrOf([&] { frame(*scene); });
    auto* size = dynamic_cast<SFVec3f*>(scene->ownField("bboxSize"));
    ASSERT_NE(size, nullptr) << c.world;
    EXPECT_NEAR(size->value[0], c.size.x, 1e-5) << c.world;
    EXPECT_NEAR(size->value[1], c.size.y, 1e-5) << c.world;
    EXPECT_NEAR(size->value[2], c.size.z, 1e-5) << c.world;
  }
  // Nothing to measure at all: no box, so the scene is not scaled.
  auto empty = loadWorld("Inline { url \"never-there.wrl\" }");
  std::string err = qmtest::stderrOf([&] { frame(*empty); });
  EXPECT_FLOAT_EQ(empty->worldState()->fitScale.x, 1.0f);
}

// A file that failed is not read again in the same world: three Inlines of a
// damaged gzip file cost one failed unpack. The world, named without a
// directory, reads its urls as they are written.
TEST_F(RenderTest, InlineFilesThatFailedAreNotReadAgain) {
  qmtest::putMemoryFile("broken-inline.wrl.gz",
                        qmtest::gzipped("#VRML V2.0 utf8\nPROTO PassProbe [ ] { }\nPassProbe {}\n").substr(0, 24));
  auto scene = loadWorld(
      "Viewpoint {} DEF HERE PassProbe {}\n"
      "Inline { url \"broken-inline.wrl.gz\" } Inline { url \"broken-inline.wrl.gz\" }\n"
      "Inline { url [ \"broken-inline.wrl.gz\" \"inline-b.wrl\" ] }\n");
  qmtest::putMemoryFile("inline-b.wrl", kInner);
  std::string err = qmtest::stderrOf([&] { frame(*scene); });
  EXPECT_EQ(probe().drawn, (std::vector<std::string>{"HERE", "INNER"}));
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(err.substr(at, end - at));
  EXPECT_EQ(lines, std::vector<std::string>{"broken-inline.wrl.gz: unexpected end of file"}) << err;
  pf::removeFile("broken-inline.wrl.gz");
  pf::removeFile("inline-b.wrl");
}

// An Inline file is one world however its url spells it (relative paths,
// doubled slashes, "..", case, a symbolic link): loaded once and shared by
// every Inline of the world and of its Inline worlds. An Inline that names a
// world it is drawn inside is left out with one line; the rest plays.
TEST_F(RenderTest, InlineFilesAreKnownByTheirRealPath) {
  qmtest::TempDir dir;
  const std::string head = "#VRML V2.0 utf8\nPROTO PassProbe [ ] { }\nViewpoint { }\n";
  const std::pair<const char*, const char*> files[] = {
      {"inner.wrl", "DEF INNER PassProbe {}"},
      {"self.wrl", "DEF SELF PassProbe {} Inline { url \"./self.wrl\" } Inline { url \".//self.wrl\" }"},
      {"a.wrl", "DEF A PassProbe {} Inline { url \"sub/b.wrl\" }"},
      {"sub/b.wrl", "DEF B PassProbe {} Inline { url \"../A.WRL\" }"},
      {"spellings.wrl",
       "Inline { url \"./inner.wrl\" } Inline { url \".//inner.wrl\" } Inline { url \"sub/../inner.wrl\" }\n"
       "Inline { url \"link.wrl\" } Inline { url \"INNER.WRL\" }"},
      {"nested.wrl", "Inline { url \"sub/c.wrl\" } Inline { url \"inner.wrl\" }"},
      {"sub/c.wrl", "DEF C PassProbe {} Inline { url \"../inner.wrl\" }"},
      {"x.wrl", "DEF X PassProbe {} Inline { url \"sub/y.wrl\" }"},
      {"sub/y.wrl", "DEF Y PassProbe {} Inline { url \"../sub/./Y.wrl\" }"},
  };
  for (const auto& [name, text] : files) qmtest::writeText(dir / name, head + text);
  std::filesystem::create_symlink("inner.wrl", dir / "link.wrl");
  struct Case {
    const char* world;
    int opens;  // files read by the frames
    std::vector<std::string> drawn;
    std::size_t cycles;  // lines for Inlines left out
  };
  const Case cases[] = {
      {"self.wrl", 0, {"SELF"}, 2},
      {"a.wrl", 1, {"A", "B"}, 1},
      {"x.wrl", 1, {"X", "Y"}, 1},
      {"spellings.wrl", 1, {"INNER", "INNER", "INNER", "INNER", "INNER"}, 0},
      {"nested.wrl", 2, {"C", "INNER", "INNER"}, 0},
  };
  for (const Case& c : cases) {
    auto scene = std::make_unique<VRScene>();
    ASSERT_TRUE(scene->load(dir / c.world, dir / c.world)) << c.world;
    for (int f = 0; f < 2; ++f) {
      probe() = ProbeRecord();
      std::string err;
      const int opens = qmtest::opensDuring([&] { err = qmtest::stderrOf([&] { frame(*scene); }); });
      EXPECT_EQ(opens, f == 0 ? c.opens : 0) << c.world << " frame " << f << "\n" << err;
      EXPECT_EQ(probe().drawn, c.drawn) << c.world << " frame " << f;
      std::size_t lines = 0;
      for (std::size_t at = 0; (at = err.find("left out\n", at)) != std::string::npos; ++at) ++lines;
      EXPECT_EQ(lines, f == 0 ? c.cycles : 0) << c.world << " frame " << f << "\n" << err;
    }
  }
}

// An Inline world's own relative urls start from the directory of the url
// that reached it: a file reached through a link in one directory and by its
// own path from another is read once for each and draws what lies beside
// each spelling. An Inline of itself under another spelling is left out.
TEST_F(RenderTest, InlineWorldsResolveTheirUrlsFromTheUrlThatReachedThem) {
  qmtest::TempDir dir;
  const std::string head = "#VRML V2.0 utf8\n";
  auto box = [](const char* rgb) {
    return std::string("Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor ") +
           rgb + " } } geometry Box { size 0.6 0.6 0.6 } }";
  };
  std::filesystem::create_directories(dir / "top");
  std::filesystem::create_directories(dir / "real");
  qmtest::writeText(dir / "top/world.wrl",
                    head + "Viewpoint { position 0 0 5 } NavigationInfo { headlight FALSE }\n"
                           "Transform { translation -1.5 0 0 children Inline { url \"link_b.wrl\" } }\n"
                           "Transform { translation 1.5 0 0 children Inline { url \"../real/b.wrl\" } }\n"
                           "Transform { translation 0 1.5 0 children Inline { url \"../top/link_b.wrl\" } }\n");
  qmtest::writeText(dir / "real/b.wrl", head + "Inline { url \"c.wrl\" } Inline { url \"../top/link_b.wrl\" }");
  qmtest::writeText(dir / "real/c.wrl", head + box("1 0 0"));
  qmtest::writeText(dir / "top/c.wrl", head + box("0 1 0"));
  std::filesystem::create_symlink("../real/b.wrl", dir / "top/link_b.wrl");
  auto scene = std::make_unique<VRScene>();
  ASSERT_TRUE(scene->load(dir / "top/world.wrl", dir / "top/world.wrl"));
  auto at = [this](float x, float y) {
    auto place = [](float v) { return static_cast<int>(kSize / 2 + v / 2.071f * (kSize / 2)); };
    return pixel(place(x), place(y));
  };
  for (int f = 0; f < 2; ++f) {
    std::string err;
    const int opens = qmtest::opensDuring([&] { err = qmtest::stderrOf([&] { frame(*scene); }); });
    // b twice (beside the link and in its own directory) and each c once
    EXPECT_EQ(opens, f == 0 ? 4 : 0) << err;
    EXPECT_TRUE(colorNear(at(-1.5f, 0), 0x00FF00)) << "frame " << f;
    EXPECT_TRUE(colorNear(at(1.5f, 0), 0xFF0000)) << "frame " << f;
    EXPECT_TRUE(colorNear(at(0, 1.5f), 0x00FF00)) << "frame " << f;
    EXPECT_TRUE(colorNear(at(0, 0), 0x000000)) << "frame " << f;
    std::size_t lines = 0;
    for (std::size_t i = 0; (i = err.find("left out\n", i)) != std::string::npos; ++i) ++lines;
    EXPECT_EQ(lines, f == 0 ? 2u : 0u) << err;
  }
}

// A world named without a directory, as when it is given from its own
// directory, is in the current directory: its Inline worlds, prototype files
// and images are found there at once, with nothing said, as they are when
// its name carries the directory; an Inline world reached from there and from
// a sub-directory's "../" is still read once.
TEST_F(RenderTest, AWorldNamedWithoutADirectoryFindsItsFilesBesideIt) {
  qmtest::TempDir dir;
  const std::string head = "#VRML V2.0 utf8\n";
  auto box = [](const char* rgb) {
    return std::string("Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor ") +
           rgb + " } } geometry Box { size 0.6 0.6 0.6 } }";
  };
  std::filesystem::create_directories(dir / "sub");
  qmtest::writeText(dir / "parent.wrl",
                    head + "Viewpoint { position 0 0 5 } NavigationInfo { headlight FALSE }\n"
                           "EXTERNPROTO Piece [ ] \"lib.wrl\"\n"
                           "Transform { translation -1.5 0 0 children Inline { url \"child.wrl\" } }\n"
                           "Piece { }\n"
                           "Transform { translation 1.5 0 0 children Shape { appearance Appearance {"
                           " texture ImageTexture { url \"blue.jpg\" } } geometry Box { size 0.6 0.6 0.6 } } }\n"
                           "Transform { translation 0 1.5 0 children Inline { url \"sub/c.wrl\" } }\n");
  qmtest::writeText(dir / "child.wrl", head + box("1 0 0"));
  qmtest::writeText(dir / "lib.wrl", head + "PROTO Piece [ ] { " + box("0 1 0") + " }\n");
  qmtest::writeText(dir / "sub/c.wrl", head + "Inline { url \"../child.wrl\" }");
  texturetest::Indexed blue{8, 8, {{0, 0, 255}}, std::vector<std::uint8_t>(64, 0)};
  qmtest::writeText(dir / "blue.jpg", texturetest::jpeg(blue, false));
  const qmtest::WorkingDirectory inDir(dir.path());
  auto at = [this](float x, float y) {
    auto place = [](float v) { return static_cast<int>(kSize / 2 + v / 2.071f * (kSize / 2)); };
    return pixel(place(x), place(y));
  };
  for (const std::string& name : {std::string("parent.wrl"), std::string("PARENT.WRL"), std::string("./parent.wrl"), dir / "parent.wrl"}) {
    SCOPED_TRACE(name);
    auto scene = std::make_unique<VRScene>();
    bool loaded = false;
    std::string err = qmtest::stderrOf([&] { loaded = scene->load(name, name); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(err, "");
    scene->setTexturing(true);
    for (int f = 0; f < 2; ++f) {
      const int opens = qmtest::opensDuring([&] { err = qmtest::stderrOf([&] { frame(*scene); }); });
      EXPECT_EQ(err, "") << "frame " << f;
      EXPECT_EQ(opens, f == 0 ? 2 : 0) << "frame " << f;  // child.wrl and sub/c.wrl
      EXPECT_TRUE(colorNear(at(-1.5f, 0), 0xFF0000)) << "frame " << f;
      EXPECT_TRUE(colorNear(at(0, 0), 0x00FF00)) << "frame " << f;
      EXPECT_TRUE(colorNear(at(1.5f, 0), 0x0000FF, 8)) << "frame " << f;
      EXPECT_TRUE(colorNear(at(0, 1.5f), 0xFF0000)) << "frame " << f;
      EXPECT_TRUE(colorNear(at(-1.5f, 1.5f), 0x000000)) << "frame " << f;
    }
  }
}

// An Inline world is counted with the frame it joins, each time the frame
// draws it: the copies that would take the frame past its allowance of
// triangles (lowered here) are left out of every frame, with one line; the
// rest of the world stays. The text an Inline world reads adds to the
// allowance like the world's own: one that writes its spheres out is drawn
// whole. The nodes a frame may render are spent on the list entries it
// walks, fewer than the nodes the copies hold: copies that fit them are all
// drawn (a city of Inline buildings).
TEST_F(RenderTest, InlineWorldsAreCountedWithTheFrameTheyJoin) {
  qmtest::TempDir dir;
  const std::string head = "#VRML V2.0 utf8\nPROTO PassProbe [ ] { }\n";
  const std::string sphere = "Transform { children Shape { geometry Sphere {} } }";
  qmtest::writeText(dir / "one.wrl", head + "DEF ONE PassProbe {} Shape { geometry Sphere {} }");
  qmtest::writeText(dir / "two.wrl", head + "DEF TWO PassProbe {} Shape { geometry Sphere {} } Shape { geometry Sphere {} }");
  qmtest::writeText(dir / "four.wrl", head + "DEF FOUR PassProbe {} " + sphere + sphere + sphere + sphere);
  qmtest::writeText(dir / "big.wrl", head + "Viewpoint { } DEF OWN PassProbe {} Shape { geometry Sphere {} }\n"
                                            "Inline { url \"two.wrl\" } Inline { url \"one.wrl\" }");
  qmtest::writeText(dir / "shared.wrl", head + "Viewpoint { } DEF I Inline { url \"one.wrl\" }\n"
                                               "Transform { children USE I } Transform { children USE I }");
  qmtest::writeText(dir / "written.wrl", head + "Viewpoint { } Inline { url \"four.wrl\" }");
  struct Case {
    const char* world;
    std::uint64_t least, most;
    long renders;
    std::vector<std::string> drawn;  // in every frame
    const char* leftOut;             // the limit its line names
  };
  // 1,200 triangles: the world's own sphere and one more, or two shared
  // ones. shared.wrl and its three copies of one.wrl hold 15 nodes.
  const long renders = maxRendersPerFrame;
  const Case cases[] = {
      {"big.wrl", kLeastFrameTriangles, 1200, renders, {"OWN", "ONE"}, "draw more than 1200 triangles"},
      {"shared.wrl", kLeastFrameTriangles, 1200, renders, {"ONE", "ONE"}, "draw more than 1200 triangles"},
      {"shared.wrl", kLeastFrameTriangles, kMostFrameTriangles, 11, {"ONE", "ONE", "ONE"}, nullptr},
      {"written.wrl", 1200, kMostFrameTriangles, renders, {"FOUR"}, nullptr},
  };
  for (const Case& c : cases) {
    auto scene = std::make_unique<VRScene>();
    ASSERT_TRUE(scene->load(dir / c.world, dir / c.world)) << c.world;
    const qmtest::FrameRule rule(c.least, kTrianglesPerNodeRead, c.most);
    maxRendersPerFrame = c.renders;
    std::string err;
    for (int f = 0; f < 3; ++f) {
      probe() = ProbeRecord();
      err += qmtest::stderrOf([&] { frame(*scene); });
      EXPECT_EQ(probe().drawn, c.drawn) << c.world << " frame " << f;
    }
    EXPECT_EQ(err.find("the rest of the world"), std::string::npos) << err;
    if (!c.leftOut) {
      EXPECT_EQ(err, "") << c.world;
      continue;
    }
    const auto line = err.find(std::string(c.leftOut) + "; left out\n");
    EXPECT_NE(line, std::string::npos) << err;
    EXPECT_EQ(err.find("left out\n", line + 1), err.rfind("left out\n")) << "one line\n" << err;
  }
}

}  // namespace
