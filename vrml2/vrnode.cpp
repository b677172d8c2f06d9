#include "vrml2/vrnode.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <iostream>
#include <typeinfo>
#include <cstdint>
#include <vector>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrprocess.h"
#include "vrml2/vrroute.h"
#include "vrml2/vrworld.h"

namespace {

// The set of live nodes: open addressing with linear probing, so a node
// costs one pointer slot instead of a heap entry of its own.
class NodeSet {
 public:
  std::size_t size() const { return count_; }

  bool contains(const VRNode* n) const {
    if (count_ == 0) return false;
    for (std::size_t i = slot(n);; i = (i + 1) & mask_) {
      if (slots_[i] == n) return true;
      if (!slots_[i]) return false;
    }
  }

  void insert(const VRNode* n) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = slot(n);
    while (slots_[i] && slots_[i] != n) i = (i + 1) & mask_;
    if (!slots_[i]) {
      slots_[i] = n;
      ++count_;
    }
  }

  void erase(const VRNode* n) {
    if (count_ == 0) return;
    std::size_t i = slot(n);
    while (slots_[i] != n) {
      if (!slots_[i]) return;
      i = (i + 1) & mask_;
    }
    // Move later entries of the probe run back into the gap.
    for (std::size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      std::size_t home = slot(slots_[j]);
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = nullptr;
    --count_;
  }

 private:
  std::size_t slot(const VRNode* n) const {
    auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n) >> 4);
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }

  void grow() {
    std::vector<const VRNode*> old(slots_.empty() ? 64 : slots_.size() * 2, nullptr);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const VRNode* n : old)
      if (n) insert(n);
  }

  std::vector<const VRNode*> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// Built on first use and never destroyed: nodes of the library live until the
// process ends and may be destroyed after other statics.
NodeSet& liveNodes() {
  static auto* nodes = new NodeSet;
  return *nodes;
}

std::size_t gLiveProtos = 0;
std::uint32_t gNextSerial = 0;
VRNode* gCurrentInstance = nullptr;
VRNode* gLastProtoScope = nullptr;
int gRenderDepth = 0;
bool gRenderDepthReported = false;

}  // namespace

// The PROTO instances whose bodies a render is inside, innermost first, as
// the load's count tells them apart: a body renders inside its instance's
// frame, and the nodes of a field an instance gives render in the frame that
// instance renders in. Copies of one shared body node differ by their chain.
struct VRRenderFrame {
  VRNode* instance;
  const VRRenderFrame* parent;
};

namespace {

const VRRenderFrame* gFrame = nullptr;

// The frame of an instance's body, current while the body renders (also
// when it throws).
class BodyFrame {
 public:
  explicit BodyFrame(VRNode* instance) : frame_{instance, gFrame} { gFrame = &frame_; }
  ~BodyFrame() { gFrame = frame_.parent; }
  BodyFrame(const BodyFrame&) = delete;
  BodyFrame& operator=(const BodyFrame&) = delete;

 private:
  const VRRenderFrame frame_;
};

// Another frame made current for a while (also when it throws).
class FrameScope {
 public:
  explicit FrameScope(const VRRenderFrame* frame) : saved_(gFrame) { gFrame = frame; }
  ~FrameScope() { gFrame = saved_; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  const VRRenderFrame* saved_;
};

bool sameChain(const VRRenderFrame* a, const VRRenderFrame* b) {
  while (a != b) {
    if (!a || !b || a->instance != b->instance) return false;
    a = a->parent;
    b = b->parent;
  }
  return true;
}

// The frame of the chain whose instance is `instance`, or null.
const VRRenderFrame* frameOf(const VRNode* instance, const VRRenderFrame* chain) {
  for (; chain; chain = chain->parent)
    if (chain->instance == instance) return chain;
  return nullptr;
}

// The renders under way, innermost last, each with the PROTO instance that
// was current when it began and the frame it renders in.
struct ActiveRender {
  const VRNode* node;
  VRNode* instance;
  const VRRenderFrame* frame;
};
std::vector<ActiveRender>& activeRenders() {
  static auto* renders = new std::vector<ActiveRender>;
  return *renders;
}

// One render under way, and the instance made current for a body; both
// undone also when a render throws (out of memory), so no stale entry stays.
class ActiveScope {
 public:
  ActiveScope(const VRNode* node, unsigned short& count) : count_(count) {
    activeRenders().push_back({node, gCurrentInstance, gFrame});
    ++count_;
  }
  ~ActiveScope() {
    activeRenders().pop_back();
    --count_;
  }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  unsigned short& count_;
};

class InstanceScope {
 public:
  explicit InstanceScope(VRNode* instance) : saved_(gCurrentInstance) { gCurrentInstance = instance; }
  ~InstanceScope() { gCurrentInstance = saved_; }
  InstanceScope(const InstanceScope&) = delete;
  InstanceScope& operator=(const InstanceScope&) = delete;

 private:
  VRNode* saved_;
};

template <class T>
void eraseFirst(std::vector<T*>& v, const T* x) {
  auto it = std::find(v.begin(), v.end(), x);
  if (it != v.end()) v.erase(it);
}

bool sameFieldType(const VRField* a, const VRField* b) { return typeid(*a) == typeid(*b); }

std::string_view declaredName(const VRField* f) {
  return f->declaration() ? std::string_view(f->declaration()->fieldName) : std::string_view();
}

struct DepthScope {
  explicit DepthScope(int& d) : depth(d) { ++depth; }
  ~DepthScope() { --depth; }
  int& depth;
};

}  // namespace

int VRParseGuard::depth = 0;
bool VRParseGuard::refused = false;
long VRParseGuard::useNodes = 0;

std::size_t liveNodeCount() { return liveNodes().size(); }
std::size_t liveProtoCount() { return gLiveProtos; }
VRNode* currentProtoInstance() { return gCurrentInstance; }
void setCurrentProtoInstance(VRNode* n) { gCurrentInstance = n; }
VRNode* lastProtoScope() { return gLastProtoScope; }
void setLastProtoScope(VRNode* scope) { gLastProtoScope = scope; }
bool nodeExists(const VRNode* n) { return n && liveNodes().contains(n); }
std::uint32_t nextNodeSerial() { return gNextSerial; }

VRFieldNodesScope::VRFieldNodesScope(const VRField* field) : saved_(gFrame) {
  if (!field || !gFrame) return;
  if (field->isDefault()) gFrame = nullptr;
  else if (const VRRenderFrame* given = frameOf(field->owner(), gFrame)) gFrame = given->parent;
}

VRFieldNodesScope::~VRFieldNodesScope() { gFrame = saved_; }

// ---------------------------------------------------------------- interfaces

VRInterface::VRInterface(std::string name) : fieldName(std::move(name)) {}

VRInterface::~VRInterface() { delete defaultValue; }

// ---------------------------------------------------------------- prototypes

VRProto::VRProto(const char* nm) {
  assert(nm != NULL);
  name_ = nm ? nm : "";
  ++gLiveProtos;
}

VRProto::~VRProto() {
  // Body nodes go first: their fields point at these declarations.
  body_.clear();
  bodyRoutes_.clear();
  interfaces_.clear();
  --gLiveProtos;
}

void VRProto::keepType(std::shared_ptr<VRProto> type) {
  VRLoadBudget::charge(sizeof(type));
  typesKept_.push_back(std::move(type));
}

VRInterface* VRProto::findInterface(std::string_view fieldName) const {
  if (definition_)
    if (VRInterface* d = definition_->findInterface(fieldName)) return d;
  for (const auto& d : interfaces_)
    if (d->fieldName == fieldName) return d.get();
  return nullptr;
}

void VRProto::addInterface(VRInterface* declaration) {
  std::unique_ptr<VRInterface> d(declaration);
  for (auto& old : interfaces_) {
    if (old->fieldName == d->fieldName) {
      old = std::move(d);
      return;
    }
  }
  interfaces_.push_back(std::move(d));
}

// --------------------------------------------------------------------- lists

VRNodes::~VRNodes() { clear(); }

void VRNodes::clear() {
  // Detach first so a node deleted below never meets this list half-emptied.
  std::vector<VRNode*> nodes;
  nodes.swap(nodes_);
  for (VRNode* n : nodes) delete n;
}

void VRNodes::addNode(VRNode* node) {
  try {
    nodes_.push_back(node);
  } catch (...) {
    delete node;
    throw;
  }
  VRWorldState* ws = node->worldState();
  if (!ws) return;
  const std::string& type = node->typeName();
  std::vector<VRNode*>* list = nullptr;
  if (type == "Viewpoint") list = &ws->viewpointList;
  else if (type == "Background") list = &ws->backgrounds;
  else if (type == "Fog") list = &ws->fogs;
  else if (type == "NavigationInfo") list = &ws->navigationInfos;
  if (list) {
    list->push_back(node);
    node->setBindable(true);
  } else if (type.find("Sensor") != std::string::npos) {
    ws->sensors.push_back(node);
  }
}

void VRNodes::render() {
  if (nodes_.empty()) return;
  VRWorldState* ws = nodes_[0]->worldState();
  if (ws) {
    if (ws->viewpointList.empty()) {
      if (VRProto* t = findNodeType(nodes_[0], "Viewpoint")) addNode(new VRNode(nodes_[0], t));
    }
    VRNode* first = ws->viewpointList.empty() ? nullptr : ws->viewpointList[0];
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      VRNode* n = nodes_[i];
      if (!n->bindable()) continue;
      n->setEnclosingInstance(gCurrentInstance);
      if (n == first) n->render();
    }
  }
  // Indices, not iterators: a render may append the default Viewpoint.
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (!nodes_[i]->bindable()) nodes_[i]->render();
}

// --------------------------------------------------------------------- nodes

// What only nodes read in a PROTO body with IS have.
struct VRNode::IsMappings {
  struct Event {
    std::string field;   // the exposedField
    std::string isName;  // the instance's field
    bool in;             // set_<field>, else <field>_changed
  };
  const VRProto* writtenIn = nullptr;
  std::vector<Event> events;
  bool hasEventIns = false;
};

VRNode::VRNode(VRNode* parentScope, VRProto* type)
    : parentScope_(parentScope), type_(type), serial_(gNextSerial++) {
  liveNodes().insert(this);
}

VRNode::~VRNode() {
  dying_ = true;
  if (parentScope_ && !nodeExists(parentScope_)) parentScope_ = nullptr;
  VRWorldState* ws = worldState();

  forgetRoutes(ws);
  // Detach the fields before deleting them: nodes inside them look at us.
  std::vector<VRField*> fields;
  fields.swap(fields_);
  for (VRField* f : fields) delete f;
  data_.reset();
  protos_.reset();
  routes_.reset();

  liveNodes().erase(this);

  const std::string& def = defName();
  if (ws) {
    if (!def.empty()) {
      auto it = ws->defTable.find(def);
      if (it != ws->defTable.end()) ws->defTable.erase(it);
    }
    if (!def.empty()) eraseFirst(ws->defNodes, this);
    if (bindable_) {
      eraseFirst(ws->viewpointList, this);
      eraseFirst(ws->backgrounds, this);
      eraseFirst(ws->fogs, this);
      eraseFirst(ws->navigationInfos, this);
    }
    eraseFirst(ws->sensors, this);
  }
  if (parentScope_ && !parentScope_->dying_ && parentScope_->defList_ && !def.empty())
    eraseFirst(*parentScope_->defList_, this);
  if (gLastProtoScope == this) gLastProtoScope = nullptr;
  if (gCurrentInstance == this) gCurrentInstance = nullptr;
}

// Routes read in this body leave the world's list with the node.
void VRNode::forgetRoutes(VRWorldState* ws) {
  if (!ws || !routes_) return;
  auto& list = ws->routes;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [this](VRRoute* r) {
                              for (const auto& own : *routes_)
                                if (own.get() == r) return true;
                              return false;
                            }),
             list.end());
}

void VRNode::discardReadContents() {
  forgetRoutes(worldState());
  routes_.reset();
  protos_.reset();
  defList_.reset();
}

void VRNode::setNodeData(GLNodeData* data) { data_.reset(data); }

VRNode::IsMappings& VRNode::isMappings() {
  if (!isMappings_) {
    VRLoadBudget::charge(sizeof(IsMappings) + 16);
    isMappings_ = std::make_unique<IsMappings>();
  }
  return *isMappings_;
}

void VRNode::setWrittenIn(const VRProto* proto) {
  if (proto) isMappings().writtenIn = proto;
}

void VRNode::addEventMapping(const std::string& fieldName, const std::string& isName, bool eventIn) {
  isMappings();
  VRLoadBudget::charge(sizeof(IsMappings::Event) + VRLoadBudget::heapBytes(fieldName) +
                       VRLoadBudget::heapBytes(isName));
  isMappings_->events.push_back({fieldName, isName, eventIn});
  if (eventIn) isMappings_->hasEventIns = true;
}

bool VRNode::addField(VRField* f) {
  std::unique_ptr<VRField> owned(f);
  if (!f || !f->declaration()) return false;
  if (ownField(declaredName(f))) return false;
  fields_.push_back(f);
  owned.release();
  return true;
}

VRField* VRNode::ownField(std::string_view name) const {
  for (VRField* f : fields_)
    if (f->declaration()->fieldName == name) return f;
  return nullptr;
}

const std::string& VRNode::noName() {
  static const std::string empty;
  return empty;
}

void VRNode::addProto(VRProto* proto, bool declaredInBody) {
  std::unique_ptr<VRProto> p(proto);
  if (!p) return;
  p->declaredInBody = declaredInBody;
  if (!protos_) protos_ = std::make_unique<std::unordered_map<std::string, std::unique_ptr<VRProto>>>();
  auto [entry, added] = protos_->try_emplace(p->name(), std::move(p));
  if (added || declaredInBody || !entry->second->declaredInBody) return;
  // Nodes read before may be instances of the one hidden: the new one keeps it.
  p->keepType(std::shared_ptr<VRProto>(entry->second.release()));
  entry->second = std::move(p);
}

VRProto* VRNode::findProto(std::string_view name) const {
  if (!protos_) return nullptr;
  auto it = protos_->find(std::string(name));
  return it == protos_->end() ? nullptr : it->second.get();
}

void VRNode::addRoute(VRRoute* route) {
  std::unique_ptr<VRRoute> owned(route);
  if (!route) return;
  if (!routes_) routes_ = std::make_unique<std::vector<std::unique_ptr<VRRoute>>>();
  routes_->push_back(std::move(owned));
  if (VRWorldState* ws = worldState()) ws->routes.push_back(route);
}

VRProcess* VRNode::process() {
  if (!process_ && type_) process_ = findProcess(type_->name());
  return process_;
}

VRWorldState* VRNode::worldState() {
  // Iterative: nesting is bounded, but a chain of scopes need not be.
  VRNode* p = parentScope_;
  for (int steps = 0; p && steps < 100000; ++steps) {
    if (typeid(*p) != typeid(VRNode)) return p->worldState();
    p = p->parentScope_;
  }
  return nullptr;
}

const std::string& VRNode::typeName() {
  static const std::string empty;
  VRNode* r = resolveUse();
  return r->type_ ? r->type_->name() : empty;
}

VRNode* VRNode::resolveUse() {
  VRNode* n = this;
  for (int steps = 0; steps < 8 && !n->type_; ++steps) {
    VRWorldState* ws = n->worldState();
    if (!ws) return n;
    auto it = ws->defTable.find(n->name_);
    if (it == ws->defTable.end() || it->second == n) return n;
    n = it->second;
  }
  return n;
}

// The instance an IS of `node` answers from, looking outward from `from`:
// the nearest instance of the prototype whose body holds the node's text
// (wrappers often declare the same names as the prototypes they hold), else
// the nearest that declares the name.
VRNode* VRNode::instanceFor(const VRNode* node, VRNode* from, const std::string& isName) {
  const VRProto* home = node->isMappings_ ? node->isMappings_->writtenIn : nullptr;
  VRNode* declaring = nullptr;
  VRNode* inst = from;
  for (int out = 0; inst && out < kMaxNodeNesting; ++out) {
    if (inst->type_) {
      if (home && inst->type_->bodyOwner() == home) return inst;
      if (!declaring && inst->type_->findInterface(isName)) {
        if (!home) return inst;
        declaring = inst;
      }
    }
    VRNode* outer = inst->enclosing_;
    inst = outer != inst && outer != node && nodeExists(outer) ? outer : nullptr;
  }
  return declaring;
}

// An IS-mapped field answers, inside a render, from the nearest instance of
// the render's chain whose body holds the node's text: the chain tells the
// copies of a shared body apart. Elsewhere, and where the chain has none, it
// answers from the instance being evaluated, else from the one whose body
// last held the node (a process may read a child's fields before that child
// renders for this instance). Above the first instance each level asks from
// that instance on.
VRField* VRNode::resolveIs(VRField* own, const std::string& firstName) {
  VRField* f = own;
  const std::string* name = &firstName;
  VRNode* node = this;
  const VRRenderFrame* chain = gFrame;
  for (int depth = 0; depth < kMaxNodeNesting; ++depth) {
    VRNode* inst = nullptr;
    const VRProto* home = node->isMappings_ ? node->isMappings_->writtenIn : nullptr;
    if (home)
      for (; chain && !inst; chain = chain->parent)
        if (chain->instance->type_ && chain->instance->type_->bodyOwner() == home) inst = chain->instance;
    if (!inst) {
      chain = nullptr;
      VRNode* from = depth == 0 && gCurrentInstance != node ? gCurrentInstance : nullptr;
      if (!from && node->enclosing_ != node && nodeExists(node->enclosing_)) from = node->enclosing_;
      inst = from ? instanceFor(node, from, *name) : nullptr;
    }
    if (!inst) return f;
    VRField* g = inst->ownField(*name);
    if (!g) {
      g = inst->field(*name, false);
      return (g && sameFieldType(g, own)) ? g : f;
    }
    // A mapping between fields of different types would read one as the other.
    if (!sameFieldType(g, own)) return f;
    if (g->isName().empty()) return g;
    f = g;
    name = &g->isName();
    node = inst;
  }
  return f;
}

// A field written `set_<name> IS e` holds, for each instance, the last event
// that instance's `e` received; events by the field's own name reach the
// field itself. Both are one field: whichever received the later event holds
// its value.
VRField* VRNode::eventSet(std::string_view fieldName, VRField* own) {
  if (!own) return own;
  VRField* latest = own;
  for (const auto& e : isMappings_->events) {
    if (!e.in || e.field != fieldName) continue;
    VRField* g = resolveIs(own, e.isName);
    if (g->lastEventSerial() > latest->lastEventSerial()) latest = g;
  }
  return latest;
}

VRField* VRNode::field(std::string_view name, bool create) {
  VRField* f = lookupField(name, create);
  if (isMappings_ && isMappings_->hasEventIns) return eventSet(name, f);
  return f;
}

VRField* VRNode::lookupField(std::string_view name, bool create) {
  if (VRField* f = ownField(name)) {
    if (f->isName().empty()) return f;
    return resolveIs(f, f->isName());
  }
  if (type_) {
    VRInterface* d = type_->findInterface(name);
    if (!d) return nullptr;
    if (d->defaultValue && !create) return d->defaultValue;
    if (!create) return nullptr;
    std::unique_ptr<VRField> nf = VRFieldTypes::createField(d->typeName);
    if (!nf) return nullptr;
    nf->setDeclaration(d);
    nf->setOwner(this);
    if (d->defaultValue) nf->copyFrom(*d->defaultValue);
    VRField* raw = nf.get();
    addField(nf.release());
    return raw;
  }
  if (!name_.empty()) {
    VRNode* r = resolveUse();
    if (r != this) return r->field(name, false);
  }
  return nullptr;
}

void VRNode::render() {
  VRNode* const outerEnclosing = enclosing_;
  if (gCurrentInstance) enclosing_ = gCurrentInstance;
  if (type_) {
    // A node inside itself renders again only in another frame: a shared
    // body node stands for a copy of its own in each chain of instances. An
    // instance inside its own body would render for ever.
    if (renderings_ > 0) {
      auto& active = activeRenders();
      bool cycle = renderings_ == USHRT_MAX || (!type_->body().empty() && frameOf(this, gFrame));
      for (std::size_t i = active.size(); i-- > 0 && !cycle;)
        cycle = active[i].node == this && sameChain(active[i].frame, gFrame);
      if (cycle) {
        enclosing_ = outerEnclosing;
        if (!cycleReported_) {
          std::cerr << "node '" << type_->name() << (name_.empty() ? "" : "' DEF '") << name_
                    << "' is used inside itself; not rendered there" << std::endl;
          cycleReported_ = true;
        }
        return;
      }
    }
    if (gRenderDepth >= kMaxNodeNesting) {
      if (renderings_ > 0) enclosing_ = outerEnclosing;
      if (!gRenderDepthReported) {
        std::cerr << "nodes nested deeper than " << kMaxNodeNesting << " levels are not rendered"
                  << std::endl;
        gRenderDepthReported = true;
      }
      return;
    }
    DepthScope depth(gRenderDepth);
    const bool nested = renderings_ > 0;
    {
      ActiveScope active(this, renderings_);
      VRWorldState* ws = worldState();
      if (ws) {
        if (!name_.empty()) ws->defTable[name_] = this;
        if (defList_)
          for (VRNode* n : *defList_) ws->defTable[n->name_] = n;
      }
      if (VRProcess* p = process()) p->render(this);
      if (!type_->body().empty()) {
        InstanceScope instance(this);
        BodyFrame frame(this);
        type_->body().render();
      }
    }
    if (nested) {
      // The render this one ran inside goes on for its own instance.
      enclosing_ = outerEnclosing;
      if (data_) {
        const auto& active = activeRenders();
        std::size_t i = active.size();
        while (i > 0 && active[i - 1].node != this) --i;
        InstanceScope instance(i > 0 ? active[i - 1].instance : nullptr);
        FrameScope frame(i > 0 ? active[i - 1].frame : nullptr);
        data_->bind(this);
      }
    }
  } else if (!name_.empty()) {
    VRNode* r = resolveUse();
    if (r != this) r->render();
  }
}

void VRNode::tick(long double time) {
  if (type_) {
    if (VRProcess* p = process()) p->tick(this, time);
  } else if (!name_.empty()) {
    VRNode* r = resolveUse();
    if (r != this && r->type_) r->tick(time);
  }
}

void VRNode::receiveEvent(VRField* destination, VRField* source, long double time) {
  receiveEventAs(destination, source, time, declaredName(destination), 0);
}

// `matchName` is the name under which the event reached this node: the
// instance's own field at the outer level, the body node's field below it.
void VRNode::receiveEventAs(VRField* destination, VRField* source, long double time,
                            std::string_view matchName, int depth) {
  if (depth >= kMaxNodeNesting) return;
  if (type_) {
    if (VRProcess* p = process()) p->update(this, destination, source, time);
    VRNodes& body = type_->body();
    if (body.empty()) return;
    InstanceScope instance(this);
    const std::string* destinationType =
        destination->declaration() ? &destination->declaration()->typeName : nullptr;
    for (std::size_t i = 0; i < body.size(); ++i) {
      VRNode* b = body[i];
      b->enclosing_ = this;
      // Indices: an update may give b new fields.
      for (std::size_t k = 0; k < b->fields_.size(); ++k) {
        VRField* g = b->fields_[k];
        if (g->isName() != matchName || !sameFieldType(g, destination)) continue;
        const std::string name(declaredName(g));
        b->receiveEventAs(destination, source, time, name, depth + 1);
        b->sendChanged(this, name, destination, time);
      }
      if (!b->isMappings_ || !b->type_ || !destinationType) continue;
      for (std::size_t k = 0; k < b->isMappings_->events.size(); ++k) {
        const std::string name = b->isMappings_->events[k].field;
        if (!b->isMappings_->events[k].in || b->isMappings_->events[k].isName != matchName) continue;
        const VRInterface* d = b->type_->findInterface(name);
        if (!d || d->typeName != *destinationType) continue;
        b->receiveEventAs(destination, source, time, name, depth + 1);
        b->sendChanged(this, name, destination, time);
      }
    }
  } else if (!name_.empty()) {
    VRNode* r = resolveUse();
    if (r != this && r->type_) r->receiveEventAs(destination, source, time, matchName, depth + 1);
  }
}

// A change of one of the node's fields leaves through the fields of the
// instance that `<field>_changed IS` names.
void VRNode::sendChanged(VRNode* instance, std::string_view fieldName, VRField* value, long double time) {
  if (!isMappings_) return;
  for (std::size_t k = 0; k < isMappings_->events.size(); ++k) {
    const IsMappings::Event& e = isMappings_->events[k];
    if (e.in || e.field != fieldName) continue;
    VRField* out = instance->field(e.isName, true);
    if (!out || out == value || !sameFieldType(out, value)) continue;
    out->copyFrom(*value);
    VRField::sendEvent(*out, time);
  }
}

// ------------------------------------------------------------- type lookups

VRProto* findNodeType(VRNode* scope, std::string_view name) {
  if (!scope) return nullptr;
  VRNode* s = scope;
  for (int count = 0; s && count <= 200; ++count) {
    if (VRProto* p = s->findProto(name)) return p;
    VRNode* next = s->parentScope();
    if (!next) next = s->enclosingInstance();
    if (!next) next = gCurrentInstance == s ? nullptr : gCurrentInstance;
    s = next;
  }
  return nullptr;
}
