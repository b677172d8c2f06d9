// Hostile structure: nesting, USE cycles and nodes the parser discards.
#include <future>

#include "platform/thread.h"
#include "tests/common/frame_rule.h"
#include "vrml2/vrroute.h"
#include "scene_support.h"

namespace {

std::string nested(int levels, const std::string& open, const std::string& close,
                   const std::string& inner = "Shape {}") {
  std::string s = "#VRML V2.0 utf8\n";
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s + "\n";
}

// Runs `body` on a thread with the render thread's stack size.
void onRenderThreadStack(const std::function<void()>& body) {
  pf::Thread t;
  ASSERT_TRUE(t.start(body, 3000000));
  t.join();
}

TEST_F(SceneTest, NestingUpToTheLimitLoadsRendersAndFreesOnTheRenderStack) {
  // kMaxNodeNesting - 1 Groups around one Shape: kMaxNodeNesting statements.
  const std::string text =
      nested(kMaxNodeNesting - 1, "Group { children [\n", "] }\n", "DEF LEAF Shape {}");
  bool ok = false;
  int renders = 0;
  onRenderThreadStack([&] {
    auto scene = loadWorld(text, &ok);
    scene->render();
    renders = static_cast<int>(recorder().renders.size());
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(renders, kMaxNodeNesting + 1);  // and the default Viewpoint
}

struct DeepCase {
  const char* what;
  std::string text;
  const char* message;
};

TEST_F(SceneTest, NestingBeyondTheLimitIsRefused) {
  const DeepCase cases[] = {
      {"node statements", nested(100000, "Group { children [\n", "] }\n"),
       "node statements nested deeper than 200 levels; file refused\n"},
      {"SFNode fields", nested(100000, "Shape { geometry\n", "}\n", "Box {}"),
       "node statements nested deeper than 200 levels; file refused\n"},
      {"PROTO bodies", nested(100000, "PROTO P [] {\n", "}\n", "Group {}") + "Group {}\n",
       "PROTO statements nested deeper than 200 levels; file refused\n"},
      {"PROTO defaults",
       "#VRML V2.0 utf8\nPROTO Q [ field SFNode n " +
           nested(100000, "Group { children [\n", "] }\n").substr(16) + "] { }\nGroup {}\n",
       "node statements nested deeper than 200 levels; file refused\n"},
  };
  for (const auto& c : cases) {
    bool ok = true;
    std::string err;
    onRenderThreadStack([&] { loadWorld(c.text, &ok, &err); });
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(err, c.message) << c.what;
  }
  // The next file is judged on its own.
  bool ok = false;
  auto scene = loadWorld("#VRML V2.0 utf8\nGroup {}\n", &ok);
  EXPECT_TRUE(ok);
}

TEST_F(SceneTest, DeepBracketsWithoutNodesDoNotRecurse) {
  bool ok = true;
  std::string err;
  onRenderThreadStack([&] { loadWorld(nested(200000, "Mystery { x [ ", " ] }", "1"), &ok, &err); });
  EXPECT_FALSE(ok);  // nothing but unknown tokens: no top-level node
}

TEST_F(SceneTest, UseCyclesAreRefused) {
  const char* const cycles[] = {
      "DEF A Group { children [ USE A ] }",
      "DEF A Group { children [ Transform { children [ USE A ] } ] }",
      "DEF A Group { children [ USE B ] } DEF B Group { children [ USE A ] }",
      "DEF A Shape { geometry USE A }",
      "PROTO P [] { Group { children [ USE OUTER ] } } DEF OUTER Group { children [ P {} ] }",
      // through the default value of an interface field
      "PROTO P [ field MFNode kids [ USE OUTER ] ] { Group { children IS kids } }"
      " DEF OUTER Group { children [ P {} ] }",
      // A USE names the closest DEF before it: here the Group around it.
      "DEF A Shape {} DEF A Group { children [ USE A ] }",
      // One before its DEF names the last DEF of the name.
      "DEF X Group { children [ USE Y ] } DEF Y Shape {} DEF Y Group { children [ USE X ] }",
      // an instance whose field holds itself
      "PROTO P [ field MFNode c [] ] { Group { children IS c } } DEF X P { c [ USE X ] }",
  };
  // Loads the world, expects it loaded or not, and answers its diagnostics.
  auto load = [](const char* world, bool loads) {
    bool ok = !loads;
    std::string err;
    auto scene = loadWorld(std::string("#VRML V2.0 utf8\n") + world + "\n", &ok, &err);
    EXPECT_EQ(ok, loads) << world << "\n" << err;
    if (ok) scene->render();
    return err;
  };
  for (const char* c : cycles)
    EXPECT_NE(load(c, false).find("is used inside itself; file refused"), std::string::npos) << c;
  // Sharing without a cycle stays fine, also when a name is DEF'd again and
  // the USE names the newer node.
  const char* const shared[] = {
      "DEF A Shape {} Group { children [ USE A USE A ] } Group { children [ USE A ] }",
      "DEF A Group { children [ DEF A Shape { geometry Box {} } USE A ] }",
      "Group { children [ DEF M Shape {} USE M ] } Group { children [ DEF M Shape {} USE M ] }"
      " DEF M Group {} Group { children [ USE M ] }",
      "DEF Y Shape {} PROTO P [ field MFNode kids [ USE Y ] ] { Group { children IS kids } }"
      " P {} Group { children [ P {} ] }",
      // the instance inside sets the field: the default is never reached
      "PROTO P [ field MFNode kids [ USE OUTER ] ] { Group { children IS kids } }"
      " DEF OUTER Group { children [ P { kids [ ] } ] }",
      // instances in fields of instances of their own type
      "PROTO P [ field MFNode c [] ] { Group { children IS c } } P { c [ Shape {} P { c [ Shape {} P {} ] } ] }",
      "PROTO P [ field MFNode c [] ] { Group { children IS c } } DEF S Shape {}"
      " DEF X P { c [ USE S P { c [ USE S ] } ] } Group { children [ USE X USE X ] }",
  };
  for (const char* c : shared) load(c, true);
  // A PROTO's body cannot hold an instance of itself, directly or in another
  // instance's field: its name is not yet a type there.
  const char* const selfInBody[] = {
      "PROTO R [] { Group { children [ R { } ] } } R { }",
      "PROTO Q [ field MFNode c [] ] { Group { children IS c } } PROTO R [] { Q { c [ R { } ] } } R { }",
      "PROTO R [] { Group { children [ R { } R { } R { } ] } } Group { children [ R { } ] } DEF S Shape { } USE S",
  };
  for (const char* c : selfInBody) EXPECT_NE(load(c, true).find("Unknown node type \"R\""), std::string::npos) << c;
}

// Loads the world and expects it loaded without a word, or refused with the
// line naming the limit its frame would pass.
void expectLoaded(const char* what, const std::string& text, const char* refusal) {
  const std::string name = memoryFileWith(text);
  bool ok = false;
  std::string err;
  {
    VRScene scene;
    err = stderrOf([&] { ok = scene.load(name, name); });
  }
  pf::removeFile(name.c_str());
  EXPECT_EQ(ok, !refusal) << what;
  EXPECT_EQ(err, refusal ? name + ": each frame would " + refusal + "; file refused\n" : "") << what;
}

// Worlds whose frames would render more than the limits, through USE, PROTO
// instances, fields mapped with IS or interface defaults, are refused at
// load with one line; the count is exact at the shape limit.
TEST_F(SceneTest, WorldsThatExpandTooFarAreRefusedAtLoad) {
  const std::string head = "#VRML V2.0 utf8\n";
  auto level = [](int i) { return "L" + std::to_string(i); };
  // Each level USEs the one before twice; the first is `leaf`.
  auto doubling = [&](int levels, const std::string& leaf, const std::string& protos = "") {
    std::string s = head + protos + "DEF L0 " + leaf + "\n";
    for (int i = 1; i < levels; ++i)
      s += "DEF " + level(i) + " Group { children [ USE " + level(i - 1) + " USE " + level(i - 1) + " ] }\n";
    return s;
  };
  // Each prototype's body holds two instances of the one before.
  auto protoDoubling = [&](int levels) {
    std::string s = head + "PROTO P0 [] { Group {} }\n";
    for (int i = 1; i < levels; ++i)
      s += "PROTO P" + std::to_string(i) + " [] { Group { children [ P" + std::to_string(i - 1) + " {} P" +
           std::to_string(i - 1) + " {} ] } }\n";
    return s + "P" + std::to_string(levels - 1) + " {}\n";
  };
  // Each level hands the one before to a prototype that renders it twice,
  // directly or through a second prototype.
  const std::string twice = "PROTO Twice [ field MFNode k [] ] { Group { children IS k } Group { children IS k } }\n";
  auto mapped = [&](int levels, const std::string& type, const std::string& protos) {
    std::string s = head + protos + "DEF L0 Shape {}\n";
    for (int i = 1; i < levels; ++i) s += "DEF " + level(i) + " " + type + " { k USE " + level(i - 1) + " }\n";
    return s;
  };
  const std::string outer = twice + "PROTO Outer [ field MFNode k [] ] { Twice { k IS k } }\n";
  // Four shapes per instance, from the declaration's default.
  const std::string fromDefault =
      "PROTO D [ field MFNode k [ Shape {} Shape {} ] ] { Group { children IS k } Group { children IS k } }\n";
  // 1 + 1,000 + 198 x 1,000 shapes, and then `extra` more.
  auto exactly = [&](int extra) {
    std::string s = head + "DEF S Shape {}\nDEF G Group { children [";
    for (int i = 0; i < 1000; ++i) s += " USE S";
    s += " ] }\nGroup { children [";
    for (int i = 0; i < 198; ++i) s += " USE G";
    s += " ] }\nGroup { children [";
    for (int i = 0; i < 999 + extra; ++i) s += " USE S";
    return s + " ] }\n";
  };
  // One face of `corners` corners (corners - 2 triangles), in `copies` shapes.
  auto faces = [&](int corners, int copies, const std::string& more = "") {
    std::string s = head + "Group { children [ Shape { geometry DEF F IndexedFaceSet { coordIndex [";
    for (int i = 0; i < corners; ++i) s += " " + std::to_string(i);
    s += " ] } }";
    for (int i = 1; i < copies; ++i) s += " Shape { geometry USE F }";
    return s + more + " ] }\n";
  };
  // An Extrusion of two million triangles: 1,001 spine points by 1,001.
  std::string extrusion = "Shape { geometry Extrusion { spine [";
  for (int i = 0; i <= 1000; ++i) extrusion += " 0 " + std::to_string(i) + " 0";
  extrusion += " ] crossSection [";
  for (int i = 0; i <= 1000; ++i) extrusion += " " + std::to_string(i % 2) + " " + std::to_string(i);
  extrusion += " ] } }";
  // Three LOD levels of 70,000 shapes each: a frame draws the first.
  std::string lod = head + "LOD { level [";
  for (int level = 0; level < 3; ++level) {
    lod += " Group { children [";
    for (int i = 0; i < 70000; ++i) lod += " Shape {}";
    lod += " ] }";
  }
  lod += " ] }\n";
  // A Switch between 32,768 shared spheres and a box.
  auto spheresOrBox = [&](int which) {
    std::string s = head + "Switch { whichChoice " + std::to_string(which) +
                    " choice [ Group { children [ DEF L0 Shape { geometry Sphere {} }";
    for (int i = 1; i <= 15; ++i)
      s += " DEF L" + std::to_string(i) + " Group { children [ USE L" + std::to_string(i - 1) + " USE L" +
           std::to_string(i - 1) + " ] }";
    return s + " ] } Shape { geometry Box {} } ] }\n";
  };
  struct Case {
    const char* what;
    std::string text;
    const char* refusal;  // null: the world loads
  };
  const Case cases[] = {
      {"USEs of groups", doubling(23, "Group {}"), "hold more than 2000000 nodes"},
      {"USEs of shapes", doubling(19, "Shape {}"), "hold more than 200000 shapes"},
      {"prototype bodies", protoDoubling(23), "hold more than 2000000 nodes"},
      {"fields mapped with IS", mapped(19, "Twice", twice), "hold more than 200000 shapes"},
      {"IS through two prototypes", mapped(19, "Outer", outer), "hold more than 200000 shapes"},
      {"interface defaults", doubling(17, "D {}", fromDefault), "hold more than 200000 shapes"},
      {"USEs of shapes within the limits", doubling(17, "Shape {}"), nullptr},
      {"prototypes within the limits", mapped(16, "Outer", outer), nullptr},
      {"exactly the most shapes", exactly(0), nullptr},
      {"one shape more", exactly(1), "hold more than 200000 shapes"},
      {"a sphere shared 131,072 times", doubling(18, "Shape { geometry Sphere {} }"),
       "draw more than 5000000 triangles"},
      {"a sphere shared 4,096 times", doubling(13, "Shape { geometry Sphere {} }"), nullptr},
      {"a two-million-triangle Extrusion shared twice",
       head + "DEF E " + extrusion + " Transform { children USE E }\n", nullptr},
      {"the same shared seven times", doubling(3, extrusion), "draw more than 5000000 triangles"},
      {"three million triangles", faces(30002, 100), nullptr},
      {"exactly the most triangles", faces(5002, 1000), nullptr},
      {"one box more", faces(5002, 1000, " Shape { geometry Box {} }"), "draw more than 5000000 triangles"},
      {"three LOD levels of 70,000 shapes", lod, nullptr},
      {"a Switch showing a box beside 32,768 spheres", spheresOrBox(1), nullptr},
      {"the same showing the spheres", spheresOrBox(0), "draw more than 5000000 triangles"},
  };
  for (const Case& c : cases) expectLoaded(c.what, c.text, c.refusal);
}

// What a frame may draw grows with the node statements the world writes (a
// sphere's 512 triangles each, above the least, lowered here): a world that
// writes its shapes out loads whatever its size, as exporters write it; a
// small text that multiplies through USE does not.
TEST_F(SceneTest, WorldsThatWriteTheirShapesOutLoadWhateverTheirSize) {
  const qmtest::FrameRule rule(5000);
  const std::string head = "#VRML V2.0 utf8\n";
  auto at = [](int i) { return " translation " + std::to_string(i % 7) + " " + std::to_string(i / 7) + " 0"; };
  // 40 atoms (20,480 triangles), one sphere each: written out, or one atom
  // shared by 40 Transforms.
  std::string atoms = head, shared = head + "DEF ATOM Shape { geometry Sphere { radius 0.3 } }\n";
  for (int i = 0; i < 40; ++i) {
    atoms += "Transform {" + at(i) + " children Shape { geometry Sphere { radius 0.3 } } }\n";
    shared += "Transform {" + at(i) + " children USE ATOM }\n";
  }
  // 20 groups that each DEF the Material again, with a Box and a Sphere.
  std::string groups = head;
  for (int i = 0; i < 20; ++i)
    groups += "Group { children [ Shape { appearance Appearance { material DEF M Material { } } geometry Box { } }"
              " Shape { appearance Appearance { material USE M } geometry Sphere { } } ] }\n";
  // A Sphere in groups nested 5 deep, each holding the one inside twice.
  std::string doubling = "Shape { geometry Sphere { } }";
  for (int i = 1; i <= 5; ++i)
    doubling = "Group { children [ DEF X" + std::to_string(i) + " " + doubling + " USE X" + std::to_string(i) + " ] }";
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t most;
    const char* refusal;  // null: the world loads
  };
  const Case cases[] = {
      {"40 atoms written out", atoms, kMostFrameTriangles, nullptr},
      {"one atom in 40 Transforms", shared, kMostFrameTriangles, nullptr},
      {"20 groups that DEF their Material again", groups, kMostFrameTriangles, nullptr},
      {"32 spheres from 5 levels of USE", head + doubling + "\n", kMostFrameTriangles,
       "draw more than 6144 triangles"},  // 12 node statements
      {"40 atoms past the most", atoms, 20000, "draw more than 20000 triangles"},
  };
  for (const Case& c : cases) {
    mostFrameTriangles = c.most;
    expectLoaded(c.what, c.text, c.refusal);
  }
}

TEST_F(SceneTest, RoutesOfDiscardedNodesLeaveTheWorld) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "DEF T TimeSensor {} DEF S ScalarInterpolator {}\n"
      "DEF G Group {\n"
      "  children [ Shape {} ]\n"
      "  children [ DEF GONE Group { ROUTE T.fraction_changed TO S.set_fraction } ]\n"
      "}\n"
      "Group { children [ Group { ROUTE T.fraction TO S.fraction } ] }\n",
      &ok);
  ASSERT_TRUE(ok);
  VRWorldState* ws = scene->worldState();
  ASSERT_EQ(ws->routes.size(), 1u);  // only the route of the kept node
  EXPECT_EQ(ws->routes[0]->from, "T.fraction");
  EXPECT_EQ(defNode(*scene, "GONE"), nullptr);
  EXPECT_EQ(defNode(*scene, "T")->ownField("fraction_changed")->listenerCount(), 1);
}

}  // namespace

namespace {

TEST(NodeList, KnowsExactlyTheLiveNodesThroughAnyOrderOfDeletion) {
  const std::size_t before = liveNodeCount();
  std::vector<VRNode*> nodes;
  for (int i = 0; i < 5000; ++i) nodes.push_back(new VRNode(nullptr, nullptr));
  EXPECT_EQ(liveNodeCount(), before + nodes.size());
  // Delete every third node in a scrambled order, then check every node.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < nodes.size(); i += 3) order.push_back(i);
  for (std::size_t i = 0; i < order.size(); ++i) std::swap(order[i], order[(i * 7919) % order.size()]);
  for (std::size_t i : order) {
    delete nodes[i];
    nodes[i] = nullptr;
  }
  std::size_t alive = 0;
  for (VRNode* n : nodes) {
    if (!n) continue;
    ++alive;
    EXPECT_TRUE(nodeExists(n));
  }
  EXPECT_EQ(liveNodeCount(), before + alive);
  VRNode* gone = new VRNode(nullptr, nullptr);
  delete gone;
  EXPECT_FALSE(nodeExists(gone));
  for (VRNode* n : nodes) delete n;
  EXPECT_EQ(liveNodeCount(), before);
}

}  // namespace
