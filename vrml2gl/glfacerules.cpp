/*
 * Decides how each face or cap becomes triangles and charges the work to a step allowance shared
 * by the world being drawn, or to the judge's own allowance when no scene is current. The
 * constructor first returns what the same set spent before; judge() then counts edge meetings and
 * picks fan, tessellator, own sweep or leaving out. sweep() or
 * beginTessellation()/endTessellation() then spend what the chosen way actually did, measured as
 * differences of the global tessellation counters since the last snapshot.
 */
#include "vrml2gl/glfacerules.h"

#include <algorithm>
#include <iostream>

#include "vrml2gl/glscene.h"

namespace faceset {

// Returning the earlier spending first, capped at the full allowance, lets a rebuilt face set
// reuse its own share instead of paying twice.
FaceJudge::FaceJudge(long crossings, FaceSpending& spending)
    : crossingsLeft_(crossings),
      world_(currentSceneData() ? currentSceneData()->faceAllowance : own_),
      spending_(spending),
      sweepSteps_(tessellationCounts().sweepSteps) {
  world_.steps = std::min(world_.steps + spending_.steps, faceStepsPerWorld);
  spending_.steps = 0;
}

// Example: 100 steps and 3 crossings cost 100 + 3·20 = 160 on the narrow grid, and 2·100 + 3·20·8
// = 680 on the wide one.
void FaceJudge::spendSweep(const GridOutline& outline, std::size_t crossings) {
  const unsigned long now = tessellationCounts().sweepSteps;
  const unsigned long long steps = now - sweepSteps_;
  sweepSteps_ = now;
  spend(outline.wide ? steps * kWideStepWeight + crossings * kStepsPerCrossing * kWideCrossingWeight
                     : steps + crossings * kStepsPerCrossing);
}

// The allowance stops at zero, but the spending records the full amount, so a later rebuild gives
// back all of it.
void FaceJudge::spend(unsigned long long steps) {
  world_.steps -= std::min(world_.steps, steps);
  spending_.steps += steps;
}

FaceVerdict FaceJudge::judge(const GridOutline& outline, int corners, bool count, VRBudgetHold& held,
                             EdgeMeetings& met) {
  met = {};
  const std::size_t m = outline.size();
  // A face begins only while the world has the steps of a sweep over its
  // corners; it may then overrun the rest by what it takes itself.
  if (world_.steps < m) {
    // The warning is printed once per allowance, so one world prints it only once, however many
    // faces are fanned.
    if (!world_.reported) {
      world_.reported = true;
      std::cerr << "more than " << faceStepsPerWorld
                << " steps of tessellation in one world; the faces past them are drawn as fans" << std::endl;
    }
    return FaceVerdict::kSpent;
  }
  try {
    // Any hold may throw VRWorldTooLarge; the catch below turns that into kLeftOut rather than
    // letting it escape the face loop.
    held.hold(countingBytes(m, outline.wide));
    const long laps = kLapsPerCorner * corners;
    if (count) {
      met = countMeetings(outline, crossingsLeft_, laps);
      spendSweep(outline, static_cast<std::size_t>(met.crossings));
    }
    // When count is false, met stays zeroed, so no crossings are taken and only the size decides
    // the way.
    if (met.crossings > crossingsLeft_) return FaceVerdict::kCrosses;
    if (met.lapped(laps)) return FaceVerdict::kLapped;
    // Crossings are deducted only from faces that go on to be triangulated, so faces that are
    // fanned use none of the set's limit.
    crossingsLeft_ -= met.crossings;
    const auto made = static_cast<std::size_t>(met.crossings);
    if (m > kTessellatorCorners) {
      held.hold(triangulationBytes(m, made, outline.wide) + (3 * m + 6 * made) * sizeof(int));
      return FaceVerdict::kSweep;
    }
    held.hold((m + made) * kTessellatorBytesPerPoint);
    return FaceVerdict::kTessellator;
  } catch (const VRWorldTooLarge&) {
    return FaceVerdict::kLeftOut;
  }
}

void FaceJudge::sweep(const GridOutline& outline, const EdgeMeetings& met, OutlineTriangles& out) {
  triangulate(outline, static_cast<std::size_t>(met.crossings), out);
  spendSweep(outline, out.made.size());
}

void FaceJudge::beginTessellation(GLUtesselator* tess, const GridOutline& outline, bool reverse,
                                  void* polygon) {
  // Everything the polygon needs is made before it begins.
  const std::size_t m = outline.size();
  // GLU keeps the vertex pointers until the polygon ends, so coords_ must not be resized between
  // begin and end.
  coords_.resize(3 * m);
  for (std::size_t n = 0; n < m; ++n) {
    tessellatorPoint(outline, reverse ? m - 1 - n : n, &coords_[3 * n]);
    coords_[3 * n + 2] = 0;
  }
  // The normal's sign follows the outline's turn, so the triangles wind in the order the corners
  // are passed.
  const int turn = reverse ? -turnOf(outline) : turnOf(outline);
  gluTessNormal(tess, 0, 0, turn < 0 ? -1 : 1);
  tessellatorMade_ = tessellationCounts().crossings;
  gluTessBeginPolygon(tess, polygon);
  gluTessBeginContour(tess);
}

void FaceJudge::endTessellation(GLUtesselator* tess, std::size_t corners) {
  gluTessEndContour(tess);
  gluTessEndPolygon(tess);
  // Example: 8 corners and 2 points made cost (8+2)·(8+8/4) = 100 steps.
  spend(tessellatorSteps(corners, tessellationCounts().crossings - tessellatorMade_));
}

void sayFanned(const FaceTally& fanned) {
  if (fanned.faces == 0) return;
  std::cerr << "A face of " << fanned.firstCorners
            << " corners crosses itself too often to be tessellated: drawn as a fan";
  if (fanned.faces > 1) std::cerr << " (and " << fanned.faces - 1 << " more faces of its set)";
  std::cerr << std::endl;
}

// The second count is the number of further faces, so callers pass their tally minus one.
void sayLeftOut(const std::string& subject, int more) {
  std::cerr << subject << " is left out: " << VRLoadBudget::shortOf() << " to tessellate it";
  if (more > 0) std::cerr << " (and " << more << " more faces of its set)";
  std::cerr << std::endl;
}

}  // namespace faceset
