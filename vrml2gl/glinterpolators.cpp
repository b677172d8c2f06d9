#include "vrml2gl/glinterpolators.h"

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"

namespace {

template <class F>
F* nodeField(VRNode* node, const char* name) {
  return dynamic_cast<F*>(node->field(name, false));
}

// value_changed, never the default that all instances of a PROTO share.
template <class F>
F* valueChanged(VRNode* node) {
  return dynamic_cast<F*>(outputField(node, "value_changed", false));
}

float blend(float x, float y, float t) { return (1.0f - t) * x + t * y; }

// The key values of pairs a and b blended into `out`, N components each;
// false when the key values stop before b.
template <int N, class KV>
bool blendPair(VRNode* node, int a, int b, float t, float* out) {
  auto* kv = nodeField<KV>(node, "keyValue");
  if (!kv || a < 0 || b < 0 || kv->count() < b + 1 || kv->count() < a + 1) return false;
  const float* v = kv->values();
  for (int c = 0; c < N; ++c) out[c] = blend(v[a * N + c], v[b * N + c], t);
  return true;
}

template <class SF, int N, class KV>
void interpolateSingle(VRNode* node, int a, int b, float t, long double time) {
  auto* vc = valueChanged<SF>(node);
  if (!vc) return;
  float out[N];
  if (!blendPair<N, KV>(node, a, b, t, out)) return;
  for (int c = 0; c < N; ++c) vc->value[c] = out[c];
  VRField::sendEvent(*vc, time);
}

// A list of points whose count the interpolator sets.
class PointList : public MFVec3f {
 public:
  void resize(int n) {
    makeRoom(n);
    count_ = n;
  }
};

// Coordinates and normals: keyValue holds one block of points per key.
void interpolateBlocks(VRNode* node, int a, int b, float t, long double time) {
  auto* vc = valueChanged<MFVec3f>(node);
  auto* kv = nodeField<VRMFloat3Array>(node, "keyValue");
  auto* k = nodeField<MFFloat>(node, "key");
  if (!vc || !kv || !k || k->count() == 0) return;
  const int n = k->count();
  const int m = kv->count() / n;
  // Without one value per key there is nothing to send: an empty list
  // would take every point from the shape.
  if (m <= 0 || a < 0 || b < 0 || a >= n || b >= n) return;
  static PointList points;  // the render thread's scratch list
  points.resize(m);
  const float* v = kv->values();
  float* out = points.values();
  for (int j = 0; j < m * 3; ++j) out[j] = blend(v[a * m * 3 + j], v[b * m * 3 + j], t);
  vc->copyFrom(points);
  VRField::sendEvent(*vc, time);
}

}  // namespace

bool findKeyPair(const float* keys, int n, float f, int* a, int* b, float* t) {
  if (!keys || n <= 0) return false;
  int i = 0;
  int j = n > 1 ? 1 : 0;
  for (int k = 0; k + 1 < n; ++k) {
    i = k;
    j = k + 1;
    if (keys[k] <= f && f < keys[k + 1]) break;
  }
  float w = keys[j] - keys[i];
  if (w < 0.0001f) w = 0.0001f;  // equal or falling keys
  *a = i;
  *b = j;
  *t = static_cast<float>((static_cast<double>(f) - keys[i]) / w);
  return true;
}

void interpolatorUpdate(GLInterpolatorProcess* process, VRNode* node, VRField* destination,
                        VRField* source, long double time) {
  if (!node) return;
  VRField* sf = node->field("set_fraction", false);
  VRField* vc = node->field("value_changed", false);
  process->VRProcess::update(node, destination, source, time);
  if (!sf || !vc || destination != sf) return;
  auto* f = dynamic_cast<SFFloat*>(destination);
  auto* k = nodeField<MFFloat>(node, "key");
  if (!f || !k) return;
  int a = 0, b = 0;
  float t = 0.0f;
  if (!findKeyPair(k->values(), k->count(), f->value, &a, &b, &t)) return;
  process->interpolate(node, a, b, t, time);
}

void GLScalarInterpolatorProcess::interpolate(VRNode* node, int a, int b, float t,
                                              long double time) {
  auto* vc = valueChanged<SFFloat>(node);
  float out;
  if (!vc || !blendPair<1, MFFloat>(node, a, b, t, &out)) return;
  vc->value = out;
  VRField::sendEvent(*vc, time);
}

void GLPositionInterpolatorProcess::interpolate(VRNode* node, int a, int b, float t,
                                                long double time) {
  interpolateSingle<SFVec3f, 3, VRMFloat3Array>(node, a, b, t, time);
}

void GLColorInterpolatorProcess::interpolate(VRNode* node, int a, int b, float t,
                                             long double time) {
  interpolateSingle<SFColor, 3, VRMFloat3Array>(node, a, b, t, time);
}

// Axis and angle blended one by one, the axis left unnormalised.
void GLOrientationInterpolatorProcess::interpolate(VRNode* node, int a, int b, float t,
                                                   long double time) {
  interpolateSingle<SFRotation, 4, MFRotation>(node, a, b, t, time);
}

void GLCoordinateInterpolatorProcess::interpolate(VRNode* node, int a, int b, float t,
                                                  long double time) {
  interpolateBlocks(node, a, b, t, time);
}

void GLNormalInterpolatorProcess::interpolate(VRNode* node, int a, int b, float t,
                                              long double time) {
  interpolateBlocks(node, a, b, t, time);
}
