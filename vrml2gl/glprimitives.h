// The solids (Box, Cone, Cylinder, Sphere) and the unlit line and point
// sets. They draw in the draw pass and, while the world collects its box,
// feed their extent in their own coordinates to accumulateBox.
#pragma once
#include "vrml2gl/glprocess.h"

class GLBoxProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLConeProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLCylinderProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLSphereProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLPointSetProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLIndexedLineSetProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};
