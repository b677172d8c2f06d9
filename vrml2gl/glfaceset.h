// Polygon meshes: the IndexedFaceSet process with its normal and texture
// coordinate generation, and the field helpers the other generated
// geometry (Extrusion, ElevationGrid) shares with it.
#pragma once
#include <memory>
#include <vector>

#include "vrml2/vrfieldtypes.h"
#include "vrml2gl/glprocess.h"
#include "vrml2gl/gloutline.h"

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
  bool reportedLeftOut = false;   // a face that did not fit was reported
  std::size_t charged = 0;        // bytes charged to the world's budget
  std::size_t madeCharged = 0;    // bytes charged for the room of madePoints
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
// crossings of edges it resolved, faces too large for it triangulated by a
// sweep of their own, and the edges and pairs of edges the sweeps weighed.
struct TessellationCounts {
  unsigned long faces = 0;
  unsigned long crossings = 0;
  unsigned long swept = 0;
  unsigned long sweepSteps = 0;
};
TessellationCounts& tessellationCounts();

}  // namespace faceset
