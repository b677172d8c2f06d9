#include "vrml2/vrfield.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"

// ---------------------------------------------------------------------------
// Listeners and events.

namespace {

// Above this many listeners the duplicate check uses a hash set, so a world
// with very many routes from one field still connects in linear time.
constexpr int kLinearScanLimit = 64;
constexpr int kListenerGrowth = 16;
// What reading a field costs: the object, its heap block's overhead and its
// slot in the node's list.
constexpr std::size_t kFieldBytes = sizeof(SFImage) + 32;

thread_local int tEventDepth = 0;
std::atomic<std::uint64_t> gEventSerial{0};

struct DepthGuard {
  DepthGuard() { ++tEventDepth; }
  ~DepthGuard() { --tEventDepth; }
};

// Listener sets of the fields that have outgrown the linear scan.
std::unordered_map<const VRField*, std::unordered_set<const VRField*>>& bigListenerSets() {
  static auto* sets = new std::unordered_map<const VRField*, std::unordered_set<const VRField*>>;
  return *sets;
}

}  // namespace

VRField::~VRField() {
  if (listenerCount_ >= kLinearScanLimit) bigListenerSets().erase(this);
  std::free(listeners_);
}

void VRField::addListener(VRField& source, VRField& dest) {
  int n = source.listenerCount_;
  if (n < kLinearScanLimit) {
    for (int i = 0; i < n; ++i)
      if (source.listeners_[i] == &dest) return;
  } else {
    auto& set = bigListenerSets()[&source];
    if (set.empty()) set.insert(source.listeners_, source.listeners_ + n);
    if (!set.insert(&dest).second) return;
  }
  if (!source.listeners_ || n + 1 >= source.listenerCapacity_) {
    int cap = source.listenerCapacity_ + kListenerGrowth;
    void* p = std::realloc(source.listeners_, sizeof(VRField*) * static_cast<std::size_t>(cap));
    if (!p) throw std::bad_alloc();
    source.listeners_ = static_cast<VRField**>(p);
    source.listenerCapacity_ = cap;
  }
  source.listeners_[n] = &dest;
  source.listenerCount_ = n + 1;
}

void VRField::sendEvent(VRField& field, VRTime time) {
  if (time <= field.lastEventTime_) return;
  if (tEventDepth >= kMaxEventDepth) return;
  field.lastEventTime_ = time;
  field.lastEventSerial_ = gEventSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  DepthGuard guard;
  // The count is read again each time: listeners added meanwhile are reached.
  for (int i = 0; i < field.listenerCount_; ++i) deliverTo(*field.listeners_[i], field, time);
}

void VRField::deliverTo(VRField& listener, VRField& source, VRTime time) {
  if (listener.lastEventTime_ < time && listener.owner_) listener.owner_->receiveEvent(&listener, &source, time);
}

// ---------------------------------------------------------------------------
// The field-type registry.

namespace {

struct Registry {
  std::unordered_map<std::string, VRFieldFactory*> factories;
  void add(VRFieldFactory* f) {
    if (!factories.emplace(f->typeName(), f).second)
      std::fprintf(stderr,
                   "A field type has been multiply registered, '%s' has already been registered and may not be "
                   "redefined, please notify the developer of this error, processing will continue.\n",
                   f->typeName().c_str());
  }
};

template <class F>
class BuiltinFactory : public VRFieldFactory {
 public:
  explicit BuiltinFactory(const char* name) : VRFieldFactory(name, NoRegistration{}) {}
  std::unique_ptr<VRField> create() const override { return std::make_unique<F>(); }
};

// Made on first use, so factories of other units may register in any order;
// the twenty built-in types always come first.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->factories.reserve(100);
    VRFieldFactory* builtins[] = {
        new BuiltinFactory<SFBool>("SFBool"),         new BuiltinFactory<SFColor>("SFColor"),
        new BuiltinFactory<SFFloat>("SFFloat"),       new BuiltinFactory<SFImage>("SFImage"),
        new BuiltinFactory<SFInt32>("SFInt32"),       new BuiltinFactory<SFNode>("SFNode"),
        new BuiltinFactory<SFRotation>("SFRotation"), new BuiltinFactory<SFString>("SFString"),
        new BuiltinFactory<SFTime>("SFTime"),         new BuiltinFactory<SFVec2f>("SFVec2f"),
        new BuiltinFactory<SFVec3f>("SFVec3f"),       new BuiltinFactory<MFColor>("MFColor"),
        new BuiltinFactory<MFFloat>("MFFloat"),       new BuiltinFactory<MFInt32>("MFInt32"),
        new BuiltinFactory<MFNode>("MFNode"),         new BuiltinFactory<MFRotation>("MFRotation"),
        new BuiltinFactory<MFString>("MFString"),     new BuiltinFactory<MFTime>("MFTime"),
        new BuiltinFactory<MFVec2f>("MFVec2f"),       new BuiltinFactory<MFVec3f>("MFVec3f"),
    };
    for (VRFieldFactory* f : builtins) reg->add(f);
    return reg;
  }();
  return *r;
}

}  // namespace

VRFieldFactory::VRFieldFactory(std::string typeName) : typeName_(std::move(typeName)) {
  VRFieldTypes::registerFactory(this);
}

VRFieldFactory::VRFieldFactory(std::string typeName, NoRegistration) : typeName_(std::move(typeName)) {}

void VRFieldTypes::registerFactory(VRFieldFactory* factory) { registry().add(factory); }

std::unique_ptr<VRField> VRFieldTypes::createField(const std::string& typeName) {
  auto& factories = registry().factories;
  auto it = factories.find(typeName);
  if (it == factories.end()) {
    std::fprintf(stderr, "The field type '%s' requested is not valid\n", typeName.c_str());
    return nullptr;
  }
  // The field, its heap block and its place in the node.
  VRLoadBudget::charge(kFieldBytes);
  return it->second->create();
}
