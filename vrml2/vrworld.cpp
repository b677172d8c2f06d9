#include "vrml2/vrworld.h"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <new>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/memfile.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrinput.h"
#include "vrml2/vrprocess.h"
#include "vrml2/vrroute.h"

namespace {

VRProtoLibrary* gLibrary = nullptr;

UrlListResolver& resolverHook() {
  static auto* hook = new UrlListResolver;
  return *hook;
}

std::function<void(int)>& sleepHook() {
  static auto* hook = new std::function<void(int)>;
  return *hook;
}

std::string slashesToBackslashes(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Calls visit for each node a node holds: the nodes of its fields and the
// body of a user prototype.
template <class F>
void forEachHeld(VRNode* n, F&& visit) {
  for (std::size_t i = 0; i < n->fieldCount(); ++i) {
    VRField* f = n->fieldAt(i);
    if (auto* sf = dynamic_cast<SFNode*>(f)) {
      if (sf->node()) visit(sf->node());
    } else if (auto* mf = dynamic_cast<MFNode*>(f)) {
      if (VRNodes* list = mf->nodes())
        for (VRNode* c : *list) visit(c);
    }
  }
  if (n->type())
    for (VRNode* c : n->type()->body()) visit(c);
}

// True when some node read by this load reaches itself through the nodes it
// holds and the USEs among them: rendering it would never end. A USE stands
// for the closest DEF of its name read before it, or, with none before it,
// the last one read (which it finds once that has rendered). The nodes of
// the load are those with serials from `first` to first + count; each is
// walked once, without recursion.
bool hasUseCycle(VRWorld* world, VRWorldState* ws, std::uint32_t first, std::uint32_t count,
                 std::string& culprit) {
  if (!world->topLevel() || count == 0) return false;
  auto index = [&](const VRNode* n) -> std::size_t {
    std::uint32_t i = n->serial() - first;
    return i < count ? i : count;
  };

  // The nodes of the load in the order read: what the walk through fields
  // and bodies finds, and every DEF'd node.
  std::vector<VRNode*> bySerial(count, nullptr);
  std::vector<VRNode*> stack;
  auto collect = [&](VRNode* n) {
    std::size_t i = index(n);
    if (i < count && !bySerial[i]) {
      bySerial[i] = n;
      stack.push_back(n);
    }
  };
  for (VRNode* n : ws->defNodes) collect(n);
  for (VRNode* n : *world->topLevel()) collect(n);
  while (!stack.empty()) {
    VRNode* n = stack.back();
    stack.pop_back();
    forEachHeld(n, collect);
  }

  // Each USE's DEF, by its serial.
  std::vector<VRNode*> target(count, nullptr);
  std::unordered_map<std::string_view, VRNode*> latest;
  std::vector<std::size_t> forward;
  for (std::size_t i = 0; i < count; ++i) {
    VRNode* n = bySerial[i];
    if (!n) continue;
    if (n->type()) {
      if (!n->defName().empty()) latest[n->defName()] = n;
    } else if (!n->useName().empty()) {
      auto it = latest.find(n->useName());
      if (it != latest.end()) target[i] = it->second;
      else forward.push_back(i);
    }
  }
  for (std::size_t i : forward) {
    auto it = latest.find(bySerial[i]->useName());
    if (it != latest.end()) target[i] = it->second;
  }

  // Depth-first: a node is open from its entry until everything it reaches
  // is done, so meeting an open node again closes a cycle.
  enum : unsigned char { kNew, kOpen, kDone };
  std::vector<unsigned char> state(count, kNew);
  struct Step {
    VRNode* node;
    bool leave;
  };
  std::vector<Step> steps;
  for (VRNode* root : *world->topLevel()) {
    steps.push_back({root, false});
    while (!steps.empty()) {
      Step s = steps.back();
      steps.pop_back();
      std::size_t i = index(s.node);
      if (i == count) continue;  // read by another load
      if (s.leave) {
        state[i] = kDone;
        continue;
      }
      if (state[i] == kDone) continue;
      if (state[i] == kOpen) {
        culprit = !s.node->defName().empty() ? s.node->defName()
                  : !s.node->useName().empty() ? s.node->useName()
                                               : s.node->typeName();
        return true;
      }
      state[i] = kOpen;
      steps.push_back({s.node, true});
      forEachHeld(s.node, [&](VRNode* c) { steps.push_back({c, false}); });
      if (target[i]) steps.push_back({target[i], false});
    }
  }
  return false;
}

// Leaves the world state without the nodes and routes of a refused load, so
// the nodes deleted next need not look for themselves in its lists.
void forgetNodes(VRWorldState* ws) {
  if (!ws) return;
  ws->backgrounds.clear();
  ws->fogs.clear();
  ws->navigationInfos.clear();
  ws->viewpointList.clear();
  ws->defNodes.clear();
  ws->sensors.clear();
  ws->defTable.clear();
  ws->routes.clear();
}

}  // namespace

// ------------------------------------------------------------- hooks (parser)

bool askExternProtoResolver(const MFString* urls, VRWorldState* ws, std::string& fileName,
                            std::string& displayName) {
  if (resolverHook()) return resolverHook()(urls, ws, fileName, displayName);
  return resolveUrlList(urls, ws, fileName, displayName);
}

void externProtoSleep(int milliseconds) {
  if (sleepHook()) sleepHook()(milliseconds);
  else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void setExternProtoResolver(UrlListResolver resolver) { resolverHook() = std::move(resolver); }
void setExternProtoSleep(std::function<void(int)> sleep) { sleepHook() = std::move(sleep); }

// ------------------------------------------------------------------ URL hooks

std::string unquotedUrl(const std::string& url) {
  std::size_t b = 0, e = url.size();
  while (b < e && url[b] == '"') ++b;
  while (e > b && url[e - 1] == '"') --e;
  return url.substr(b, e - b);
}

std::string resolveUrl(const std::string& url) { return slashesToBackslashes(url); }

std::string resolveRelativeUrl(const std::string& directory, const std::string& url) {
  return slashesToBackslashes(directory + "/" + url);
}

bool resolveUrlList(const MFString* urls, VRWorldState* ws, std::string& fileName,
                    std::string& displayName) {
  if (!urls || urls->count() == 0) return false;
  if (ws && ws->worldDirectory.empty()) {
    std::string dir = ws->displayName;
    for (char& c : dir)
      if (c == '\\') c = '/';
    std::size_t slash = dir.rfind('/');
    ws->worldDirectory = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  }
  const std::string directory = ws ? ws->worldDirectory : std::string();
  for (int i = 0; i < urls->count(); ++i) {
    if (!urls->values()[i]) continue;
    std::string url = unquotedUrl(urls->string(i));
    fileName = resolveRelativeUrl(directory, url);
    if (fileName == "WAIT") return true;
    if (fileName != "ERROR") {
      fileName = lowerAscii(fileName);
      displayName = directory + "/" + url;
      return false;
    }
    fileName = resolveUrl(url);
    if (fileName == "WAIT") return true;
    if (fileName != "ERROR") {
      fileName = lowerAscii(fileName);
      displayName = url;
      return false;
    }
  }
  return false;
}

// ---------------------------------------------------------------- world state

VRWorldState::VRWorldState() { defTable.reserve(100); }

VRWorldState::~VRWorldState() = default;

// --------------------------------------------------------------------- worlds

VRWorld::VRWorld() : VRNode(nullptr, nullptr) {}

VRWorld::~VRWorld() {
  markDying();
  topLevel_.reset();
}

void VRWorld::setParentScope(VRNode* parent) { parentScope_ = parent; }

void VRWorld::addNode(VRNode* node) {
  std::unique_ptr<VRNode> owned(node);
  if (!topLevel_) topLevel_ = std::make_unique<VRNodes>();
  topLevel_->addNode(owned.release());
}

bool VRWorld::parse(VRInput& in) {
  while (in.hasToken()) {
    if (parseProtoOrRoute(in, this)) continue;
    if (!in.hasToken()) break;
    if (VRNode* n = parseNodeStatement(in, this)) {
      addNode(n);
      continue;
    }
    std::string dropped;
    readVRName(in, dropped);
  }
  if (VRWorldState* ws = worldState()) connectRoutes(ws);
  return true;
}

namespace {

// The budget of one load, and whatever was in force before it.
class LoadBudgetScope {
 public:
  LoadBudgetScope() : limit_(VRLoadBudget::limit), used_(VRLoadBudget::used) {
    VRLoadBudget::limit = VRLoadBudget::bytesPerWorld;
    VRLoadBudget::used = 0;
  }
  ~LoadBudgetScope() {
    VRLoadBudget::limit = limit_;
    VRLoadBudget::used = used_;
  }
  LoadBudgetScope(const LoadBudgetScope&) = delete;
  LoadBudgetScope& operator=(const LoadBudgetScope&) = delete;

 private:
  std::size_t limit_, used_;
};

}  // namespace

bool VRWorld::load(const std::string& fileName, const std::string& displayName) {
  const bool outerRefused = VRParseGuard::refused;
  LoadBudgetScope budget;
  try {
    VRInput in(fileName);
    if (!in.checkHeader()) return false;
    // The unpacked text stays in memory while it is read.
    if (!in.tempName().empty())
      if (auto text = pf::memoryFileData(in.tempName())) VRLoadBudget::charge(text->size());
    VRWorldState* ws = worldState();
    if (ws) ws->displayName = displayName;
    VRParseGuard::refused = false;
    const long usesBefore = VRParseGuard::useNodes;
    const std::uint32_t firstSerial = nextNodeSerial();
    parse(in);
    bool refused = VRParseGuard::refused;
    VRParseGuard::refused = outerRefused || refused;
    std::string culprit;
    if (!refused && ws && VRParseGuard::useNodes != usesBefore &&
        hasUseCycle(this, ws, firstSerial, nextNodeSerial() - firstSerial, culprit)) {
      std::cerr << "node " << culprit << " is used inside itself; file refused" << std::endl;
      refused = true;
    }
    return !refused && topLevel_ && !topLevel_->empty();
  } catch (const std::bad_alloc&) {
    std::cerr << displayName << ": out of memory while reading; file refused" << std::endl;
  } catch (const VRInputTooLong& e) {
    std::cerr << displayName << ": " << e.what() << std::endl;
  } catch (const VRWorldTooLarge& e) {
    std::cerr << displayName << ": " << e.what() << std::endl;
  }
  // Whatever was read goes now, so the memory is free for the next world.
  VRParseGuard::refused = outerRefused;
  forgetNodes(worldState());
  topLevel_.reset();
  discardReadContents();
  return false;
}

void VRWorld::render() {
  if (!topLevel_ || topLevel_->empty()) return;
  // A world inlined inside itself would never end.
  if (rendering_) return;
  rendering_ = true;
  if (VRProcess* scene = findProcess("Scene")) scene->render(this);
  else topLevel_->render();
  rendering_ = false;
}

// --------------------------------------------------------------------- scenes

VRProtoLibrary* protoLibrary() { return gLibrary; }

VRScene::VRScene() {
  if (!gLibrary) {
    gLibrary = new VRProtoLibrary;
    gLibrary->load("vrml2.ini", "vrml2.ini");
  }
  setParentScope(gLibrary);
  state_ = std::make_unique<VRWorldState>();
}

VRScene::~VRScene() {
  markDying();
  // The state goes first, so the nodes deleted below find none to update.
  state_.reset();
  deleteTopLevel();
}

void VRScene::advanceTime(double dt) {
  VRWorldState* ws = state_.get();
  if (!ws) return;
  ws->timeStep = static_cast<float>(dt);
  ws->worldTime += dt;
  if (!ws->events) return;
  for (std::size_t i = 0; i < ws->sensors.size(); ++i) ws->sensors[i]->tick(ws->worldTime);
}

void VRScene::setRotation(float x, float y) {
  state_->xRotation = x;
  state_->yRotation = y;
}
void VRScene::setAspect(float a) { state_->aspect = a; }
void VRScene::setDefaultViewDistance(float d) { state_->defaultViewDistance = d; }
void VRScene::setCycleTime(float s) { state_->cycleTime = s; }
void VRScene::setActive(bool on) { state_->active = on; }
void VRScene::setTexturing(bool on) { state_->texturing = on; }
void VRScene::setEvents(bool on) { state_->events = on; }
void VRScene::setViewpoints(bool on) {
  state_->setViewpointsEnabled(on);
  if (!on) {
    state_->automaticCamera = true;
    state_->boundingBoxRequest = true;
  }
}
void VRScene::setDisplayName(const std::string& name) { state_->displayName = name; }
