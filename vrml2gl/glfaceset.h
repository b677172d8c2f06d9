// Polygon meshes: the IndexedFaceSet process with its normal and texture
// coordinate generation, and the field helpers the other generated
// geometry (Extrusion, ElevationGrid) shares with it.
#pragma once
#include <memory>
#include <vector>

#include "vrml2/vrfieldtypes.h"
#include "vrml2gl/glprocess.h"

class VRNode;

// The triangles of the faces of a non-convex face set, kept until its
// coordIndex or its points change: tessellating costs far more than drawing.
struct FaceSetTriangles {
  // One triangle corner: the coordIndex position whose normal, colour and
  // texture coordinate it takes, and its point when the tessellator made one
  // where edges cross (else -1: the point of that position).
  struct Corner {
    int position = 0;
    int made = -1;
  };
  std::vector<VRInt> coordIndex;  // what the triangles were made from
  std::vector<float> points;
  std::vector<int> faceStart;     // per face its first triangle corner, and the end
  std::vector<Corner> corners;    // three per triangle
  std::vector<float> madePoints;  // x, y, z of each made point
  bool reported = false;          // a face drawn as a fan was reported
  std::size_t charged = 0;        // bytes charged to the world's budget
};

// Fields and arrays of one face set, looked up once per bind.
class GLIndexedFaceSetData : public GLNodeData {
 public:
  void bind(VRNode* node) override;

  VRNode* node = nullptr;
  SFNode* color = nullptr;
  SFNode* coord = nullptr;
  SFNode* normal = nullptr;
  SFNode* texCoord = nullptr;
  SFBool* ccw = nullptr;
  MFInt32* colorIndex = nullptr;
  SFBool* colorPerVertex = nullptr;
  SFBool* convex = nullptr;
  MFInt32* coordIndex = nullptr;
  SFFloat* creaseAngle = nullptr;
  MFInt32* normalIndex = nullptr;
  SFBool* normalPerVertex = nullptr;
  SFBool* solid = nullptr;
  MFInt32* texCoordIndex = nullptr;

  MFColor* colors = nullptr;      // of a "Color" node only
  MFVec3f* points = nullptr;      // of a "Coordinate" node only
  MFVec3f* normals = nullptr;     // of a "Normal" node only
  MFVec2f* texCoords = nullptr;   // of a "TextureCoordinate" node only
  float cosCreaseAngle = 1.0f;
  std::unique_ptr<FaceSetTriangles> triangles;
};

class GLIndexedFaceSetProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
  GLNodeData* createData(VRNode* node) override;

  // Draws a node whose fields follow the face set's (an Extrusion's too).
  static void renderFaceSet(VRNode* node);
};

// Shared by the generated geometry.
namespace faceset {

// Sets the element count of a list; new elements are zero.
void resize(VRMFloat3Array& f, int count);
void resize(VRMFloat2Array& f, int count);
void resize(VRMInt32Array& f, int count);
// Empties the list in place (no write when it is empty already).
void clear(VRMField& f);

// The node of type `typeName` that the node's own SFNode field `fieldName`
// holds: a new one, found through the scopes from the node, when it holds
// NULL; null when the field holds another type or the type is not found.
VRNode* generatedNode(VRNode* node, const char* fieldName, const char* typeName);

// The array field of a node held in `holder`, when the held node has the
// type; null otherwise.
VRField* arrayOf(SFNode* holder, const char* typeName, const char* fieldName);

// The tessellator's work since the program started: faces handed to it, the
// crossings of edges it resolved, and the edges and pairs of edges weighed by
// the count of meetings made first.
struct TessellationCounts {
  unsigned long faces = 0;
  unsigned long crossings = 0;
  unsigned long sweepSteps = 0;
};
TessellationCounts& tessellationCounts();

// How the edges of a closed outline meet. Crossings: pairs of edges that
// cross inside both, and pairs of passages of the outline through one point
// (a corner it visits again, or a corner on another edge) whose directions
// interleave round it; passages that meet there without interleaving only
// touch and are not counted. Overlaps: pairs of edges that run along one
// another for a stretch, as the two sides of a bridge of no width do.
// Touches: edges that run on through a point where the outline has a corner.
// Corners that repeat the one before count once.
struct EdgeMeetings {
  long crossings = 0;
  long overlaps = 0;
  long touches = 0;
  // More overlaps or touches than `maxLaps`: an outline that runs along
  // itself too often to be tessellated.
  bool lapped(long maxLaps) const { return overlaps > maxLaps || touches > maxLaps; }
};

// Overlaps, and touches, the tessellator is given per corner of a face. An
// outline that never crosses itself has about one per bridge of no width
// joining a hole to its rim; one that goes round the same points again and
// again has as many as the squares of its laps.
constexpr long kLapsPerCorner = 2;

// Counts the meetings of the closed outline through the n points (x, y
// pairs) at a cost that grows with the corners, the crossings, and the
// overlaps and touches found, times a logarithm; many edges through one point
// are weighed together, never pair by pair. The count stops once its
// crossings pass maxCrossings, or its overlaps or its touches pass maxLaps;
// each is exact while within its limits. False when a coordinate is not a
// number.
bool countMeetings(const double* xy, int n, long maxCrossings, long maxLaps, EdgeMeetings& met);

}  // namespace faceset
