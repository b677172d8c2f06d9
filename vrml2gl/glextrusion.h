// The parametric surfaces: Extrusion, built once into face-set fields of
// its own node, and ElevationGrid, drawn cell by cell.
#pragma once
#include <cstdint>

#include "vrml2gl/glprocess.h"

class GLExtrusionProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

class GLElevationGridProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

namespace extrusion {

// The lists one build fills: room for spine x cross-section points (x y z),
// for that many texture coordinates (s t) plus one cap's, and for
// `capacity` entries in each index list.
struct Output {
  float* points = nullptr;
  std::int32_t* coordIndex = nullptr;
  float* texCoords = nullptr;
  std::int32_t* texCoordIndex = nullptr;
  int capacity = 0;
  int texCoordCount = 0;  // set by the build
};

// Sweeps the cross-section (x y pairs) along the spine (x y z triples);
// answers the number of coordIndex entries written. Scale and orientation
// lists may be empty (unscaled, unturned).
int build(const float* spine, int spineCount, const float* crossSection, int crossCount,
          const float* scale, int scaleCount, const float* orientation, int orientationCount,
          bool beginCap, bool endCap, Output& out);

}  // namespace extrusion
