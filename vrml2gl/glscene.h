// The frame of one VRML 97 world: the render passes, the process-wide render
// context every process reads, the per-world render record and the
// bounding-box machinery of the automatic camera.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "vrml2/vrmath.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glfacerules.h"
#include "vrml2gl/glprocess.h"

class VRWorldState;
class VRInlineScene;
class VRNodes;
class SFVec3f;

// The pass of the frame that every render operation reads.
extern unsigned char RenderPass;
constexpr unsigned char kPassLights = 0;
constexpr unsigned char kPassBind = 1;
constexpr unsigned char kPassDraw = 2;
constexpr unsigned char kPassCulled = 3;  // walked, draws nothing
constexpr unsigned char kPassBound = 4;   // a viewpoint is bound; groups stop walking

// Which shapes the draw pass draws: the scene draws the opaque ones first,
// then the blended ones without writing depth, so that these hide nothing
// behind or inside them. Outside a frame everything is drawn.
extern unsigned char DrawPhase;
constexpr unsigned char kDrawEverything = 0;
constexpr unsigned char kDrawOpaque = 1;
constexpr unsigned char kDrawBlended = 2;
// Set when the opaque phase met a blended shape and left it for later.
extern bool blendedShapesLeft;
// Counts the scene's draw passes; a record stamped with it was made in the
// current one.
extern unsigned long drawPassCount;

// A cache a later part of the renderer keeps per world (textures); deleted
// with the world's scene data.
class GLSceneCache {
 public:
  virtual ~GLSceneCache() = default;
};

// Render record of one world, made at its first frame and kept in its state.
class GLSceneData : public GLNodeData {
 public:
  GLSceneData();
  ~GLSceneData() override;

  Matrix4f previousCamera{true};
  Matrix4f camera{true};
  float previousFieldOfView = 0.785398f;
  float viewpointFieldOfView = 0.785398f;
  float fieldOfView = 0.785398f;
  Vector3f eye{0, 0, 0};
  Vector3f center{0, 0, 0};
  Vector3f up{0, 0, 0};
  std::unique_ptr<GLSceneCache> textureCache;
  // The Inline worlds of the world and of its Inline worlds, by the file
  // they were read from and the directory of the url that reached them (both
  // canonicalFileName); owned.
  std::map<std::pair<std::string, std::string>, std::unique_ptr<VRInlineScene>> inlineCache;
  // Files that gave no Inline world; not read again.
  std::set<std::string> failedInlineFiles;
  CanonicalFileNames inlineFiles;
  unsigned nextLight;  // the GL light the next light node takes
  bool budgetReported = false;  // the world once ran out of renders in a frame
  bool trianglesReported = false;  // and of triangles
  // The node statements the Inline worlds read (see vrframecost.h).
  std::uint64_t inlineNodesRead = 0;
  // Inline worlds some copies of which did not fit in a frame (said once).
  std::set<const VRInlineScene*> oversizedInlines;
  // Nodes that ran out of memory while drawing (its budget or the machine's);
  // the shapes holding them are left out.
  std::set<const VRNode*> leftOut;
  bool memoryReported = false;  // the world once ran out of memory in a frame
  // What making the triangles of its faces may still take.
  faceset::FaceAllowance faceAllowance;
};

// Leaves a piece that ran out of memory while drawing out of the world: the
// node goes into its scene data's leftOut, and the first piece of a world
// is named in one line. `why` is the exception's text.
void leaveOutOfMemory(const VRNode* node, const std::string& type, const char* why);

// The world being rendered and its record; one world renders at a time.
VRWorldState* currentWorldState();
GLSceneData* currentSceneData();
void setCurrentWorldState(VRWorldState* ws);

// Frames left whose clear runs with the scissor test off.
extern int scissorClearCounter;

// Extends the collected box of the current world by the point.
void accumulateBox(float x, float y, float z);
// Extends the scene box by the 8 corners, moved by the model-view matrix.
void addWorldBoxCorners(const SFVec3f* center, const SFVec3f* size);
// Hands the box, moved by the node's own local transformation, to the
// enclosing collection.
class GLGroupProcess;
void addBoxToParent(GLGroupProcess* process, VRNode* node, const SFVec3f* center,
                    const SFVec3f* size);
void drawSceneBox();
void drawBoxOutline(const SFVec3f* center, const SFVec3f* size);

// The scale that frames a box of that size at the camera distance 10.
float fitForBox(const Vector3f& size, float aspect, float fieldOfView);

// Renders a world per frame: bind, lights and draw passes, with the camera
// and projection set between them.
class GLSceneProcess : public GLProcess {
 public:
  explicit GLSceneProcess(std::string name);
  void render(VRNode* node) override;

 private:
  void renderRun(VRNode* scene, int depth);
};

// Child renders each pass of a frame may make through grouping nodes; a world
// whose USE sharing multiplies its nodes cannot stall the frame.
// Tests may lower it.
extern long maxRendersPerFrame;
// Spends that many renders; false (reported once per world) when the budget
// is spent, and the caller then leaves its children out.
bool spendRenderBudget(long renders);

// Each draw pass may draw what the load allowed its world, grown by the
// Inline worlds read (vrml2/vrframecost.h).
// Spends what a geometry node draws; false (reported once per world) when
// the pass has no more, and the node then draws nothing.
bool spendTriangles(std::uint64_t triangles);
// False once the pass has left something out: what comes after is left out
// too, before it costs anything.
bool trianglesLeft();
// Adds the text an Inline world read to what the frames of the world whose
// record is `sd` may draw.
void inlineWorldRead(GLSceneData* sd, const VRWorld& world);
// Reserves the triangles an Inline world counted at its load beside those
// the world of the frame counted at its own. Empty
// when it fits; otherwise the limit the frame would pass ("draw more than N
// triangles"), and this copy of the Inline world is left out of the pass.
std::string reserveInline(const VRWorld& world);
