// How a face of a face set or a cap of an extrusion becomes triangles: the
// count of where its edges meet decides between the tessellator, a sweep of
// its own and no tessellation at all; what the count and the triangulation
// hold is charged to the world's budget while they work; and faces that are
// not drawn as asked are said once.
#pragma once
#include <GL/glu.h>

#include <cstddef>
#include <string>
#include <vector>

#include "vrml2/vrinput.h"
#include "vrml2gl/gloutline.h"

namespace faceset {

// What the count made of a face.
enum class FaceVerdict {
  kTessellator,  // to the tessellator
  kSweep,        // past the tessellator's reach: a sweep of its own
  kCrosses,      // crosses itself more often than allowed
  kLapped,       // runs along its own edges too often to be tessellated
  kLeftOut,      // the count or the triangulation does not fit the budget
};

// Judges the faces of one face set, or the caps of one extrusion, which may
// resolve `crossings` crossings of their edges together.
class FaceJudge {
 public:
  explicit FaceJudge(long crossings) : crossingsLeft_(crossings) {}

  // Counts how the edges of the outline (of `corners` corners before it was
  // put on the grid) meet, unless `count` is false, and chooses the way. The
  // hold keeps what the count held while it ran, then what the way chosen
  // will hold, until the caller lets it go.
  FaceVerdict judge(const GridOutline& outline, int corners, bool count, VRBudgetHold& held,
                    EdgeMeetings& met);

  // The triangles of a face judged kSweep.
  void sweep(const GridOutline& outline, OutlineTriangles& out);

  // A face judged kTessellator, through the tessellator: its corners in their
  // order or the reverse, `data(k)` the vertex data of corner k and `polygon`
  // the polygon's. The triangles turn as the corners are listed.
  template <class Data>
  void tessellate(GLUtesselator* tess, const GridOutline& outline, bool reverse, void* polygon,
                  const Data& data);

 private:
  void beginTessellation(GLUtesselator* tess, const GridOutline& outline, bool reverse, void* polygon);
  void endTessellation(GLUtesselator* tess);

  long crossingsLeft_;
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
  const std::size_t m = outline.corners.size();
  for (std::size_t n = 0; n < m; ++n) {
    const std::size_t k = reverse ? m - 1 - n : n;
    gluTessVertex(tess, &coords_[3 * n], data(k));
  }
  endTessellation(tess);
}

}  // namespace faceset
