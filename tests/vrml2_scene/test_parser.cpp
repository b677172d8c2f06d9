// PROTO, IS, DEF / USE and whole files, read through VRScene.
#include <algorithm>

#include "scene_support.h"

namespace {

// Counts only entries exactly equal to s. Render records read as type, colon, DEF name ("Shape:A",
// "Transform:T"), so "Shape:" counts only the Shape nodes that have no DEF name.
int countOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

// M1 sets where to 5 6 7, and M2 keeps the declared 1 2 3. Both instances share the one BODY
// Transform, whose translation is bound by IS, so each render has to answer from its own instance.
// The spare field is bound to nothing.
const char* const kMover =
    "#VRML V2.0 utf8\n"
    "PROTO Mover [ exposedField SFVec3f where 1 2 3 field SFFloat spare 0 ] {\n"
    "  DEF BODY Transform { translation IS where children [ Shape {} ] }\n"
    "}\n"
    "DEF M1 Mover { where 5 6 7 }\n"
    "DEF M2 Mover {}\n";

TEST_F(SceneTest, ProtoInstancesAnswerTheirOwnIsValues) {
  bool ok = false;
  auto scene = loadWorld(kMover, &ok);
  ASSERT_TRUE(ok);
  // Rendering in file order gives x = 5 for M1 and then x = 1 for M2, the declared default.
  scene->render();
  // The shared body renders once per instance, each with its own value.
  EXPECT_EQ(recorder().translations, (std::vector<float>{5.0f, 1.0f}));
  EXPECT_EQ(countOf(recorder().renders, "Shape:"), 2);
  // The PROTO's name is not registered as a process; only the instances' bodies render.
  EXPECT_EQ(findProcess("Mover"), nullptr);

  VRNode* body = defNode(*scene, "BODY");
  ASSERT_NE(body, nullptr);
  // Field lookups on a body node answer through the current instance. Setting it to M2 makes the
  // shared BODY report M2's value, and resetting it to null afterwards keeps later lookups from
  // being redirected.
  setCurrentProtoInstance(defNode(*scene, "M2"));
  auto* t = fieldAs<SFVec3f>(body, "translation");
  setCurrentProtoInstance(nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->isDefault());  // the PROTO's declared default
  // The z of the declared default 1 2 3.
  EXPECT_FLOAT_EQ(t->value[2], 3.0f);

  // The body last rendered for M2; a process of M1 that reads the body's
  // field before rendering it still gets M1's value.
  ASSERT_EQ(body->enclosingInstance(), defNode(*scene, "M2"));
  setCurrentProtoInstance(defNode(*scene, "M1"));
  t = fieldAs<SFVec3f>(body, "translation");
  setCurrentProtoInstance(nullptr);
  ASSERT_NE(t, nullptr);
  // 5 is M1's x, where 5 6 7.
  EXPECT_FLOAT_EQ(t->value[0], 5.0f);
}

// Each level hands its field down: Outer.c to Middle.b to Inner.a to LEAF's translation. The first
// Outer gives x = 4 through all three IS steps. The second gives Outer's default 0 0 0, not a
// default of an inner PROTO.
TEST_F(SceneTest, IsResolvesThroughThreeNestedInstances) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "PROTO Inner [ exposedField SFVec3f a 0 0 0 ] { DEF LEAF Transform { translation IS a } }\n"
      "PROTO Middle [ exposedField SFVec3f b 0 0 0 ] { Inner { a IS b } }\n"
      "PROTO Outer [ exposedField SFVec3f c 0 0 0 ] { Middle { b IS c } }\n"
      "Outer { c 4 5 6 }\n"
      "Outer { }\n",
      &ok);
  ASSERT_TRUE(ok);
  scene->render();
  EXPECT_EQ(recorder().translations, (std::vector<float>{4.0f, 0.0f}));
}

// Expected x values in render order: B with c = 4; B with its default 1; C's default d = 7, passed
// through both A and A2; D's own default 6, not the 5 that Both declares under the same name.
TEST_F(SceneTest, IsInANodeHandedToANestedInstanceAnswersFromTheInstanceItWasWrittenIn) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "PROTO A [ field MFNode m [ ] ] { Group { children IS m } }\n"
      "PROTO B [ field SFVec3f c 1 2 3 ] { A { m [ Transform { translation IS c } ] } }\n"
      "PROTO A2 [ field MFNode m [ ] ] { Group { children IS m } }\n"
      "PROTO C [ field SFVec3f d 7 8 9 ] { A { m [ A2 { m [ Transform { translation IS d } ] } ] } }\n"
      // The instance that holds the node declares the name too: the IS still
      // belongs to D, whose body the Transform is written in.
      "PROTO Both [ field MFNode m [ ] field SFVec3f c 5 5 5 ] { Group { children IS m } }\n"
      "PROTO D [ field SFVec3f c 6 6 6 ] { Both { m [ Transform { translation IS c } ] } }\n"
      "B { c 4 5 6 }\n"
      "B { }\n"
      "C { }\n"
      "D { }\n",
      &ok);
  ASSERT_TRUE(ok);
  scene->render();
  EXPECT_EQ(recorder().translations, (std::vector<float>{4.0f, 1.0f, 7.0f, 6.0f}));
}

// An instance of a PROTO inside a field of another instance of the same
// PROTO stands for a copy of its own: each level renders with its own field
// values, and an IS answers from the instance whose body holds its text.
TEST_F(SceneTest, InstancesNestedInFieldsOfInstancesOfTheirOwnTypeEachRender) {
  // Piece binds both its translation and its children by IS, so a Piece inside a Piece's children
  // is a second use of the same body Transform.
  const std::string piece =
      "PROTO Piece [ field MFNode children [] field SFVec3f t 0 0 0 ] {"
      " Transform { translation IS t children IS children } }\n";
  struct Case {
    const char* what;
    std::string world;
    // Both frames are recorded because a first frame can differ from later ones while USEs
    // resolve.
    std::vector<float> first, second;  // x of each translation rendered, in two frames
  } cases[] = {
      {"an instance in its own type's field",
       "PROTO P [ field MFNode c [] ] { Group { children IS c } }\n"
       "P { c [ Transform { translation 1 0 0 } P { } ] }\n",
       {1}, {1}},
      {"two levels", piece + "Piece { children [ Shape { } Piece { t 3 0 0 children [ Shape { } ] } ] }\n", {0, 3}, {0, 3}},
      {"three levels", piece + "Piece { t 1 0 0 children [ Piece { t 2 0 0 children [ Piece { t 3 0 0 } ] } ] }\n",
       {1, 2, 3}, {1, 2, 3}},
      {"four levels",
       piece + "Piece { t 1 0 0 children [ Piece { t 2 0 0 children [ Piece { t 3 0 0 children [ Piece { t 4 0 0 } ] } ] } ] }\n",
       {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"a second PROTO whose body holds one, handed one",
       piece + "PROTO Holder [ field MFNode inner [] ] { Piece { t 5 0 0 children IS inner } }\n"
              "Holder { inner [ Piece { t 6 0 0 } ] }\n",
       {5, 6}, {5, 6}},
      {"a DEF in a nested instance's field, USEd after it",
       piece + "Piece { t 1 0 0 children [ Piece { t 2 0 0 children [ DEF S Transform { translation 9 0 0 } ] } ] }\n"
              "Transform { translation 7 0 0 children USE S }\n",
       {1, 2, 9, 7, 9}, {1, 2, 9, 7, 9}},
      {"the same USEd before it",
       piece + "Transform { translation 7 0 0 children USE S }\n"
              "Piece { t 1 0 0 children [ Piece { t 2 0 0 children [ DEF S Transform { translation 9 0 0 } ] } ] }\n",
       {7, 1, 2, 9}, {7, 9, 1, 2, 9}},
  };
  // ok starts false, so a load that never sets it fails the assertion.
  for (const Case& c : cases) {
    bool ok = false;
    std::string err;
    auto scene = loadWorld("#VRML V2.0 utf8\n" + c.world, &ok, &err);
    ASSERT_TRUE(ok) << c.what << "\n" << err;
    // The recorder is cleared before each frame so each expected vector holds one frame only. In
    // the "USEd before it" case the first frame misses S (7, 1, 2, 9) and the second finds it (7,
    // 9, 1, 2, 9).
    recorder().clear();
    scene->render();
    EXPECT_EQ(recorder().translations, c.first) << c.what;
    recorder().clear();
    scene->render();
    EXPECT_EQ(recorder().translations, c.second) << c.what;
  }
}

// Instances nested through the body of another PROTO: the Piece in Holder's
// body is one node that every Holder shares, and each Holder's copy of it
// renders with that Holder's values, at every level.
TEST_F(SceneTest, InstancesNestedThroughAnotherPrototypesBodyEachRender) {
  // Holder's body holds one Piece whose t and children are bound by IS, so every Holder instance
  // shares that Piece node.
  const std::string holder =
      "PROTO Piece [ field MFNode children [] field SFVec3f t 0 0 0 ] {"
      " Transform { translation IS t children IS children } }\n"
      "PROTO Holder [ field MFNode inner [] field SFVec3f t 0 0 0 ] { Piece { t IS t children IS inner } }\n";
  struct Case {
    const char* what;
    std::string world;
    std::vector<float> seen;  // x of each translation rendered
  } cases[] = {
      {"two levels", holder + "Holder { t -2 0 0 inner [ Shape { } Holder { t 4 0 0 inner [ Shape { } ] } ] }\n",
       {-2, 4}},
      {"three levels",
       holder + "Holder { t 1 0 0 inner [ Holder { t 2 0 0 inner [ Holder { t 3 0 0 inner [ Shape { } ] } ] } ] }\n",
       {1, 2, 3}},
      {"a Holder in a Piece in a Holder",
       holder + "Holder { t 1 0 0 inner [ Piece { t 2 0 0 children [ Holder { t 3 0 0 } ] } ] }\n", {1, 2, 3}},
      {"a third PROTO handing its fields on to a Holder",
       holder + "PROTO Wrap [ field MFNode kids [] field SFVec3f t 0 0 0 ] { Holder { t IS t inner IS kids } }\n"
                "Wrap { t 1 0 0 kids [ Wrap { t 2 0 0 kids [ Wrap { t 3 0 0 } ] } ] }\n",
       {1, 2, 3}},
      {"an IS of the PROTO whose body holds both levels",
       holder + "PROTO Q [ field SFVec3f qt 0 0 0 ] { Holder { t 1 0 0 inner [ Transform { translation IS qt }"
                " Holder { t 2 0 0 inner [ Transform { translation IS qt } ] } ] } }\n"
                "Q { qt 7 0 0 } Q { qt 8 0 0 }\n",
       {1, 7, 2, 7, 1, 8, 2, 8}},
      {"the next level handed on inside a list of the body",
       holder + "PROTO Pair [ field MFNode inner [] field SFVec3f t 0 0 0 ] {"
                " Piece { t IS t children [ Transform { translation 9 0 0 } Group { children IS inner } ] } }\n"
                "Pair { t 1 0 0 inner [ Pair { t 2 0 0 } ] }\n",
       {1, 9, 2, 9}},
  };
  // Unlike the previous test, every frame here must match the same sequence.
  for (const Case& c : cases) {
    bool ok = false;
    std::string err;
    auto scene = loadWorld("#VRML V2.0 utf8\n" + c.world, &ok, &err);
    ASSERT_TRUE(ok) << c.what << "\n" << err;
    for (int frame = 0; frame < 2; ++frame) {
      recorder().clear();
      // The render must be silent. A shared body reached again at a deeper level must not be
      // reported as a node inside itself.
      err = stderrOf([&] { scene->render(); });
      EXPECT_EQ(recorder().translations, c.seen) << c.what << " frame " << frame;
      EXPECT_EQ(err, "") << c.what;
    }
  }
}

// A node that ends up inside itself after loading (its instance's field given
// the instance itself) is still cut where it meets itself, with one line.
TEST_F(SceneTest, InstancesMadeToHoldThemselvesAreCutWhereTheyMeetThemselves) {
  // The same two PROTOs as above. X is later given a children list that contains X itself.
  const std::string holder =
      "PROTO Piece [ field MFNode children [] field SFVec3f t 0 0 0 ] {"
      " Transform { translation IS t children IS children } }\n"
      "PROTO Holder [ field MFNode inner [] field SFVec3f t 0 0 0 ] { Piece { t IS t children IS inner } }\n";
  struct Case {
    const char* world;
    const char* field;
    std::vector<float> seen;
  } cases[] = {
      {"DEF X Piece { t 1 0 0 }", "children", {1, 5}},
      {"DEF X Holder { t 1 0 0 }", "inner", {1, 5}},
      {"Holder { t 2 0 0 inner [ DEF X Holder { t 1 0 0 } ] }", "inner", {2, 1, 5}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    auto scene = loadWorld("#VRML V2.0 utf8\n" + holder + c.world + "\n", &ok);
    ASSERT_TRUE(ok) << c.world;
    // The test goes through X's own field, not an instance lookup, so the parse below changes the
    // node after loading.
    auto* list = fieldAs<MFNode>(defNode(*scene, "X"), c.field, true);
    ASSERT_NE(list, nullptr) << c.world;
    // The new value renders a Transform at x = 5, then USE X, which reaches X again from inside X.
    const std::string value = "[ Transform { translation 5 0 0 } USE X ]";
    // The value is read as it would be from a file: the input is filled with its one line and
    // advanced to its first token before MFNode::parse reads the list.
    VRInput in(value.data(), value.size());
    ASSERT_TRUE(in.fillLine());
    in.nextToken();
    ASSERT_TRUE(list->parse(in)) << c.world;
    // Case one gives {1, 5}: X at 1, the Transform at 5, and the USE of X cut. With an outer
    // Holder at 2, case three gives {2, 1, 5}.
    for (int frame = 0; frame < 2; ++frame) {
      recorder().clear();
      const std::string err = stderrOf([&] { scene->render(); });
      EXPECT_EQ(recorder().translations, c.seen) << c.world << " frame " << frame;
      // The line is printed only in the first frame. The second frame cuts the node in the same
      // place without repeating the message.
      EXPECT_EQ(err, frame == 0 ? std::string("node '") + defNode(*scene, "X")->typeName() +
                                      "' DEF 'X' is used inside itself; not rendered there\n"
                                : "")
          << c.world;
    }
  }
}

// diffuseColor names cc, which T never declares, while emissiveColor names the declared c.
TEST_F(SceneTest, IsNamingAnUndeclaredFieldKeepsTheDefault) {
  bool ok = false;
  std::string err;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "PROTO T [ field SFColor c 1 0 0 ] {\n"
      "  DEF MAT Material { diffuseColor IS cc\n"
      "    emissiveColor IS c }\n"
      "}\n"
      "DEF I T { c 0 1 0 }\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err, "3 IS \"cc\" names no field of PROTO T; diffuseColor keeps its default\n");
  VRNode* material = defNode(*scene, "MAT");
  ASSERT_NE(material, nullptr);
  // An IS that names nothing leaves no field on the node, so the lookup falls back to the type's
  // default.
  EXPECT_EQ(material->ownField("diffuseColor"), nullptr);
  setCurrentProtoInstance(defNode(*scene, "I"));
  auto* diffuse = fieldAs<SFColor>(material, "diffuseColor");
  auto* emissive = fieldAs<SFColor>(material, "emissiveColor");
  setCurrentProtoInstance(nullptr);
  ASSERT_NE(diffuse, nullptr);
  // 0.8 is the Material type's own default red for diffuseColor.
  EXPECT_FLOAT_EQ(diffuse->value[0], 0.8f);
  ASSERT_NE(emissive, nullptr);
  // The green 1 comes from instance I's c = 0 1 0, not the PROTO's default 1 0 0.
  EXPECT_FLOAT_EQ(emissive->value[1], 1.0f);
}

TEST_F(SceneTest, UndeclaredFieldsAreSkippedAndTheRestOfTheNodeRead) {
  bool ok = false;
  std::string err;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "DEF S Shape { shading \"PHONG\"\n"
      "  appearance Appearance { material Material { } }\n"
      "  geometry Box { } }\n"
      // blank lines count, whatever ends them
      "\n\r\n\r"
      "DEF T Transform { extra [ 1, 2 { } ] translation 1 2 3 fancy DEF F Group { children [ Shape { } ] }\n"
      "  rotation 0 1 0 1 flag USE S scale 2 2 2 tokens 1 2 TRUE \"x\" }\n"
      // an exposedField's event name means something only with IS
      "DEF E Transform { set_translation 1 2 3 }\n"
      // what a Script declares is no error
      "DEF SC Script { eventIn SFBool go field SFNode n Group { } eventOut SFTime t\n"
      "  exposedField MFString s [ \"a\" ] url \"a.js\" directOutput TRUE }\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err,
            "2 Unknown field \"shading\" in Shape; skipped\n"
            "8 Unknown field \"extra\" in Transform; skipped\n"
            "8 Unknown field \"fancy\" in Transform; skipped\n"
            "9 Unknown field \"flag\" in Transform; skipped\n"
            "9 Unknown field \"tokens\" in Transform; skipped\n"
            "10 Unknown field \"set_translation\" in Transform; skipped\n");
  VRNode* shape = defNode(*scene, "S");
  ASSERT_NE(shape, nullptr);
  // Shape keeps only appearance and geometry, the two fields it declares.
  EXPECT_EQ(shape->fieldCount(), 2u);
  ASSERT_NE(fieldAs<SFNode>(shape, "geometry"), nullptr);
  ASSERT_NE(fieldAs<SFNode>(shape, "geometry")->node(), nullptr);
  EXPECT_EQ(fieldAs<SFNode>(shape, "geometry")->node()->typeName(), "Box");
  VRNode* t = defNode(*scene, "T");
  ASSERT_NE(t, nullptr);
  // Transform keeps translation, rotation and scale. Each undeclared field is skipped together
  // with its value, even a bracketed list, a DEF'd node, a USE or mixed tokens.
  EXPECT_EQ(t->fieldCount(), 3u);
  EXPECT_FLOAT_EQ(fieldAs<SFVec3f>(t, "translation")->value[2], 3.0f);
  EXPECT_FLOAT_EQ(fieldAs<SFRotation>(t, "rotation")->value[3], 1.0f);
  EXPECT_FLOAT_EQ(fieldAs<SFVec3f>(t, "scale")->value[0], 2.0f);
  EXPECT_NE(defNode(*scene, "E"), nullptr);  // the node after them is read whole
  // F was DEF'd inside the value of the skipped field "fancy", so it never reaches the DEF table.
  EXPECT_EQ(defNode(*scene, "F"), nullptr);  // nothing of a skipped value is kept
  VRNode* script = defNode(*scene, "SC");
  ASSERT_NE(script, nullptr);
  // The Script's eventIn, field, eventOut and exposedField declarations are not counted as fields;
  // url and directOutput are.
  EXPECT_EQ(script->fieldCount(), 2u);
  EXPECT_TRUE(fieldAs<SFBool>(script, "directOutput")->value);
}

// translation is bound to an SFFloat and scale to an SFVec3f, so only the second binding joins
// fields of the same type.
TEST_F(SceneTest, IsBetweenFieldsOfDifferentTypesAnswersTheOwnField) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "PROTO P [ field SFFloat s 7 field SFVec3f v 1 1 1 ] {\n"
      "  DEF T Transform { translation IS s scale IS v }\n"
      "}\n"
      "DEF I P { s 9 }\n",
      &ok);
  ASSERT_TRUE(ok);
  VRNode* t = defNode(*scene, "T");
  setCurrentProtoInstance(defNode(*scene, "I"));
  VRField* translation = t->field("translation", false);
  VRField* scale = t->field("scale", false);
  setCurrentProtoInstance(nullptr);
  EXPECT_EQ(translation, t->ownField("translation"));
  EXPECT_NE(dynamic_cast<SFVec3f*>(translation), nullptr);
  EXPECT_NE(scale, t->ownField("scale"));  // same types still map
  EXPECT_NE(dynamic_cast<SFVec3f*>(scale), nullptr);
}

// The first Box declares "first" twice; the second Box declares "second". The name Box also
// shadows the built-in Box.
TEST_F(SceneTest, ProtoTablesAndInterfaces) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "PROTO Box [ field SFFloat first 1 field SFFloat first 2 ] { }\n"
      "PROTO Box [ field SFFloat second 3 ] { }\n"
      "DEF B Box {}\n",
      &ok);
  ASSERT_TRUE(ok);
  VRNode* b = defNode(*scene, "B");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->type(), nullptr);
  // interfaceCount is 1 because the repeated name "first" is held once.
  EXPECT_EQ(b->type()->interfaceCount(), 1u);  // first PROTO of the name stays
  auto* first = fieldAs<SFFloat>(b, "first");  // the later declaration replaced the earlier
  ASSERT_NE(first, nullptr);
  // Within one interface the later value 2 replaces the earlier 1.
  EXPECT_EQ(first->value, 2.0f);
  // The second PROTO Box is ignored, so its field "second" is absent. The built-in Box's "size" is
  // absent because the world's Box hides it.
  EXPECT_EQ(b->field("second", false), nullptr);
  EXPECT_EQ(b->field("size", false), nullptr);

  // A world read while this one lives (an Inline) looks types up from the
  // scope of the latest PROTO statement first; other worlds see the library.
  auto inlined = loadWorld("#VRML V2.0 utf8\nDEF B Box {}\n", &ok);
  ASSERT_TRUE(ok);
  // While scene lives, the inlined world resolves Box to the very type object declared by scene's
  // PROTO.
  EXPECT_EQ(defNode(*inlined, "B")->type(), b->type());
  inlined.reset();
  scene.reset();
  // With both scenes gone, the next world sees the library's Box again, which has "size".
  auto other = loadWorld("#VRML V2.0 utf8\nDEF B Box {}\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(fieldAs<SFVec3f>(defNode(*other, "B"), "size"), nullptr);
}

// The top level is, in order: USE A, DEF A, the Transform, USE NEVER. USE B comes before DEF B
// inside the Transform's list.
TEST_F(SceneTest, UseResolvesThroughTheDefTableAsNodesRender) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "USE A\n"
      "DEF A Shape {}\n"
      "Transform { children [ USE B DEF B Shape {} ] }\n"
      "USE NEVER\n",
      &ok);
  ASSERT_TRUE(ok);
  scene->render();
  // A top-level USE before its DEF finds nothing in the first frame ...
  EXPECT_EQ(countOf(recorder().renders, "Shape:A"), 1);
  // ... while the Transform enters its DEF'd child before its children render.
  EXPECT_EQ(countOf(recorder().renders, "Shape:B"), 2);
  recorder().clear();
  scene->render();
  // By the second frame the top-level USE A finds its DEF, so A renders twice in that frame.
  EXPECT_EQ(countOf(recorder().renders, "Shape:A"), 2);
  // Index 3 is the fourth top-level entry, USE NEVER.
  VRNode* never = (*scene->topLevel())[3];
  EXPECT_EQ(never->useName(), "NEVER");
  // An unresolved USE resolves to itself: a node with no fields and an empty type name.
  EXPECT_EQ(never->resolveUse(), never);
  EXPECT_EQ(never->field("children", false), nullptr);
  EXPECT_EQ(never->typeName(), "");
}

TEST_F(SceneTest, DefaultViewpointIsAddedOnceAndFieldsKeepTheirFirstValue) {
  bool ok = false;
  // translation is given twice. The first value, 1 0 0, is kept.
  auto scene = loadWorld("#VRML V2.0 utf8\nDEF T Transform { translation 1 0 0 translation 2 0 0 }\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(fieldAs<SFVec3f>(defNode(*scene, "T"), "translation")->value[0], 1.0f);
  EXPECT_EQ(scene->topLevel()->size(), 1u);
  // The first render appends one Viewpoint to the top level, so its size goes from 1 to 2.
  scene->render();
  EXPECT_EQ(scene->topLevel()->size(), 2u);
  EXPECT_EQ(scene->worldState()->viewpointList.size(), 1u);
  scene->render();
  // A second render adds no further Viewpoint. It is rendered once in each of the two frames,
  // hence the count of 2.
  EXPECT_EQ(scene->topLevel()->size(), 2u);
  EXPECT_EQ(countOf(recorder().renders, "Viewpoint:"), 2);
}

// A node of a type nobody declared, written as a field's value, is named with
// its line and skipped with its body; the fields and nodes after it are read.
TEST_F(SceneTest, UnknownNodeTypesInFieldsAreNamedAndSkippedWithTheirBodies) {
  bool ok = false;
  std::string err;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "DEF S Shape { geometry Teapot { size 1 children [ Box { } ] }\n"
      "  appearance Appearance { } }\n"
      "DEF G Group { children [ Shape { }\n"
      "  DEF X Gadget { a [ 1 2 ] b Box { } } DEF K Shape { } ] }\n"
      "DEF T Transform { children Widget { } translation 1 2 3 }\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err,
            "2 Unknown node type \"Teapot\"; skipped\n"
            "5 Unknown node type \"Gadget\"; skipped\n"
            "6 Unknown node type \"Widget\"; skipped\n");
  VRNode* shape = defNode(*scene, "S");
  ASSERT_NE(shape, nullptr);
  ASSERT_NE(fieldAs<SFNode>(shape, "appearance"), nullptr);
  EXPECT_NE(fieldAs<SFNode>(shape, "appearance")->node(), nullptr);
  // Teapot was skipped together with its body, Box included, so geometry holds no node.
  EXPECT_EQ(fieldAs<SFNode>(shape, "geometry")->node(), nullptr);
  auto* children = fieldAs<MFNode>(defNode(*scene, "G"), "children");
  ASSERT_NE(children, nullptr);
  ASSERT_NE(children->nodes(), nullptr);
  // Of the Group's three written children only Shape and K remain, and Gadget's DEF X is never
  // filed.
  EXPECT_EQ(children->nodes()->size(), 2u);
  EXPECT_NE(defNode(*scene, "K"), nullptr);
  EXPECT_EQ(defNode(*scene, "X"), nullptr);
  auto* t = fieldAs<SFVec3f>(defNode(*scene, "T"), "translation");
  ASSERT_NE(t, nullptr);
  // The translation after the skipped Widget value is still read.
  EXPECT_EQ(t->value[2], 3.0f);
}

// A file that ends inside nodes or lists is read up to there; one line names
// the last line and what was left open.
TEST_F(SceneTest, AWorldThatEndsInsideANodeIsReadUpToThereAndSaysSo) {
  std::string deep = "#VRML V2.0 utf8\n";
  for (int i = 0; i < 20; ++i) deep += "Group { children [\n";
  deep += "DEF S Shape {}\n";
  const struct {
    const char* what;
    std::string text;
    std::string err;
    std::vector<std::string> renders;
  } cases[] = {
      {"inside a Shape in a children list",
       "#VRML V2.0 utf8\nDEF T Transform { children [ DEF A Shape { geometry Box { } } DEF B Shape {",
       "2 File ends inside Transform { children [ Shape {; read up to there\n",
       {"Transform:T", "Shape:A", "Shape:B"}},
      {"inside a list of numbers, blank lines after",
       "#VRML V2.0 utf8\nDEF A Shape {}\nDEF B Shape { geometry IndexedFaceSet\n{ coordIndex [ 0 1 2\n\n\n",
       "4 File ends inside Shape { IndexedFaceSet { coordIndex [; read up to there\n", {"Shape:A", "Shape:B"}},
      {"inside a PROTO's body", "#VRML V2.0 utf8\nDEF A Shape {}\nPROTO P [ field SFFloat s 1 ] {\n  Transform {",
       "4 File ends inside P { Transform {; read up to there\n", {"Shape:A"}},
      {"inside more brackets than are named", deep,
       "22 File ends inside" + [] {
         std::string open;
         for (int i = 0; i < 16; ++i) open += " Group { children [";
         return open;
       }() + " and 8 more; read up to there\n",
       {"Group:", "Shape:S"}},
      {"closed, and a bracket too many", "#VRML V2.0 utf8\nDEF A Shape {} }\n", "", {"Shape:A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder().clear();
    bool ok = false;
    std::string err;
    auto scene = loadWorld(c.text, &ok, &err);
    ASSERT_TRUE(ok);
    EXPECT_EQ(err, c.err);
    scene->render();
    // The nodes read, each once (the scene's own viewpoint aside).
    std::vector<std::string> renders = recorder().renders;
    // Repeats are collapsed only when adjacent, so the nested Groups become one entry while nodes
    // in different places stay distinct.
    std::erase(renders, "Viewpoint:");
    renders.erase(std::unique(renders.begin(), renders.end()), renders.end());
    EXPECT_EQ(renders, c.renders);
  }
}

// Mystery's DEF'd child is kept at the outer level, and the PROTO declaration is not a node. The
// top level therefore holds S, G and the TripSensor instance.
TEST_F(SceneTest, UnknownNodesAreSkippedAndTheirChildrenReadAtTheOuterLevel) {
  bool ok = false;
  std::string err;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "Mystery { size 3 children [ DEF S Shape {} ] }\n"
      "DEF G Group { bogus 1 children [ Shape {} ] }\n"
      "PROTO TripSensor [] { Thing { } }\n"
      "TripSensor {}\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err,
            "2 Unknown node type \"Mystery\"; skipped\n"
            "3 Unknown field \"bogus\" in Group; skipped\n"
            "4 Unknown node type \"Thing\"; skipped\n");
  ASSERT_EQ(scene->topLevel()->size(), 3u);
  EXPECT_EQ((*scene->topLevel())[0]->defName(), "S");
  // An undeclared field is skipped with its value; the rest of the body is read.
  EXPECT_EQ(defNode(*scene, "G")->fieldCount(), 1u);
  // A user type named like a sensor is filed and ticked, through no process.
  ASSERT_EQ(scene->worldState()->sensors.size(), 1u);
  scene->advanceTime(3.0);
  // The instance counts as a sensor, but advancing time by 3 seconds makes no recorded tick.
  EXPECT_EQ(recorder().ticks, 0);
}

struct FileCase {
  const char* what;
  std::string bytes;
  bool loads;
};

// Gzip data is recognized by content, not by name. The empty file, the header-only file and the
// PROTO-and-ROUTE-only file hold no node and are refused. A file cut off inside a node still
// loads.
TEST_F(SceneTest, WorldFilesPlainCompressedAndDamaged) {
  const std::string world = "#VRML V2.0 utf8\nDEF G Group { children [ Shape {} ] }\n";
  const std::string packed = gzipped(world);
  const FileCase cases[] = {
      {"plain", world, true},
      {"gzip-compressed", packed, true},
      {"byte-order mark and blank lines first", "\xEF\xBB\xBF\n\n" + world, true},
      {"empty", "", false},
      {"truncated compressed", packed.substr(0, packed.size() / 2), false},
      {"corrupt", std::string("\x1f\x8b\x08\x00garbage\xff\xfe", 13), false},
      {"VRML 1.0 header", "#VRML V1.0 ascii\nSeparator {}\n", false},
      {"lower-case header", "#vrml v2.0 utf8\nGroup {}\n", false},
      {"only a PROTO", "#VRML V2.0 utf8\nPROTO P [] { Group {} }\nROUTE A.b TO C.d\n", false},
      {"truncated inside a node", "#VRML V2.0 utf8\nDEF G Group { children [ Shape { ", true},
      {"header only", "#VRML V2.0 utf8\n", false},
  };
  for (const auto& c : cases) {
    // ok starts at the opposite of the expected result, so a load that never sets it fails the
    // check.
    bool ok = !c.loads;
    std::string err;
    auto scene = loadWorld(c.bytes, &ok, &err);
    EXPECT_EQ(ok, c.loads) << c.what;
    // Only a loaded world is checked for its Group G.
    if (ok) {
      EXPECT_NE(defNode(*scene, "G"), nullptr) << c.what;
    }
  }
}

TEST_F(SceneTest, MissingFileIsRefused) {
  VRScene scene;
  // stderrOf takes the error line so it does not reach the test log; only the refusal is checked.
  stderrOf([&] { EXPECT_FALSE(scene.load("/nonexistent/dir/world.wrl", "world.wrl")); });
}

}  // namespace
