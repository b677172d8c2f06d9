// EXTERNPROTO through the URL-list resolver: waits, refusals, fetched files.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "platform/memfile.h"
#include "scene_support.h"

namespace {

using qmtest::opensDuring;
using qmtest::TempDir;
using qmtest::writeText;

// Loads a world from disk under its own name.
bool loadFile(VRScene& scene, const std::string& path) { return scene.load(path, path); }

// The file name a url relative to the directory resolves to, as diagnostics name it.
std::string resolvedName(const std::string& directory, const std::string& url) {
  std::string name = resolveRelativeUrl(directory, url);
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

class ExternProtoTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    setExternProtoSleep([this](int ms) { sleeps.push_back(ms); });
  }
  void TearDown() override {
    setExternProtoResolver(nullptr);
    setExternProtoSleep(nullptr);
  }
  // A resolver that answers the given file names in turn, the last one forever.
  void answer(std::vector<std::string> answers) {
    setExternProtoResolver([this, answers](const MFString*, VRWorldState*, std::string& file,
                                           std::string& display) {
      std::string a = answers[std::min(asked, answers.size() - 1)];
      ++asked;
      if (a == "WAIT") return true;
      file = a;
      display = a;
      return false;
    });
  }
  // Loads the world text as world.wrl of the directory and renders it once:
  // what the load wrote on stderr and what the frame rendered, the scene's
  // own viewpoint aside.
  struct Frame {
    std::string err;
    std::vector<std::string> renders;
  };
  Frame loadAndRender(const TempDir& dir, const std::string& world) {
    writeText(dir / "world.wrl", "#VRML V2.0 utf8\n" + world);
    VRScene scene;
    bool ok = false;
    Frame frame;
    frame.err = stderrOf([&] { ok = loadFile(scene, dir / "world.wrl"); });
    EXPECT_TRUE(ok);
    recorder().clear();
    scene.render();
    frame.renders = recorder().renders;
    std::erase(frame.renders, "Viewpoint:");
    return frame;
  }
  std::vector<int> sleeps;
  std::size_t asked = 0;
};

const char* const kUser =
    "#VRML V2.0 utf8\n"
    "EXTERNPROTO Ext [ exposedField SFFloat f ] [ \"ext.wrl\" \"ext2.wrl\" ]\n"
    "DEF E Ext { f 2 }\n";

TEST_F(ExternProtoTest, GivesUpAfterTwentyWaits) {
  answer({"WAIT"});
  bool ok = false;
  std::string err;
  auto scene = loadWorld(kUser, &ok, &err);
  EXPECT_TRUE(ok);
  EXPECT_EQ(asked, 21u);
  EXPECT_EQ(sleeps, std::vector<int>(20, 250));
  EXPECT_EQ(err, "unable to get external prototype Ext\n");
  VRNode* e = defNode(*scene, "E");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type()->internal, 0);
  EXPECT_TRUE(e->type()->body().empty());
  EXPECT_EQ(fieldAs<SFFloat>(e, "f")->value, 2.0f);  // the declared interface still reads
}

TEST_F(ExternProtoTest, FetchesTheFirstProtoOfTheFileAfterWaits) {
  std::string lib = memoryFileWith(
      "#VRML V2.0 utf8\n"
      "WorldInfo {}\n"
      "PROTO Whatever [ exposedField SFFloat f 5 field SFFloat extra 1 ] { DEF BODY Group {} }\n"
      "PROTO Second [ ] { Shape {} }\n");
  answer({"WAIT", "WAIT", lib});
  bool ok = false;
  auto scene = loadWorld(kUser, &ok);
  pf::removeFile(lib.c_str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(sleeps.size(), 2u);
  VRNode* e = defNode(*scene, "E");
  ASSERT_EQ(e->type()->body().size(), 1u);
  EXPECT_EQ(e->type()->name(), "Ext");
  EXPECT_NE(defNode(*scene, "BODY"), nullptr);
  EXPECT_EQ(fieldAs<SFFloat>(e, "extra")->value, 1.0f);  // defaults come from the file
  scene->render();
  EXPECT_EQ(std::count(recorder().renders.begin(), recorder().renders.end(), "Group:BODY"), 1);
}

TEST_F(ExternProtoTest, ErrorAnswerAndInactiveWorldsFetchNothing) {
  answer({"ERROR"});
  bool ok = false;
  std::string err;
  auto scene = loadWorld(kUser, &ok, &err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(asked, 2u);  // once for each url

  asked = 0;
  std::string name = memoryFileWith(kUser);
  VRScene inactive;
  inactive.setActive(false);
  EXPECT_TRUE(inactive.load(name, name));
  EXPECT_EQ(asked, 0u);
  pf::removeFile(name.c_str());
}

TEST_F(ExternProtoTest, DefaultResolverFindsFilesRelativeToTheWorldWithoutCase) {
  TempDir dir;
  writeText(dir / "Protos/Lib.WRL", gzipped("#VRML V2.0 utf8\nPROTO L [ field SFFloat g 3 ] { Group {} }\n"));
  struct Case {
    const char* file;
    const char* urls;
    std::size_t bodyNodes;
  };
  const Case cases[] = {
      {"World.wrl", "[ \"missing.wrl\" \"protos/LIB.wrl\" ]", 1},
      {"World2.wrl", "\"Protos/LIB.wrl\"", 1},
  };
  for (const auto& c : cases) {
    writeText(dir / c.file, std::string("#VRML V2.0 utf8\n"
                                        "EXTERNPROTO Ext [ field SFFloat g ] ") +
                                c.urls + "\nDEF E Ext {}\n");
    VRScene scene;
    ASSERT_TRUE(loadFile(scene, dir / c.file)) << c.urls;
    VRNode* e = defNode(scene, "E");
    ASSERT_NE(e, nullptr) << c.urls;
    EXPECT_EQ(e->type()->body().size(), c.bodyNodes) << c.urls;
    if (c.bodyNodes) {
      EXPECT_EQ(fieldAs<SFFloat>(e, "g")->value, 3.0f) << c.urls;
    }
  }
}

// The urls of a list are tried in turn until one gives the PROTO; "#Name"
// picks the PROTO of that name.
TEST_F(ExternProtoTest, UrlListsFallBackToTheUrlThatHoldsTheProto) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.wrl").c_str(), 0600), 0);
  writeText(dir / "lib.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO First [ field SFFloat g 1 ] { DEF FIRST Group {} }\n"
            "PROTO Second [ field SFFloat g 2 ] { DEF SECOND Shape {} Group {} }\n");
  auto resolved = [&](const std::string& url) { return resolvedName(dir.path(), url); };
  struct Case {
    const char* urls;
    const char* body;  // DEF name of the body's first node, "" for no body
    std::string err;
  };
  const Case cases[] = {
      {"[ \"urn:web3d:protos:Second\" \"missing.wrl\" \"lib.wrl#Second\" ]", "SECOND",
       "GZ: can't gzopen " + resolved("missing.wrl") + "\n"},
      {"[ \"pipe.wrl\" \"lib.wrl\" ]", "FIRST", resolved("pipe.wrl") + " is not a regular file; not read\n"},
      {"[ \"lib.wrl#Third\" \"lib.wrl#First\" ]", "FIRST", ""},
      {"\"lib.wrl#Second\"", "SECOND", ""},
      {"[ ]", "", ""},
      {"[ \"\" \"urn:x\" ]", "", ""},
  };
  for (const Case& c : cases) {
    writeText(dir / "world.wrl", std::string("#VRML V2.0 utf8\n"
                                             "EXTERNPROTO Ext [ field SFFloat g ] ") +
                                     c.urls + "\nDEF E Ext {}\n");
    VRScene scene;
    bool ok = false;
    const auto start = std::chrono::steady_clock::now();
    std::string err = stderrOf([&] { ok = loadFile(scene, dir / "world.wrl"); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.urls;
    ASSERT_TRUE(ok) << c.urls;
    EXPECT_EQ(err, c.err) << c.urls;
    VRNode* e = defNode(scene, "E");
    ASSERT_NE(e, nullptr) << c.urls;
    const VRNodes& body = e->type()->body();
    if (*c.body) {
      ASSERT_FALSE(body.empty()) << c.urls;
      EXPECT_EQ(body[0]->defName(), c.body) << c.urls;
      auto* g = fieldAs<SFFloat>(e, "g");  // the default comes from the PROTO read
      ASSERT_NE(g, nullptr) << c.urls;
      EXPECT_EQ(g->value, c.body == std::string("FIRST") ? 1.0f : 2.0f) << c.urls;
    } else {
      EXPECT_TRUE(body.empty()) << c.urls;
    }
  }
}

TEST_F(ExternProtoTest, FileThatFetchesItselfIsRefused) {
  TempDir dir;
  writeText(dir / "self.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO Me [ ] { EXTERNPROTO Again [ ] \"SELF.wrl\" Group {} }\n"
            "EXTERNPROTO Ext [ ] \"self.wrl\"\n"
            "Ext {}\n");
  VRScene scene;
  std::string err = stderrOf([&] { EXPECT_FALSE(loadFile(scene, dir / "self.wrl")); });
  EXPECT_NE(err.find("external prototype Again fetches"), std::string::npos) << err;
}

// A file that several EXTERNPROTOs name is read once per world, whatever
// their urls spell and whichever of its PROTOs they ask for, and so is a url
// that failed; files naming each other fan out without reading again.
TEST_F(ExternProtoTest, EachFileIsReadOncePerWorld) {
  TempDir dir;
  // f1 to f3 each name the next one four times; without keeping what was
  // read this world opens 4 + 16 + 64 + 256 files.
  for (int k = 1; k <= 4; ++k) {
    std::string text = "#VRML V2.0 utf8\nPROTO P" + std::to_string(k) + " [ field SFFloat g " +
                       std::to_string(k) + " ] {\n";
    for (int i = 0; k < 4 && i < 4; ++i)
      text += " EXTERNPROTO Q" + std::to_string(k) + "_" + std::to_string(i) + " [ ] \"f" +
              std::to_string(k + 1) + ".wrl\"\n";
    text += " DEF BODY" + std::to_string(k) + " Group { } }\n";
    writeText(dir / ("f" + std::to_string(k) + ".wrl"), text);
  }
  writeText(dir / "lib.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO First [ field SFFloat g 1 ] { DEF FIRST Group {} }\n"
            "PROTO Second [ field SFFloat g 2 ] { DEF SECOND Group {} }\n");
  writeText(dir / "sub/other.wrl", "");
  std::filesystem::create_symlink("lib.wrl", dir / "link.wrl");
  struct Case {
    const char* world;
    int opens;           // the world and each file once
    const char* bodies;  // DEF names of the body of E0, E1, E2
    int missing;         // "can't gzopen" lines
  };
  const Case cases[] = {
      {"EXTERNPROTO E0 [ field SFFloat g ] \"f1.wrl\"\n"
       "EXTERNPROTO E1 [ field SFFloat g ] \"f1.wrl\"\n"
       "EXTERNPROTO E2 [ field SFFloat g ] \"F1.WRL\"\n",
       5, "BODY1 BODY1 BODY1", 0},
      {"EXTERNPROTO E0 [ field SFFloat g ] [ \"missing.wrl\" \"lib.wrl\" ]\n"
       "EXTERNPROTO E1 [ field SFFloat g ] [ \"missing.wrl\" \"lib.wrl#Second\" ]\n"
       "EXTERNPROTO E2 [ field SFFloat g ] [ \"missing.wrl\" \"lib.wrl#First\" ]\n",
       3, "FIRST SECOND FIRST", 1},
      {"EXTERNPROTO E0 [ field SFFloat g ] \".//lib.wrl#First\"\n"
       "EXTERNPROTO E1 [ field SFFloat g ] [ \"sub/../lib.wrl#Third\" \"link.wrl#Second\" ]\n"
       "EXTERNPROTO E2 [ field SFFloat g ] \"./LIB.WRL#Second\"\n",
       2, "FIRST SECOND SECOND", 0},
  };
  for (const Case& c : cases) {
    writeText(dir / "world.wrl", std::string("#VRML V2.0 utf8\n") + c.world +
                                     "DEF A E0 { } DEF B E1 { } DEF C E2 { g 7 }\n");
    VRScene scene;
    bool ok = false;
    std::string err;
    const int opens = opensDuring([&] { err = stderrOf([&] { ok = loadFile(scene, dir / "world.wrl"); }); });
    ASSERT_TRUE(ok) << c.world << err;
    EXPECT_EQ(opens, c.opens) << c.world;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = err.find("can't gzopen", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(c.missing)) << err;
    std::string bodies;
    for (const char* def : {"A", "B", "C"}) {
      VRNode* n = defNode(scene, def);
      ASSERT_NE(n, nullptr) << c.world;
      ASSERT_FALSE(n->type()->body().empty()) << c.world << def;
      bodies += (bodies.empty() ? "" : " ") + n->type()->body()[0]->defName();
    }
    EXPECT_EQ(bodies, c.bodies) << c.world;
    // Defaults come from the file read; a value given stays the node's own.
    EXPECT_EQ(fieldAs<SFFloat>(defNode(scene, "A"), "g")->value, 1.0f) << c.world;
    EXPECT_EQ(fieldAs<SFFloat>(defNode(scene, "C"), "g")->value, 7.0f) << c.world;
    recorder().clear();
    scene.render();
    const auto& renders = recorder().renders;
    EXPECT_EQ(std::count_if(renders.begin(), renders.end(),
                            [](const std::string& r) { return r.rfind("Group:", 0) == 0; }),
              3)
        << c.world;  // each instance draws its body
  }
}

// A PROTO of a file read before is read from what was kept of the file: the
// same values, and diagnostics on the same lines, as read from the file.
TEST_F(ExternProtoTest, ProtosKeptFromAFileReadEarlierReadAsFromTheFile) {
  TempDir dir;
  writeText(dir / "lib.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO First [ ] { Group {} }\n"
            "# a comment\n"
            "\n"
            "PROTO Second [ field MFString s [ \"a  b\" \"c\\\"d\"\n"
            " \"e\nf\" ] field SFFloat f 1.5 ]{DEF SECOND WorldInfo{info IS s}\n"
            "  WorldInfo { bogus 1 } }\n");
  auto read = [&](const std::string& first) {
    writeText(dir / "world.wrl", "#VRML V2.0 utf8\n" + first +
                                     "EXTERNPROTO B [ field MFString s field SFFloat f ] \"lib.wrl#Second\"\n"
                                     "DEF X B { }\n");
    VRScene scene;
    std::string err = stderrOf([&] { EXPECT_TRUE(loadFile(scene, dir / "world.wrl")); });
    VRNode* x = defNode(scene, "X");
    EXPECT_NE(x, nullptr);
    auto* strings = x ? fieldAs<MFString>(x, "s") : nullptr;
    std::string values = err;
    for (int i = 0; strings && i < strings->count(); ++i) values += "[" + strings->string(i) + "]";
    if (auto* f = x ? fieldAs<SFFloat>(x, "f") : nullptr) values += std::to_string(f->value);
    return values;
  };
  const std::string fromFile = read("");
  EXPECT_NE(fromFile.find("8 Unknown field \"bogus\" in WorldInfo"), std::string::npos) << fromFile;
  EXPECT_NE(fromFile.find("[\"a  b\"][\"c\\\"d\"][\"ef\"]1.5"), std::string::npos) << fromFile;
  EXPECT_EQ(read("EXTERNPROTO A [ ] \"lib.wrl#First\" A { }\n"), fromFile);
}

// A PROTO of a prototype file sees the PROTOs written before it in the file,
// not those after it, and theirs rather than the world's of the same name,
// whichever PROTO of the file the world asks for first; the file is still
// read once.
TEST_F(ExternProtoTest, ProtosOfAFileUseTheProtosWrittenBeforeThem) {
  TempDir dir;
  writeText(dir / "lib.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO Early [ ] { DEF EARLY Group { } Late { } }\n"
            "PROTO Leaf [ field SFVec3f at 0 0 0 ] { DEF LEAF Transform { translation IS at } }\n"
            "PROTO Branch [ field SFVec3f at 0 0 0 ] { Leaf { at IS at } DEF BRANCH Group { } }\n"
            "PROTO Tree [ field SFVec3f at 0 0 0 ] { Branch { at IS at } Leaf { at 9 0 0 } }\n"
            "PROTO Nest [ ] { PROTO Inner [ ] { Leaf { at 5 0 0 } } }\n"
            "PROTO Late [ ] { DEF LATE Group { } }\n");
  const std::string tree = "EXTERNPROTO T [ field SFVec3f at ] \"lib.wrl#Tree\"\n";
  struct Case {
    const char* what;
    std::string world;
    std::vector<std::string> renders;
    std::vector<float> translations;
    std::string err;
  };
  const std::vector<std::string> treeRenders = {"Transform:LEAF", "Group:BRANCH", "Transform:LEAF"};
  const Case cases[] = {
      {"three levels, asked by name", tree + "T { at 4 0 0 }\n", treeRenders, {4, 9}, ""},
      {"the file's Leaf, not the world's",
       "PROTO Leaf [ field SFVec3f at 0 0 0 ] { DEF WORLD Group { } }\n" + tree + "T { at 4 0 0 }\n",
       treeRenders, {4, 9}, ""},
      {"a PROTO it uses asked for before it",
       "EXTERNPROTO L [ field SFVec3f at ] \"lib.wrl#Leaf\"\n" + tree + "L { at 1 0 0 } T { at 4 0 0 }\n",
       {"Transform:LEAF", "Transform:LEAF", "Group:BRANCH", "Transform:LEAF"}, {1, 4, 9}, ""},
      {"a PROTO it uses asked for after it",
       tree + "EXTERNPROTO B [ field SFVec3f at ] \"lib.wrl#Branch\"\nT { at 4 0 0 } B { at 2 0 0 }\n",
       {"Transform:LEAF", "Group:BRANCH", "Transform:LEAF", "Transform:LEAF", "Group:BRANCH"}, {4, 9, 2}, ""},
      {"the first PROTO does not see a later one",
       "EXTERNPROTO E [ ] \"lib.wrl\"\nEXTERNPROTO Z [ ] \"lib.wrl#Late\"\nE { } Z { }\n",
       {"Group:EARLY", "Group:LATE"}, {}, "2 Unknown node type \"Late\"; skipped\n"},
      {"a PROTO declared in the body of one the world drops",
       "EXTERNPROTO N [ ] \"lib.wrl#Early\"\nEXTERNPROTO N [ ] \"lib.wrl#Nest\"\nInner { }\n",
       {"Transform:LEAF"}, {5}, "2 Unknown node type \"Late\"; skipped\n"},
  };
  for (const Case& c : cases) {
    writeText(dir / "world.wrl", "#VRML V2.0 utf8\n" + c.world);
    VRScene scene;
    bool ok = false;
    std::string err;
    const int opens = opensDuring([&] { err = stderrOf([&] { ok = loadFile(scene, dir / "world.wrl"); }); });
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_EQ(opens, 2) << c.what;  // the world, and the file once
    recorder().clear();
    scene.render();
    auto& renders = recorder().renders;
    renders.erase(std::remove(renders.begin(), renders.end(), "Viewpoint:"), renders.end());  // the default one
    EXPECT_EQ(renders, c.renders) << c.what;
    EXPECT_EQ(recorder().translations, c.translations) << c.what;
  }
}

// A PROTO declared in a PROTO's body is the one that body, and the bodies
// inside it, use: not one of the same name written before in the file or in
// the world.
TEST_F(ExternProtoTest, AProtoDeclaredInABodyIsTheOneThatBodyUses) {
  TempDir dir;
  writeText(dir / "lib.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO A [ ] { DEF OUTER Group { } }\n"
            "PROTO B [ ] { PROTO A [ ] { DEF INNER Group { } } A { } }\n"
            "PROTO C [ ] { PROTO A [ ] { DEF MIDDLE Group { } } PROTO D [ ] { A { } } D { } }\n");
  const std::string b = "EXTERNPROTO B [ ] \"lib.wrl#B\"\n";
  const struct {
    const char* what;
    std::string world;
    std::vector<std::string> renders;
  } cases[] = {
      {"asked for by name", b + "B { }\n", {"Group:INNER"}},
      {"after the file's own A was asked for", "EXTERNPROTO A [ ] \"lib.wrl#A\"\n" + b + "A { } B { }\n",
       {"Group:OUTER", "Group:INNER"}},
      {"with an A of the world's", "PROTO A [ ] { DEF WORLD Group { } }\n" + b + "B { } A { }\n",
       {"Group:INNER", "Group:WORLD"}},
      {"in a body inside the body that declares it", "EXTERNPROTO C [ ] \"lib.wrl#C\"\nC { }\n", {"Group:MIDDLE"}},
      {"in a world file",
       "PROTO A [ ] { DEF OUTER Group { } }\n"
       "PROTO B [ ] { PROTO A [ ] { DEF INNER Group { } } A { } }\n"
       "B { } A { }\n",
       {"Group:INNER", "Group:OUTER"}},
      {"by a PROTO that outlives the body the world drops",
       "PROTO A [ ] { DEF OUTER Group { } }\n"
       "PROTO B [ ] { }\n"
       "PROTO B [ ] { PROTO A [ ] { DEF INNER Group { } } PROTO C [ ] { A { } } }\n"
       "C { }\n",
       {"Group:INNER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Frame frame = loadAndRender(dir, c.world);
    EXPECT_EQ(frame.err, "");
    EXPECT_EQ(frame.renders, c.renders);
  }
}

// A prototype file that ends inside a PROTO says so in one line that names
// the file, with its own line number, whichever of its PROTOs is asked for;
// the PROTO keeps what was read up to there.
TEST_F(ExternProtoTest, APrototypeFileThatEndsInsideAProtoSaysSoOnce) {
  TempDir dir;
  const std::string cut = "PROTO B [ ] {\n  Transform {\n\n    children [\n  DEF CUT Shape { }\n";
  writeText(dir / "first.wrl", "#VRML V2.0 utf8\n\n" + cut);
  writeText(dir / "later.wrl", "#VRML V2.0 utf8\nPROTO A [ ] { DEF A Shape { } }\n\n" + cut);
  auto named = [&](const std::string& file) { return resolvedName(dir.path(), file); };
  const std::string end = " File ends inside B { Transform { children [; read up to there\n";
  const struct {
    const char* what;
    std::string world;
    std::string err;
    std::vector<std::string> renders;
  } cases[] = {
      {"the file's first PROTO", "EXTERNPROTO B [ ] \"first.wrl\"\nB { }\n", named("first.wrl") + ": 7" + end,
       {"Transform:", "Shape:CUT"}},
      {"a later one asked for by name, on a later line of the world",
       "#\n#\n#\n#\n#\n#\n#\n#\nEXTERNPROTO B [ ] \"later.wrl#B\"\nB { }\n", named("later.wrl") + ": 8" + end,
       {"Transform:", "Shape:CUT"}},
      {"asked for after the one before it",
       "EXTERNPROTO A [ ] \"later.wrl#A\"\nEXTERNPROTO B [ ] \"later.wrl#B\"\nA { } B { }\n",
       named("later.wrl") + ": 8" + end, {"Shape:A", "Transform:", "Shape:CUT"}},
      {"not asked for, in a world cut too", "EXTERNPROTO A [ ] \"later.wrl#A\"\nA { }\nGroup {\n",
       named("later.wrl") + ": 8" + end + "4 File ends inside Group {; read up to there\n", {"Shape:A", "Group:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Frame frame = loadAndRender(dir, c.world);
    EXPECT_EQ(frame.err, c.err);
    EXPECT_EQ(frame.renders, c.renders);
  }
}

// The instances that PROTOs of a prototype file hold of the ones before them
// count in a frame as those of a world's own PROTOs: a long chain loads, one
// whose levels each hold the level before twice is refused at load.
TEST_F(ExternProtoTest, InstancesOfEarlierProtosOfAFileCountInTheFrame) {
  TempDir dir;
  struct Case {
    const char* what;
    int levels, copies;
    bool loads;
  };
  const Case cases[] = {
      {"a chain of 200", 200, 1, true},
      {"23 levels of two", 23, 2, false},
  };
  for (const Case& c : cases) {
    std::string lib = "#VRML V2.0 utf8\nPROTO P0 [ ] { Shape { geometry Box { } } }\n";
    for (int i = 1; i < c.levels; ++i) {
      lib += "PROTO P" + std::to_string(i) + " [ ] { Group { children [";
      for (int k = 0; k < c.copies; ++k) lib += " P" + std::to_string(i - 1) + " { }";
      lib += " ] } }\n";
    }
    writeText(dir / "lib.wrl", lib);
    writeText(dir / "world.wrl", "#VRML V2.0 utf8\nEXTERNPROTO Last [ ] \"lib.wrl#P" +
                                     std::to_string(c.levels - 1) + "\"\nLast { }\n");
    VRScene scene;
    bool ok = false;
    const std::string err = stderrOf([&] { ok = loadFile(scene, dir / "world.wrl"); });
    EXPECT_EQ(ok, c.loads) << c.what;
    EXPECT_EQ(err, c.loads ? "" : dir / "world.wrl: each frame would hold more than 200000 shapes; file refused\n")
        << c.what;
    if (c.loads) {
      EXPECT_EQ(scene.frameNodes(), 2u * c.levels + 1) << c.what;  // Last, then a Group and an instance a level
    }
  }
}

// Once a world is refused, the EXTERNPROTOs after the one that refused it
// read nothing more.
TEST_F(ExternProtoTest, RefusedWorldFetchesNoMore) {
  TempDir dir;
  writeText(dir / "lib.wrl", "#VRML V2.0 utf8\nPROTO L [ ] { Group {} }\n");
  writeText(dir / "self.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO Me [ ] { EXTERNPROTO Again [ ] \"self.wrl\" Group {} }\n"
            "EXTERNPROTO Ext [ ] \"self.wrl\"\n"
            "EXTERNPROTO L1 [ ] \"lib.wrl\"\n"
            "EXTERNPROTO L2 [ ] \"lib.wrl#L\"\n"
            "Ext {} L1 {} L2 {}\n");
  VRScene scene;
  int opens = 0;
  std::string err = stderrOf([&] { opens = opensDuring([&] { EXPECT_FALSE(loadFile(scene, dir / "self.wrl")); }); });
  EXPECT_EQ(opens, 2);  // the world, and the world again as Ext's file
  EXPECT_NE(err.find("external prototype Again fetches"), std::string::npos) << err;
}

// The PROTO read for an EXTERNPROTO inside a node that the reader drops (a
// field given twice keeps its first value) still serves the EXTERNPROTOs
// after it.
TEST_F(ExternProtoTest, FileReadInsideADroppedNodeServesLaterExternProtos) {
  TempDir dir;
  writeText(dir / "lib.wrl", "#VRML V2.0 utf8\nPROTO L [ ] { DEF BODY Group {} }\n");
  writeText(dir / "world.wrl",
            "#VRML V2.0 utf8\n"
            "Group { children [ ] children [ Transform { EXTERNPROTO A [ ] \"lib.wrl\" } ] }\n"
            "EXTERNPROTO C [ ] \"lib.wrl\"\n"
            "DEF X C { }\n");
  VRScene scene;
  ASSERT_TRUE(loadFile(scene, dir / "world.wrl"));
  VRNode* x = defNode(scene, "X");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->type()->body().size(), 1u);
  recorder().clear();
  scene.render();
  EXPECT_EQ(std::count(recorder().renders.begin(), recorder().renders.end(), "Group:BODY"), 1);
}

// A PROTO read for an EXTERNPROTO that the world does not keep (a second
// EXTERNPROTO of a name) is gone before routes connect: nothing sends events
// into its nodes afterwards.
TEST_F(ExternProtoTest, ProtoReadForADroppedExternProtoTakesNoRoutes) {
  TempDir dir;
  writeText(dir / "lib.wrl", "#VRML V2.0 utf8\nPROTO L [ ] { Group {} }\n");
  writeText(dir / "lib2.wrl",
            "#VRML V2.0 utf8\n"
            "PROTO Other [ ] { DEF P PositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0, 1 1 1 ] } }\n");
  writeText(dir / "world.wrl",
            "#VRML V2.0 utf8\n"
            "EXTERNPROTO X [ ] \"lib.wrl\"\n"
            "EXTERNPROTO X [ ] \"lib2.wrl\"\n"
            "DEF T TimeSensor { } X { }\n"
            "ROUTE T.fraction_changed TO P.set_fraction\n");
  VRScene scene;
  ASSERT_TRUE(loadFile(scene, dir / "world.wrl"));
  EXPECT_EQ(defNode(scene, "P"), nullptr);
  for (int i = 0; i < 4; ++i) scene.advanceTime(1.0);
  EXPECT_GT(recorder().ticks, 0);
  EXPECT_TRUE(recorder().events.empty());
}

}  // namespace
