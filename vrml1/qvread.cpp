// The node-level reader: DEF, USE and NULL, nodes by class name, nodes of
// unknown classes declared by "fields", and a whole file into one group.
#include <string>

#include "vrml1/qvnodes.h"

namespace {

const QvSymbol& symbolFields() {
  static const QvSymbol s("fields");
  return s;
}

}  // namespace

// When no name can be read, the result is the reader's header validity. A null node returned with
// true, from an empty name or NULL, is what ends a child list in readChildNodes.
bool QvNode::readNext(QvReader& in, QvNode*& node) {
  node = nullptr;
  QvSymbol name;
  if (!in.readName(name, true)) return in.headerValid();
  if (name.isEmpty() || name == QvSymbol("NULL")) return true;
  // Counts USE and node definitions only; NULL and empty names return before this.
  ++in.nodeStatements;
  if (name == QvSymbol("USE")) {
    node = readUse(in);
    return node != nullptr;
  }
  return readDefinition(in, name, node);
}

QvNode* QvNode::readUse(QvReader& in) {
  QvSymbol ref;
  if (!in.readName(ref, false)) {
    postReadError(&in, "Premature end of file after USE");
    return nullptr;
  }
  void* value = nullptr;
  if (!in.references.find(ref.key(), value)) {
    postReadError(&in, "Unknown reference \"%s\"", ref.getString());
    return nullptr;
  }
  auto* node = static_cast<QvNode*>(value);
  // A node inside its own body would become its own descendant.
  if (node->reading_) {
    postReadError(&in, "Reference \"%s\" used inside its own definition", ref.getString());
    return nullptr;
  }
  return node;
}

bool QvNode::readDefinition(QvReader& in, const QvSymbol& className, QvNode*& node) {
  node = nullptr;
  bool result = true;
  bool skipOnFailure = false;
  QvSymbol defName;
  QvSymbol cls = className;
  // With DEF, the reference name and then the class name follow. Every check runs, so a single bad
  // DEF can report more than one error.
  if (className == QvSymbol("DEF")) {
    cls = QvSymbol();
    if (!in.readName(defName, false) || !in.readName(cls, true)) {
      postReadError(&in, "Premature end of file after DEF");
      result = false;
    }
    if (defName.isEmpty()) {
      postReadError(&in, "No name given after DEF");
      result = false;
    }
    if (cls.isEmpty()) {
      postReadError(&in, "Invalid definition of %s", defName.getString());
      result = false;
    }
  }
  if (result) {
    int c;
    bool got = in.readChar(c);
    if (got && c == '{') {
      result = readInstanceBody(in, cls, defName, node);
      // Only a body that failed is skipped. A missing '{' or '}' returns without consuming
      // anything further.
      if (!result) {
        skipOnFailure = true;
      } else {
        got = in.readChar(c);
        if (!got || c != '}') {
          if (got)
            postReadError(&in, "Expected '%c'; got '%c'", '}', c);
          else
            postReadError(&in, "Expected '%c'; got EOF", '}');
          result = false;
        }
      }
    } else {
      if (got)
        postReadError(&in, "Expected '%c'; got '%c'", '{', c);
      else
        postReadError(&in, "Expected '%c'; got EOF", '{');
      result = false;
    }
  }
  if (!result && skipOnFailure) {
    // The rest of the failed body, up to its closing brace.
    int depth = 1, c;
    while (depth > 0 && in.nextChar(c)) {
      if (c == '{') ++depth;
      if (c == '}') --depth;
    }
  }
  return result;
}

bool QvNode::readInstanceBody(QvReader& in, const QvSymbol& className, const QvSymbol& defName,
                              QvNode*& node) {
  // Caps nesting before a node is made, so a deeply nested file fails instead of recursing without
  // bound.
  if (in.depth >= QvReader::kMaxNodeDepth) {
    postReadError(&in, "Nodes nested more than %d deep", QvReader::kMaxNodeDepth);
    return false;
  }
  node = createForRead(in, className);
  if (!node) return false;
  if (!defName.isEmpty()) {
    // The reference is entered before the body is read, so a USE inside the body finds the node
    // and is then refused by the reading_ check.
    in.references.enter(defName.key(), node);
    setName(node, defName);
  }
  ++in.depth;
  // reading_ and depth are restored whether or not the body was read.
  node->reading_ = true;
  bool ok = node->readBody(in);
  node->reading_ = false;
  --in.depth;
  return ok;
}

namespace {

// A node costs its object, its heap block's overhead and its places in the
// scene's lists; the values of its fields are counted as they grow.
constexpr std::size_t kNodeOverhead = 48;

}  // namespace

QvNode* QvNode::createForRead(QvReader& in, const QvSymbol& className) {
  if (QvNode* node = createByClassName(className)) return node;
  QvText text;
  // For an unknown class, the next text decides. If it is "fields", an extension node is made and
  // the word is put back so readFieldDeclarations reads it again as the node's declarations.
  if (in.readText(text) && text == "fields") {
    QvReadBudget::charge(sizeof(QvExtensionNode) + kNodeOverhead);
    auto* node = new QvExtensionNode(className.getString());
    in.unreadText(text.getString());
    return node;
  }
  postReadError(&in, "Unknown class \"%s\"", className.getString());
  return nullptr;
}

namespace {

template <class T>
QvNode* make() {
  // Charged to the read budget before allocation, with the same kNodeOverhead as extension nodes.
  QvReadBudget::charge(sizeof(T) + kNodeOverhead);
  return new T;
}

}  // namespace

QvNode* QvNode::createByClassName(const QvSymbol& className) {
  struct Maker {
    const char* name;
    QvNode* (*make)();
  };
  static const Maker makers[] = {
      {"AsciiText", make<QvAsciiText>},
      {"BackgroundColor", make<QvBackgroundColor>},
      {"Callback", make<QvCallback>},
      {"Cone", make<QvCone>},
      {"Coordinate3", make<QvCoordinate3>},
      {"Cube", make<QvCube>},
      {"Cylinder", make<QvCylinder>},
      {"DirectionalLight", make<QvDirectionalLight>},
      {"FontStyle", make<QvFontStyle>},
      {"Group", make<QvGroup>},
      {"IndexedFaceSet", make<QvIndexedFaceSet>},
      {"IndexedLineSet", make<QvIndexedLineSet>},
      {"Info", make<QvInfo>},
      {"LOD", make<QvLOD>},
      {"LevelOfDetail", make<QvLOD>},
      {"Material", make<QvMaterial>},
      {"MaterialBinding", make<QvMaterialBinding>},
      {"MatrixTransform", make<QvMatrixTransform>},
      {"Normal", make<QvNormal>},
      {"NormalBinding", make<QvNormalBinding>},
      {"OrthographicCamera", make<QvOrthographicCamera>},
      {"PerspectiveCamera", make<QvPerspectiveCamera>},
      {"PointLight", make<QvPointLight>},
      {"PointSet", make<QvPointSet>},
      {"Rotation", make<QvRotation>},
      {"Scale", make<QvScale>},
      {"Separator", make<QvSeparator>},
      {"ShapeHints", make<QvShapeHints>},
      {"Sphere", make<QvSphere>},
      {"SpotLight", make<QvSpotLight>},
      {"Switch", make<QvSwitch>},
      {"Texture2", make<QvTexture2>},
      {"Texture2Transform", make<QvTexture2Transform>},
      {"TextureCoordinate2", make<QvTextureCoordinate2>},
      {"Transform", make<QvTransform>},
      {"TransformSeparator", make<QvTransformSeparator>},
      {"Translation", make<QvTranslation>},
      {"WWWAnchor", make<QvWWWAnchor>},
      {"WWWInline", make<QvWWWInline>},
  };
  // A linear search by symbol; "LOD" and "LevelOfDetail" both make a QvLOD.
  for (const Maker& m : makers)
    if (QvSymbol(m.name) == className) return m.make();
  return nullptr;
}

namespace {

// The "fields [...]" declaration a node body may start with; any other name
// read here is put back for the fields.
bool readFieldDeclarations(QvReader& in, QvNode* node) {
  QvSymbol name;
  if (in.readName(name, true)) {
    if (name == symbolFields()) {
      if (!node->fieldTable()->readDeclarations(in, node)) {
        postReadError(&in, "Bad field specifications for node");
        return false;
      }
    } else if (!name.isEmpty()) {
      in.unreadText(name.getString());
    }
  }
  return true;
}

}  // namespace

bool QvNode::readBody(QvReader& in) {
  // A built-in node may also carry a "fields" list; readDeclarations parses it but adds nothing,
  // since declare is false for built-in nodes.
  return readFieldDeclarations(in, this) && fieldTable()->readFields(in, this, false);
}

bool QvGroup::readBody(QvReader& in) {
  // Built-in groups go straight to their fields, so any name there is read as a field. Extension
  // nodes first read their declarations, then their fields and children.
  if (!isBuiltIn() && !readFieldDeclarations(in, this)) return false;
  return fieldTable()->readFields(in, this, false) && readChildNodes(in);
}

bool QvGroup::readChildNodes(QvReader& in) {
  for (;;) {
    QvNode* child = nullptr;
    // A read error aborts the whole list, but the children already appended stay in the group.
    if (!readNext(in, child)) return false;
    if (!child) return true;
    children_.append(child);
  }
}

bool QvTexture2::readBody(QvReader& in) {
  if (!QvNode::readBody(in)) return false;
  if (!filename.isDefault()) {
    // Image files are not loaded: the image keeps what the file gave it.
    image.setDefault(true);
  }
  return true;
}

bool QvFieldTable::readDeclarations(QvReader& in, QvNode* node) {
  int c;
  if (!in.readChar(c) || c != '[') return false;
  if (in.readChar(c) && c == ']') return true;
  in.unreadChar(c);
  // Fields are declared only for an extension node whose table is still empty, so a second
  // "fields" list is parsed without adding anything. Type names that createByTypeName does not
  // know are skipped.
  const bool declare = !node->isBuiltIn() && getNumFields() == 0;
  for (;;) {
    QvSymbol type, name;
    if (!in.readName(type, true) || !in.readName(name, true)) return false;
    if (declare) {
      if (QvField* f = QvField::createByTypeName(type)) {
        QvScene::declaredFields().append(f);
        f->setOwner(node);
        addField(node, name.getString(), f, true);
      }
    }
    if (!in.readChar(c)) return false;
    if (c == ',') {
      int d;
      // A trailing comma is allowed. For example, "[SFFloat a, ]" reads a, then ',' and then ']',
      // and returns true.
      if (in.readChar(d) && d == ']') return true;
      in.unreadChar(d);
      continue;
    }
    return c == ']';
  }
}

bool QvScene::read(QvReader& in, QvGroup*& root) {
  init();
  root = nullptr;
  // The group joins QvScene::nodes() like any node, so a reset frees it even when it is not
  // returned as root.
  auto* group = new QvGroup;
  const bool ok = group->readChildNodes(in);
  if (group->getNumChildren() > 0) root = group;
  // Leftover input is reported only when the read succeeded and produced no child. For example, a
  // stray "}" at the top level gives an empty name and stops the read, and it is reported here if
  // nothing was read before it.
  if (ok && !root && !in.atEnd()) {
    int c;
    in.readChar(c);
    postReadError(&in, "Extra characters ('%c') found in input", c);
    return false;
  }
  return ok;
}
