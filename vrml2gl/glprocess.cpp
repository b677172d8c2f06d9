#include "vrml2gl/glprocess.h"

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"

GLProcess::GLProcess(std::string name) : VRProcess(std::move(name)) {}

void GLProcess::render(VRNode*) {}

GLNodeData* GLProcess::createData(VRNode*) { return new GLNodeData; }

void GLGroupData::bind(VRNode* node) {
  bboxCenter = dynamic_cast<SFVec3f*>(node->field("bboxCenter", false));
  bboxSize = dynamic_cast<SFVec3f*>(node->field("bboxSize", false));
  children = node->field("children", false);
  if (bboxCenter && bboxSize && !isLibraryDefault(node, bboxCenter) && !isLibraryDefault(node, bboxSize))
    hasBox = true;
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
    data = process->createData(node);
    node->setNodeData(data);
    made = true;
  }
  if (made || currentProtoInstance()) data->bind(node);
  return data;
}

void renderChildren(VRNode* node) {
  auto* data = dynamic_cast<GLGroupData*>(node->nodeData());
  if (data && data->children) data->children->renderNodes();
}
