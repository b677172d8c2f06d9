// How a face of a face set or a cap of an extrusion becomes triangles: the
// count of where its edges meet decides between the tessellator, a sweep of
// its own and no tessellation at all; what the count and the triangulation
// hold is charged to the world's budget while they work; their work is spent
// from what the world may spend on its faces; and faces that are not drawn as
// asked are said once.
#pragma once
#include <GL/glu.h>

#include <cstddef>
#include <string>
#include <vector>

#include "vrml2/vrinput.h"
#include "vrml2gl/gloutline.h"

namespace faceset {

// The work that making the triangles of faces may take in one world, all its
// face sets and extrusion caps and those of its Inline worlds together, in
// steps of a sweep (about a tenth of a microsecond each): each face's count
// and sweep spend the edges and pairs of edges they weigh, and the points
// where edges cross that they meet, at weights of their own; the tessellator
// spends each corner and each point it makes where edges cross at a weight
// that grows with the face's corners, as its work per corner does (from
// about a microsecond on faces of a few corners to several on a comb of
// 256). Faces that find it spent are drawn as fans, so that no arrangement
// of faces, however small each is, keeps the first frame for more than a
// few seconds. The largest face worlds drawn in one frame today (a coastline
// of a million corners, about 8 million steps) fit several times over.
constexpr unsigned long long kFaceStepsPerWorld = 24000000;
// The allowance each world starts with; tests lower it.
inline unsigned long long faceStepsPerWorld = kFaceStepsPerWorld;
inline unsigned long long tessellatorSteps(std::size_t corners, std::size_t made) {
  return (corners + made) * (8 + corners / 4);
}
// A point where edges cross costs the count or the sweep that meets it the
// exact arithmetic of its place against the edges and stops near it, about
// a microsecond: a face of 333 corners that crosses itself 999 times takes
// 2.5 ms to count and cut, where its 9,326 steps alone would take 0.2. On a
// grid past 62 bits that arithmetic is in many words: a step of a comb's
// count or sweep takes about 0.2 microseconds, a crossing eight times what
// it takes on the narrow grid.
constexpr unsigned long long kStepsPerCrossing = 20;
constexpr unsigned long long kWideStepWeight = 2;
constexpr unsigned long long kWideCrossingWeight = 8;

// What the faces of one world have left to spend. A face set whose faces are
// made anew (when events change its points or its index list) first gives
// back what it spent before, so that it neither spends again and again nor
// finds its own share gone.
struct FaceAllowance {
  unsigned long long steps = faceStepsPerWorld;
  bool reported = false;  // the world's line for faces past it was said
};

// What a face set or an extrusion spent of its world's allowance.
struct FaceSpending {
  unsigned long long steps = 0;
};

// What the count made of a face.
enum class FaceVerdict {
  kTessellator,  // to the tessellator
  kSweep,        // past the tessellator's reach: a sweep of its own
  kCrosses,      // crosses itself more often than allowed
  kLapped,       // runs along its own edges too often to be tessellated
  kLeftOut,      // the count or the triangulation does not fit the budget
  kSpent,        // the world's allowance is spent: a fan
};

// Judges the faces of one face set, or the caps of one extrusion, which may
// resolve `crossings` crossings of their edges together, spending from the
// allowance of the world being drawn (or from one of their own outside a
// world); `spending` keeps what they spent, given back first.
class FaceJudge {
 public:
  FaceJudge(long crossings, FaceSpending& spending);

  // Counts how the edges of the outline (of `corners` corners before it was
  // put on the grid) meet, unless `count` is false, and chooses the way. The
  // hold keeps what the count held while it ran, then what the way chosen
  // will hold, until the caller lets it go.
  FaceVerdict judge(const GridOutline& outline, int corners, bool count, VRBudgetHold& held,
                    EdgeMeetings& met);

  // The triangles of a face judged kSweep, on what its judging met.
  void sweep(const GridOutline& outline, const EdgeMeetings& met, OutlineTriangles& out);

  // A face judged kTessellator, through the tessellator: its corners in their
  // order or the reverse, `data(k)` the vertex data of corner k and `polygon`
  // the polygon's. The triangles turn as the corners are listed.
  template <class Data>
  void tessellate(GLUtesselator* tess, const GridOutline& outline, bool reverse, void* polygon,
                  const Data& data);

 private:
  void beginTessellation(GLUtesselator* tess, const GridOutline& outline, bool reverse, void* polygon);
  void endTessellation(GLUtesselator* tess, std::size_t corners);
  // Spends the sweep steps counted since the last spending and the
  // `crossings` they met, at the weight of the outline's grid.
  void spendSweep(const GridOutline& outline, std::size_t crossings);
  void spend(unsigned long long steps);

  long crossingsLeft_;
  FaceAllowance own_;
  FaceAllowance& world_;
  FaceSpending& spending_;
  unsigned long tessellatorMade_ = 0;  // points made before the tessellation
  unsigned long sweepSteps_ = 0;       // steps counted before the spending
  std::vector<GLdouble> coords_;
};

// Faces of one set drawn otherwise than asked: how many, and the corners of
// the first.
struct FaceTally {
  int faces = 0;
  int firstCorners = 0;
  void add(int corners) {
    if (faces++ == 0) firstCorners = corners;
  }
};

// The line for faces drawn as fans because they cross themselves too often.
void sayFanned(const FaceTally& fanned);
// The line for faces left out because the budget had no room for their
// triangulation: "SUBJECT is left out: ...", with how many more of the set.
void sayLeftOut(const std::string& subject, int more);

template <class Data>
void FaceJudge::tessellate(GLUtesselator* tess, const GridOutline& outline, bool reverse, void* polygon,
                           const Data& data) {
  beginTessellation(tess, outline, reverse, polygon);
  const std::size_t m = outline.size();
  for (std::size_t n = 0; n < m; ++n) {
    const std::size_t k = reverse ? m - 1 - n : n;
    gluTessVertex(tess, &coords_[3 * n], data(k));
  }
  endTessellation(tess, m);
}

}  // namespace faceset
