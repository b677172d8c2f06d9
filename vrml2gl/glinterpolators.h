// The six interpolators: an event on set_fraction picks the pair of keys
// around the fraction and sends value_changed, blended linearly between the
// pair's key values (extrapolated along the last pair outside the keys).
#pragma once
#include "vrml2gl/glprocesses.h"

class VRField;

// The interpolators' event update: the default copy and send, then, for an
// event on set_fraction, `interpolate` with the key pair and the fraction
// within it.
void interpolatorUpdate(GLInterpolatorProcess* process, VRNode* node, VRField* destination,
                        VRField* source, long double time);

// The key pair (a, b) and the fraction t within it for fraction f of n keys.
// With no keys nothing is found (false).
bool findKeyPair(const float* keys, int n, float f, int* a, int* b, float* t);

#define QM_INTERPOLATOR_PROCESS(Class)                                                      \
  class Class : public GLInterpolatorProcess {                                              \
   public:                                                                                  \
    using GLInterpolatorProcess::GLInterpolatorProcess;                                     \
    void render(VRNode*) override {}                                                        \
    void update(VRNode* node, VRField* destination, VRField* source, long double time)      \
        override {                                                                          \
      interpolatorUpdate(this, node, destination, source, time);                            \
    }                                                                                       \
    void interpolate(VRNode* node, int key, int nextKey, float fraction, long double time)  \
        override;                                                                           \
  }

QM_INTERPOLATOR_PROCESS(GLColorInterpolatorProcess);
QM_INTERPOLATOR_PROCESS(GLCoordinateInterpolatorProcess);
QM_INTERPOLATOR_PROCESS(GLNormalInterpolatorProcess);
QM_INTERPOLATOR_PROCESS(GLOrientationInterpolatorProcess);
QM_INTERPOLATOR_PROCESS(GLPositionInterpolatorProcess);
QM_INTERPOLATOR_PROCESS(GLScalarInterpolatorProcess);

#undef QM_INTERPOLATOR_PROCESS
