/*
 * Marks geometry as changed when an event reaches a node that places or shapes geometry, by
 * bumping geometryGeneration so that measured boxes can be seen to be stale. It also holds the
 * helpers the grouping processes use to keep boxes. Per-node data is made on first use, charged to
 * the load budget, and bound again whenever a PROTO instance is current.
 */
#include "vrml2gl/glprocess.h"

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrinput.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"

unsigned long geometryGeneration = 1;

namespace {

// What the per-node data of a process costs, with its heap block.
constexpr std::size_t kNodeDataBytes = 160;

// A linear match of the process name against this fixed list, so events into Text, Appearance,
// lights and sensors leave measured boxes current.
bool placesOrShapesGeometry(const std::string& type) {
  static const char* const kTypes[] = {
      "Group", "Anchor", "Billboard", "Collision", "Transform", "Inline", "LOD", "Switch", "Shape",
      "Box", "Cone", "Cylinder", "Sphere", "IndexedFaceSet", "IndexedLineSet", "PointSet",
      "ElevationGrid", "Extrusion", "Coordinate"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

}  // namespace

GLProcess::GLProcess(std::string name)
    : VRProcess(std::move(name)), shapesGeometry_(placesOrShapesGeometry(this->name())) {}

void GLProcess::render(VRNode*) {}

void GLProcess::update(VRNode* node, VRField* destination, VRField* source, long double time) {
  if (shapesGeometry_) ++geometryGeneration;
  VRProcess::update(node, destination, source, time);
}

GLNodeData* GLProcess::createData(VRNode*) { return new GLNodeData; }

void GLGroupData::bind(VRNode* node) {
  bboxCenter = dynamic_cast<SFVec3f*>(node->field("bboxCenter", false));
  bboxSize = dynamic_cast<SFVec3f*>(node->field("bboxSize", false));
  children = node->field("children", false);
  // hasBox stays false when the box fields hold a measurement or still hold the library's declared
  // defaults, so only a box the world wrote counts.
  hasBox = bboxCenter && bboxSize && !measuredFields && !isLibraryDefault(node, bboxCenter) &&
           !isLibraryDefault(node, bboxSize);
}

bool isBoxGiven(const SFVec3f* center, const SFVec3f* size) {
  if (!center || !size) return false;
  // The negated test also rejects NaN; a single negative component, as in -1 -1 -1, means no box.
  for (float v : size->value)
    if (!(v >= 0.0f)) return false;
  return true;
}

bool currentInstanceKey(InstanceKey& key) {
  key.clear();
  constexpr std::size_t kMaxLevels = 32;
  for (VRNode* i = currentProtoInstance(); i;) {
    if (key.size() == kMaxLevels) return false;
    key.push_back(i);
    VRNode* outer = i->enclosingInstance();
    // Ends at the outermost instance, at a self-reference or at a node no longer present; a 33rd
    // level instead returns false with 32 entries kept.
    if (!outer || outer == i || !nodeExists(outer)) break;
    i = outer;
  }
  return true;
}

bool isLibraryDefault(VRNode* node, const VRField* field) {
  if (!node || !field || !field->isDefault()) return false;
  const VRProto* type = node->resolveUse()->type();
  const VRInterface* declaration = field->declaration();
  if (!type || !declaration || !protoLibrary() || type->declaringScope != protoLibrary())
    return false;
  return type->findInterface(declaration->fieldName) == declaration;
}

GLNodeData* getNodeData(GLProcess* process, VRNode* node) {
  GLNodeData* data = node->nodeData();
  bool made = false;
  if (!data) {
    // Within the world's budget, as the nodes themselves.
    VRLoadBudget::charge(kNodeDataBytes);
    data = process->createData(node);
    node->setNodeData(data);
    made = true;
  }
  // A body node shared by several instances is bound again while each one is current, so its field
  // pointers follow that instance.
  if (made || currentProtoInstance()) data->bind(node);
  return data;
}
