// The bindable nodes: the Viewpoint that binds the camera and tours the
// world's viewpoints, and the first Background, Fog and NavigationInfo it
// applies; the view-volume test of boxes.
#pragma once
#include "vrml2gl/glprocess.h"

class GLViewpointProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  // Bind pass only; with no node it applies the environment and binds nothing.
  void render(VRNode* node) override;
};

class GLBackgroundProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLFogProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLNavigationInfoProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

// True when a box given in the coordinates of the model-view matrix may
// reach into the view volume.
bool isBoxVisible(const SFVec3f* center, const SFVec3f* size);

// The sky colour last seen, (-2, -2, -2) before any; for tests.
void resetLastSkyColor();
