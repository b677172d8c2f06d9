// The base of every registered node-type process, and the per-node data
// that processes attach to nodes.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrprocess.h"

class VRField;

class GLProcess : public VRProcess {
 public:
  explicit GLProcess(std::string name);
  void render(VRNode* node) override;
  // An event into a node that places or shapes geometry makes every
  // measured box stale.
  void update(VRNode* node, VRField* destination, VRField* source, long double time) override;
  // The node's per-node data, made on first use; the node owns it.
  virtual GLNodeData* createData(VRNode* node);

 private:
  bool shapesGeometry_;
};

// Counts the changes that can move or reshape geometry: events into
// grouping and geometry nodes, Inline worlds arriving. A box measured
// before the latest change may no longer hold what it measured.
extern unsigned long geometryGeneration;

// A box a group measured from its children.
struct MeasuredBox {
  SFVec3f center;
  SFVec3f size;
  unsigned long generation = 0;  // geometryGeneration when measured
  bool measured = false;
  bool found = false;            // the children had something to measure
};

// The PROTO instances a node is rendered for, innermost first; empty
// outside PROTO bodies. A body node shared by instances keeps a box for each.
// False when the chain is too deep to tell apart.
using InstanceKey = std::vector<const VRNode*>;
bool currentInstanceKey(InstanceKey& key);

// Data of the grouping nodes: their box and their children.
class GLGroupData : public GLNodeData {
 public:
  void bind(VRNode* node) override;

  SFVec3f* bboxCenter = nullptr;
  SFVec3f* bboxSize = nullptr;
  VRField* children = nullptr;
  bool hasBox = false;  // the world gives both box fields
  bool measuredFields = false;  // the node's own box fields hold a measurement
  std::map<InstanceKey, MeasuredBox> measured;
};

// A box of no negative size: exporters write -1 -1 -1 for "no box".
bool isBoxGiven(const SFVec3f* center, const SFVec3f* size);

// True when `field` is the prototype library's declared default for the
// node's own type: the world gave no value, not even through a PROTO's
// interface (whose defaults are values like any other).
bool isLibraryDefault(VRNode* node, const VRField* field);

// The node's data, made and bound when new, and bound again while a PROTO
// instance is current (a body node then reads that instance's fields).
GLNodeData* getNodeData(GLProcess* process, VRNode* node);
