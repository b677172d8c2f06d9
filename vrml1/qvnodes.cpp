/*
 * Builds the process-wide registries, keeps the index of node names, and constructs every built-in
 * node class with its default field values. Each node's base constructor appends it to
 * QvScene::nodes(), so a reset deletes the whole scene, and each named node also sits in a
 * dictionary that maps a name's symbol key to a list of the nodes carrying that name. Each class
 * constructor hands a function-local ClassInfo to Setup. The class's first construction builds the
 * shared field table and enum names, every construction ties the fields to the new node, and only
 * then are defaults written.
 */
#include "vrml1/qvnodes.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Registries: made on first use and never freed, since the process ends
// without running static destructors.

QvRegistry<QvNode>& QvScene::nodes() {
  // A function-local static builds the registry on its first call, so the first node constructor
  // that appends to it finds it already made.
  static auto* r = new QvRegistry<QvNode>;
  return *r;
}

QvRegistry<QvFieldTable>& QvScene::fieldTables() {
  static auto* r = new QvRegistry<QvFieldTable>;
  return *r;
}

QvRegistry<QvField>& QvScene::declaredFields() {
  static auto* r = new QvRegistry<QvField>;
  return *r;
}

// Calling nameDictionary forces the dictionary into being; because it is a function-local static,
// later calls return the same object.
void QvScene::init() { QvNode::nameDictionary(); }

// The ClassInfo tables built by Setup are not touched here, so nodes made after a reset find
// info.table set and reuse their class's table without adding fields again.
void QvScene::reset() {
  nodes().empty();
  declaredFields().empty();
}

// ---------------------------------------------------------------------------

QvNode::QvNode() { QvScene::nodes().append(this); }

// Unnamed nodes were never indexed. Because the registry deletes newest first, removeName's search
// from the end finds each node at once.
QvNode::~QvNode() {
  if (!name_.isEmpty()) removeName(this, name_.getString());
}

// Made on first use and never freed; each entry maps a name's symbol key to a QvPointerList of
// every node with that name, in the order they were named.
QvDictionary& QvNode::nameDictionary() {
  static auto* d = new QvDictionary(251, true);
  return *d;
}

namespace {

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool startsName(unsigned char c) { return isLetter(c) || c == '_'; }
// Any byte of 128 or more is accepted, so multi-byte UTF-8 names pass unchanged; control bytes,
// space and the listed punctuation end or break a name.
bool continuesName(unsigned char c) {
  if (c >= 128) return true;
  if (c < 32 || c == 127) return false;  // control characters
  switch (c) {
    case '+': case '\'': case '"': case '\\': case '{': case '}': case ' ':
      return false;
    default:
      return true;
  }
}

}  // namespace

// The old name is dropped from the index first, so renaming never leaves the node listed under
// both names.
void QvNode::setName(QvNode* node, const QvSymbol& name) {
  if (!node->name_.isEmpty()) removeName(node, node->name_.getString());
  const std::string given = name.getString();
  // An empty name is never bad, so it is stored as given and not indexed. When bad is true the
  // name has at least one character, which is what makes given[0] below safe to read.
  bool bad = !given.empty() && !startsName(static_cast<unsigned char>(given[0]));
  for (std::size_t i = 1; i < given.size() && !bad; ++i)
    if (!continuesName(static_cast<unsigned char>(given[i]))) bad = true;
  if (bad) {
    std::string fixed;
    // Repair pass. A bad first character gets a '_' prefix, then every character, the first
    // included, is kept if it may continue a name and is otherwise replaced by '_'. For example,
    // "3D+x" becomes "_" then "_3D" (digits may continue a name), then "_3D_" for '+', giving
    // "_3D_x".
    if (!startsName(static_cast<unsigned char>(given[0]))) fixed += '_';
    for (char c : given) fixed += continuesName(static_cast<unsigned char>(c)) ? c : '_';
    node->name_ = QvSymbol(fixed);
  } else {
    node->name_ = name;
  }
  if (!node->name_.isEmpty()) addName(node, node->name_.getString());
}

// Several nodes may share a name. The list for a key is created on its first use, and later nodes
// are appended so the newest is last.
void QvNode::addName(QvNode* node, const char* name) {
  QvDictionary& dict = nameDictionary();
  const std::uint32_t key = QvSymbol(name).key();
  void* value = nullptr;
  if (!dict.find(key, value)) {
    value = new QvPointerList;
    dict.enter(key, value);
  }
  static_cast<QvPointerList*>(value)->append(node);
}

// A node that is not listed only produces a debug message, and nothing is removed.
void QvNode::removeName(QvNode* node, const char* name) {
  void* value = nullptr;
  int index = -1;
  QvPointerList* list = nullptr;
  if (nameDictionary().find(QvSymbol(name).key(), value)) {
    list = static_cast<QvPointerList*>(value);
    // A node is in its name's list once; searching from the end finds the
    // newest node at once when a whole scene goes.
    index = list->findLast(node);
  }
  if (index < 0) {
    postDebugError("QvNode::removeName", "Name \"%s\" (node %lx) is not in dictionary", name,
                   static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(node)));
    return;
  }
  list->remove(index);
}

// ---------------------------------------------------------------------------

QvNode::Setup::Setup(QvNode* node, ClassInfo& info) : node_(node) {
  // first_ is true only for the first node of a class, because info outlives every instance. That
  // one construction fills the table; later instances share it.
  first_ = info.table == nullptr;
  if (first_) info.table = new QvFieldTable;
  table_ = info.table;
  // Every instance points at the class's shared table. Extension nodes replace this with a table
  // of their own.
  node->table_ = table_;
  node->builtIn_ = true;
}

QvNode::Setup& QvNode::Setup::field(const char* name, QvField& f) {
  // Field names go into the shared table once, but each node has its own field members, so
  // setOwner must run on every construction.
  if (first_) table_->addField(node_, name, &f);
  f.setOwner(node_);
  return *this;
}

QvNode::Setup& QvNode::Setup::enumType(
    const char* type, std::initializer_list<std::pair<const char*, std::int32_t>> values,
    std::initializer_list<QvSFEnumBase*> fields) {
  // Enum names are registered only on the first construction. The type is still looked up every
  // time so that each instance's enum fields can translate names to values when read.
  if (first_)
    for (const auto& [name, value] : values) table_->addEnumValue(type, name, value);
  const QvEnumType* e = table_->enumValues(type);
  for (QvSFEnumBase* f : fields) f->setEnumType(e);
  return *this;
}

namespace {

// Pi over four, the default for the perspective camera's heightAngle and the spot light's
// cutOffAngle.
constexpr float kQuarterPi = 0.785398f;

// Used for any three-float field, including positions, directions and scale factors, not only
// colours.
void setColor(QvSFFloats<3>& f, float r, float g, float b) {
  f.value[0] = r;
  f.value[1] = g;
  f.value[2] = b;
}

void setRotation(QvSFRotation& f, float x, float y, float z, float angle) {
  f.value[0] = x;
  f.value[1] = y;
  f.value[2] = z;
  f.value[3] = angle;
}

// Looks the name up in the field's enum type and leaves the value alone if it is absent. This
// relies on enumType having run first to give the field its type.
void setEnum(QvSFEnumBase& f, const char* name) {
  std::int32_t v = 0;
  if (f.findEnumValue(QvSymbol(name), v)) f.value = v;
}

// The values follow the QvBinding enumerators in order, from QV_BINDING_DEFAULT (0) up to
// QV_BINDING_PER_VERTEX_INDEXED (8). MaterialBinding and NormalBinding share this table.
const std::initializer_list<std::pair<const char*, std::int32_t>> kBinding = {
    {"DEFAULT", 0},  {"NONE", 1},       {"OVERALL", 2},          {"PER_PART", 3},
    {"PER_PART_INDEXED", 4}, {"PER_FACE", 5}, {"PER_FACE_INDEXED", 6}, {"PER_VERTEX", 7},
    {"PER_VERTEX_INDEXED", 8}};

// Shared by Separator and WWWAnchor for both renderCaching and renderCulling.
const std::initializer_list<std::pair<const char*, std::int32_t>> kCullEnabled = {
    {"ON", 1}, {"OFF", 0}, {"AUTO", 2}};

}  // namespace

QvGroup::QvGroup() {
  static ClassInfo info;
  Setup(this, info);
}

// The NoClassTable base skips QvGroup's own Setup. The node gets a private table, and builtIn_
// false lets readDeclarations add the fields named after "fields" to this node alone.
QvExtensionNode::QvExtensionNode(const char* className) : QvGroup(NoClassTable{}), className_(className) {
  static ClassInfo info;
  if (!info.table) info.table = new QvFieldTable;  // kept for symmetry; nothing reads it
  ownTable_ = std::make_unique<QvFieldTable>(false);
  table_ = ownTable_.get();
  builtIn_ = false;
}

QvAsciiText::QvAsciiText() {
  static ClassInfo info;
  Setup(this, info)
      .field("string", string)
      .field("spacing", spacing)
      .field("width", width)
      .field("justification", justification)
      .enumType("Justification", {{"LEFT", 0}, {"CENTER", 1}, {"RIGHT", 2}}, {&justification});
}

QvBackgroundColor::QvBackgroundColor() {
  static ClassInfo info;
  Setup(this, info).field("rgb", rgb);
  setColor(rgb, 1, 1, 1);
}

QvCallback::QvCallback() {
  static ClassInfo info;
  Setup(this, info);
}

// Parts is a bit mask; ALL is SIDES | BOTTOM = 1 | 2 = 3, which is also the default.
QvCone::QvCone() {
  static ClassInfo info;
  Setup(this, info)
      .field("parts", parts)
      .field("bottomRadius", bottomRadius)
      .field("height", height)
      .enumType("Part", {{"SIDES", 1}, {"BOTTOM", 2}, {"ALL", 3}}, {&parts});
  parts.value = 3;
  bottomRadius.value = 1;
  height.value = 2;
}

QvCoordinate3::QvCoordinate3() {
  static ClassInfo info;
  Setup(this, info).field("point", point);
  point[0] = {0, 0, 0};
}

QvCube::QvCube() {
  static ClassInfo info;
  Setup(this, info).field("width", width).field("height", height).field("depth", depth);
  width.value = height.value = depth.value = 2;
}

// ALL is SIDES | TOP | BOTTOM = 1 | 2 | 4 = 7, the default.
QvCylinder::QvCylinder() {
  static ClassInfo info;
  Setup(this, info)
      .field("parts", parts)
      .field("radius", radius)
      .field("height", height)
      .enumType("Part", {{"SIDES", 1}, {"TOP", 2}, {"BOTTOM", 4}, {"ALL", 7}}, {&parts});
  parts.value = 7;
  radius.value = 1;
  height.value = 2;
}

QvDirectionalLight::QvDirectionalLight() {
  static ClassInfo info;
  Setup(this, info)
      .field("on", on)
      .field("intensity", intensity)
      .field("color", color)
      .field("direction", direction);
  on.value = 1;
  intensity.value = 1;
  setColor(color, 1, 1, 1);
  setColor(direction, 0, 0, -1);
}

// Style values 1, 2 and 4 can be combined as bits. No defaults are written here, so these fields
// keep the values from their own constructors.
QvFontStyle::QvFontStyle() {
  static ClassInfo info;
  Setup(this, info)
      .field("size", size)
      .field("family", family)
      .field("style", style)
      .enumType("Family", {{"SERIF", 0}, {"SANS", 1}, {"TYPEWRITER", 2}}, {&family})
      .enumType("Style", {{"NONE", 1}, {"BOLD", 2}, {"ITALIC", 4}}, {&style});
}

QvIndexedFaceSet::QvIndexedFaceSet() {
  static ClassInfo info;
  Setup(this, info)
      .field("coordIndex", coordIndex)
      .field("materialIndex", materialIndex)
      .field("normalIndex", normalIndex)
      .field("textureCoordIndex", textureCoordIndex);
  coordIndex[0] = 0;
  // The three optional index lists each start as a single -1 entry, while coordIndex starts as a
  // single 0.
  materialIndex[0] = normalIndex[0] = textureCoordIndex[0] = -1;
}

QvIndexedLineSet::QvIndexedLineSet() {
  static ClassInfo info;
  Setup(this, info)
      .field("coordIndex", coordIndex)
      .field("materialIndex", materialIndex)
      .field("normalIndex", normalIndex)
      .field("textureCoordIndex", textureCoordIndex);
  coordIndex[0] = 0;
  materialIndex[0] = normalIndex[0] = textureCoordIndex[0] = -1;
}

QvInfo::QvInfo() {
  static ClassInfo info;
  Setup(this, info).field("string", string);
  string.value = "<Undefined info>";
}

// Group-derived classes with fields use the NoClassTable base, so the node is set up once, with
// this class's table and not QvGroup's.
QvLOD::QvLOD() : QvGroup(NoClassTable{}) {
  static ClassInfo info;
  Setup(this, info).field("center", center).field("range", range).field("screenArea", screenArea);
  screenArea[0] = 0;
}

QvMaterial::QvMaterial() {
  static ClassInfo info;
  Setup(this, info)
      .field("ambientColor", ambientColor)
      .field("diffuseColor", diffuseColor)
      .field("specularColor", specularColor)
      .field("emissiveColor", emissiveColor)
      .field("shininess", shininess)
      .field("transparency", transparency);
  ambientColor[0] = {0.2f, 0.2f, 0.2f};
  diffuseColor[0] = {0.8f, 0.8f, 0.8f};
  specularColor[0] = {0, 0, 0};
  emissiveColor[0] = {0, 0, 0};
  shininess[0] = 0.2f;
  transparency[0] = 0;
}

QvMaterialBinding::QvMaterialBinding() {
  static ClassInfo info;
  Setup(this, info).field("value", value).enumType("Binding", kBinding, {&value});
  // 0, matching "DEFAULT" in kBinding.
  value.value = QV_BINDING_DEFAULT;
}

QvMatrixTransform::QvMatrixTransform() {
  static ClassInfo info;
  Setup(this, info).field("matrix", matrix);
  // Starts as the 4x4 identity matrix.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix.value[r][c] = r == c ? 1.0f : 0.0f;
}

QvNormal::QvNormal() {
  static ClassInfo info;
  Setup(this, info).field("vector", vector);
  vector[0] = {0, 0, 1};
}

QvNormalBinding::QvNormalBinding() {
  static ClassInfo info;
  Setup(this, info).field("value", value).enumType("Binding", kBinding, {&value});
  value.value = QV_BINDING_DEFAULT;
}

QvOrthographicCamera::QvOrthographicCamera() {
  static ClassInfo info;
  Setup(this, info)
      .field("position", position)
      .field("orientation", orientation)
      .field("focalDistance", focalDistance)
      .field("height", height);
  setColor(position, 0, 0, 1);
  setRotation(orientation, 0, 0, 1, 0);
  focalDistance.value = 5;
  height.value = 2;
}

QvPerspectiveCamera::QvPerspectiveCamera() {
  static ClassInfo info;
  Setup(this, info)
      .field("position", position)
      .field("orientation", orientation)
      .field("focalDistance", focalDistance)
      .field("heightAngle", heightAngle)
      .field("nearDistance", nearDistance)
      .field("farDistance", farDistance);
  setColor(position, 0, 0, 1);
  setRotation(orientation, 0, 0, 1, 0);
  focalDistance.value = 5;
  heightAngle.value = kQuarterPi;
}

QvPointLight::QvPointLight() {
  static ClassInfo info;
  Setup(this, info)
      .field("on", on)
      .field("intensity", intensity)
      .field("color", color)
      .field("location", location);
  on.value = 1;
  intensity.value = 1;
  setColor(color, 1, 1, 1);
  setColor(location, 0, 0, 1);
}

QvPointSet::QvPointSet() {
  static ClassInfo info;
  Setup(this, info).field("startIndex", startIndex).field("numPoints", numPoints);
  startIndex.value = 0;
  numPoints.value = -1;
}

QvRotation::QvRotation() {
  static ClassInfo info;
  Setup(this, info).field("rotation", rotation);
  setRotation(rotation, 0, 0, 1, 0);
}

QvScale::QvScale() {
  static ClassInfo info;
  Setup(this, info).field("scaleFactor", scaleFactor);
  setColor(scaleFactor, 1, 1, 1);
}

// One enumType call gives the same CullEnabled names to both fields. Only after that can setEnum
// find "AUTO" (2).
QvSeparator::QvSeparator() : QvGroup(NoClassTable{}) {
  static ClassInfo info;
  Setup(this, info)
      .field("renderCaching", renderCaching)
      .field("renderCulling", renderCulling)
      .enumType("CullEnabled", kCullEnabled, {&renderCaching, &renderCulling});
  setEnum(renderCaching, "AUTO");
  setEnum(renderCulling, "AUTO");
}

QvShapeHints::QvShapeHints() {
  static ClassInfo info;
  Setup(this, info)
      .field("vertexOrdering", vertexOrdering)
      .field("shapeType", shapeType)
      .field("faceType", faceType)
      .field("creaseAngle", creaseAngle)
      .enumType("VertexOrdering", {{"UNKNOWN_ORDERING", 0}, {"CLOCKWISE", 1}, {"COUNTERCLOCKWISE", 2}},
                {&vertexOrdering})
      .enumType("ShapeType", {{"UNKNOWN_SHAPE_TYPE", 0}, {"SOLID", 1}}, {&shapeType})
      .enumType("FaceType", {{"UNKNOWN_FACE_TYPE", 0}, {"CONVEX", 1}}, {&faceType});
  // Per the tables above: UNKNOWN_ORDERING (0), UNKNOWN_SHAPE_TYPE (0) and CONVEX (1).
  vertexOrdering.value = 0;
  shapeType.value = 0;
  faceType.value = 1;
  creaseAngle.value = 0.5f;
}

QvSphere::QvSphere() {
  static ClassInfo info;
  Setup(this, info).field("radius", radius);
  radius.value = 1;
}

QvSpotLight::QvSpotLight() {
  static ClassInfo info;
  Setup(this, info)
      .field("on", on)
      .field("intensity", intensity)
      .field("color", color)
      .field("location", location)
      .field("direction", direction)
      .field("dropOffRate", dropOffRate)
      .field("cutOffAngle", cutOffAngle);
  on.value = 1;
  intensity.value = 1;
  setColor(color, 1, 1, 1);
  setColor(location, 0, 0, 1);
  setColor(direction, 0, 0, -1);
  dropOffRate.value = 0;
  cutOffAngle.value = kQuarterPi;
}

QvSwitch::QvSwitch() : QvGroup(NoClassTable{}) {
  static ClassInfo info;
  Setup(this, info).field("whichChild", whichChild);
  whichChild.value = -1;
}

QvTexture2::QvTexture2() {
  static ClassInfo info;
  Setup(this, info)
      .field("filename", filename)
      .field("image", image)
      .field("wrapS", wrapS)
      .field("wrapT", wrapT)
      .enumType("Wrap", {{"REPEAT", 0}, {"CLAMP", 1}}, {&wrapS, &wrapT});
  // 0 is REPEAT in the Wrap table.
  wrapS.value = wrapT.value = 0;
}

QvTexture2Transform::QvTexture2Transform() {
  static ClassInfo info;
  Setup(this, info)
      .field("translation", translation)
      .field("rotation", rotation)
      .field("scaleFactor", scaleFactor)
      .field("center", center);
  // Only the scale factor gets a non-zero default (1, 1); translation, rotation and center keep
  // their field defaults.
  scaleFactor.value[0] = scaleFactor.value[1] = 1;
}

QvTextureCoordinate2::QvTextureCoordinate2() {
  static ClassInfo info;
  Setup(this, info).field("point", point);
  point[0] = {0, 0};
}

QvTransform::QvTransform() {
  static ClassInfo info;
  Setup(this, info)
      .field("translation", translation)
      .field("rotation", rotation)
      .field("scaleFactor", scaleFactor)
      .field("scaleOrientation", scaleOrientation)
      .field("center", center);
  setRotation(rotation, 0, 0, 1, 0);
  setColor(scaleFactor, 1, 1, 1);
  setRotation(scaleOrientation, 0, 0, 1, 0);
}

QvTransformSeparator::QvTransformSeparator() : QvGroup(NoClassTable{}) {
  static ClassInfo info;
  Setup(this, info);
}

QvTranslation::QvTranslation() {
  static ClassInfo info;
  Setup(this, info).field("translation", translation);
}

// Two enum types are registered on one table: Map for map, and the shared CullEnabled for the two
// caching fields, which then default to AUTO.
QvWWWAnchor::QvWWWAnchor() : QvGroup(NoClassTable{}) {
  static ClassInfo info;
  Setup(this, info)
      .field("name", name)
      .field("description", description)
      .field("map", map)
      .field("renderCaching", renderCaching)
      .field("renderCulling", renderCulling)
      .enumType("Map", {{"NONE", 0}, {"POINT", 1}}, {&map})
      .enumType("CullEnabled", kCullEnabled, {&renderCaching, &renderCulling});
  setEnum(renderCaching, "AUTO");
  setEnum(renderCulling, "AUTO");
}

QvWWWInline::QvWWWInline() : QvGroup(NoClassTable{}) {
  static ClassInfo info;
  Setup(this, info).field("name", name).field("bboxSize", bboxSize).field("bboxCenter", bboxCenter);
}
