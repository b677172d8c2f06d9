// The node-type processes and their registration. Grouping processes are in
// glgroup.h, the bindable ones in glviewpoint.h, the Scene in glscene.h.
// Processes declared here without operations keep the base behaviour: they
// draw nothing, and events pass through the default update.
#pragma once
#include "vrml2gl/glextrusion.h"
#include "vrml2gl/glfaceset.h"
#include "vrml2gl/glgroup.h"
#include "vrml2gl/glprimitives.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/glsensors.h"
#include "vrml2gl/glshape.h"
#include "vrml2gl/gltexturenodes.h"
#include "vrml2gl/glviewpoint.h"

// Registers the 54 processes in table order, once; later calls do nothing.
// Runs before main from a static initialiser of its own unit; a program that
// links the renderer statically calls it so that the unit is linked at all.
void registerOpenGLProcesses();

// The registered names in registration order.
const char* const* openGLProcessNames(int* count);

#define QM_PLAIN_PROCESS(Class, Base) \
  class Class : public Base {         \
   public:                            \
    using Base::Base;                 \
  }

// Appearance and geometry.
QM_PLAIN_PROCESS(GLFontStyleProcess, GLProcess);
QM_PLAIN_PROCESS(GLMovieTextureProcess, GLProcess);
QM_PLAIN_PROCESS(GLColorProcess, GLProcess);
QM_PLAIN_PROCESS(GLCoordinateProcess, GLProcess);
QM_PLAIN_PROCESS(GLNormalProcess, GLProcess);
QM_PLAIN_PROCESS(GLTextureCoordinateProcess, GLProcess);
QM_PLAIN_PROCESS(GLTextProcess, GLProcess);

// Lights take consecutive GL lights in the lights pass.
class GLLightProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;

 protected:
  // The kind-specific parameters of light `light`.
  virtual void placeLight(VRNode* node, unsigned light) = 0;
};

class GLDirectionalLightProcess : public GLLightProcess {
 public:
  using GLLightProcess::GLLightProcess;

 protected:
  void placeLight(VRNode* node, unsigned light) override;
};

class GLPointLightProcess : public GLLightProcess {
 public:
  using GLLightProcess::GLLightProcess;

 protected:
  void placeLight(VRNode* node, unsigned light) override;
};

class GLSpotLightProcess : public GLLightProcess {
 public:
  using GLLightProcess::GLLightProcess;

 protected:
  void placeLight(VRNode* node, unsigned light) override;
};

// The exponent that leaves √0.5 of the axis intensity at the beam width.
float spotExponent(float beamWidth, float cutOffAngle);

// Interpolators: the family's extra operation; the base does nothing.
class GLInterpolatorProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  virtual void interpolate(VRNode* node, int key, int nextKey, float fraction, long double time);
};

#include "vrml2gl/glinterpolators.h"

// Sensors and the rest.
QM_PLAIN_PROCESS(GLCylinderSensorProcess, GLProcess);
QM_PLAIN_PROCESS(GLPlaneSensorProcess, GLProcess);
QM_PLAIN_PROCESS(GLSphereSensorProcess, GLProcess);
QM_PLAIN_PROCESS(GLTouchSensorProcess, GLProcess);
QM_PLAIN_PROCESS(GLScriptProcess, GLProcess);
QM_PLAIN_PROCESS(GLWorldInfoProcess, GLProcess);

#undef QM_PLAIN_PROCESS
