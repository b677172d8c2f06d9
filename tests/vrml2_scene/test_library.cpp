// The built-in node types, the process registry and the URL hooks.
#include <cmath>

#include "scene_support.h"

namespace {

// Fifty-four node type names plus "NULL", 55 in all, each spelled with the case the library must
// match.
const char* const kStandardTypes[] = {
    "Anchor", "Appearance", "AudioClip", "Background", "Billboard", "Box", "Collision", "Color",
    "ColorInterpolator", "Cone", "Coordinate", "CoordinateInterpolator", "Cylinder",
    "CylinderSensor", "DirectionalLight", "ElevationGrid", "Extrusion", "Fog", "FontStyle",
    "Group", "ImageTexture", "IndexedFaceSet", "IndexedLineSet", "Inline", "LOD", "Material",
    "MovieTexture", "NavigationInfo", "Normal", "NormalInterpolator", "OrientationInterpolator",
    "PixelTexture", "PlaneSensor", "PointLight", "PointSet", "PositionInterpolator",
    "ProximitySensor", "ScalarInterpolator", "Script", "Shape", "Sound", "Sphere",
    "SphereSensor", "SpotLight", "Switch", "Text", "TextureCoordinate", "TextureTransform",
    "TimeSensor", "TouchSensor", "Transform", "Viewpoint", "VisibilitySensor", "WorldInfo",
    "NULL"};

TEST_F(SceneTest, LibraryHoldsTheFiftyFiveTypesAndIsReadOnce) {
  VRScene first;
  // The live prototype count is taken after the first scene exists, so the second scene can be
  // checked for adding none.
  ASSERT_NE(protoLibrary(), nullptr);
  std::size_t protos = liveProtoCount();
  int found = 0;
  for (const char* name : kStandardTypes) {
    VRProto* t = findNodeType(&first, name);
    EXPECT_NE(t, nullptr) << name;
    if (t) ++found;
  }
  EXPECT_EQ(found, 55);
  // Interface counts are exact, so adding or dropping a declaration in the library shows up here.
  EXPECT_EQ(findNodeType(&first, "NULL")->interfaceCount(), 0u);
  EXPECT_EQ(findNodeType(&first, "Transform")->interfaceCount(), 10u);
  EXPECT_EQ(findNodeType(&first, "Extrusion")->interfaceCount(), 24u);
  EXPECT_EQ(findNodeType(&first, "box"), nullptr);  // names keep their case

  // Constructing another scene must not read the library again; a second read would raise the live
  // prototype count.
  VRScene second;  // shares the library
  EXPECT_EQ(liveProtoCount(), protos);
}

TEST_F(SceneTest, LibraryDefaultsAnswerUnsetFields) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "DEF V Viewpoint {} DEF E ElevationGrid {} DEF F FontStyle {} DEF X Extrusion {}\n"
      "DEF B Background {} DEF N NavigationInfo {}\n",
      &ok);
  ASSERT_TRUE(ok);
  // Each field is left unset in the file, so the value comes from the library's declaration and
  // the field reports itself as default; for example, Viewpoint's position has z 10.
  auto* pos = fieldAs<SFVec3f>(defNode(*scene, "V"), "position");
  ASSERT_NE(pos, nullptr);
  EXPECT_TRUE(pos->isDefault());
  EXPECT_FLOAT_EQ(pos->value[2], 10.0f);
  auto* spacing = fieldAs<SFFloat>(defNode(*scene, "E"), "xSpacing");
  ASSERT_NE(spacing, nullptr);
  EXPECT_EQ(spacing->value, 0.0f);
  auto* family = fieldAs<SFString>(defNode(*scene, "F"), "family");
  ASSERT_NE(family, nullptr);
  // The string value keeps its quotation marks as stored.
  EXPECT_EQ(family->value, "\"SERIF\"");
  auto* sky = fieldAs<MFColor>(defNode(*scene, "B"), "skyColor");
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->count(), 1);
  auto* avatar = fieldAs<MFFloat>(defNode(*scene, "N"), "avatarSize");
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->count(), 3);
  auto* cross = fieldAs<MFVec2f>(defNode(*scene, "X"), "crossSection");
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(cross->count(), 5);

  // The computed Extrusion fields can be made on a node that lacks them.
  VRNode* x = defNode(*scene, "X");
  for (const char* name : {"color", "coord", "normal", "texCoord", "coordIndex", "colorIndex",
                           "colorPerVertex", "normalIndex", "normalPerVertex", "texCoordIndex"}) {
    // Passing true creates a field the node lacks: ownField then finds that same pointer on the
    // node, and the created field is not marked default.
    VRField* f = x->field(name, true);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(x->ownField(name), f) << name;
    EXPECT_FALSE(f->isDefault()) << name;
  }
}

TEST_F(SceneTest, SecondProcessOfANameIsReportedAndTheFirstStays) {
  VRProcess* first = findProcess("Group");
  ASSERT_NE(first, nullptr);
  class Other : public VRProcess {
   public:
    Other() : VRProcess("Group") {}
    void render(VRNode*) override {}
  };
  // Registering a second process under a name that is already taken returns false and writes one
  // line to stderr, which stderrOf captures.
  std::string err = stderrOf([] { EXPECT_FALSE(registerProcess(new Other)); });
  EXPECT_EQ(err,
            "A process has been multiply registered, 'Group' has already been registered and may "
            "not be redefined, please notify the developer of this error, processing will "
            "continue.\n");
  EXPECT_EQ(findProcess("Group"), first);
  // Process lookup is case-sensitive, and "NULL" has no process.
  EXPECT_EQ(findProcess("group"), nullptr);
  EXPECT_EQ(findProcess("NULL"), nullptr);
}

struct UrlCase {
  // Picks resolveUrl for the case instead of resolveRelativeUrl.
  const char* directory;  // null: the absolute hook
  const char* url;
  const char* expected;
};

// Every forward slash becomes a backslash and the directory is joined with one, so an empty
// directory gives a leading backslash; letter case is kept, and an empty absolute URL stays empty.
TEST(UrlHooks, TurnSlashesIntoBackslashes) {
  const UrlCase cases[] = {
      {"c:/worlds", "tex/wood.jpg", "c:\\worlds\\tex\\wood.jpg"},
      {"/home/u/worlds", "a.wrl", "\\home\\u\\worlds\\a.wrl"},
      {"", "a.wrl", "\\a.wrl"},
      {"c:\\worlds", "tex\\Wood.JPG", "c:\\worlds\\tex\\Wood.JPG"},
      {nullptr, "tex/wood.jpg", "tex\\wood.jpg"},
      {nullptr, "tex\\wood.jpg", "tex\\wood.jpg"},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    std::string got = c.directory ? resolveRelativeUrl(c.directory, c.url) : resolveUrl(c.url);
    EXPECT_EQ(got, c.expected) << (c.directory ? c.directory : "(absolute)") << " + " << c.url;
  }
}

TEST_F(SceneTest, UrlListResolvesRelativeToTheWorldAndLowerCases) {
  auto urls = VRFieldTypes::createField("MFString");
  auto* list = static_cast<MFString*>(urls.get());
  std::string name = memoryFileWith("[ \"Protos/Lib.WRL\" \"other.wrl\" ]");
  {
    // The first token is read before parse is called, and the input is closed when the block ends.
    VRInput in(name);
    ASSERT_TRUE(in.fillLine());
    in.nextToken();
    ASSERT_TRUE(list->parse(in));
  }
  VRWorldState ws;
  ws.displayName = "C:\\Worlds\\Park.wrl";
  std::string file, display;
  // Only the first entry, "Protos/Lib.WRL", is resolved. The world directory comes from the
  // display name with the file name dropped and backslashes turned to slashes, giving "C:/Worlds".
  // The file path is lower-cased with backslashes, and the display path keeps case with slashes.
  EXPECT_FALSE(resolveUrlList(list, &ws, file, display));
  EXPECT_EQ(ws.worldDirectory, "C:/Worlds");
  EXPECT_EQ(file, "c:\\worlds\\protos\\lib.wrl");
  EXPECT_EQ(display, "C:/Worlds/Protos/Lib.WRL");

  // A world named without a directory is in the current one, not the root.
  VRWorldState bare;
  // With no directory in the name, the world directory is ".", and the result carries no directory
  // prefix.
  bare.displayName = "park.wrl";
  EXPECT_FALSE(resolveUrlList(list, &bare, file, display));
  EXPECT_EQ(bare.worldDirectory, ".");
  EXPECT_EQ(file, "protos\\lib.wrl");
  EXPECT_EQ(display, "Protos/Lib.WRL");

  VRWorldState atRoot;
  // A name at the root keeps the leading separator in both results.
  atRoot.displayName = "/park.wrl";
  EXPECT_FALSE(resolveUrlList(list, &atRoot, file, display));
  EXPECT_EQ(file, "\\protos\\lib.wrl");
  EXPECT_EQ(display, "/Protos/Lib.WRL");

  VRWorldState empty;
  // An empty list leaves the output path untouched.
  file = "unchanged";
  auto none = VRFieldTypes::createField("MFString");
  EXPECT_FALSE(resolveUrlList(static_cast<MFString*>(none.get()), &empty, file, display));
  EXPECT_EQ(file, "unchanged");
}

}  // namespace
