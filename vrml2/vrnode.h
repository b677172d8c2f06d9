// Generic VRML 97 nodes, node types (prototypes) with their interfaces, name
// scopes and the parser of node, PROTO and EXTERNPROTO statements.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class VRField;
class VRInput;
class VRNode;
class VRProcess;
class GLNodeData;
class VRRoute;
class VRWorldState;

// One declaration of a node type's interface.
class VRInterface {
 public:
  enum Kind : unsigned char { EventIn = 0, EventOut = 1, Field = 2, ExposedField = 3 };

  explicit VRInterface(std::string fieldName);
  VRInterface(const VRInterface&) = delete;
  VRInterface& operator=(const VRInterface&) = delete;
  virtual ~VRInterface();

  unsigned char kind = Field;
  std::string typeName;
  std::string fieldName;
  VRField* defaultValue = nullptr;  // owned; only fields read with defaults have one
};

// An ordered list that owns its nodes.
class VRNodes {
 public:
  VRNodes() = default;
  VRNodes(const VRNodes&) = delete;
  VRNodes& operator=(const VRNodes&) = delete;
  ~VRNodes();

  // Appends the node and files it in its world's bindable or sensor lists.
  void addNode(VRNode* node);
  void render();
  // Deletes every node now.
  void clear();

  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  VRNode* operator[](std::size_t i) const { return nodes_[i]; }
  auto begin() const { return nodes_.begin(); }
  auto end() const { return nodes_.end(); }

 private:
  std::vector<VRNode*> nodes_;
};

// A node type: its interface and, for a PROTO read from a file, its body.
class VRProto {
 public:
  explicit VRProto(const char* nm);
  VRProto(const VRProto&) = delete;
  VRProto& operator=(const VRProto&) = delete;
  virtual ~VRProto();

  // An EXTERNPROTO answers from the PROTO read from its file first.
  VRInterface* findInterface(std::string_view fieldName) const;
  // A declaration of a name already present replaces (and deletes) it.
  void addInterface(VRInterface* declaration);
  // Reads "[ declarations ]" and "{ body }" as far as they are present.
  bool parseDeclaration(VRInput& in, bool withDefaults);

  const std::string& name() const { return name_; }
  // The declarations read into this type itself (for an EXTERNPROTO, those of
  // its own statement).
  std::size_t interfaceCount() const { return interfaces_.size(); }
  VRInterface* interfaceAt(std::size_t i) const { return interfaces_[i].get(); }
  // For an EXTERNPROTO, the body of the PROTO read from its file.
  VRNodes& body() { return definition_ ? definition_->body_ : body_; }
  const std::vector<std::unique_ptr<VRRoute>>& bodyRoutes() const {
    return definition_ ? definition_->bodyRoutes_ : bodyRoutes_;
  }

  // The PROTO an EXTERNPROTO's file gave; one read is shared by every
  // EXTERNPROTO of a world that names the same file and PROTO.
  void setDefinition(std::shared_ptr<VRProto> definition) { definition_ = std::move(definition); }
  // The prototype whose body an instance of this type renders: the
  // definition for an EXTERNPROTO, else this one.
  const VRProto* bodyOwner() const { return definition_ ? definition_.get() : this; }
  // A PROTO of the same prototype file that nodes read into this one are
  // instances of: it lives as long as this one.
  void keepType(std::shared_ptr<VRProto> type);

  VRNode* declaringScope = nullptr;  // not owned
  unsigned char internal = 1;        // 1 PROTO or library type, 0 EXTERNPROTO
  // Entered in its scope by a PROTO body read there, not by the scope's text.
  bool declaredInBody = false;

 private:
  std::vector<std::unique_ptr<VRInterface>> interfaces_;
  VRNodes body_;
  std::vector<std::unique_ptr<VRRoute>> bodyRoutes_;
  std::string name_;
  std::shared_ptr<VRProto> definition_;
  std::vector<std::shared_ptr<VRProto>> typesKept_;
};

// A node of any type. USE nodes have no type and stand for the DEF'd node.
class VRNode {
 public:
  VRNode(VRNode* parentScope, VRProto* type);
  VRNode(const VRNode&) = delete;
  VRNode& operator=(const VRNode&) = delete;
  virtual ~VRNode();

  virtual bool parseBody(VRInput& in);
  virtual void render();
  virtual VRWorldState* worldState();
  virtual VRField* field(std::string_view name, bool create);
  virtual const std::string& typeName();
  virtual VRNode* resolveUse();
  virtual void tick(long double time);
  virtual void receiveEvent(VRField* destination, VRField* source, long double time);

  // Takes the field; a name already present keeps the first field and the
  // new one is deleted (false). The name is the field's declared name.
  bool addField(VRField* f);
  // The node's own field of that name, without IS resolution or defaults.
  VRField* ownField(std::string_view name) const;
  std::size_t fieldCount() const { return fields_.size(); }
  VRField* fieldAt(std::size_t i) const { return fields_[i]; }

  // Within a scope the first PROTO of a name stays, but one that the scope's
  // own text declares comes before one that a PROTO body read in it declared.
  void addProto(VRProto* proto, bool declaredInBody = false);
  VRProto* findProto(std::string_view name) const;
  void addRoute(VRRoute* route);
  std::size_t routeCount() const { return routes_ ? routes_->size() : 0; }

  VRProto* type() const { return type_; }
  // The process of the node's type, cached once found.
  VRProcess* process();

  // A node with a type has only a DEF name, a USE node only a USE name.
  const std::string& defName() const { return type_ ? name_ : noName(); }
  void setDefName(std::string name) { if (type_) name_ = std::move(name); }
  const std::string& useName() const { return type_ ? noName() : name_; }
  void setUseName(std::string name) { if (!type_) name_ = std::move(name); }

  bool bindable() const { return bindable_; }
  void setBindable(bool b) { bindable_ = b; }

  GLNodeData* nodeData() const { return data_.get(); }
  void setNodeData(GLNodeData* data);  // takes ownership, deletes the previous one

  VRNode* enclosingInstance() const { return enclosing_; }
  void setEnclosingInstance(VRNode* n) { enclosing_ = n; }
  VRNode* parentScope() const { return parentScope_; }

  std::size_t defListSize() const { return defList_ ? defList_->size() : 0; }
  VRNode* defListAt(std::size_t i) const { return (*defList_)[i]; }

  // Construction order (see nextNodeSerial): the nodes of a file are numbered
  // in the order their statements begin.
  std::uint32_t serial() const { return serial_; }

  // For a node with fields mapped with IS: the prototype whose body holds its
  // text. Its IS names answer from the nearest instance of that prototype.
  void setWrittenIn(const VRProto* proto);
  // `set_<name> IS <isName>` and `<name>_changed IS <isName>` of an
  // exposedField: events into the instance's field set the node's field for
  // that instance, and a change of the node's field leaves through it.
  void addEventMapping(const std::string& fieldName, const std::string& isName, bool eventIn);

 protected:
  // Set first thing by destructors, so nodes deleted inside leave our lists alone.
  void markDying() { dying_ = true; }
  // Deletes the prototypes, routes and DEF list read into this node's body.
  void discardReadContents();
  VRNode* parentScope_;

 private:
  static const std::string& noName();
  void forgetRoutes(VRWorldState* ws);

  struct IsMappings;
  IsMappings& isMappings();  // made on first use
  void receiveEventAs(VRField* destination, VRField* source, long double time,
                      std::string_view matchName, int depth);
  void sendChanged(VRNode* instance, std::string_view fieldName, VRField* value, long double time);
  VRField* resolveIs(VRField* own, const std::string& isName);
  static VRNode* instanceFor(const VRNode* node, VRNode* from, const std::string& isName);
  VRField* eventSet(std::string_view fieldName, VRField* own);
  VRField* lookupField(std::string_view name, bool create);

  // Kept small: a world may hold hundreds of thousands of nodes. What few
  // nodes have (routes, prototypes, DEF'd children) is made on first use.
  VRProto* type_;
  std::vector<VRField*> fields_;  // keyed by each field's declared name
  VRProcess* process_ = nullptr;
  std::string name_;  // DEF name, or USE name for a node without a type
  std::unique_ptr<GLNodeData> data_;
  VRNode* enclosing_ = nullptr;
  std::unique_ptr<std::vector<std::unique_ptr<VRRoute>>> routes_;
  std::unique_ptr<std::unordered_map<std::string, std::unique_ptr<VRProto>>> protos_;
  std::unique_ptr<std::vector<VRNode*>> defList_;
  std::unique_ptr<IsMappings> isMappings_;

 protected:
  // Renders of this node under way; more than one only for different PROTO
  // instances (a node rendering inside itself for the same one is a cycle).
  unsigned short renderings_ = 0;

 private:
  bool bindable_ = false;
  bool dying_ = false;
  bool cycleReported_ = false;
  std::uint32_t serial_;
};

// The type of that name visible from the scope, or null.
VRProto* findNodeType(VRNode* scope, std::string_view name);

// The parsers; `in` stands on the statement's first token.
VRNode* parseNodeStatement(VRInput& in, VRNode* scope);
// Drops a token no statement begins with, where a statement was expected. A
// name followed by "{" is named as a node of an unknown type; the tokens of
// its body are then read as statements of the same level.
void dropUnreadToken(VRInput& in);
// A node written as a field's value: one of a type nobody declared is named
// on stderr and skipped with its body (`skipped` set), and none is answered.
VRNode* parseNodeValue(VRInput& in, VRNode* scope, bool* skipped = nullptr);
VRProto* parseProto(VRInput& in, VRNode* scope);
// Reads a PROTO, EXTERNPROTO or ROUTE statement into the scope; false where
// `in` stands on something else.
bool parseProtoOrRoute(VRInput& in, VRNode* scope);
// Nodes of a default value are read with `scope` as their parent scope.
VRInterface* parseInterfaceDeclaration(VRInput& in, unsigned char kind, bool withDefaults,
                                       VRNode* scope = nullptr);

// Process-wide values shared by every world (one world renders at a time).
VRNode* currentProtoInstance();
void setCurrentProtoInstance(VRNode* n);
VRNode* lastProtoScope();
// True while the node is constructed and not yet destroyed.
bool nodeExists(const VRNode* n);
// The serial the next node constructed gets. Serials count up and wrap, so
// compare them relative to a starting value.
std::uint32_t nextNodeSerial();

// While alive, the nodes of the field render in the frame its value belongs
// to: a value that a PROTO instance gives renders where that instance does,
// a declaration's default outside every instance. The render of a node that
// meets itself again compares these frames (see VRNode::render).
struct VRRenderFrame;
class VRFieldNodesScope {
 public:
  explicit VRFieldNodesScope(const VRField* field);
  ~VRFieldNodesScope();
  VRFieldNodesScope(const VRFieldNodesScope&) = delete;
  VRFieldNodesScope& operator=(const VRFieldNodesScope&) = delete;

 private:
  const VRRenderFrame* saved_;
};

// Limits that keep hostile files from exhausting the stack: node statements
// nested deeper than this are refused, and renders, ticks, events and IS
// lookups stop at the same depth.
constexpr int kMaxNodeNesting = 200;
// Events passed on through more routes than this in one send are dropped.
constexpr int kMaxEventDepth = 400;

// Hard refusals met while reading (nesting too deep, an EXTERNPROTO that
// fetches itself). The world loader resets the flag and refuses the world.
struct VRParseGuard {
  static int depth;      // current nesting of node and PROTO statements
  static bool refused;
  static long useNodes;  // USE statements read so far; without any, no cycle is possible
};

// Keeps what the EXTERNPROTOs of one world's load read, for the time of that
// load (VRWorld::parse makes one): a file is read once however many
// EXTERNPROTOs name it and whichever of its PROTOs they ask for, a file or
// PROTO that failed is not tried again, and the PROTOs read belong to the
// world's scope. Sessions nest (the innermost is used); without one every
// EXTERNPROTO reads its file.
class VRExternProtoSession {
 public:
  explicit VRExternProtoSession(VRNode* world);
  ~VRExternProtoSession();
  VRExternProtoSession(const VRExternProtoSession&) = delete;
  VRExternProtoSession& operator=(const VRExternProtoSession&) = delete;

  // What a file read once offers: its PROTOs, read or kept as tokens (the
  // parser's own record).
  struct FileProtos;
  // By canonical file name.
  std::unordered_map<std::string, std::unique_ptr<FileProtos>> files;
  VRNode* world;

  static VRExternProtoSession* current();

 private:
  VRExternProtoSession* outer_;
};

// Counts of live objects, for diagnostics and the driver.
std::size_t liveNodeCount();
std::size_t liveProtoCount();
