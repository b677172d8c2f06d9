#include "vrml2/vrworld.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <iostream>
#include <map>
#include <new>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/memfile.h"
#include "platform/paths.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrframecost.h"
#include "vrml2/vrinput.h"
#include "vrml2/vrprocess.h"
#include "vrml2/vrroute.h"

static_assert(kMostFrameTriangles == kTrianglesPerNodeRead * kMaxExpandedShapes,
              "the most a frame may draw is a sphere for each shape it may hold");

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

// Exact types, not dynamic_cast: this runs for every field of every node
// of a load, and nothing derives from SFNode or MFNode.
template <class F>
void forEachInField(VRField* f, F&& visit) {
  const std::type_info& type = typeid(*f);
  if (type == typeid(SFNode)) {
    if (VRNode* n = static_cast<SFNode*>(f)->node()) visit(n);
  } else if (type == typeid(MFNode)) {
    if (VRNodes* list = static_cast<MFNode*>(f)->nodes())
      for (VRNode* c : *list) visit(c);
  }
}

// Calls visit for each node a node holds: the nodes of its fields and, for
// a user prototype, its body and the default values of the fields it does
// not set, which its body may map in.
template <class F>
void forEachHeld(VRNode* n, F&& visit) {
  for (std::size_t i = 0; i < n->fieldCount(); ++i) forEachInField(n->fieldAt(i), visit);
  if (!n->type() || n->type()->body().empty()) return;
  for (VRNode* c : n->type()->body()) visit(c);
  for (std::size_t i = 0; i < n->type()->interfaceCount(); ++i) {
    const VRInterface* d = n->type()->interfaceAt(i);
    if (d->defaultValue && !n->ownField(d->fieldName)) forEachInField(d->defaultValue, visit);
  }
}

// The nodes read by one load: those with serials from `first` to
// first + count, in the order read, and the DEF each USE among them stands
// for: the closest DEF of its name read before it, or, with none before it,
// the last one read (which it finds once that has rendered).
struct LoadNodes {
  std::uint32_t first = 0, count = 0;
  std::vector<VRNode*> bySerial;
  std::vector<VRNode*> target;  // by index; null for a node that is no resolved USE

  // The node's place in the load; count for a node read by another load.
  std::size_t index(const VRNode* n) const {
    std::uint32_t i = n->serial() - first;
    return i < count ? i : count;
  }
};

// Finds the nodes of the load through the world's top level, the fields and
// bodies of the nodes found and the world's DEF list; each is walked once,
// without recursion.
LoadNodes collectLoad(VRWorld* world, VRWorldState* ws, std::uint32_t first, std::uint32_t count) {
  LoadNodes load;
  load.first = first;
  load.count = count;
  load.bySerial.assign(count, nullptr);
  load.target.assign(count, nullptr);
  std::vector<VRNode*> stack;
  auto collect = [&](VRNode* n) {
    std::size_t i = load.index(n);
    if (i < count && !load.bySerial[i]) {
      load.bySerial[i] = n;
      stack.push_back(n);
    }
  };
  for (VRNode* n : ws->defNodes) collect(n);
  if (world->topLevel())
    for (VRNode* n : *world->topLevel()) collect(n);
  while (!stack.empty()) {
    VRNode* n = stack.back();
    stack.pop_back();
    forEachHeld(n, collect);
  }

  std::unordered_map<std::string_view, VRNode*> latest;
  std::vector<std::size_t> forward;
  for (std::size_t i = 0; i < count; ++i) {
    VRNode* n = load.bySerial[i];
    if (!n) continue;
    if (n->type()) {
      if (!n->defName().empty()) latest[n->defName()] = n;
    } else if (!n->useName().empty()) {
      auto it = latest.find(n->useName());
      if (it != latest.end()) load.target[i] = it->second;
      else forward.push_back(i);
    }
  }
  for (std::size_t i : forward) {
    auto it = latest.find(load.bySerial[i]->useName());
    if (it != latest.end()) load.target[i] = it->second;
  }
  return load;
}

// The name a refusal gives a node.
std::string nodeLabel(VRNode* n) {
  return !n->defName().empty() ? n->defName() : !n->useName().empty() ? n->useName() : n->typeName();
}

// True when some node of the load reaches itself through the nodes it holds
// and the USEs among them: rendering it would never end.
bool hasUseCycle(VRWorld* world, const LoadNodes& load, std::string& culprit) {
  if (!world->topLevel() || load.count == 0) return false;
  // Depth-first: a node is open from its entry until everything it reaches
  // is done, so meeting an open node again closes a cycle.
  enum : unsigned char { kNew, kOpen, kDone };
  std::vector<unsigned char> state(load.count, kNew);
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
      std::size_t i = load.index(s.node);
      if (i == load.count) continue;  // read by another load
      if (s.leave) {
        state[i] = kDone;
        continue;
      }
      if (state[i] == kDone) continue;
      if (state[i] == kOpen) {
        culprit = nodeLabel(s.node);
        return true;
      }
      state[i] = kOpen;
      steps.push_back({s.node, true});
      forEachHeld(s.node, [&](VRNode* c) { steps.push_back({c, false}); });
      if (load.target[i]) steps.push_back({load.target[i], false});
    }
  }
  return false;
}

// How much one render of the world's top level visits, counted the way the
// renderer walks it: a USE stands for its DEF, a PROTO instance renders the
// prototype's body with the instance current, and a body field mapped with IS
// renders what the instance (or the instance around it, or the declaration's
// default) holds in that field. Results are kept per node, and per PROTO
// instance for the nodes whose count depends on the instance, so the work
// follows the graph rather than its expansion; it stops as soon as a count
// passes a limit. Counts saturate instead of wrapping.
//
// A node of a PROTO body USEd outside the body's instances reads its fields
// mapped with IS from the instance that drew it last; such a count is made
// with the largest counts the node had in the instances (see measureFrame).
class ExpansionCount {
 public:
  enum Verdict { kFits, kTooBig, kCycle };

  struct Count {
    std::uint64_t nodes = 0, shapes = 0, triangles = 0;
    std::uint32_t reach = UINT32_MAX;  // the outermost frame depth the count looked into
    bool known = false;
    bool outside = false;  // it read a field mapped with IS outside every instance
  };
  // By node index, the nodes counted outside the instances and the largest
  // counts they have inside them. A count marks the nodes, records their
  // counts inside, or gives those to them outside.
  using Largest = std::unordered_map<std::uint32_t, Count>;
  enum Outside { kMark, kRecord, kGive };

  ExpansionCount(const LoadNodes& load, std::uint64_t triangleAllowance, Largest& largest, Outside outside)
      : load_(load), triangleAllowance_(triangleAllowance), largest_(largest), outside_(outside) {
    frames_.push_back({nullptr, 0, 0});
    results_.resize(load.count);
    onPath_.assign(load.count, 0);
  }

  // kCycle names the node met inside itself in culprit.
  Verdict measure(VRNodes& topLevel, std::string& culprit);
  // After kTooBig: the limit passed.
  enum Limit { kNodes, kShapes, kTriangles };
  Limit limitPassed() const { return over_; }
  // After kFits: what the frame holds and draws.
  std::uint64_t nodes() const { return total_.nodes; }
  std::uint64_t triangles() const { return total_.triangles; }

 private:
  static constexpr std::uint32_t kNoFrame = UINT32_MAX;
  // A node to count, in the frame it renders in; one walked but not drawn
  // (a Switch's other choices) adds no triangles.
  struct Pending {
    VRNode* node;
    std::uint32_t frame;
    bool drawn;
  };
  // A PROTO instance being rendered, inside the frame of the instance whose
  // body holds it (0: none).
  struct Frame {
    VRNode* instance;
    std::uint32_t parent;
    std::uint32_t depth;
  };
  struct Step {
    VRNode* node;
    std::uint32_t index, frame;
    std::size_t begin, next, end;  // its children in pending_
    Count sum;
    bool drawn;
  };

  static void add(Count& sum, const Count& more, bool drawn = true) {
    sum.nodes = saturatingSum(sum.nodes, more.nodes);
    sum.shapes = saturatingSum(sum.shapes, more.shapes);
    if (drawn) sum.triangles = saturatingSum(sum.triangles, more.triangles);
    sum.reach = std::min(sum.reach, more.reach);
    sum.outside = sum.outside || more.outside;
  }
  static void takeLarger(Count& into, const Count& more) {
    into.nodes = std::max(into.nodes, more.nodes);
    into.shapes = std::max(into.shapes, more.shapes);
    into.triangles = std::max(into.triangles, more.triangles);
  }
  // Triangles are weighed for the whole frame only: a subtree may be one
  // that is walked but not drawn.
  bool over(const Count& c, bool frame) {
    over_ = c.nodes > kMaxExpandedNodes ? kNodes : c.shapes > kMaxExpandedShapes ? kShapes : kTriangles;
    return c.nodes > kMaxExpandedNodes || c.shapes > kMaxExpandedShapes ||
           (frame && c.triangles > triangleAllowance_);
  }

  std::uint32_t frameOf(VRNode* instance, std::uint32_t parent) {
    auto key = std::make_pair(instance, parent);
    auto it = frameIds_.find(key);
    if (it != frameIds_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(frames_.size());
    frames_.push_back({instance, parent, frames_[parent].depth + 1});
    frameIds_.emplace(key, id);
    return id;
  }

  // What a node type's process does with the node's own fields.
  enum Kind : unsigned char {
    kOther, kShape, kLOD, kSwitch, kFaceSet, kLineSet, kPointSet, kExtrusion, kElevationGrid,
    kBox, kSphere, kCone, kCylinder, kCollision
  };
  struct TypeFacts {
    bool rendersOwnFields;  // the library's types: their process renders the node's own fields
    Kind kind;
  };
  static Kind kindOf(const std::string& name) {
    static const std::pair<const char*, Kind> kKinds[] = {
        {"Shape", kShape},         {"LOD", kLOD},           {"Switch", kSwitch},
        {"IndexedFaceSet", kFaceSet}, {"IndexedLineSet", kLineSet}, {"PointSet", kPointSet},
        {"Extrusion", kExtrusion}, {"ElevationGrid", kElevationGrid}, {"Box", kBox},
        {"Sphere", kSphere},       {"Cone", kCone},         {"Cylinder", kCylinder},
        {"Collision", kCollision}};
    for (const auto& [n, k] : kKinds)
      if (name == n) return k;
    return kOther;
  }
  const TypeFacts& factsOf(VRProto* type) {
    auto it = typeFacts_.find(type);
    if (it != typeFacts_.end()) return it->second;
    bool own = type->body().empty();
    if (!own) {
      VRProtoLibrary* library = protoLibrary();
      own = library && library->findProto(type->name());
    }
    return typeFacts_.emplace(type, TypeFacts{own, kindOf(type->name())}).first->second;
  }

  void pushNodes(VRField* f, std::uint32_t frame) {
    forEachInField(f, [&](VRNode* c) { pending_.push_back({c, frame, true}); });
  }

  // Whether the renderer draws the nodes of the field: a Collision never
  // draws its proxy.
  static bool drawsNodesOf(Kind kind, const VRField* f) {
    return kind != kCollision || !f->declaration() || f->declaration()->fieldName != "proxy";
  }

  // The field that a field mapped with IS to `name` reads inside `frame`,
  // and the frame its nodes render in; null where no instance gives one.
  VRField* mappedField(const std::string& name, std::uint32_t& frame, Count& sum) {
    std::string_view wanted = name;
    for (int steps = 0; steps < kMaxNodeNesting; ++steps) {
      if (frame == 0) {
        // Outside every instance: a count for this frame only.
        sum.reach = 0;
        sum.outside = true;
        return nullptr;
      }
      const Frame& fr = frames_[frame];
      sum.reach = std::min(sum.reach, fr.depth);
      VRField* g = fr.instance->ownField(wanted);
      if (!g) {
        VRInterface* d = fr.instance->type() ? fr.instance->type()->findInterface(wanted) : nullptr;
        frame = 0;
        return d ? d->defaultValue : nullptr;
      }
      if (g->isName().empty()) {
        frame = fr.parent;
        return g;
      }
      wanted = g->isName();
      frame = fr.parent;
    }
    return nullptr;
  }

  // The nodes a field mapped with IS to `name` renders inside `frame`.
  void pushMapped(const std::string& name, std::uint32_t frame, Count& sum) {
    if (VRField* f = mappedField(name, frame, sum)) pushNodes(f, frame);
  }

  // The value a library node's field has in `frame`: its own, the mapped
  // one, else the type's default; `nodesFrame`, when asked, receives the
  // frame the value's nodes render in.
  VRField* valueOf(VRNode* n, const char* name, std::uint32_t frame, Count& sum,
                   std::uint32_t* nodesFrame = nullptr) {
    VRField* f = n->ownField(name);
    if (f && !f->isName().empty()) f = mappedField(f->isName(), frame, sum);
    if (!f) {
      VRInterface* d = n->type()->findInterface(name);
      f = d ? d->defaultValue : nullptr;
      frame = 0;  // a default's nodes
    }
    if (nodesFrame) *nodesFrame = frame;
    return f;
  }
  template <class F>
  F* valueAs(VRNode* n, const char* name, std::uint32_t frame, Count& sum) {
    VRField* f = valueOf(n, name, frame, sum);
    return f && typeid(*f) == typeid(F) ? static_cast<F*>(f) : nullptr;
  }
  template <class F>
  std::int64_t countOf(VRNode* n, const char* name, std::uint32_t frame, Count& sum) {
    F* f = valueAs<F>(n, name, frame, sum);
    return f ? f->count() : 0;
  }

  // The points of a PointSet's Coordinate, read in the frame its node renders in.
  std::int64_t pointCount(VRNode* n, std::uint32_t frame, Count& sum) {
    std::uint32_t nodesFrame = frame;
    VRField* f = valueOf(n, "coord", frame, sum, &nodesFrame);
    VRNode* c = f && typeid(*f) == typeid(SFNode) ? static_cast<SFNode*>(f)->node() : nullptr;
    if (c && !c->type()) {
      const std::size_t i = load_.index(c);
      c = i < load_.count ? load_.target[i] : nullptr;
    }
    if (!c || !c->type() || c->type()->name() != "Coordinate") return 0;
    return countOf<MFVec3f>(c, "point", nodesFrame, sum);
  }

  std::uint64_t trianglesOf(VRNode* n, Kind kind, std::uint32_t frame, Count& sum) {
    switch (kind) {
      case kFaceSet:
      case kLineSet: {
        auto* index = valueAs<MFInt32>(n, "coordIndex", frame, sum);
        if (!index || index->count() <= 0 || !index->values()) return 0;
        const auto count = static_cast<std::size_t>(index->count());
        return kind == kFaceSet ? polygonTriangles(index->values(), count)
                                : polylineSegments(index->values(), count);
      }
      case kPointSet: return static_cast<std::uint64_t>(pointCount(n, frame, sum));
      case kExtrusion:
        return extrusionTriangles(countOf<MFVec3f>(n, "spine", frame, sum),
                                  countOf<MFVec2f>(n, "crossSection", frame, sum));
      case kElevationGrid: {
        auto* x = valueAs<SFInt32>(n, "xDimension", frame, sum);
        auto* z = valueAs<SFInt32>(n, "zDimension", frame, sum);
        return x && z ? gridTriangles(x->value, z->value) : 0;
      }
      case kBox: return kBoxTriangles;
      case kSphere: return kSphereTriangles;
      case kCone: return kConeTriangles;
      case kCylinder: return kCylinderTriangles;
      default: return 0;
    }
  }

  // The nodes of a LOD or Switch: the LOD walks only its first level; the
  // Switch walks every choice but draws only the one it shows.
  void pushChoices(VRNode* n, Kind kind, std::uint32_t frame, Count& sum) {
    std::uint32_t nodesFrame = frame;
    VRField* f = valueOf(n, kind == kLOD ? "level" : "choice", frame, sum, &nodesFrame);
    auto* list = f && typeid(*f) == typeid(MFNode) ? static_cast<MFNode*>(f) : nullptr;
    if (!list || list->count() <= 0 || !list->values()) return;
    int shown = 0;
    if (kind == kSwitch) {
      auto* which = valueAs<SFInt32>(n, "whichChoice", frame, sum);
      if (which && which->value >= 0 && which->value < list->count()) shown = which->value;
    }
    const int count = kind == kLOD ? 1 : list->count();
    for (int k = 0; k < count; ++k)
      if (VRNode* c = list->values()[k]) pending_.push_back({c, nodesFrame, k == shown});
  }

  // Opens a step for the node: its own count and its children.
  void enter(VRNode* n, std::size_t index, std::uint32_t frame, bool drawn) {
    Step step{n, static_cast<std::uint32_t>(index), frame, pending_.size(), pending_.size(), 0, {}, drawn};
    if (!n->type()) {
      if (VRNode* t = index < load_.count ? load_.target[index] : nullptr) pending_.push_back({t, frame, true});
      else step.sum.nodes = 1;  // renders nothing
    } else {
      VRProto* type = n->type();
      const TypeFacts& facts = factsOf(type);
      step.sum.nodes = 1;
      step.sum.shapes = facts.kind == kShape ? 1 : 0;
      if (facts.rendersOwnFields) {
        if (facts.kind == kLOD || facts.kind == kSwitch) {
          pushChoices(n, facts.kind, frame, step.sum);
        } else {
          for (std::size_t k = 0; k < n->fieldCount(); ++k) {
            VRField* f = n->fieldAt(k);
            if (!drawsNodesOf(facts.kind, f)) continue;
            if (f->isName().empty()) pushNodes(f, frame);
            else pushMapped(f->isName(), frame, step.sum);
          }
        }
        step.sum.triangles = trianglesOf(n, facts.kind, frame, step.sum);
      }
      if (!type->body().empty() && frames_[frame].depth < kMaxNodeNesting) {
        const std::uint32_t inner = frameOf(n, frame);
        for (VRNode* b : type->body()) pending_.push_back({b, inner, true});
      }
    }
    step.end = pending_.size();
    if (index < load_.count) ++onPath_[index];
    path_.push_back(step);
  }

  // Whether the node is being counted in that frame further out.
  bool onPathIn(std::size_t index, std::uint32_t frame) const {
    for (std::size_t k = path_.size(); k-- > 1;)
      if (path_[k].index == index && path_[k].frame == frame) return true;
    return false;
  }
  // Whether the node is an instance whose body the frame is already inside.
  bool instanceInItself(const VRNode* node, std::uint32_t frame) const {
    if (!node->type() || node->type()->body().empty()) return false;
    for (int steps = 0; frame != 0 && steps <= kMaxNodeNesting; ++steps) {
      if (frames_[frame].instance == node) return true;
      frame = frames_[frame].parent;
    }
    return false;
  }

  const LoadNodes& load_;
  const std::uint64_t triangleAllowance_;
  Largest& largest_;
  const Outside outside_;
  std::vector<Count> results_;  // by index: counts that hold in every frame
  std::unordered_map<std::uint64_t, Count> framed_;  // index << 32 | frame
  std::vector<std::uint32_t> onPath_;  // how often each node is on the path
  std::vector<Frame> frames_;
  std::map<std::pair<VRNode*, std::uint32_t>, std::uint32_t> frameIds_;
  std::unordered_map<VRProto*, TypeFacts> typeFacts_;
  std::vector<Pending> pending_;
  std::vector<Step> path_;
  Count total_;
  Limit over_ = kNodes;
};

ExpansionCount::Verdict ExpansionCount::measure(VRNodes& topLevel, std::string& culprit) {
  // Each count made anew adds at least one node to the total.
  std::uint64_t made = 0;
  pending_.clear();
  for (VRNode* root : topLevel) pending_.push_back({root, 0, true});
  path_.push_back({nullptr, 0, 0, 0, 0, pending_.size(), {}, true});  // the top level
  for (;;) {
    Step& top = path_.back();
    if (top.next < top.end) {
      const auto [node, frame, drawn] = pending_[top.next++];
      const std::size_t i = load_.index(node);
      if (i == load_.count) {
        add(top.sum, Count{1, 0, 0, kNoFrame, true});  // read by another load
      } else if (results_[i].known) {
        add(top.sum, results_[i], drawn);
      } else if (auto it = framed_.find(std::uint64_t{i} << 32 | frame); it != framed_.end()) {
        add(top.sum, it->second, drawn);
      } else if (onPath_[i] && (onPathIn(i, frame) || instanceInItself(node, frame))) {
        // A node met again inside itself for the same instance, or an
        // instance inside its own body, would render for ever.
        culprit = nodeLabel(node);
        return kCycle;
      } else {
        if (++made > kMaxExpandedNodes) {
          over_ = kNodes;
          return kTooBig;
        }
        enter(node, i, frame, drawn);
        continue;
      }
      if (over(top.sum, path_.size() == 1)) return kTooBig;
      continue;
    }
    Step done = top;
    path_.pop_back();
    if (path_.empty()) {
      total_ = done.sum;
      return over(total_, true) ? kTooBig : kFits;
    }
    pending_.resize(done.begin);
    --onPath_[done.index];
    done.sum.known = true;
    if (outside_ == kMark) {
      if (done.frame == 0 && done.sum.outside) largest_.try_emplace(done.index);
    } else if (auto it = largest_.find(done.index); it != largest_.end()) {
      if (done.frame != 0 && outside_ == kRecord) takeLarger(it->second, done.sum);
      else if (done.frame == 0 && outside_ == kGive) takeLarger(done.sum, it->second);
    }
    if (done.sum.reach > frames_[done.frame].depth) results_[done.index] = done.sum;
    else framed_.emplace(std::uint64_t{done.index} << 32 | done.frame, done.sum);
    add(path_.back().sum, done.sum, done.drawn);
    if (over(path_.back().sum, path_.size() == 1)) return kTooBig;
  }
}

// Counts a frame of the load's top level. A body node that a USE draws
// outside its instances draws with the instance that drew it last: when the
// count meets one, it counts again, first to find the largest counts each
// such node has inside instances, then with them.
std::unique_ptr<ExpansionCount> measureFrame(VRNodes& topLevel, const LoadNodes& load, std::uint64_t allowance,
                                             ExpansionCount::Largest& largest, ExpansionCount::Verdict& verdict,
                                             std::string& culprit) {
  auto count = std::make_unique<ExpansionCount>(load, allowance, largest, ExpansionCount::kMark);
  verdict = count->measure(topLevel, culprit);
  if (verdict != ExpansionCount::kFits || largest.empty()) return count;
  ExpansionCount(load, allowance, largest, ExpansionCount::kRecord).measure(topLevel, culprit);
  count = std::make_unique<ExpansionCount>(load, allowance, largest, ExpansionCount::kGive);
  verdict = count->measure(topLevel, culprit);
  return count;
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

std::string canonicalFileName(const std::string& name) {
  std::string resolved = pf::resolvePath(name);
  if (char* real = ::realpath(resolved.c_str(), nullptr)) {
    std::string out(real);
    std::free(real);
    return out;
  }
  return pf::asciiLower(resolved);
}

const std::string& CanonicalFileNames::of(const std::string& name) {
  auto it = known_.find(name);
  if (it == known_.end()) it = known_.emplace(name, canonicalFileName(name)).first;
  return it->second;
}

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

const std::string& worldDirectoryOf(VRWorldState* ws) {
  static const std::string current = ".";
  if (!ws) return current;
  if (ws->worldDirectory.empty()) {
    std::string dir = ws->displayName;
    for (char& c : dir)
      if (c == '\\') c = '/';
    const std::size_t slash = dir.rfind('/');
    // A world named without a directory is read from the current one. At the
    // root this stays empty, and "" + "/" + url is the url's path there.
    ws->worldDirectory = slash == std::string::npos ? current : dir.substr(0, slash);
  }
  return ws->worldDirectory;
}

bool resolveUrlList(const MFString* urls, VRWorldState* ws, std::string& fileName,
                    std::string& displayName) {
  if (!urls || urls->count() == 0) return false;
  const std::string& directory = worldDirectoryOf(ws);
  for (int i = 0; i < urls->count(); ++i) {
    if (!urls->values()[i]) continue;
    std::string url = unquotedUrl(urls->string(i));
    if (!isCurrentDirectory(directory)) {
      fileName = resolveRelativeUrl(directory, url);
      if (fileName == "WAIT") return true;
      if (fileName != "ERROR") {
        fileName = lowerAscii(fileName);
        displayName = directory + "/" + url;
        return false;
      }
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
  {
    // What the EXTERNPROTOs read is kept while the statements are read; a
    // PROTO that no EXTERNPROTO kept goes before routes connect to its nodes,
    // which would then point at deleted fields.
    VRExternProtoSession session(this);
    while (in.hasToken()) {
      if (parseProtoOrRoute(in, this)) continue;
      if (!in.hasToken()) break;
      if (VRNode* n = parseNodeStatement(in, this)) {
        addNode(n);
        continue;
      }
      dropUnreadToken(in);
    }
  }
  if (VRWorldState* ws = worldState()) connectRoutes(ws);
  return true;
}

bool VRWorld::load(const std::string& fileName, const std::string& displayName) {
  const bool outerRefused = VRParseGuard::refused;
  // A world read while another draws (an Inline world) charges that one.
  std::size_t ownCount = 0;
  VRBudgetScope budget(worldState() ? worldState()->budgetUsed : ownCount);
  try {
    VRInput in(fileName);
    if (!in.checkHeader()) return false;
    VRWorldState* ws = worldState();
    // The world itself: the scene, its state with the DEF table's buckets,
    // its names (an Inline world read while drawing costs as much).
    if (ws) VRLoadBudget::charge(sizeof(VRWorldState) + 100 * sizeof(void*) + 1024 +
                                 2 * VRLoadBudget::heapBytes(displayName));
    if (ws) ws->displayName = displayName;
    VRParseGuard::refused = false;
    const long usesBefore = VRParseGuard::useNodes;
    const std::uint32_t firstSerial = nextNodeSerial();
    parse(in);
    bool refused = VRParseGuard::refused;
    VRParseGuard::refused = outerRefused || refused;
    nodesRead_ = nextNodeSerial() - firstSerial;
    const std::uint64_t allowance = frameTriangleAllowance(nodesRead_);
    if (!refused && ws && topLevel_) {
      const LoadNodes nodes = collectLoad(this, ws, firstSerial, nextNodeSerial() - firstSerial);
      std::string culprit;
      ExpansionCount::Verdict verdict = ExpansionCount::kFits;
      ExpansionCount::Largest outside;
      std::unique_ptr<ExpansionCount> expansion;
      if (VRParseGuard::useNodes != usesBefore && hasUseCycle(this, nodes, culprit)) {
        verdict = ExpansionCount::kCycle;
      } else {
        expansion = measureFrame(*topLevel_, nodes, allowance, outside, verdict, culprit);
      }
      if (verdict == ExpansionCount::kCycle) {
        std::cerr << "node " << culprit << " is used inside itself; file refused" << std::endl;
        refused = true;
      } else if (verdict == ExpansionCount::kTooBig) {
        // Refused before the first frame, which could take minutes.
        std::cerr << displayName << ": each frame would ";
        switch (expansion->limitPassed()) {
          case ExpansionCount::kNodes: std::cerr << "hold more than " << kMaxExpandedNodes << " nodes"; break;
          case ExpansionCount::kShapes: std::cerr << "hold more than " << kMaxExpandedShapes << " shapes"; break;
          case ExpansionCount::kTriangles: std::cerr << "draw more than " << allowance << " triangles"; break;
        }
        std::cerr << "; file refused" << std::endl;
        refused = true;
      } else if (expansion) {
        frameNodes_ = expansion->nodes();
        frameTriangles_ = expansion->triangles();
      }
    }
    const bool loaded = !refused && topLevel_ && !topLevel_->empty();
    if (!loaded) budget.forget();  // its holder deletes it
    return loaded;
  } catch (const std::bad_alloc&) {
    std::cerr << displayName << ": out of memory while reading; file refused" << std::endl;
  } catch (const VRFileRefused& e) {
    std::cerr << displayName << ": " << e.what() << std::endl;
  }
  // Whatever was read goes now, so the memory is free for the next world.
  budget.forget();
  VRParseGuard::refused = outerRefused;
  forgetNodes(worldState());
  topLevel_.reset();
  discardReadContents();
  return false;
}

void VRWorld::render() {
  if (!topLevel_ || topLevel_->empty()) return;
  // A world inlined inside itself would never end.
  if (renderings_ > 0) return;
  // Undone also when a frame throws, so the world renders again after it.
  struct Rendering {
    unsigned short& count;
    explicit Rendering(unsigned short& c) : count(c) { ++count; }
    ~Rendering() { --count; }
  } rendering(renderings_);
  // What drawing makes counts against the world's budget.
  std::size_t ownCount = 0;
  VRBudgetScope budget(worldState() ? worldState()->budgetUsed : ownCount);
  if (VRProcess* scene = findProcess("Scene")) scene->render(this);
  else topLevel_->render();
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
  VRBudgetScope budget(ws->budgetUsed);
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
