// Worlds: the root of a scene, its per-world state and world time, the
// process-wide prototype library, and the hooks that turn URLs into files.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vrml2/vrmath.h"
#include "vrml2/vrnode.h"

class MFString;
class VRRoute;

// How much one frame of a world may render, counted at load: nodes, and the
// Shapes among them. DEF and USE, and PROTO instances, let a file of a few
// lines name billions, and such frames would never end. The VRML 1.0 reader
// has the same limits.
constexpr std::uint64_t kMaxExpandedNodes = 2000000;
constexpr std::uint64_t kMaxExpandedShapes = 200000;

// Per-world record: the lists the parser files nodes into, the DEF table,
// options set by the model module and the renderer's working values.
class VRWorldState {
 public:
  VRWorldState();
  VRWorldState(const VRWorldState&) = delete;
  VRWorldState& operator=(const VRWorldState&) = delete;
  virtual ~VRWorldState();

  void setViewpointsEnabled(bool on) { viewpoints = on; }

  std::string displayName;
  std::string worldDirectory;  // filled from displayName when first needed

  std::vector<VRNode*> backgrounds;
  std::vector<VRNode*> fogs;
  std::vector<VRNode*> navigationInfos;
  std::vector<VRNode*> viewpointList;
  std::vector<VRNode*> defNodes;  // every DEF'd node in the order read
  std::vector<VRNode*> sensors;
  std::unordered_map<std::string, VRNode*> defTable;
  std::vector<VRRoute*> routes;  // not owned: the nodes that read them own them

  long double worldTime = -2.0L;
  bool active = true;
  float aspect = 1.0f;
  float fieldOfView = 0.785398f;
  float halfAngleTangent = 0.414214f;
  float xRotation = 0.0f;
  float yRotation = 0.0f;
  float defaultViewDistance = 10.0f;
  float nearDistance = 0.1f;
  float farDistance = 100000.0f;
  bool boundingBoxRequest = false;
  bool automaticCamera = false;
  Vector3f sceneBoxMin;
  Vector3f sceneBoxMax;
  Vector3f sceneBoxCenter;
  Vector3f fitScale;
  bool firstBind = false;
  bool cameraSet = false;
  float transitionProgress = 0.0f;
  bool transitionEnded = false;
  bool collecting = false;
  Vector3f collectedMin;
  Vector3f collectedMax;
  bool texturing = false;
  bool showBoundingBoxes = false;
  bool events = true;
  bool viewpoints = true;
  float cycleTime = 5.0f;
  float timeStep = 0.0f;
  bool farScale = false;
  float farScaleFactor = 1.0f;
  // Bytes the world has charged to its budget (VRLoadBudget): its load, the
  // Inline worlds it read and what drawing it keeps.
  std::size_t budgetUsed = 0;
  // The renderer's per-world record (its scene data with the caches).
  std::unique_ptr<GLNodeData> sceneData;
};

// The root of a scene: a node holding the top-level list.
class VRWorld : public VRNode {
 public:
  VRWorld();
  ~VRWorld() override;

  // Reads every statement of the file, then connects the routes.
  virtual bool parse(VRInput& in);
  bool parseBody(VRInput& in) override { return parse(in); }
  void render() override;

  // Opens, checks the header and parses the file; true when the world has at
  // least one top-level node and no limit refused the file. Running out of
  // memory, passing the load budget (VRLoadBudget) or meeting a line too long
  // refuses the file with a line on stderr, and the world keeps nothing of it.
  bool load(const std::string& fileName, const std::string& displayName);

  void addNode(VRNode* node);
  VRNodes* topLevel() const { return topLevel_.get(); }
  // The nodes a frame of the loaded world holds, and the triangles it draws
  // (see vrframecost.h).
  std::uint64_t frameNodes() const { return frameNodes_; }
  std::uint64_t frameTriangles() const { return frameTriangles_; }
  // The node statements the load read, USE included: the world's and its
  // prototype files'. What a frame may draw grows with them.
  std::uint64_t nodesRead() const { return nodesRead_; }

 protected:
  void setParentScope(VRNode* parent);
  void deleteTopLevel() { topLevel_.reset(); }

 private:
  std::unique_ptr<VRNodes> topLevel_;
  std::uint64_t frameNodes_ = 0;
  std::uint64_t frameTriangles_ = 0;
  std::uint64_t nodesRead_ = 0;
};

// A world that owns its world state; what the model module shows and an
// Inline node loads.
class VRScene : public VRWorld {
 public:
  VRScene();
  ~VRScene() override;

  VRWorldState* worldState() override { return state_.get(); }

  void advanceTime(double dt);

  void setRotation(float x, float y);
  void setAspect(float a);
  void setDefaultViewDistance(float d);
  void setCycleTime(float s);
  void setActive(bool on);
  void setTexturing(bool on);
  void setEvents(bool on);
  // Off also asks for the automatic camera and a bounding-box measurement.
  void setViewpoints(bool on);
  void setDisplayName(const std::string& name);

 private:
  std::unique_ptr<VRWorldState> state_;
};

class VRInlineScene : public VRScene {
 public:
  ~VRInlineScene() override = default;
};

// The built-in node types, read once from the file "vrml2.ini".
class VRProtoLibrary : public VRWorld {};

// The process-wide library; made by the first VRScene.
VRProtoLibrary* protoLibrary();

// The URL hooks: a file name for a url ("WAIT" and "ERROR" are never given
// here, but callers handle them).
std::string resolveUrl(const std::string& url);
std::string resolveRelativeUrl(const std::string& directory, const std::string& url);

// The directory the world's relative urls start from, kept in its state: its
// display name up to the last separator, "." for a name without one.
const std::string& worldDirectoryOf(VRWorldState* ws);
// A url relative to the current directory is the url as written, which the
// absolute hook gives: the relative one is not asked (it would name a file
// "./x" that a memory file "x" is not).
inline bool isCurrentDirectory(const std::string& directory) { return directory == "."; }

// One name for each file, to tell whether two names are the same file: the
// disk's own path (links and case resolved), else the resolved name in lower
// case (a memory file, or a file that does not exist).
std::string canonicalFileName(const std::string& name);

// The canonical names of file names, each name looked up on the disk once:
// what a world's caches know their files by.
class CanonicalFileNames {
 public:
  const std::string& of(const std::string& name);

 private:
  std::unordered_map<std::string, std::string> known_;
};

// A url of a list as written, without its surrounding double quotes.
std::string unquotedUrl(const std::string& url);

// Tries each url of the list, relative to the world first. True when a hook
// answered "WAIT" (ask again later); otherwise fileName holds the lower-cased
// file name found ("ERROR" when every url was refused).
bool resolveUrlList(const MFString* urls, VRWorldState* ws, std::string& fileName,
                    std::string& displayName);

// The resolver the EXTERNPROTO reader asks, and its pause after a "WAIT"
// (250 ms). Both replaceable; an empty function restores the default.
using UrlListResolver =
    std::function<bool(const MFString* urls, VRWorldState* ws, std::string& fileName,
                       std::string& displayName)>;
void setExternProtoResolver(UrlListResolver resolver);
void setExternProtoSleep(std::function<void(int milliseconds)> sleep);
