// Grouping nodes: they walk their children in every pass until a viewpoint
// is bound, and in the draw pass cull subtrees by boxes they measure once.
#pragma once
#include "vrml2gl/glprocess.h"

class MFString;
class SFRotation;
class VRInlineScene;
class GLSceneData;

class GLGroupProcess : public GLProcess {
 public:
  explicit GLGroupProcess(std::string name);
  void render(VRNode* node) override;
  GLNodeData* createData(VRNode* node) override;
  // Multiplies the node's own local transformation onto the current matrix.
  virtual void applyLocalTransform(VRNode* node);

 protected:
  // The group part of every grouping render, the matrix already set.
  void renderGroup(VRNode* node);
  // Adds the group's box, in its parent's coordinates, to the enclosing
  // collection.
  virtual void handBoxToParent(VRNode* node, const SFVec3f* center, const SFVec3f* size);
};

class GLAnchorProcess : public GLGroupProcess {
 public:
  using GLGroupProcess::GLGroupProcess;
};

class GLCollisionProcess : public GLGroupProcess {
 public:
  using GLGroupProcess::GLGroupProcess;
};

// A Transform's group fields and the transformation fields it gives; a field
// left at its declared default is not bound, so its step is skipped.
class GLTransformData : public GLGroupData {
 public:
  void bind(VRNode* node) override;
  bool anyTransform() const {
    return translation || center || rotation || scaleOrientation || scale;
  }

  SFVec3f* translation = nullptr;
  SFVec3f* center = nullptr;
  SFRotation* rotation = nullptr;
  SFRotation* scaleOrientation = nullptr;
  SFVec3f* scale = nullptr;
};

class GLTransformProcess : public GLGroupProcess {
 public:
  using GLGroupProcess::GLGroupProcess;
  void render(VRNode* node) override;
  GLNodeData* createData(VRNode* node) override;
  void applyLocalTransform(VRNode* node) override;
};

class GLBillboardProcess : public GLGroupProcess {
 public:
  using GLGroupProcess::GLGroupProcess;
  void render(VRNode* node) override;
  void applyLocalTransform(VRNode* node) override;

 protected:
  void handBoxToParent(VRNode* node, const SFVec3f* center, const SFVec3f* size) override;
};

class GLSwitchProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLLODProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

// An Inline's record, kept by its render in the node's data slot. The world
// belongs to the Inline-scene cache of the world being rendered.
class GLInlineData : public GLNodeData {
 public:
  MFString* url = nullptr;
  VRInlineScene* world = nullptr;
  const std::string* file = nullptr;  // the world's canonicalFileName, kept by the scene data
  SFVec3f* bboxCenter = nullptr;
  SFVec3f* bboxSize = nullptr;
  bool pending = true;  // false once every url has failed: never tried again
  bool cycleReported = false;
};

// Loads the inlined world once, then renders it with its clock following
// the world that holds the node (lights and draw passes).
class GLInlineProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

// The Inline world of the file reached by the url `name` spells, known by the
// canonical names of the file and of the url's directory (its own urls start
// there): the one the cache holds, else the file loaded under the display
// name `name` and kept; null when it does not load (the file is then not read
// again).
VRInlineScene* getInlineScene(GLSceneData* cache, const std::string& name, const std::string& file);
