/*
 * Tests how the VRML 1.0 reader builds node graphs. It covers class lookup by name, the one field
 * table each class shares, field defaults and enumerations, and DEF/USE naming through the name
 * dictionary. It also covers extension nodes that declare their own fields, and which error
 * messages appear and how much of the graph survives them. Text is read through readScene from the
 * shared input helper. QvScene::reset is called between reads so that named nodes and declared
 * fields from one case do not reach the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/vrml1/vrml1_input.h"

namespace {

using vrml1test::kHeader;
using vrml1test::readError;
using vrml1test::readScene;

class Vrml1Nodes : public vrml1test::SceneTest {};

// Returns -1 when the name was never entered. Otherwise it returns the length of that name's node
// list, which can be 0 once every node under the name was renamed.
int namedCount(const char* name) {
  void* list = nullptr;
  if (!QvNode::nameDictionary().find(QvSymbol(name).key(), list)) return -1;
  return static_cast<QvPointerList*>(list)->getLength();
}

template <class T>
T* child(const vrml1test::Scene& s, int i) {
  // Returns null for a missing root, for an index past the end, or for a child of another type, so
  // callers can assert on the pointer.
  if (!s.root || i >= s.root->getNumChildren()) return nullptr;
  return dynamic_cast<T*>(s.root->getChild(i));
}

TEST_F(Vrml1Nodes, ThirtyNineClassNamesWithTheirFields) {
  // Each entry pairs the expected field count with whether the node is a QvGroup. The size check
  // after the table guards the count of 39, so an entry can't drop out unnoticed.
  const std::map<std::string, std::pair<int, bool>> classes = {
      // name: number of fields, holds children
      {"AsciiText", {4, false}},          {"BackgroundColor", {1, false}},
      {"Callback", {0, false}},           {"Cone", {3, false}},
      {"Coordinate3", {1, false}},        {"Cube", {3, false}},
      {"Cylinder", {3, false}},           {"DirectionalLight", {4, false}},
      {"FontStyle", {3, false}},          {"Group", {0, true}},
      {"IndexedFaceSet", {4, false}},     {"IndexedLineSet", {4, false}},
      {"Info", {1, false}},               {"LOD", {3, true}},
      {"LevelOfDetail", {3, true}},       {"Material", {6, false}},
      {"MaterialBinding", {1, false}},    {"MatrixTransform", {1, false}},
      {"Normal", {1, false}},             {"NormalBinding", {1, false}},
      {"OrthographicCamera", {4, false}}, {"PerspectiveCamera", {6, false}},
      {"PointLight", {4, false}},         {"PointSet", {2, false}},
      {"Rotation", {1, false}},           {"Scale", {1, false}},
      {"Separator", {2, true}},           {"ShapeHints", {4, false}},
      {"Sphere", {1, false}},             {"SpotLight", {7, false}},
      {"Switch", {1, true}},              {"Texture2", {4, false}},
      {"Texture2Transform", {4, false}},  {"TextureCoordinate2", {1, false}},
      {"Transform", {5, false}},          {"TransformSeparator", {0, true}},
      {"Translation", {1, false}},        {"WWWAnchor", {5, true}},
      {"WWWInline", {3, true}},
  };
  ASSERT_EQ(classes.size(), 39u);
  for (const auto& [name, expect] : classes) {
    SCOPED_TRACE(name);
    // Twice: the second construction reuses the table of the first.
    QvNode* a = QvNode::createByClassName(QvSymbol(name));
    QvNode* b = QvNode::createByClassName(QvSymbol(name));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isBuiltIn());
    // Both nodes must point at one table, while getField(node, i) hands out each node's own field
    // instance, owned by that node.
    EXPECT_EQ(a->fieldTable(), b->fieldTable());
    EXPECT_EQ(dynamic_cast<QvGroup*>(a) != nullptr, expect.second);
    QvFieldTable* t = a->fieldTable();
    ASSERT_EQ(t->getNumFields(), expect.first);
    for (int i = 0; i < t->getNumFields(); ++i) {
      EXPECT_EQ(t->getField(a, i)->owner(), a) << t->getFieldName(i).getString();
      EXPECT_EQ(t->getField(b, i)->owner(), b) << t->getFieldName(i).getString();
      // A freshly made node still has every field at its default.
      EXPECT_TRUE(t->getField(b, i)->isDefault());
    }
  }
  // The two class names construct the same C++ type.
  EXPECT_EQ(typeid(*QvNode::createByClassName(QvSymbol("LOD"))),
            typeid(*QvNode::createByClassName(QvSymbol("LevelOfDetail"))));
  // Lookup is case-sensitive, and a name not in the class list returns null.
  EXPECT_EQ(QvNode::createByClassName(QvSymbol("cube")), nullptr);
  EXPECT_EQ(QvNode::createByClassName(QvSymbol("Shape")), nullptr);
}

TEST_F(Vrml1Nodes, DefaultValues) {
  // The nodes land at root indexes 0 through 14 in the order written, and every child<> call below
  // relies on that order.
  auto s = readScene(kHeader +
                     "Material {} Cone {} Cylinder {} PerspectiveCamera {} Switch {} Info {}"
                     " Separator {} ShapeHints {} PointSet {} IndexedFaceSet {} Texture2 {}"
                     " DirectionalLight {} MatrixTransform {} MaterialBinding {} Transform {}");
  ASSERT_TRUE(s.ok) << s.errors;
  auto* mat = child<QvMaterial>(s, 0);
  ASSERT_NE(mat, nullptr);
  // A multi-valued field starts with one element that holds the default.
  ASSERT_EQ(mat->diffuseColor.getNum(), 1);
  EXPECT_EQ(mat->diffuseColor[0], (std::array<float, 3>{0.8f, 0.8f, 0.8f}));
  EXPECT_EQ(mat->ambientColor[0], (std::array<float, 3>{0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(mat->shininess[0], 0.2f);
  EXPECT_EQ(mat->transparency[0], 0.0f);
  EXPECT_EQ(child<QvCone>(s, 1)->parts.value, 3);
  EXPECT_EQ(child<QvCone>(s, 1)->height.value, 2.0f);
  EXPECT_EQ(child<QvCylinder>(s, 2)->parts.value, 7);
  auto* cam = child<QvPerspectiveCamera>(s, 3);
  EXPECT_EQ(cam->heightAngle.value, 0.785398f);
  EXPECT_EQ(cam->position.value[2], 1.0f);
  EXPECT_EQ(cam->orientation.value[2], 1.0f);
  EXPECT_EQ(cam->focalDistance.value, 5.0f);
  EXPECT_EQ(child<QvSwitch>(s, 4)->whichChild.value, -1.0f);
  EXPECT_EQ(child<QvInfo>(s, 5)->string.value.str(), "<Undefined info>");
  EXPECT_EQ(child<QvSeparator>(s, 6)->renderCaching.value, 2);
  EXPECT_EQ(child<QvSeparator>(s, 6)->renderCulling.value, 2);
  auto* hints = child<QvShapeHints>(s, 7);
  EXPECT_EQ(hints->faceType.value, 1);
  EXPECT_EQ(hints->vertexOrdering.value, 0);
  EXPECT_EQ(hints->creaseAngle.value, 0.5f);
  EXPECT_EQ(child<QvPointSet>(s, 8)->numPoints.value, -1);
  auto* faces = child<QvIndexedFaceSet>(s, 9);
  EXPECT_EQ(faces->coordIndex[0], 0);
  EXPECT_EQ(faces->materialIndex[0], -1);
  // Like coordIndex and materialIndex, textureCoordIndex starts with a single default element.
  EXPECT_EQ(faces->textureCoordIndex.getNum(), 1);
  auto* tex = child<QvTexture2>(s, 10);
  EXPECT_EQ(tex->image.width, 0);
  EXPECT_EQ(tex->filename.value.str(), "");
  EXPECT_EQ(tex->wrapS.value, 0);
  auto* light = child<QvDirectionalLight>(s, 11);
  EXPECT_EQ(light->on.value, 1);
  EXPECT_EQ(light->direction.value[2], -1.0f);
  auto* m = child<QvMatrixTransform>(s, 12);
  EXPECT_EQ(m->matrix.value[0][0], 1.0f);
  EXPECT_EQ(m->matrix.value[3][3], 1.0f);
  EXPECT_EQ(m->matrix.value[0][3], 0.0f);
  EXPECT_EQ(child<QvMaterialBinding>(s, 13)->value.value, QV_BINDING_DEFAULT);
  EXPECT_EQ(child<QvTransform>(s, 14)->scaleFactor.value[1], 1.0f);
}

TEST_F(Vrml1Nodes, ClassTablesAreSharedAndEnumerationsAddedOnce) {
  auto s = readScene(kHeader +
                     "Separator { renderCaching ON } Separator { renderCulling OFF }"
                     " MaterialBinding { value PER_VERTEX_INDEXED }"
                     " LevelOfDetail { center 1 2 3 range [1, 2] screenArea 5 }"
                     " Switch { whichChild 2 }");
  ASSERT_TRUE(s.ok) << s.errors;
  auto* a = child<QvSeparator>(s, 0);
  auto* b = child<QvSeparator>(s, 1);
  // ON maps to 1 and OFF to 0, while the field left unwritten in the second Separator stays at 2,
  // its default.
  EXPECT_EQ(a->renderCaching.value, 1);
  EXPECT_EQ(b->renderCulling.value, 0);
  EXPECT_EQ(b->renderCaching.value, 2);
  // The two separators share one table, so CullEnabled holds exactly three names, which shows the
  // second Separator did not enter them again.
  EXPECT_EQ(a->fieldTable(), b->fieldTable());
  const QvEnumType* cull = a->fieldTable()->enumValues("CullEnabled");
  ASSERT_NE(cull, nullptr);
  EXPECT_EQ(cull->values.size(), 3u);
  EXPECT_EQ(child<QvMaterialBinding>(s, 2)->value.value, QV_BINDING_PER_VERTEX_INDEXED);

  // LevelOfDetail reads into QvLOD, whose fields come in the order center, range, screenArea. The
  // single value 5 becomes the first element of screenArea.
  auto* lod = child<QvLOD>(s, 3);
  ASSERT_NE(lod, nullptr);
  EXPECT_EQ(lod->center.value[2], 3.0f);
  EXPECT_EQ(lod->range.getNum(), 2);
  EXPECT_EQ(lod->screenArea[0], 5.0f);
  QvFieldTable* t = lod->fieldTable();
  EXPECT_STREQ(t->getFieldName(0).getString(), "center");
  EXPECT_STREQ(t->getFieldName(1).getString(), "range");
  EXPECT_STREQ(t->getFieldName(2).getString(), "screenArea");

  EXPECT_EQ(child<QvSwitch>(s, 4)->whichChild.value, 2.0f);
}

TEST_F(Vrml1Nodes, TextureFileNameMarksTheImageAsDefault) {
  // The second image is width 1, height 1 and 1 component, followed by its one pixel, 255.
  auto s = readScene(kHeader + "Texture2 { filename \"wood.rgb\" } Texture2 { image 1 1 1 255 }");
  ASSERT_TRUE(s.ok) << s.errors;
  auto* named = child<QvTexture2>(s, 0);
  EXPECT_EQ(named->filename.value.str(), "wood.rgb");
  // With only filename given, the image field stays at its default, with width 0.
  EXPECT_TRUE(named->image.isDefault());
  EXPECT_EQ(named->image.width, 0);
  auto* inline_ = child<QvTexture2>(s, 1);
  EXPECT_FALSE(inline_->image.isDefault());
  EXPECT_EQ(inline_->image.bytes, (std::vector<std::uint8_t>{255}));
}

TEST_F(Vrml1Nodes, DefUseAndNull) {
  // USE gives back the very node pointer, also inside a Separator. The quoted name "a b" is stored
  // with its blank replaced, as a_b, and USE finds it under the form as written.
  auto s = readScene(kHeader + "DEF A Cube { width 3 } USE A Separator { USE A } DEF \"a b\" Sphere {} USE \"a b\"");
  ASSERT_TRUE(s.ok) << s.errors;
  ASSERT_EQ(s.root->getNumChildren(), 5);
  EXPECT_EQ(s.root->getChild(0), s.root->getChild(1));
  EXPECT_EQ(child<QvSeparator>(s, 2)->getChild(0), s.root->getChild(0));
  EXPECT_STREQ(s.root->getChild(0)->getName().getString(), "A");
  EXPECT_EQ(s.root->getChild(3), s.root->getChild(4));
  EXPECT_STREQ(s.root->getChild(3)->getName().getString(), "a_b");
  // A USE adds nothing to a name's list; only each DEF adds one.
  EXPECT_EQ(namedCount("A"), 1);
  EXPECT_EQ(namedCount("a_b"), 1);
  QvScene::reset();

  // Both nodes of one name are indexed; USE finds the later.
  s = readScene(kHeader + "DEF A Cube {} DEF A Sphere {} USE A DEF 2nd Cone {}");
  ASSERT_TRUE(s.ok) << s.errors;
  // Both nodes stay listed under A, and the USE at index 2 resolves to the Sphere. A name that
  // starts with a digit gets a leading underscore.
  EXPECT_EQ(namedCount("A"), 2);
  EXPECT_NE(child<QvSphere>(s, 2), nullptr);
  EXPECT_STREQ(s.root->getChild(3)->getName().getString(), "_2nd");
  QvScene::reset();

  // NULL ends the children of a group; NULL and empty input give no node.
  s = readScene(kHeader + "Separator { NULL Cube {} }");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.root, nullptr);
  EXPECT_EQ(s.errors, readError("Expected '}'; got 'C'", 2));
}

TEST_F(Vrml1Nodes, NamesFollowTheCharacterRules) {
  // In these cases a leading digit, '-' or non-ASCII byte gets an underscore prefix. Blanks, tabs,
  // '+', braces and quotes each become '_', while '-', '.' and digits after the first character
  // are kept.
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"ok_1", "ok_1"},   {"1abc", "_1abc"}, {"-x", "_-x"},         {"a b", "a_b"},
      {"a+b", "a_b"},     {"a{b}", "a_b_"},  {"x-y.z", "x-y.z"},     {"\xc3\xa9t\xc3\xa9", "_\xc3\xa9t\xc3\xa9"},
      {"a\tb", "a_b"},    {"q\"", "q_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // namedCount gives -1 for an unseen name, so the count is clamped to 0 before the one addition
    // is checked.
    const int before = std::max(namedCount(c.stored), 0);
    QvNode* node = new QvCube;
    QvNode::setName(node, QvSymbol(c.given));
    EXPECT_STREQ(node->getName().getString(), c.stored);
    EXPECT_EQ(namedCount(c.stored), before + 1);
  }
  // Renaming moves the node from one list to the other.
  QvNode* node = new QvCube;
  QvNode::setName(node, QvSymbol("first"));
  // Naming an already named node takes it out of its old list first.
  QvNode::setName(node, QvSymbol("second"));
  EXPECT_EQ(namedCount("first"), 0);
  EXPECT_EQ(namedCount("second"), 1);

  // Removing a name the node is not filed under writes one line to stderr, identifying the node by
  // hex digits.
  std::string err = qmtest::stderrOf([&] { QvNode::removeName(node, "nosuch"); });
  const std::string head = "VRML error in QvNode::removeName(): Name \"nosuch\" (node ";
  const std::string tail = ") is not in dictionary\n";
  ASSERT_GT(err.size(), head.size() + tail.size()) << err;
  EXPECT_EQ(err.substr(0, head.size()), head);
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
  // Between the fixed head and tail only lowercase hex digits may appear.
  EXPECT_EQ(err.substr(head.size(), err.size() - head.size() - tail.size())
                .find_first_not_of("0123456789abcdef"),
            std::string::npos)
      << err;
}

TEST_F(Vrml1Nodes, UnknownClassesDeclareTheirFields) {
  // A declaration is "fields [type name, ...]". The unknown type Bogus is dropped and the trailing
  // comma is accepted, which leaves Bar with two fields.
  auto s = readScene(kHeader +
                     "Foo { fields [ SFFloat size ] size 2 }"
                     " Bar { fields [SFFloat size, MFLong idx, Bogus x,] idx [1, 2] Cube {} }"
                     " Cube { fields [ SFFloat extra ] width 3 }");
  ASSERT_TRUE(s.ok) << s.errors;
  // An unknown class becomes a QvExtensionNode that reports the class name as written.
  auto* foo = child<QvExtensionNode>(s, 0);
  ASSERT_NE(foo, nullptr);
  EXPECT_FALSE(foo->isBuiltIn());
  EXPECT_STREQ(foo->className(), "Foo");
  ASSERT_EQ(foo->fieldTable()->getNumFields(), 1);
  auto* size = dynamic_cast<QvSFFloat*>(foo->fieldTable()->getField(foo, 0));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->value, 2.0f);

  auto* bar = child<QvExtensionNode>(s, 1);
  ASSERT_NE(bar, nullptr);
  // Each extension class gets its own table, even though both declare a field named size.
  EXPECT_NE(bar->fieldTable(), foo->fieldTable());
  ASSERT_EQ(bar->fieldTable()->getNumFields(), 2);
  auto* idx = dynamic_cast<QvMFLong*>(bar->fieldTable()->getField(bar, 1));
  ASSERT_NE(idx, nullptr);
  EXPECT_EQ(idx->getNum(), 2);
  // An extension node holds child nodes after its field values.
  ASSERT_EQ(bar->getNumChildren(), 1);
  EXPECT_NE(dynamic_cast<QvCube*>(bar->getChild(0)), nullptr);

  // A built-in class reads a declaration list and ignores it.
  auto* cube = child<QvCube>(s, 2);
  EXPECT_EQ(cube->width.value, 3.0f);
  EXPECT_EQ(cube->fieldTable()->getNumFields(), 3);
  // The scene keeps the declared field records until reset empties them.
  EXPECT_EQ(QvScene::declaredFields().size(), 3);
  QvScene::reset();
  EXPECT_EQ(QvScene::declaredFields().size(), 0);

  // Loading such a world again and again leaves no tables behind.
  const int tables = QvScene::fieldTables().size();
  for (int i = 0; i < 3; ++i) {
    s = readScene(kHeader + "Foo { fields [ SFFloat size ] } Foo { fields [ SFLong n ] }");
    EXPECT_TRUE(s.ok) << s.errors;
    QvScene::reset();
  }
  EXPECT_EQ(QvScene::fieldTables().size(), tables);
}

// One failing input: a label, the body after the header, the messages in the order they print, and
// the root's child count.
struct ErrorCase {
  const char* what;
  std::string body;
  std::vector<std::string> messages;
  int children;  // of the root, -1 for none
};

TEST_F(Vrml1Nodes, ReadErrors) {
  // "DEF at the end" prints three messages, the last with an empty name. In "two-word DEF name", a
  // is taken as the name and b as the class. Unfinished nodes are dropped: the truncated file
  // keeps only its Cube, and the last case keeps the Cube and Sphere before the bad Cone but not
  // the Cube after it.
  const ErrorCase cases[] = {
      {"class at the end", "Cube", {"Expected '{'; got EOF"}, -1},
      {"no opening brace", "Cube [ ]", {"Expected '{'; got '['"}, -1},
      {"no closing brace", "Cube { width 1", {"Expected '}'; got EOF"}, -1},
      {"DEF at the end", "DEF",
       {"Premature end of file after DEF", "No name given after DEF", "Invalid definition of "}, -1},
      {"DEF without class", "DEF A", {"Invalid definition of A"}, -1},
      {"two-word DEF name", "DEF a b { }", {"Unknown class \"b\""}, -1},
      {"USE at the end", "Cube {} USE", {"Premature end of file after USE"}, 1},
      {"USE before DEF", "USE B DEF B Cube {}", {"Unknown reference \"B\""}, -1},
      {"unknown class is skipped", "Foo { bar { 1 } } Cube {}", {"Unknown class \"Foo\""}, -1},
      {"bad declaration", "Foo { fields SFFloat }", {"Bad field specifications for node"}, -1},
      {"stray brace", "}", {"Extra characters ('}') found in input"}, -1},
      {"truncated file keeps earlier nodes", "Cube {} Separator { Sphere {", {"Expected '}'; got EOF"}, 1},
      {"error after nodes keeps them", "Cube {} Sphere {} Cone { height x } Cube {}",
       {"Couldn't read value for field \"height\""}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = readScene(kHeader + c.body);
    EXPECT_FALSE(s.ok);
    std::string expected;
    for (const auto& m : c.messages) expected += readError(m, 2);
    EXPECT_EQ(s.errors, expected);
    if (c.children < 0) {
      EXPECT_EQ(s.root, nullptr);
    } else {
      ASSERT_NE(s.root, nullptr);
      EXPECT_EQ(s.root->getNumChildren(), c.children);
    }
    // Resetting after each case keeps a DEF in one body from answering a USE in the next.
    QvScene::reset();
  }
}

TEST_F(Vrml1Nodes, WholeFiles) {
  auto s = readScene(kHeader + "Cube {} Sphere {}");
  EXPECT_TRUE(s.ok);
  ASSERT_NE(s.root, nullptr);
  EXPECT_EQ(s.root->getNumChildren(), 2);
  QvScene::reset();

  // A file holding only a comment is valid and gives no root and no message.
  s = readScene(kHeader + "# nothing but a comment\n");
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.root, nullptr);
  EXPECT_EQ(s.errors, "");

  // The model unpacks gzip files before this reader sees them; packed bytes
  // fail the header check.
  s = readScene(qmtest::gzipped(kHeader + "Cube {}\n"));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.root, nullptr);
  EXPECT_EQ(s.errors, readError("File does not have a valid header string", 1));

  // Empty input fails the same header check.
  s = readScene("");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.errors, readError("File does not have a valid header string", 1));
}

TEST_F(Vrml1Nodes, ResetDeletesTheSceneAndKeepsClassTables) {
  auto s = readScene(kHeader + "DEF A Cube {} DEF B Separator { USE A }");
  ASSERT_TRUE(s.ok);
  QvFieldTable* cubeTable = s.root->getChild(0)->fieldTable();
  // At least the root group, the Cube and the Separator are recorded.
  EXPECT_GE(QvScene::nodes().size(), 3);
  EXPECT_EQ(namedCount("A"), 1);
  QvScene::reset();
  EXPECT_EQ(QvScene::nodes().size(), 0);
  // Reset empties both name lists, leaving namedCount at 0 rather than -1.
  EXPECT_EQ(namedCount("A"), 0);
  EXPECT_EQ(namedCount("B"), 0);

  s = readScene(kHeader + "DEF A Cube {}");
  ASSERT_TRUE(s.ok);
  // After reset the Cube class still has the same table; only the scene and the names were
  // cleared.
  EXPECT_EQ(s.root->getChild(0)->fieldTable(), cubeTable);
  EXPECT_EQ(namedCount("A"), 1);
}

// No group may hold itself, directly or further down.
bool reaches(QvNode* from, QvNode* target, int depth) {
  auto* g = dynamic_cast<QvGroup*>(from);
  // A non-group reaches nothing, so the walk returns false there. Past depth 1000 it stops and
  // returns true, counting runaway depth as a cycle.
  if (!g || depth > 1000) return depth > 1000;
  for (int i = 0; i < g->getNumChildren(); ++i)
    if (g->getChild(i) == target || reaches(g->getChild(i), target, depth + 1)) return true;
  return false;
}

TEST_F(Vrml1Nodes, UseInsideItsOwnDefinitionIsRefused) {
  // The first body refers to A directly and the second refers to it one group further down.
  for (const char* body : {"DEF A Separator { Cube {} USE A }", "DEF A Separator { Group { USE A } }"}) {
    SCOPED_TRACE(body);
    auto s = readScene(kHeader + body);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.errors, readError("Reference \"A\" used inside its own definition", 2));
    // Checks every node created during the read, so no group holds itself at any depth.
    for (int i = 0; i < QvScene::nodes().size(); ++i)
      EXPECT_FALSE(reaches(QvScene::nodes()[i], QvScene::nodes()[i], 0));
    QvScene::reset();
  }
  // A finished definition may be used in a later sibling's body.
  auto s = readScene(kHeader + "DEF A Separator { Cube {} } Separator { USE A USE A }");
  EXPECT_TRUE(s.ok) << s.errors;
}

TEST_F(Vrml1Nodes, NestingIsBounded) {
  // Wraps one Cube in depth nested Separators, then adds a sibling Sphere after the last closing
  // brace.
  auto nested = [](int depth) {
    std::string text = kHeader;
    for (int i = 0; i < depth; ++i) text += "Separator {";
    text += "Cube {}";
    for (int i = 0; i < depth; ++i) text += "}";
    return text + " Sphere {}";
  };
  // Just under the limit the file reads whole, and the root holds the outer Separator and the
  // Sphere.
  auto s = readScene(nested(QvReader::kMaxNodeDepth - 1));
  EXPECT_TRUE(s.ok) << s.errors;
  ASSERT_NE(s.root, nullptr);
  EXPECT_EQ(s.root->getNumChildren(), 2);
  QvScene::reset();

  // Deep enough to overflow the stack if nothing stopped it.
  s = readScene(nested(100000));
  EXPECT_FALSE(s.ok);
  // The read stops with one message and no root.
  EXPECT_EQ(s.errors, readError("Nodes nested more than 256 deep", 2));
  EXPECT_EQ(s.root, nullptr);
}

}  // namespace
