#include "vrml2/vrnode.h"

#include <algorithm>
#include <cassert>
#include <iostream>
#include <typeinfo>
#include <unordered_set>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrprocess.h"
#include "vrml2/vrroute.h"
#include "vrml2/vrworld.h"

namespace {

// Built on first use and never destroyed: nodes of the library live until the
// process ends and may be destroyed after other statics.
std::unordered_set<const VRNode*>& liveNodes() {
  static auto* nodes = new std::unordered_set<const VRNode*>;
  return *nodes;
}

std::size_t gLiveProtos = 0;
VRNode* gCurrentInstance = nullptr;
VRNode* gLastProtoScope = nullptr;
int gRenderDepth = 0;
bool gRenderDepthReported = false;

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
bool nodeExists(const VRNode* n) { return n && liveNodes().count(n) != 0; }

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

VRInterface* VRProto::findInterface(std::string_view fieldName) const {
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
  nodes_.push_back(node);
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

VRNode::VRNode(VRNode* parentScope, VRProto* type) : parentScope_(parentScope), type_(type) {
  liveNodes().insert(this);
}

VRNode::~VRNode() {
  dying_ = true;
  if (parentScope_ && !nodeExists(parentScope_)) parentScope_ = nullptr;
  VRWorldState* ws = worldState();

  // Routes read in this body leave the world's list with the node.
  if (ws && !routes_.empty()) {
    auto& list = ws->routes;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](VRRoute* r) {
                                for (const auto& own : routes_)
                                  if (own.get() == r) return true;
                                return false;
                              }),
               list.end());
  }
  // Detach the fields before deleting them: nodes inside them look at us.
  std::vector<NamedField> fields;
  fields.swap(fields_);
  for (auto& nf : fields) delete nf.field;
  data_.reset();
  protos_.reset();
  routes_.clear();

  liveNodes().erase(this);

  if (ws) {
    if (!defName_.empty()) {
      auto it = ws->defTable.find(defName_);
      if (it != ws->defTable.end()) ws->defTable.erase(it);
    }
    if (!defName_.empty()) eraseFirst(ws->defNodes, this);
    if (bindable_) {
      eraseFirst(ws->viewpointList, this);
      eraseFirst(ws->backgrounds, this);
      eraseFirst(ws->fogs, this);
      eraseFirst(ws->navigationInfos, this);
    }
    eraseFirst(ws->sensors, this);
  }
  if (parentScope_ && !parentScope_->dying_ && !defName_.empty())
    eraseFirst(parentScope_->defList_, this);
  if (gLastProtoScope == this) gLastProtoScope = nullptr;
  if (gCurrentInstance == this) gCurrentInstance = nullptr;
}

void VRNode::setNodeData(GLNodeData* data) { data_.reset(data); }

bool VRNode::addField(VRField* f) {
  std::unique_ptr<VRField> owned(f);
  if (!f || !f->declaration()) return false;
  std::string_view name = declaredName(f);
  if (ownField(name)) return false;
  fields_.push_back({name, owned.release()});
  return true;
}

VRField* VRNode::ownField(std::string_view name) const {
  for (const auto& nf : fields_)
    if (nf.name == name) return nf.field;
  return nullptr;
}

void VRNode::addProto(VRProto* proto) {
  std::unique_ptr<VRProto> p(proto);
  if (!p) return;
  if (!protos_) protos_ = std::make_unique<std::unordered_map<std::string, std::unique_ptr<VRProto>>>();
  protos_->try_emplace(p->name(), std::move(p));
}

VRProto* VRNode::findProto(std::string_view name) const {
  if (!protos_) return nullptr;
  auto it = protos_->find(std::string(name));
  return it == protos_->end() ? nullptr : it->second.get();
}

void VRNode::addRoute(VRRoute* route) {
  if (!route) return;
  routes_.emplace_back(route);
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
    auto it = ws->defTable.find(n->useName_);
    if (it == ws->defTable.end() || it->second == n) return n;
    n = it->second;
  }
  return n;
}

// An IS-mapped field answers from the instance being rendered or evaluated,
// else from the one whose body last held the node (a process may read a
// child's fields before that child renders for this instance). Above the
// first instance each level asks its own enclosing instance.
VRField* VRNode::resolveIs(VRField* own) {
  VRField* f = own;
  VRNode* node = this;
  for (int depth = 0; depth < kMaxNodeNesting; ++depth) {
    VRNode* inst = depth == 0 && gCurrentInstance != node ? gCurrentInstance : nullptr;
    if (!inst && node->enclosing_ != node && nodeExists(node->enclosing_)) inst = node->enclosing_;
    if (!inst) return f;
    VRField* g = inst->ownField(f->isName());
    if (!g) {
      g = inst->field(f->isName(), false);
      return (g && sameFieldType(g, own)) ? g : f;
    }
    // A mapping between fields of different types would read one as the other.
    if (!sameFieldType(g, own)) return f;
    if (g->isName().empty()) return g;
    f = g;
    node = inst;
  }
  return f;
}

VRField* VRNode::field(std::string_view name, bool create) {
  if (VRField* f = ownField(name)) {
    if (f->isName().empty()) return f;
    return resolveIs(f);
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
  if (!useName_.empty()) {
    VRNode* r = resolveUse();
    if (r != this) return r->field(name, false);
  }
  return nullptr;
}

void VRNode::render() {
  if (gCurrentInstance) enclosing_ = gCurrentInstance;
  if (type_) {
    if (rendering_) {
      if (!cycleReported_) {
        std::cerr << "node '" << type_->name() << (defName_.empty() ? "" : "' DEF '") << defName_
                  << "' is used inside itself; not rendered there" << std::endl;
        cycleReported_ = true;
      }
      return;
    }
    if (gRenderDepth >= kMaxNodeNesting) {
      if (!gRenderDepthReported) {
        std::cerr << "nodes nested deeper than " << kMaxNodeNesting << " levels are not rendered"
                  << std::endl;
        gRenderDepthReported = true;
      }
      return;
    }
    DepthScope depth(gRenderDepth);
    rendering_ = true;
    VRWorldState* ws = worldState();
    if (ws) {
      if (!defName_.empty()) ws->defTable[defName_] = this;
      for (VRNode* n : defList_) ws->defTable[n->defName_] = n;
    }
    if (VRProcess* p = process()) p->render(this);
    if (!type_->body().empty()) {
      VRNode* saved = gCurrentInstance;
      gCurrentInstance = this;
      type_->body().render();
      gCurrentInstance = saved;
    }
    rendering_ = false;
  } else if (!useName_.empty()) {
    VRNode* r = resolveUse();
    if (r != this) r->render();
  }
}

void VRNode::tick(long double time) {
  if (type_) {
    if (VRProcess* p = process()) p->tick(this, time);
  } else if (!useName_.empty()) {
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
    VRNode* saved = gCurrentInstance;
    gCurrentInstance = this;
    for (std::size_t i = 0; i < body.size(); ++i) {
      VRNode* b = body[i];
      b->enclosing_ = this;
      // Indices: an update may give b new fields.
      for (std::size_t k = 0; k < b->fields_.size(); ++k) {
        VRField* g = b->fields_[k].field;
        if (g->isName() != matchName || !sameFieldType(g, destination)) continue;
        std::string_view ownName = b->fields_[k].name;
        b->receiveEventAs(destination, source, time, ownName, depth + 1);
      }
    }
    gCurrentInstance = saved;
  } else if (!useName_.empty()) {
    VRNode* r = resolveUse();
    if (r != this && r->type_) r->receiveEventAs(destination, source, time, matchName, depth + 1);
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
