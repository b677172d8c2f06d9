// The base of every registered node-type process, and the per-node data
// that processes attach to nodes.
#pragma once
#include <string>

#include "vrml2/vrprocess.h"

class VRField;
class SFVec3f;

class GLProcess : public VRProcess {
 public:
  explicit GLProcess(std::string name);
  void render(VRNode* node) override;
  // The node's per-node data, made on first use; the node owns it.
  virtual GLNodeData* createData(VRNode* node);
};

// Data of the grouping nodes: their box and their children.
class GLGroupData : public GLNodeData {
 public:
  void bind(VRNode* node) override;

  SFVec3f* bboxCenter = nullptr;
  SFVec3f* bboxSize = nullptr;
  VRField* children = nullptr;
  bool hasBox = false;
};

// True when `field` is the prototype library's declared default for the
// node's own type: the world gave no value, not even through a PROTO's
// interface (whose defaults are values like any other).
bool isLibraryDefault(VRNode* node, const VRField* field);

// The node's data, made and bound when new, and bound again while a PROTO
// instance is current (a body node then reads that instance's fields).
GLNodeData* getNodeData(GLProcess* process, VRNode* node);

// Renders the nodes of the children field bound in the node's GLGroupData.
void renderChildren(VRNode* node);
