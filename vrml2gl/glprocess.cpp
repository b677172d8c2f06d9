#include "vrml2gl/glprocess.h"

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"

GLProcess::GLProcess(std::string name) : VRProcess(std::move(name)) {}

void GLProcess::render(VRNode*) {}

GLNodeData* GLProcess::createData(VRNode*) { return new GLNodeData; }

void GLGroupData::bind(VRNode* node) {
  bboxCenter = dynamic_cast<SFVec3f*>(node->field("bboxCenter", false));
  bboxSize = dynamic_cast<SFVec3f*>(node->field("bboxSize", false));
  children = node->field("children", false);
  if (bboxCenter && bboxSize && !bboxCenter->isDefault() && !bboxSize->isDefault()) hasBox = true;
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
