// Shapes and primitives as a frame draws them: pixels read back, the state a
// Shape leaves for what follows it, and the boxes the geometry measures.
#include <GL/gl.h>

#include <cmath>

#include "render_support.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"

namespace {

// What a "StateProbe" node saw of the OpenGL state when it was drawn.
struct State {
  bool lighting = false, blend = false, texture2d = false;
  float color[4] = {0, 0, 0, 0};
  float shininess = -1;
  float diffuse[4] = {0, 0, 0, 0};
  float textureMatrix[16] = {};
};
std::vector<State>& states() {
  static std::vector<State> s;
  return s;
}

class StateProbeProcess : public GLProcess {
 public:
  StateProbeProcess() : GLProcess("StateProbe") {}
  void render(VRNode*) override {
    if (RenderPass != kPassDraw || DrawPhase == kDrawBlended) return;
    State s;
    s.lighting = glIsEnabled(GL_LIGHTING);
    s.blend = glIsEnabled(GL_BLEND);
    s.texture2d = glIsEnabled(GL_TEXTURE_2D);
    glGetFloatv(GL_CURRENT_COLOR, s.color);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &s.shininess);
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, s.diffuse);
    glGetFloatv(GL_TEXTURE_MATRIX, s.textureMatrix);
    states().push_back(s);
  }
};

const char* const kProbeType = "PROTO StateProbe [ ] { }\n";

class ShapeTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    static const bool registered = [] {
      registerProcess(new StateProbeProcess);
      return true;
    }();
    (void)registered;
    states().clear();
    // the model module's, once per world
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
  }
  // One frame of `world` seen from (0, 0, 5) with no light but the ones it adds.
  std::unique_ptr<VRScene> draw(const std::string& world, bool texturing = false) {
    auto scene = loadWorld(std::string(kProbeType) +
                           "Viewpoint { position 0 0 5 } NavigationInfo { headlight FALSE }\n" +
                           world);
    scene->worldState()->texturing = texturing;
    frame(*scene);
    return scene;
  }
  unsigned long centre() { return pixel(kSize / 2, kSize / 2); }
  // A distance in world units from the centre, on the plane z = 0 seen from
  // (0, 0, 5), to a column (or row) of the picture.
  static int column(float x) { return static_cast<int>(kSize / 2 + x / 2.071f * (kSize / 2)); }
  static int row(float y) { return column(y); }
  // A colour expected on the middle row, x units along.
  struct Spot {
    float x;
    unsigned long seen;
  };
  void expectSpots(const std::vector<Spot>& spots, const char* what) {
    for (const Spot& spot : spots)
      EXPECT_TRUE(colorNear(pixel(column(spot.x), kSize / 2), spot.seen, 4)) << what << " at x = " << spot.x;
  }
};

std::string emissive(const char* rgb, const char* geometry, const char* extra = "") {
  return std::string("Shape { appearance Appearance { material Material { diffuseColor 0 0 0 "
                     "emissiveColor ") +
         rgb + " " + extra + " } } geometry " + geometry + " }\n";
}

TEST_F(ShapeTest, SolidsCoverTheCentreAndLeaveTheCorners) {
  const char* solids[] = {"Box {}", "Sphere {}", "Cone {}", "Cylinder {}",
                          "Box { size 0.5 0.5 0.5 }", "Cylinder { side FALSE }"};
  for (const char* solid : solids) {
    auto scene = draw(solid == std::string("Cylinder { side FALSE }")
                          ? "Transform { rotation 1 0 0 1.2 children " + emissive("1 0 0", solid) + "}"
                          : emissive("1 0 0", solid));
    EXPECT_TRUE(colorNear(centre(), 0xFF0000)) << solid;
    EXPECT_TRUE(colorNear(pixel(1, 1), 0x000000)) << solid;
  }
}

TEST_F(ShapeTest, ConeBaseFacesDown) {
  // From below the base disk faces the eye; from above its back is culled.
  struct Case {
    const char* viewpoint;
    unsigned long seen;
  } cases[] = {{"position 0 -5 0 orientation 1 0 0 1.5708", 0x00FF00},
               {"position 0 5 0 orientation 1 0 0 -1.5708", 0x000000}};
  for (const Case& c : cases) {
    auto scene = loadWorld(std::string("Viewpoint { ") + c.viewpoint + " }\n" +
                           "NavigationInfo { headlight FALSE }\n" +
                           emissive("0 1 0", "Cone { side FALSE }"));
    frame(*scene);
    EXPECT_TRUE(colorNear(centre(), c.seen)) << c.viewpoint;
  }
}

TEST_F(ShapeTest, ShapeWithoutAppearanceOrMaterialDrawsUnlitWhite) {
  // The first Shape has no geometry: it only leaves its state behind.
  const char* before[] = {
      "Shape { appearance Appearance { material Material { diffuseColor 0 0 1 emissiveColor 1 1 0 "
      "} } }",
      "Shape { appearance Appearance { material Material { } } }",
      "Shape { appearance Appearance { material Material { transparency 0.5 } } }",
      "Shape { appearance Appearance { material Material { } texture PixelTexture { image 1 1 3 "
      "0xFF0000 } } }",
  };
  for (const char* first : before) {
    for (const char* shape :
         {"Shape { geometry Box {} }", "Shape { appearance Appearance { } geometry Box {} }",
          // a material that is no Material: an unresolved USE, a PROTO without one
          "Shape { appearance Appearance { material USE NOWHERE } geometry Box {} }",
          "PROTO Plain [ ] { Group { } }\n"
          "Shape { appearance Appearance { material Plain { } } geometry Box {} }"}) {
      auto scene = draw(std::string(first) + "\nPointLight { location 0 0 5 }\n" + shape +
                            " StateProbe {}",
                        true);
      EXPECT_TRUE(colorNear(centre(), 0xFFFFFF)) << first << "\n" << shape;
      ASSERT_EQ(states().size(), 1u);
      EXPECT_FALSE(states()[0].lighting);
      EXPECT_FALSE(states()[0].blend);
      EXPECT_FALSE(states()[0].texture2d);
      states().clear();
    }
  }
}

TEST_F(ShapeTest, DiffuseMaterialIsLitByALight) {
  struct Case {
    const char* light;
    unsigned long seen;
  } cases[] = {
      {"DirectionalLight { direction 0 0 -1 }", 0x0000FF},
      {"DirectionalLight { direction 0 0 -1 intensity 0.5 }", 0x00008C},
      // no light: only the global ambient of 0.2 on ambientIntensity x diffuse
      {"", 0x00000D},
  };
  for (const Case& c : cases) {
    auto scene = draw(std::string(c.light) +
                      " Shape { appearance Appearance { material Material { diffuseColor 0 0 1 "
                      "ambientIntensity 0.25 } } geometry Box {} }");
    EXPECT_TRUE(colorNear(centre(), c.seen, 4)) << c.light;
  }
}

TEST_F(ShapeTest, ProtoInstancesDrawWhatTheirFieldsSay) {
  // Two instances side by side, lit from the front; the left one is drawn
  // first and must not leave its material to the right one.
  const std::string blue = "Appearance { material Material { diffuseColor 0 0 1 } }";
  auto sideBySide = [](const std::string& left, const std::string& right) {
    return "DirectionalLight { direction 0 0 -1 }\n"
           "Transform { translation -1.5 0 0 children " + left + " }\n"
           "Transform { translation 1.5 0 0 children " + right + " }\n";
  };
  struct Case {
    const char* what;
    std::string world;
    unsigned long left, right;
  } cases[] = {
      {"a USE in an interface default",
       "DEF Y Material { diffuseColor 1 1 0 }\n"
       "PROTO P [ field SFNode app Appearance { material USE Y } ] {"
       " Shape { appearance IS app geometry Box {} } }\n" +
           sideBySide("P { app " + blue + " }", "P { }"),
       0x0000FF, 0xFFFF00},
      {"IS in a node handed to a nested instance",
       "PROTO A [ field SFNode m NULL ] {"
       " Shape { appearance Appearance { material IS m } geometry Box {} } }\n"
       "PROTO B [ field SFColor c 1 1 0 ] { A { m Material { diffuseColor IS c } } }\n" +
           sideBySide("B { c 0 1 0 }", "B { }"),
       0x00FF00, 0xFFFF00},
      {"IS naming a field the PROTO does not declare",
       "PROTO T [ field SFColor c 1 0 0 ] { Shape { appearance Appearance {"
       " material Material { diffuseColor IS cc } } geometry Box {} } }\n" +
           sideBySide("Shape { appearance " + blue + " geometry Box {} }", "T { c 0 1 0 }"),
       0x0000FF, 0xD4D4D4},  // the standard grey 0.8, lit
      {"a name declared by the wrapper and by the instance its body holds",
       "PROTO Both [ field MFNode m [] field SFColor c 0 0 1 ] { Group { children IS m } }\n"
       "PROTO D [ field SFColor c 1 1 0 ] { Both { m [ Shape { appearance Appearance {"
       " material Material { diffuseColor IS c } } geometry Box {} } ] } }\n" +
           sideBySide("D { c 0 1 0 }", "D { }"),
       0x00FF00, 0xFFFF00},
      {"a PROTO whose body is a Material",
       "PROTO M [ field SFColor c 1 1 0 ] { Material { diffuseColor IS c } }\n" +
           sideBySide("Shape { appearance " + blue + " geometry Box {} }",
                      "Shape { appearance Appearance { material M { } } geometry Box {} }"),
       0x0000FF, 0xFFFF00},
  };
  for (const Case& c : cases) {
    auto scene = draw(c.world);
    EXPECT_TRUE(colorNear(pixel(10, kSize / 2), c.left, 4)) << c.what;
    EXPECT_TRUE(colorNear(pixel(kSize - 10, kSize / 2), c.right, 4)) << c.what;
  }
}

// An instance inside a field of another instance of its own type draws as a
// copy of its own: every level, with its own field values, each translation
// adding to the ones around it.
TEST_F(ShapeTest, InstancesInFieldsOfInstancesOfTheirOwnTypeDrawEveryLevel) {
  const std::string piece =
      "PROTO Piece [ field MFNode children [] field SFVec3f t 0 0 0 ] {"
      " Transform { translation IS t children IS children } }\n";
  auto box = [](const char* rgb, const char* size = "0.6 0.6 0.6") {
    return emissive(rgb, (std::string("Box { size ") + size + " }").c_str());
  };
  struct Case {
    const char* what;
    std::string world;
    std::vector<Spot> spots;
    int frames = 1;
  } cases[] = {
      {"an instance in its own type's field",
       "PROTO P [ field MFNode c [] ] { Group { children IS c } }\n"
       "P { c [ " + emissive("1 0 0", "Box {}") + " P { } ] }\n",
       {{0, 0xFF0000}, {1.5f, 0x000000}}},
      {"a box at the origin and a sphere three units along, at half size",
       piece + "Transform { scale 0.5 0.5 0.5 children Piece { children [ " + emissive("1 0 0", "Box {}") +
           " Piece { t 3 0 0 children [ " + emissive("0 1 0", "Sphere {}") + " ] } ] } }\n",
       {{0, 0xFF0000}, {1.5f, 0x00FF00}, {0.9f, 0x000000}}},
      {"three levels",
       piece + "Piece { t -1.5 0 0 children [ " + box("1 0 0") + " Piece { t 1.5 0 0 children [ " + box("0 1 0") +
           " Piece { t 1.5 0 0 children [ " + box("0 0 1") + " ] } ] } ] }\n",
       {{-1.5f, 0xFF0000}, {0, 0x00FF00}, {1.5f, 0x0000FF}, {0.75f, 0x000000}}},
      {"four levels",
       piece + "Piece { t -1.8 0 0 children [ " + box("1 0 0", "0.5 0.5 0.5") + " Piece { t 1.2 0 0 children [ " +
           box("0 1 0", "0.5 0.5 0.5") + " Piece { t 1.2 0 0 children [ " + box("0 0 1", "0.5 0.5 0.5") +
           " Piece { t 1.2 0 0 children [ " + box("1 1 0", "0.5 0.5 0.5") + " ] } ] } ] } ] }\n",
       {{-1.8f, 0xFF0000}, {-0.6f, 0x00FF00}, {0.6f, 0x0000FF}, {1.8f, 0xFFFF00}, {0, 0x000000}}},
      {"a second PROTO whose body holds one, handed one",
       piece + "PROTO Holder [ field MFNode inner [] ] { Piece { t -1.5 0 0 children IS inner } }\n"
              "Holder { inner [ " + box("1 0 0") + " Piece { t 3 0 0 children [ " + box("0 1 0") + " ] } ] }\n",
       {{-1.5f, 0xFF0000}, {1.5f, 0x00FF00}, {0, 0x000000}}},
      {"a DEF in a nested instance's field, USEd after it",
       piece + "Piece { t -1.5 0 0 children [ Piece { children [ DEF S " + box("1 0 0") + " ] } ] }\n"
              "Transform { translation 1.5 0 0 children USE S }\n",
       {{-1.5f, 0xFF0000}, {1.5f, 0xFF0000}, {0, 0x000000}}},
      {"the same USEd before it, from the second frame",
       piece + "Transform { translation 1.5 0 0 children USE S }\n"
              "Piece { t -1.5 0 0 children [ Piece { children [ DEF S " + box("1 0 0") + " ] } ] }\n",
       {{-1.5f, 0xFF0000}, {1.5f, 0xFF0000}, {0, 0x000000}},
       2},
  };
  for (const Case& c : cases) {
    auto scene = draw(c.world);
    for (int i = 1; i < c.frames; ++i) frame(*scene);
    expectSpots(c.spots, c.what);
  }
}

// Instances nested through the body of another PROTO: every Holder shares
// the Piece of its body, and each draws its own copy of it, at every level,
// with its own values.
TEST_F(ShapeTest, InstancesNestedThroughAnotherPrototypesBodyDrawEveryLevel) {
  const std::string holder =
      "PROTO Piece [ field MFNode children [] field SFVec3f t 0 0 0 ] {"
      " Transform { translation IS t children IS children } }\n"
      "PROTO Holder [ field MFNode inner [] field SFVec3f t 0 0 0 ] { Piece { t IS t children IS inner } }\n";
  auto box = [](const char* rgb) { return emissive(rgb, "Box { size 0.6 0.6 0.6 }"); };
  struct Case {
    const char* what;
    std::string world;
    std::vector<Spot> spots;
  } cases[] = {
      {"a box and, one Holder further in, a sphere",
       holder + "Transform { scale 0.5 0.5 0.5 children Holder { t -2 0 0 inner [ " + emissive("1 0 0", "Box {}") +
           " Holder { t 4 0 0 inner [ " + emissive("0 1 0", "Sphere {}") + " ] } ] } }\n",
       {{-1, 0xFF0000}, {1, 0x00FF00}, {0, 0x000000}}},
      {"three levels",
       holder + "Holder { t -1.5 0 0 inner [ " + box("1 0 0") + " Holder { t 1.5 0 0 inner [ " + box("0 1 0") +
           " Holder { t 1.5 0 0 inner [ " + box("0 0 1") + " ] } ] } ] }\n",
       {{-1.5f, 0xFF0000}, {0, 0x00FF00}, {1.5f, 0x0000FF}, {0.75f, 0x000000}}},
      {"each level's colour handed on with IS, through the Piece of its body",
       holder + "PROTO Tinted [ field SFColor c 0 0 0 field MFNode inner [] field SFVec3f t 0 0 0 ] {"
                " Holder { t IS t inner [ Shape { appearance Appearance { material Material {"
                " diffuseColor 0 0 0 emissiveColor IS c } } geometry Box { size 0.6 0.6 0.6 } }"
                " Group { children IS inner } ] } }\n"
                "Tinted { c 1 0 0 t -1.5 0 0 inner [ Tinted { c 0 1 0 t 1.5 0 0 inner [ Tinted { c 0 0 1 t 1.5 0 0 } ] } ] }\n",
       {{-1.5f, 0xFF0000}, {0, 0x00FF00}, {1.5f, 0x0000FF}, {0.75f, 0x000000}}},
      {"both levels in the body of a PROTO whose colour each takes",
       holder + "PROTO Q [ field SFColor c 0 0 0 ] { Holder { t -1.5 0 0 inner [ Shape { appearance Appearance {"
                " material Material { diffuseColor 0 0 0 emissiveColor IS c } } geometry Box { size 0.6 0.6 0.6 } }"
                " Holder { t 3 0 0 inner [ Shape { appearance Appearance { material Material {"
                " diffuseColor 0 0 0 emissiveColor IS c } } geometry Sphere { radius 0.4 } } ] } ] } }\n"
                "Q { c 1 1 0 }\n",
       {{-1.5f, 0xFFFF00}, {1.5f, 0xFFFF00}, {0, 0x000000}}},
  };
  for (const Case& c : cases) {
    auto scene = draw(c.world);
    expectSpots(c.spots, c.what);
  }
}

// A PROTO of a prototype file whose body holds instances of PROTOs written
// before it in the file, two levels deep, each level handed its colour with
// IS: every level draws, whichever PROTO the world asks for first; a PROTO
// declared in a body hides the file's of its name there.
TEST_F(ShapeTest, ProtosOfAPrototypeFileDrawThoseWrittenBeforeThem) {
  qmtest::TempDir dir;
  qmtest::writeText(
      dir / "lib.wrl",
      "#VRML V2.0 utf8\n"
      "PROTO Unasked [ ] { Shape { geometry Sphere { radius 4 } } }\n"
      "PROTO Piece [ field SFColor c 0 0 0 field SFVec3f t 0 0 0 ] { Transform { translation IS t children Shape {"
      " appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor IS c } }"
      " geometry Box { size 0.6 0.6 0.6 } } } }\n"
      "PROTO Pair [ field SFColor c 0 0 0 field SFVec3f t 0 0 0 ] {"
      " Transform { translation IS t children [ Piece { c IS c t -0.75 0 0 } Piece { c 0 0 1 t 0.75 0 0 } ] } }\n"
      "PROTO Row [ field SFColor c 0 0 0 ] { Pair { c IS c t -0.75 0 0 } Piece { c 1 1 0 t 1.5 0 0 } }\n"
      "PROTO Nest [ field SFColor c 0 0 0 ] {"
      " PROTO Inner [ field SFColor k 0 0 0 ] { Piece { c IS k t 1.5 0 0 } }"
      " Pair { c IS c t -0.75 0 0 } Inner { k IS c } }\n"
      "PROTO Own [ field SFColor c 0 0 0 ] {"
      " PROTO Piece [ field SFColor c 0 0 0 field SFVec3f t 0 0 0 ] { Transform { translation IS t children Shape {"
      " appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 0 1 1 } }"
      " geometry Box { size 0.6 0.6 0.6 } } } }"
      " Pair { c IS c t -0.75 0 0 } Piece { t 1.5 0 0 } }\n");
  const std::string row = "EXTERNPROTO Row [ field SFColor c ] \"lib.wrl#Row\"\n";
  struct Case {
    const char* what;
    std::string world;
    unsigned long left, right;  // the left box takes the colour handed in
  } cases[] = {
      {"a PROTO of the file asked for by name", row + "Row { c 1 0 0 }\n", 0xFF0000, 0xFFFF00},
      {"after the PROTO it uses was asked for",
       "EXTERNPROTO Pair [ field SFColor c field SFVec3f t ] \"lib.wrl#Pair\"\n" + row + "Row { c 0 1 0 }\n",
       0x00FF00, 0xFFFF00},
      {"with a PROTO of the same name in the world",
       "PROTO Piece [ field SFColor c 0 0 0 field SFVec3f t 0 0 0 ] { Shape { geometry Sphere { radius 4 } } }\n" +
           row + "Row { c 1 0 1 }\n",
       0xFF00FF, 0xFFFF00},
      {"through a PROTO declared in its body",
       "EXTERNPROTO Nest [ field SFColor c ] \"lib.wrl#Nest\"\nNest { c 1 0 0 }\n", 0xFF0000, 0xFF0000},
      {"a PROTO its body declares, not the file's of that name",
       "EXTERNPROTO Own [ field SFColor c ] \"lib.wrl#Own\"\nOwn { c 1 0 0 }\n", 0xFF0000, 0x00FFFF},
  };
  for (const Case& c : cases) {
    qmtest::writeText(dir / "world.wrl", "#VRML V2.0 utf8\n"
                                         "Viewpoint { position 0 0 5 } NavigationInfo { headlight FALSE }\n" +
                                             c.world);
    VRScene scene;
    ASSERT_TRUE(scene.load(dir / "world.wrl", dir / "world.wrl")) << c.what;
    frame(scene);
    const std::pair<float, unsigned long> spots[] = {
        {-1.5f, c.left}, {-0.75f, 0x000000}, {0, 0x0000FF}, {0.75f, 0x000000}, {1.5f, c.right}};
    for (const auto& [x, seen] : spots)
      EXPECT_TRUE(colorNear(pixel(column(x), kSize / 2), seen, 4)) << c.what << " at x = " << x;
  }
}

// A PROTO a scope's own text declares is the one its nodes use, also when a
// PROTO body read before declared one of that name into the scope; the body
// keeps its own, and nodes read while only the body's was declared stay its.
TEST_F(ShapeTest, AScopesOwnProtoComesBeforeOneABodyDeclared) {
  auto piece = [](const char* name, const char* rgb) {
    return std::string("PROTO ") + name + " [ field SFVec3f t 0 0 0 ] { Transform { translation IS t children Shape {"
           " appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor " + rgb + " } }"
           " geometry Box { size 0.6 0.6 0.6 } } } }\n";
  };
  // B draws the blue A its body declares; the world's own A is red.
  const std::string b = "PROTO B [ field SFVec3f t 0 0 0 ] { " + piece("A", "0 0 1") + " A { t IS t } }\n";
  const std::string red = piece("A", "1 0 0");
  qmtest::TempDir dir;
  qmtest::writeText(dir / "lib.wrl", "#VRML V2.0 utf8\nPROTO Lib [ field SFVec3f t 0 0 0 ] { " +
                                         piece("Piece", "0 0 1") + " Piece { t IS t } }\n");
  struct Case {
    const char* what;
    std::string world;
    unsigned long left, middle, right;  // at x = -1.5, 0 and 1.5
    std::size_t prototypes;             // every declaration read lives
  } cases[] = {
      {"in a world", b + "A { t 1.5 0 0 }\n" + red + "B { t -1.5 0 0 } A { }\n", 0x0000FF, 0xFF0000, 0x0000FF, 3},
      {"in a node's body", "Group { " + b + red + " children [ B { t -1.5 0 0 } A { } ] }\n", 0x0000FF, 0xFF0000,
       0x000000, 3},
      {"through an EXTERNPROTO whose body declares one",
       "EXTERNPROTO Lib [ field SFVec3f t ] \"lib.wrl#Lib\"\n" + piece("Piece", "1 0 0") +
           "Lib { t -1.5 0 0 } Piece { }\n",
       0x0000FF, 0xFF0000, 0x000000, 4},
      {"declared by a body only", b + "B { t -1.5 0 0 } A { }\n", 0x0000FF, 0x0000FF, 0x000000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::writeText(dir / "world.wrl", "#VRML V2.0 utf8\n"
                                         "Viewpoint { position 0 0 5 } NavigationInfo { headlight FALSE }\n" +
                                             c.world);
    VRScene scene;  // the first makes the library's
    const std::size_t before = liveProtoCount();
    bool loaded = false;
    const std::string err = qmtest::stderrOf([&] { loaded = scene.load(dir / "world.wrl", dir / "world.wrl"); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(err, "");
    EXPECT_EQ(liveProtoCount() - before, c.prototypes);
    frame(scene);
    const std::pair<float, unsigned long> spots[] = {
        {-1.5f, c.left}, {-0.75f, 0x000000}, {0, c.middle}, {0.75f, 0x000000}, {1.5f, c.right}};
    for (const auto& [x, seen] : spots) EXPECT_TRUE(colorNear(pixel(column(x), kSize / 2), seen, 4)) << "x = " << x;
  }
}

// `set_translation IS` and `translation_changed IS` in a PROTO body: an
// interpolator routed into the instance moves its box, and what leaves the
// instance moves a box outside it; another instance stays where it was.
TEST_F(ShapeTest, EventNamesOfExposedFieldsPassEventsThroughIs) {
  auto scene = loadWorld(std::string(kProbeType) +
                         "Viewpoint { position 0 0 5 } NavigationInfo { headlight FALSE }\n"
                         "PROTO Mover [ eventIn SFVec3f setT eventOut SFVec3f moved ] {\n"
                         "  Transform { translation 0 1 0 set_translation IS setT translation_changed IS moved\n"
                         "    children " + emissive("1 0 0", "Box { size 0.6 0.6 0.6 }") + " } }\n"
                         "DEF A Mover { }\n"
                         "Transform { translation 1.5 0 0 children DEF B Mover { } }\n"
                         "DEF Follower Transform { translation 0 -3 0 children Transform { translation 0 1.6 0 children " +
                         emissive("0 1 0", "Box { size 0.6 0.6 0.6 }") + " } }\n"
                         "DEF Clock TimeSensor { cycleInterval 4 }\n"
                         "DEF Path PositionInterpolator { key [0 1] keyValue [-1.5 -0.8 0, 2.5 -0.8 0] }\n"
                         "ROUTE Clock.fraction_changed TO Path.set_fraction\n"
                         "ROUTE Path.value_changed TO A.setT\n"
                         "ROUTE A.moved TO Follower.set_translation\n");
  frame(*scene);  // before the clock starts: both instances at their own translation
  EXPECT_TRUE(colorNear(pixel(column(0), row(1)), 0xFF0000, 4));
  EXPECT_TRUE(colorNear(pixel(column(1.5f), row(1)), 0xFF0000, 4));
  EXPECT_TRUE(colorNear(pixel(column(0), row(-1.4f)), 0x00FF00, 4));
  frame(*scene, 2.9);  // world time 1: a quarter of the cycle, A at -0.5 -0.8 0
  frame(*scene, 0.0);
  EXPECT_TRUE(colorNear(pixel(column(0), row(1)), 0x000000, 4)) << "A left its place";
  EXPECT_TRUE(colorNear(pixel(column(1.5f), row(1)), 0xFF0000, 4)) << "B stays";
  EXPECT_TRUE(colorNear(pixel(column(-0.5f), row(-0.8f)), 0xFF0000, 4)) << "A moved";
  // the follower's box sits 1.6 above where A's translation sends it
  EXPECT_TRUE(colorNear(pixel(column(-0.5f), row(0.8f)), 0x00FF00, 4)) << "the follower came";
  EXPECT_TRUE(colorNear(pixel(column(0), row(-1.4f)), 0x000000, 4)) << "the follower left its place";
}

// `translation IS t` and `set_translation IS go` reach one field: the box
// stands where the later of the events into `go` and `t` put it, also of two
// sent at one time stamp.
TEST_F(ShapeTest, TheLaterOfTwoEventsIntoOneFieldWins) {
  auto scene = draw("PROTO P [ eventIn SFVec3f go exposedField SFVec3f t 0 0 0 ] {"
                    " Transform { translation IS t set_translation IS go children " +
                    emissive("1 0 0", "Box { size 0.6 0.6 0.6 }") + " } }\n"
                    "DEF I P { } DEF Go Transform { } DEF T Transform { }\n"
                    "ROUTE Go.translation_changed TO I.go ROUTE T.translation_changed TO I.set_t\n");
  struct Event {
    const char* from;
    float x;
  };
  // The events of a step share one time stamp; the box stands at the last.
  const std::vector<std::vector<Event>> steps = {
      {{"Go", -1.5f}}, {{"T", 1.5f}}, {{"T", 0}}, {{"Go", 1.5f}}, {{"T", -1.5f}},
      {{"Go", 0}, {"T", 1.5f}}, {{"T", -1.5f}, {"Go", 0}}, {{"Go", 1.5f}, {"T", -1.5f}}};
  float at = 0;
  long double time = 0;
  for (const auto& step : steps) {
    ++time;
    for (const Event& e : step) {
      auto* out = dynamic_cast<SFVec3f*>(defNode(*scene, e.from)->field("translation", false));
      ASSERT_NE(out, nullptr);
      out->value[0] = e.x;
      VRField::sendEvent(*out, time);
    }
    frame(*scene);
    const Event& last = step.back();
    EXPECT_TRUE(colorNear(pixel(column(last.x), kSize / 2), 0xFF0000, 4)) << last.from << " " << last.x;
    if (at != last.x) {
      EXPECT_TRUE(colorNear(pixel(column(at), kSize / 2), 0x000000, 4)) << last.from << " " << last.x;
    }
    at = last.x;
  }
}

TEST_F(ShapeTest, TransparencyBlendsOverWhatIsBehind) {
  struct Case {
    const char* transparency;
    unsigned long seen;
    bool blend;
  } cases[] = {{"0.5", 0x800080, true}, {"0.02", 0x0500FA, true}, {"0.005", 0x0000FF, false},
               {"0", 0x0000FF, false}};
  for (const Case& c : cases) {
    auto scene = draw(emissive("1 0 0", "Box {}") +
                      "Transform { translation 0 0 1.5 children " +
                      emissive("0 0 1", "Box { size 0.5 0.5 0.5 }",
                               (std::string("transparency ") + c.transparency).c_str()) +
                      "} StateProbe {}");
    EXPECT_TRUE(colorNear(centre(), c.seen, 2)) << c.transparency;
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0].blend, c.blend) << c.transparency;
    states().clear();
  }
}

TEST_F(ShapeTest, TransparentShapesDoNotHideWhatIsBehindOrInsideThem) {
  struct Case {
    const char* label;
    std::string world;
    unsigned long seen;
  } cases[] = {
      // 30% of the blue pane over the red box behind it
      {"a pane before the box it covers",
       "Transform { translation 0 0 1.5 children " +
           emissive("0 0 1", "Box { size 1 1 0.1 }", "transparency 0.7") + "}" +
           emissive("1 0 0", "Box {}"),
       0xB3004D},
      // the lead frame inside an LED's case: 20% of the case over it
      {"an opaque part inside a transparent body",
       emissive("0 0 1", "Box {}", "transparency 0.8") + emissive("0 1 0", "Box { size 0.5 0.5 0.5 }"),
       0x00CC33},
      // one body, transparent in the first instance only
      {"instances of one PROTO",
       "PROTO Pane [ field SFFloat clear 0 field SFVec3f at 0 0 0 ] { Transform { translation IS at "
       "children Shape { appearance Appearance { material Material { diffuseColor 0 0 0 "
       "emissiveColor 0 0 1 transparency IS clear } } geometry Box { size 1 1 0.1 } } } }\n"
       "Pane { clear 0.7 at 0 0 1.5 } Pane { at 1.5 0 1.5 }\n" + emissive("1 0 0", "Box {}"),
       0xB3004D},
      // neither pane hides the other; they blend in file order
      {"two panes", emissive("0 0 1", "Box { size 1 1 0.1 }", "transparency 0.5") +
                        "Transform { translation 0 0 -1 children " +
                        emissive("1 0 0", "Box { size 1 1 0.1 }", "transparency 0.5") + "}",
       0x800040},
  };
  for (const Case& c : cases) {
    auto scene = draw(c.world);
    EXPECT_TRUE(colorNear(centre(), c.seen, 2)) << c.label;
  }
  // They count toward the measured boxes: the automatic camera frames them.
  auto framed = loadWorld("Transform { translation 1 0 0 children " +
                          emissive("0 0 1", "Box { size 1 2 3 }", "transparency 0.5") + "}");
  frame(*framed);
  auto* size = dynamic_cast<SFVec3f*>(framed->ownField("bboxSize"));
  ASSERT_NE(size, nullptr);
  EXPECT_FLOAT_EQ(size->value[1], 2.0f);
  EXPECT_TRUE(colorNear(centre(), 0x000080, 2));
}

TEST_F(ShapeTest, TransparentShapesLeaveTheOpaquePictureAsItWas) {
  // Opaque shapes of every kind on the left, transparent ones between them in
  // the file but drawn on the right: the left half comes out the same.
  const std::string opaque[] = {
      "Transform { translation -1.2 0.8 0 children " + emissive("1 0 0", "Box { size 0.6 0.6 0.6 }") +
          "}",
      "Transform { translation -1.2 0 0 children Shape { appearance Appearance { material Material "
      "{ diffuseColor 0 1 0 } } geometry Sphere { radius 0.4 } } }",
      "Transform { translation -1.2 -0.8 0 children Shape { geometry Cone { height 0.6 bottomRadius "
      "0.3 } } }",
  };
  const std::string blended[] = {
      "Transform { translation 1.2 0.8 0 children " +
          emissive("0 0 1", "Box { size 0.6 0.6 0.6 }", "transparency 0.4") + "}",
      "Transform { translation 1.2 -0.8 0 children Shape { appearance Appearance { material Material "
      "{ diffuseColor 1 1 0 transparency 0.6 } } geometry Sphere { radius 0.4 } } }",
  };
  const std::string light = "DirectionalLight { direction -1 -1 -1 }\n";
  auto readLeftHalf = [&] {
    std::vector<unsigned char> rgb(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, rgb.data());
    std::vector<unsigned char> left;
    for (int y = 0; y < kSize; ++y)
      left.insert(left.end(), rgb.begin() + y * kSize * 4, rgb.begin() + y * kSize * 4 + kSize * 2);
    return left;
  };
  auto alone = draw(light + opaque[0] + opaque[1] + opaque[2]);
  const std::vector<unsigned char> want = readLeftHalf();
  auto mixed = draw(light + blended[0] + opaque[0] + blended[1] + opaque[1] + opaque[2]);
  EXPECT_TRUE(readLeftHalf() == want);
  EXPECT_NE(pixel(kSize * 3 / 4, kSize * 3 / 4), 0ul) << "the transparent shapes are drawn";
}

TEST_F(ShapeTest, MaterialStateLeftForTheNextNodes) {
  struct Case {
    const char* material;
    float shininess;
    float alpha;
  } cases[] = {{"shininess 0", 5, 1},     {"shininess 1", 123, 1},
               {"shininess 0.5", 64, 1},  {"shininess 0.01 transparency 0.25", 5, 0.75f},
               {"emissiveColor 0.25 0.5 1", 25.6f, 1}};
  for (const Case& c : cases) {
    auto scene =
        draw(std::string("Shape { appearance Appearance { material Material { ") + c.material +
             " } } } StateProbe {}");
    ASSERT_EQ(states().size(), 1u) << c.material;
    const State& s = states()[0];
    EXPECT_TRUE(s.lighting);
    EXPECT_NEAR(s.shininess, c.shininess, 1e-3) << c.material;
    EXPECT_NEAR(s.diffuse[3], c.alpha, 1e-6) << c.material;
    states().clear();
  }
  auto scene = draw("Shape { appearance Appearance { material Material { emissiveColor 0.25 0.5 1 "
                    "} } } StateProbe {}");
  ASSERT_EQ(states().size(), 1u);
  EXPECT_NEAR(states()[0].color[0], 0.25f, 1e-6);  // lines and points are drawn in it
  EXPECT_NEAR(states()[0].color[1], 0.5f, 1e-6);
  EXPECT_NEAR(states()[0].color[2], 1.0f, 1e-6);
}

TEST_F(ShapeTest, TextureTransformOnlyWithTexturing) {
  const std::string world =
      "Shape { appearance Appearance { material Material {} textureTransform TextureTransform {"
      " center 0.5 0.5 rotation 1.5708 scale 2 1 translation 0.1 0 } } } StateProbe {}\n"
      "Shape { appearance Appearance { } } StateProbe {}";
  for (bool texturing : {true, false}) {
    states().clear();
    auto scene = draw(world, texturing);
    ASSERT_EQ(states().size(), 2u);
    Matrix4f m(true);
    for (int e = 0; e < 16; ++e) m[e] = states()[0].textureMatrix[e];
    // (1, 0.5) - centre = (0.5, 0), scaled (1, 0), turned (0, 1), + centre + translation
    Vector3f t = m.transformPoint(Vector3f(1, 0.5f, 0));
    EXPECT_NEAR(t.x, texturing ? 0.6f : 1.0f, 1e-4);
    EXPECT_NEAR(t.y, texturing ? 1.5f : 0.5f, 1e-4);
    // an appearance without a transform resets it
    for (int e = 0; e < 16; ++e)
      EXPECT_NEAR(states()[1].textureMatrix[e], e % 5 == 0 ? 1.0f : 0.0f, 1e-6);
    EXPECT_FALSE(states()[1].lighting);
    EXPECT_FALSE(states()[1].texture2d);
  }
}

TEST_F(ShapeTest, TextureTransformEndsWithItsShape) {
  // Squares at x = -1 and x = 1 textured red | green; the transform turns a
  // square green | red. Each square's quarter points tell which it got.
  auto square = [](float x, const std::string& appearance, int components) {
    const std::string image = components == 4 ? "2 1 4 0xFF0000FF 0x00FF00FF" : "2 1 3 0xFF0000 0x00FF00";
    return "Transform { translation " + std::to_string(x) + " 0 0 children Shape { appearance Appearance { " +
           appearance + " texture PixelTexture { image " + image + " } } geometry IndexedFaceSet {"
           " coord Coordinate { point [ -0.8 -0.8 0, 0.8 -0.8 0, 0.8 0.8 0, -0.8 0.8 0 ] }"
           " texCoord TextureCoordinate { point [ 0 0, 1 0, 1 1, 0 1 ] } coordIndex [ 0 1 2 3 ] } } }\n";
  };
  const std::string moved = "textureTransform TextureTransform { translation 0.5 0 }";
  // Blended, it is drawn after the opaque one whatever the order in the file.
  const std::string blended = "material Material { transparency 0.5 }";
  const struct {
    std::string world;
    const char* seen;  // left square, then right
  } cases[] = {
      {square(-1, moved, 3) + square(1, "", 3), "grrg"},
      {square(-1, "", 3) + square(1, moved, 3), "rggr"},
      {square(1, blended, 4) + square(-1, moved, 3), "grrg"},
  };
  auto hue = [](unsigned long p) {
    const unsigned long r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
    return r > 0x60 && r > 2 * g ? 'r' : g > 0x60 && g > 2 * r ? 'g' : '?';
  };
  for (const auto& c : cases) {
    auto scene = draw("DirectionalLight { direction 0 0 -1 }\n" + c.world, true);
    for (int frameNumber = 1; frameNumber <= 2; ++frameNumber) {
      if (frameNumber > 1) frame(*scene);
      std::string seen;
      for (float x : {-1.4f, -0.6f, 0.6f, 1.4f}) seen += hue(pixel(column(x), kSize / 2));
      EXPECT_EQ(seen, c.seen) << c.world << "frame " << frameNumber;
    }
  }
}

// Line sets through the centre: a horizontal line from point 0 to 1, a
// vertical one from 2 to 3. Half a pixel off the centre lines, so each hits
// one row or column.
const char* const kCross =
    "coord Coordinate { point [ -2 0.032 0, 2 0.032 0, 0.032 -2 0, 0.032 2 0 ] }\n";

TEST_F(ShapeTest, LineSetColours) {
  const char* const kThree = "1 0 0, 0 1 0, 0 0 1";
  const char* const kPairs = "1 0 0, 1 0 0, 0 1 0, 0 1 0";  // one colour per line's ends
  struct Case {
    const char* colors;
    const char* fields;
    unsigned long horizontal, vertical;
    int colorIndexAfter;
  } cases[] = {
      // too short for the two polylines: emptied, colours taken in order
      {kThree, "colorPerVertex FALSE colorIndex [ 1 ] coordIndex [ 0 1 -1 2 3 ]", 0xFF0000,
       0x00FF00, 0},
      {kThree, "colorPerVertex FALSE colorIndex [ 2 0 ] coordIndex [ 0 1 -1 2 3 ]", 0x0000FF,
       0xFF0000, 2},
      // the empty group uses up a colour
      {kThree, "colorPerVertex FALSE coordIndex [ 0 1 -1 -1 2 3 ]", 0xFF0000, 0x0000FF, 0},
      // per vertex, too short for the five entries
      {kPairs, "colorIndex [ 2 2 ] coordIndex [ 0 1 -1 2 3 ]", 0xFF0000, 0x00FF00, 0},
      {kPairs, "colorIndex [ 2 2 -1 1 1 ] coordIndex [ 0 1 -1 2 3 ]", 0x00FF00, 0xFF0000, 5},
  };
  for (const Case& c : cases) {
    auto scene = draw(std::string("Shape { geometry DEF L IndexedLineSet { ") + kCross +
                      "color Color { color [ " + c.colors + " ] } " + c.fields + " } }");
    EXPECT_TRUE(colorNear(pixel(12, 32), c.horizontal, 8)) << c.fields;
    EXPECT_TRUE(colorNear(pixel(32, 12), c.vertical, 8)) << c.fields;
    auto* index = dynamic_cast<MFInt32*>(defNode(*scene, "L")->field("colorIndex", false));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->count(), c.colorIndexAfter) << c.fields;
  }
}

TEST_F(ShapeTest, HostileIndicesAreNotRead) {
  // Indices past either array, negative colour indices, a Color node where
  // the points belong: nothing is read outside its array.
  const char* worlds[] = {
      "IndexedLineSet { coord Coordinate { point [ -2 0.032 0, 2 0.032 0 ] }"
      " color Color { color [ 1 0 0 ] } colorIndex [ 0 70000 -5 ] coordIndex [ 0 1 9999 ] }",
      "IndexedLineSet { coord Coordinate { point [ -2 0.032 0, 2 0.032 0 ] }"
      " color Color { color [ 1 0 0, 0 1 0 ] } colorPerVertex FALSE"
      " coordIndex [ 0 1 -1 -1 -1 1 0 ] }",
      "IndexedLineSet { coord Color { color [ 1 0 0 ] } coordIndex [ 0 1 ] }",
      "PointSet { coord Coordinate { point [ 0 0 0 ] } color Coordinate { point [ 1 1 1 ] } }",
  };
  for (const char* w : worlds) {
    auto scene = draw(std::string("Shape { appearance Appearance { material Material {"
                                  " emissiveColor 1 1 1 } } geometry ") + w + " }");
    (void)scene;
  }
  // the first still draws its one good segment
  auto scene = draw(std::string("Shape { geometry ") + worlds[0] + " }");
  EXPECT_NE(pixel(12, 32), 0ul);
}

TEST_F(ShapeTest, TypesRedeclaredWithoutTheirFieldsStillDraw) {
  // A PROTO with an empty body keeps the process of its name but has only
  // the fields it declares, here of other types or none at all.
  auto scene = draw(
      "PROTO Material [ exposedField SFFloat transparency 0.5 exposedField SFVec3f shininess 1 1 1"
      " ] { }\n"
      "PROTO Box [ exposedField SFFloat size 1 ] { }\n"
      "PROTO Appearance [ exposedField SFNode material NULL ] { }\n"
      "PROTO IndexedLineSet [ exposedField SFNode coord NULL ] { }\n"
      "Shape { appearance Appearance { material Material { } } geometry Box { } } StateProbe {}\n"
      "Shape { geometry IndexedLineSet { coord Coordinate { point [ 0 0 0 ] } } }\n");
  ASSERT_EQ(states().size(), 1u);
  EXPECT_TRUE(states()[0].blend);
  EXPECT_NEAR(states()[0].shininess, 25.6f, 1e-3);   // the standard 0.2
  EXPECT_NEAR(states()[0].diffuse[0], 0.8f, 1e-6);  // the standard grey
  EXPECT_NE(centre(), 0ul) << "the Box draws at its standard size";
}

TEST_F(ShapeTest, PointsTakeTheirColoursOnlyWhenThereAreEnough) {
  struct Case {
    const char* colors;
    unsigned long seen;
  } cases[] = {{"1 0 0, 0 1 0", 0x00FF00}, {"1 0 0", 0xFFFF00}};
  for (const Case& c : cases) {
    auto scene = draw(
        std::string("Shape { appearance Appearance { material Material { emissiveColor 1 1 0 } }"
                    " geometry PointSet { coord Coordinate { point [ -1 -1 0, 0.032 0.032 0 ] }"
                    " color Color { color [ ") + c.colors + " ] } } } StateProbe {}");
    EXPECT_TRUE(colorNear(centre(), c.seen, 8)) << c.colors;
    ASSERT_EQ(states().size(), 1u);
    EXPECT_TRUE(states()[0].lighting) << "lighting comes back after the points";
    states().clear();
  }
}

TEST_F(ShapeTest, GeometryMeasuresItsBox) {
  struct Case {
    const char* geometry;
    Vector3f center, size;
  } cases[] = {
      {"Sphere { radius 2 }", {0, 0, 0}, {4, 4, 4}},
      {"Cylinder { height 4 radius 1 }", {0, 0, 0}, {2, 4, 2}},
      {"Cone { height 1 bottomRadius 1.5 side FALSE }", {0, 0, 0}, {3, 1, 3}},
      {"Box { size 1 2 3 }", {0, 0, 0}, {1, 2, 3}},
      {"Box {}", {0, 0, 0}, {2, 2, 2}},
      {"PointSet { coord Coordinate { point [ 0 0 0, 1 2 3 ] } }", {0.5f, 1, 1.5f}, {1, 2, 3}},
      {"IndexedLineSet { coord Coordinate { point [ 0 0 0, 1 2 3, 9 9 9, -1 -1 -1 ] }"
       " coordIndex [ 0 1 -1 3 ] }",
       {0, 0.5f, 1}, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    // no viewpoint: the first frame measures the scene
    auto scene = loadWorld(std::string("Shape { geometry ") + c.geometry + " }");
    frame(*scene);
    auto* center = dynamic_cast<SFVec3f*>(scene->ownField("bboxCenter"));
    auto* size = dynamic_cast<SFVec3f*>(scene->ownField("bboxSize"));
    ASSERT_TRUE(center && size) << c.geometry;
    const float want[2][3] = {{c.center.x, c.center.y, c.center.z}, {c.size.x, c.size.y, c.size.z}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(center->value[i], want[0][i], 1e-5) << c.geometry << " centre " << i;
      EXPECT_NEAR(size->value[i], want[1][i], 1e-5) << c.geometry << " size " << i;
    }
  }
}

TEST_F(ShapeTest, InactiveWorldDrawsNoLines) {
  auto scene = loadWorld(std::string(kProbeType) + "Viewpoint { position 0 0 5 }\n" +
                         "Shape { geometry IndexedLineSet { " + kCross +
                         "coordIndex [ 0 1 ] } }");
  scene->worldState()->active = false;
  frame(*scene);
  EXPECT_TRUE(colorNear(pixel(12, 32), 0x000000));
}

}  // namespace
