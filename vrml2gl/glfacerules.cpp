#include "vrml2gl/glfacerules.h"

#include <iostream>

namespace faceset {

FaceVerdict FaceJudge::judge(const GridOutline& outline, int corners, bool count, VRBudgetHold& held,
                             EdgeMeetings& met) {
  met = {};
  const std::size_t m = outline.corners.size();
  try {
    held.hold(countingBytes(m));
    const long laps = kLapsPerCorner * corners;
    if (count) met = countMeetings(outline, crossingsLeft_, laps);
    if (met.crossings > crossingsLeft_) return FaceVerdict::kCrosses;
    if (met.lapped(laps)) return FaceVerdict::kLapped;
    crossingsLeft_ -= met.crossings;
    const auto made = static_cast<std::size_t>(met.crossings);
    if (m > kTessellatorCorners) {
      held.hold(triangulationBytes(m, made) + (3 * m + 6 * made) * sizeof(int));
      return FaceVerdict::kSweep;
    }
    held.hold((m + made) * kTessellatorBytesPerPoint);
    return FaceVerdict::kTessellator;
  } catch (const VRWorldTooLarge&) {
    return FaceVerdict::kLeftOut;
  }
}

void FaceJudge::sweep(const GridOutline& outline, OutlineTriangles& out) { triangulate(outline, out); }

void FaceJudge::beginTessellation(GLUtesselator* tess, const GridOutline& outline, bool reverse,
                                  void* polygon) {
  // Everything the polygon needs is made before it begins.
  const std::size_t m = outline.corners.size();
  coords_.resize(3 * m);
  for (std::size_t n = 0; n < m; ++n) {
    const GridPoint& p = outline.corners[reverse ? m - 1 - n : n];
    coords_[3 * n] = p.x, coords_[3 * n + 1] = p.y, coords_[3 * n + 2] = 0;
  }
  const int turn = reverse ? -turnOf(outline) : turnOf(outline);
  gluTessNormal(tess, 0, 0, turn < 0 ? -1 : 1);
  gluTessBeginPolygon(tess, polygon);
  gluTessBeginContour(tess);
}

void FaceJudge::endTessellation(GLUtesselator* tess) {
  gluTessEndContour(tess);
  gluTessEndPolygon(tess);
}

void sayFanned(const FaceTally& fanned) {
  if (fanned.faces == 0) return;
  std::cerr << "A face of " << fanned.firstCorners
            << " corners crosses itself too often to be tessellated: drawn as a fan";
  if (fanned.faces > 1) std::cerr << " (and " << fanned.faces - 1 << " more faces of its set)";
  std::cerr << std::endl;
}

void sayLeftOut(const std::string& subject, int more) {
  std::cerr << subject << " is left out: " << VRLoadBudget::shortOf() << " to tessellate it";
  if (more > 0) std::cerr << " (and " << more << " more faces of its set)";
  std::cerr << std::endl;
}

}  // namespace faceset
