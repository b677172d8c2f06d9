// The parser of node statements, node bodies, PROTO and EXTERNPROTO.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrroute.h"
#include "vrml2/vrworld.h"

// Set by parseProto; the type lookups of later statements start there.
void setLastProtoScope(VRNode* scope);
// The EXTERNPROTO hooks (vrworld.cpp).
bool askExternProtoResolver(const MFString* urls, VRWorldState* ws, std::string& fileName,
                            std::string& displayName);
void externProtoSleep(int milliseconds);

namespace {

// Keeps a value on a stack for the time of a scope, also when the scope throws.
template <class T, std::vector<T>& (*stack)()>
class StackEntry {
 public:
  explicit StackEntry(T value) { stack().push_back(std::move(value)); }
  ~StackEntry() { stack().pop_back(); }
  StackEntry(const StackEntry&) = delete;
  StackEntry& operator=(const StackEntry&) = delete;
};

// EXTERNPROTO files being read, outermost first, by canonical name.
std::vector<std::string>& fetchStack() {
  static auto* stack = new std::vector<std::string>;
  return *stack;
}
constexpr std::size_t kMaxFetchNesting = 8;

// What reading a node costs beyond its fields: the object with its heap
// block and its slots in the live-node set and in its list; a DEF name is
// kept by the node and in the world's DEF list and table.
std::size_t nodeBytes(const std::string& defName) {
  std::size_t bytes = sizeof(VRNode) + 48;
  if (!defName.empty()) bytes += 96 + 2 * VRLoadBudget::heapBytes(defName);
  return bytes;
}

bool tooDeep(const char* what) {
  if (VRParseGuard::depth < kMaxNodeNesting) return false;
  if (!VRParseGuard::refused)
    std::cerr << what << " nested deeper than " << kMaxNodeNesting << " levels; file refused"
              << std::endl;
  VRParseGuard::refused = true;
  return true;
}

// Consumes a bracketed block at the token, if there is one, without recursion.
void skipBracketed(VRInput& in) {
  if (in.tokenIs('{') || in.tokenIs('[')) {
    in.nextToken();
    in.skipBlock();
  }
}

struct NestingScope {
  NestingScope() { ++VRParseGuard::depth; }
  ~NestingScope() { --VRParseGuard::depth; }
};

// The prototype whose body is being read, innermost last; null while an
// interface is read, where IS means nothing.
std::vector<const VRProto*>& bodiesBeingRead() {
  static auto* stack = new std::vector<const VRProto*>;
  return *stack;
}

// A PROTO declared in a body; `kept` holds it when the body's prototype
// does, not the scope.
struct BodyProto {
  VRProto* proto;
  std::shared_ptr<VRProto> kept;
  std::uint64_t keptBy = 0;  // the declaration of the last PROTO that keeps it too
};

// The prototypes whose declarations are being read, innermost last, each
// with a number no other declaration read gets (an address may be reused) and
// the PROTOs its body declared so far. A fetch starts a file with an entry
// without a prototype: the bodies outside it are not the file's.
struct Declaration {
  VRProto* proto;
  std::uint64_t serial;
  std::vector<BodyProto> declared = {};
};
std::vector<Declaration>& declarationsBeingRead() {
  static auto* stack = new std::vector<Declaration>;
  return *stack;
}
std::uint64_t gDeclarationsRead = 0;

using DeclarationScope = StackEntry<Declaration, declarationsBeingRead>;
using BodyScope = StackEntry<const VRProto*, bodiesBeingRead>;

// The PROTO of that name declared in the body being read or in one it is
// inside: it hides any other of its name there. A PROTO declared in a body
// may land in the scope and outlive the body's prototype, so the PROTO whose
// declaration holds the node read keeps it too.
VRProto* protoOfEnclosingBody(const std::string& name) {
  auto& stack = declarationsBeingRead();
  for (auto d = stack.rbegin(); d != stack.rend() && d->proto; ++d)
    for (BodyProto& p : d->declared) {
      if (p.proto->name() != name) continue;
      const Declaration& holder = stack.back();
      if (p.kept && d != stack.rbegin() && p.keptBy != holder.serial) {
        holder.proto->keepType(p.kept);
        p.keptBy = holder.serial;
      }
      return p.proto;
    }
  return nullptr;
}

// The prototype whose body holds an IS read now, when it does not declare
// the name; null when it does or when no body is being read.
const VRProto* undeclaringProto(const std::string& isName) {
  if (bodiesBeingRead().empty()) return nullptr;
  const VRProto* p = bodiesBeingRead().back();
  return p && !p->findInterface(isName) ? p : nullptr;
}

// Skips a field the node's type does not declare, with its value: a
// bracketed list, a node with its body, or the tokens up to the next field
// name of the type or the end of the body. Extensions of other browsers are
// reported; what a Script declares for itself is not (scripts do not run).
void skipUndeclaredValue(VRInput& in, const VRProto* type) {
  while (in.hasToken() && !in.tokenIs('}')) {
    if (in.tokenIs('[') || in.tokenIs('{')) {
      skipBracketed(in);
      return;
    }
    if (type->findInterface(in.token()) || in.tokenIs("PROTO") || in.tokenIs("EXTERNPROTO") ||
        in.tokenIs("ROUTE"))
      return;
    in.nextToken();
  }
}

void reportUndeclaredField(long long line, const std::string& name, const VRProto* type) {
  std::fprintf(stderr, "%lld Unknown field \"%s\" in %s; skipped\n", line, name.c_str(), type->name().c_str());
}

void skipUndeclaredField(VRInput& in, const VRProto* type) {
  const bool scriptDeclaration =
      type->name() == "Script" && (in.tokenIs("eventIn") || in.tokenIs("eventOut") ||
                                   in.tokenIs("field") || in.tokenIs("exposedField"));
  if (!scriptDeclaration) reportUndeclaredField(in.lineNumber(), in.token(), type);
  if (in.tokenIs('[') || in.tokenIs('{')) {
    skipBracketed(in);
    return;
  }
  in.nextToken();
  skipUndeclaredValue(in, type);
}

// The exposedField that `set_<name>` (eventIn) or `<name>_changed` names.
const VRInterface* exposedFieldEvent(const VRProto* type, const std::string& name, bool& eventIn) {
  static constexpr std::string_view kSet = "set_", kChanged = "_changed";
  const VRInterface* d = nullptr;
  if (name.size() > kSet.size() && name.compare(0, kSet.size(), kSet) == 0) {
    eventIn = true;
    d = type->findInterface(std::string_view(name).substr(kSet.size()));
  } else if (name.size() > kChanged.size() &&
             name.compare(name.size() - kChanged.size(), kChanged.size(), kChanged) == 0) {
    eventIn = false;
    d = type->findInterface(std::string_view(name).substr(0, name.size() - kChanged.size()));
  }
  return d && d->kind == VRInterface::ExposedField ? d : nullptr;
}

// Marks a file as being read for the time of a fetch.
using FetchScope = StackEntry<std::string, fetchStack>;

// Only a name can be a node type; a bracket or a value cannot.
bool canNameAType(const std::string& token) {
  return !token.empty() && std::string_view("0123456789+-.\"{}[]").find(token[0]) == std::string_view::npos;
}

constexpr std::string_view kHeaderLine = "#VRML V2.0 utf8\n";

}  // namespace

// The PROTOs of a prototype file met so far, in the order of the file, each
// the first of its name: read, or kept as the tokens after its name until an
// EXTERNPROTO asks for it or for a PROTO written after it that uses it.
struct VRExternProtoSession::FileProtos {
  struct Proto {
    std::size_t index = 0;
    std::int64_t line = 0;  // of the first token kept
    std::string text;       // a header line and the tokens kept; empty once read
    std::vector<std::size_t> uses;  // the PROTOs before it that the tokens name
    std::shared_ptr<VRProto> definition;
    std::size_t notedBy = SIZE_MAX;   // the last PROTO whose tokens named this one
    std::uint64_t keptBy = 0;  // the declaration of the last PROTO that keeps this one
    bool queued = false;
  };

  FileProtos() = default;
  FileProtos(const FileProtos&) = delete;
  FileProtos& operator=(const FileProtos&) = delete;
  // What was kept, read or not, goes with the file.
  ~FileProtos() {
    for (auto* p : order) {
      VRLoadBudget::release(entryBytes(p->first));
      forgetTokens(p->second);
    }
  }

  // The entry, its slot in the table and in the order, its name twice.
  static std::size_t entryBytes(const std::string& name) {
    return sizeof(Proto) + 64 + 2 * VRLoadBudget::heapBytes(name);
  }
  static void forgetTokens(Proto& p) {
    VRLoadBudget::release(p.text.size() + p.uses.size() * sizeof(std::size_t));
    std::string().swap(p.text);
    std::vector<std::size_t>().swap(p.uses);
  }

  Proto& add(const std::string& name) {
    VRLoadBudget::charge(entryBytes(name));
    auto& entry = *protos.try_emplace(name).first;
    entry.second.index = order.size();
    order.push_back(&entry);
    return entry.second;
  }

  bool opened = false;  // false: the file did not open as a VRML 97 file
  std::unordered_map<std::string, Proto> protos;
  std::vector<std::pair<const std::string, Proto>*> order;
};

namespace {

using FileProtos = VRExternProtoSession::FileProtos;

// The prototype files whose PROTOs are being read, innermost last: the PROTO
// read sees those of its file written before it, below `limit`.
struct FileView {
  FileProtos* file;
  std::size_t limit;
};

std::vector<FileView>& fileViews() {
  static auto* views = new std::vector<FileView>;
  return *views;
}

using FileViewScope = StackEntry<FileView, fileViews>;

// The PROTO of that name written before the one being read from a prototype
// file. The PROTO whose declaration holds the node read keeps it: a PROTO
// declared in the body of the one read may outlive that one.
VRProto* earlierProtoOfFile(const std::string& name) {
  if (fileViews().empty() || declarationsBeingRead().empty() || !declarationsBeingRead().back().proto)
    return nullptr;
  const FileView& view = fileViews().back();
  auto it = view.file->protos.find(name);
  if (it == view.file->protos.end()) return nullptr;
  FileProtos::Proto& p = it->second;
  if (p.index >= view.limit || !p.definition) return nullptr;
  const Declaration& holder = declarationsBeingRead().back();
  if (p.keptBy != holder.serial) {
    holder.proto->keepType(p.definition);
    p.keptBy = holder.serial;
  }
  return p.definition.get();
}

// Appends the current token to the tokens kept of a PROTO, on the line it was
// read from: line ends, and comment lines for the lines between, so that the
// kept text read again gives each token the line number it had. The budget is
// charged the bytes appended, so the text's size is given back when it goes.
void keepToken(VRInput& in, std::string& out, std::int64_t& line, bool& afterWord) {
  const std::string& t = in.token();
  const std::int64_t at = in.lineNumber();
  const bool word = !(t.size() == 1 && (t[0] == '[' || t[0] == ']' || t[0] == '{' || t[0] == '}')) && t[0] != '"';
  const std::int64_t gap = std::max<std::int64_t>(at - line, 0);
  const std::size_t before = gap > 0 ? 2 * static_cast<std::size_t>(gap) - 1 : word && afterWord;
  VRLoadBudget::charge(before + t.size());
  if (gap > 0) {
    out += '\n';
    for (std::int64_t k = 1; k < gap; ++k) out += "#\n";
    line = at;
  } else if (word && afterWord) {
    out += ' ';  // two words on one line need a blank between them
  }
  out += t;
  afterWord = word;
}

// Notes a PROTO written before `proto` that one of its tokens may name: it is
// read before `proto` is.
void noteUse(FileProtos& file, FileProtos::Proto& proto, const std::string& token) {
  if (!canNameAType(token)) return;
  auto it = file.protos.find(token);
  if (it == file.protos.end() || it->second.index >= proto.index || it->second.notedBy == proto.index) return;
  VRLoadBudget::charge(sizeof(std::size_t));
  proto.uses.push_back(it->second.index);
  it->second.notedBy = proto.index;
}

// Passes over a PROTO's interface and body as skipBracketed does, keeping
// their tokens after a header line.
void keepProto(VRInput& in, FileProtos& file, FileProtos::Proto& proto) {
  VRLoadBudget::charge(kHeaderLine.size());
  proto.text = kHeaderLine;
  std::int64_t line = proto.line = in.lineNumber();
  bool afterWord = false;
  for (int block = 0; block < 2 && (in.tokenIs('{') || in.tokenIs('[')); ++block) {
    std::int64_t depth = 0;
    while (in.hasToken()) {
      if (in.tokenIs('[') || in.tokenIs('{')) ++depth;
      else if (in.tokenIs(']') || in.tokenIs('}')) --depth;
      else noteUse(file, proto, in.token());
      keepToken(in, proto.text, line, afterWord);
      in.nextToken();
      if (depth == 0) break;
    }
  }
}

// The `index`th PROTO of a file, called `name`, read from the input whose
// current token follows the name, into the scope.
std::shared_ptr<VRProto> readDefinition(VRInput& in, const std::string& name, VRNode* scope, FileProtos& file,
                                        std::size_t index) {
  auto definition = std::make_shared<VRProto>(name.c_str());
  definition->declaringScope = scope;
  FileViewScope view(FileView{&file, index});
  definition->parseDeclaration(in, true);
  return definition;
}

// Reads a kept PROTO of the file after the PROTOs before it that its tokens
// name, theirs in turn, in the order of the file: each sees those before it
// read. The kept tokens are read in place and go once read. Chains of PROTOs
// may be long: no recursion, and each PROTO is read once.
const std::shared_ptr<VRProto>& readKept(FileProtos& file, FileProtos::Proto& wanted, VRNode* scope) {
  std::vector<std::size_t> toRead{wanted.index};
  wanted.queued = true;
  for (std::size_t i = 0; i < toRead.size(); ++i) {
    for (std::size_t u : file.order[toRead[i]]->second.uses) {
      FileProtos::Proto& p = file.order[u]->second;
      if (p.definition || p.queued) continue;
      p.queued = true;
      toRead.push_back(u);
    }
  }
  std::sort(toRead.begin(), toRead.end());
  for (std::size_t i : toRead) {
    if (VRParseGuard::refused) break;  // a refused world wants nothing more
    auto& [name, p] = *file.order[i];
    {
      VRInput in(p.text.data(), p.text.size());
      in.checkHeader();
      in.quietAtEnd();
      in.setLineNumber(p.line);
      p.definition = readDefinition(in, name, scope, file, i);
    }
    FileProtos::forgetTokens(p);
  }
  return wanted.definition;
}

// Reads the PROTO called `wanted` (the first PROTO when empty) of an external
// file and makes it `proto`'s definition. False when the file does not open
// or holds no such PROTO, so the next url may be tried; true once the PROTO
// was read or the world was refused. Within a world's load each file is read
// once: the PROTOs not asked for are kept as tokens for the EXTERNPROTOs that
// ask for them later, and what failed stays failed.
bool fetchExternProto(VRProto* proto, const std::string& fileName, const std::string& wanted) {
  std::string canonical = canonicalFileName(fileName);
  for (const auto& s : fetchStack()) {
    if (s == canonical) {
      std::cerr << "external prototype " << proto->name() << " fetches " << fileName
                << " while reading it; refused" << std::endl;
      VRParseGuard::refused = true;
      return true;
    }
  }
  VRExternProtoSession* session = VRExternProtoSession::current();
  FileProtos* file = nullptr;
  FileProtos::Proto* asked = nullptr;
  if (session) {
    if (auto it = session->files.find(canonical); it != session->files.end()) {
      file = it->second.get();
      const bool any = file->opened && !file->order.empty();
      auto p = any ? file->protos.find(wanted.empty() ? file->order[0]->first : wanted) : file->protos.end();
      if (p == file->protos.end()) return false;
      asked = &p->second;
      if (asked->definition) {
        proto->setDefinition(asked->definition);
        return true;
      }
    }
  }
  if (fetchStack().size() >= kMaxFetchNesting) {
    std::cerr << "external prototypes nested deeper than " << kMaxFetchNesting
              << " files; " << proto->name() << " refused" << std::endl;
    VRParseGuard::refused = true;
    return true;
  }
  FetchScope fetching(canonical);
  DeclarationScope fileStart(Declaration{nullptr, 0});
  // The world's scope outlives every node that may declare an EXTERNPROTO.
  VRNode* scope = session ? session->world : proto->declaringScope;
  FileProtos single;  // without a session, what this fetch keeps of the file
  if (!asked) {
    VRInput fin(fileName);
    fin.nameFileInMessages(fileName);
    const bool opened = fin.checkHeader();
    file = session ? (session->files[canonical] = std::make_unique<FileProtos>()).get() : &single;
    if (!opened) return false;
    file->opened = true;
    bool found = false;
    while (fin.hasToken()) {
      if (!fin.tokenIs("PROTO")) {
        fin.nextToken();
        continue;
      }
      fin.nextToken();
      if (found && !fin.hasToken()) break;
      std::string name;
      if (!readVRName(fin, name)) break;
      if (file->protos.count(name)) {
        skipBracketed(fin);  // the interface of a PROTO met before
        skipBracketed(fin);  // and its body
        continue;
      }
      const bool isWanted = !found && (wanted.empty() || name == wanted);
      found = found || isWanted;
      FileProtos::Proto& p = file->add(name);
      if (isWanted && p.index == 0) {
        // The first PROTO sees none of the file: it is read from the file itself.
        p.definition = readDefinition(fin, name, scope, *file, 0);
        proto->setDefinition(p.definition);
        // Without a session nothing else of the file is wanted; a refused
        // world wants nothing more.
        if (!session || VRParseGuard::refused) return true;
        continue;
      }
      keepProto(fin, *file, p);
      if (isWanted) {
        asked = &p;
        if (!session) break;
      }
    }
    if (!asked) return found;
  }
  proto->setDefinition(readKept(*file, *asked, scope));
  return true;
}

bool isUrn(const std::string& url) {
  static constexpr char kUrn[] = "urn:";
  if (url.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if ((url[i] | 0x20) != kUrn[i]) return false;
  return true;
}

// Tries the urls in order until one gives the PROTO: "file#Name" names the
// PROTO in the file, "urn:" urls and files that do not open are passed over.
void fetchFromUrls(VRProto* proto, const MFString& urls, VRWorldState* ws) {
  int waits = 0;
  for (int i = 0; i < urls.count() && !VRParseGuard::refused; ++i) {
    if (!urls.values()[i]) continue;
    std::string url = unquotedUrl(urls.string(i));
    std::string wanted;
    if (std::size_t hash = url.find('#'); hash != std::string::npos) {
      wanted = url.substr(hash + 1);
      url.resize(hash);
    }
    if (url.empty() || isUrn(url)) continue;
    MFString one;
    one.append(url);
    std::string fileName, displayName;
    while (askExternProtoResolver(&one, ws, fileName, displayName)) {
      if (++waits > 20) {
        std::cerr << "unable to get external prototype " << proto->name() << std::endl;
        return;
      }
      externProtoSleep(250);
    }
    if (fileName == "ERROR" || fileName.empty()) continue;
    if (fetchExternProto(proto, fileName, wanted)) return;
  }
}

VRExternProtoSession* gSession = nullptr;

}  // namespace

VRExternProtoSession::VRExternProtoSession(VRNode* w) : world(w), outer_(gSession) { gSession = this; }

// The tokens no EXTERNPROTO asked for go with the session's files.
VRExternProtoSession::~VRExternProtoSession() { gSession = outer_; }

VRExternProtoSession* VRExternProtoSession::current() { return gSession; }

namespace {

void reportUnknownType(long long line, const std::string& name) {
  std::fprintf(stderr, "%lld Unknown node type \"%s\"; skipped\n", line, name.c_str());
}

VRNode* readNodeStatement(VRInput& in, VRNode* scope, bool& unknownType) {
  unknownType = false;
  if (!in.hasToken()) return nullptr;
  std::string defName;
  if (in.tokenIs("DEF")) {
    in.nextToken();
    readVRName(in, defName);
  }
  if (in.tokenIs("USE")) {
    in.nextToken();
    VRLoadBudget::charge(nodeBytes(std::string()));
    auto node = std::make_unique<VRNode>(scope, nullptr);
    ++VRParseGuard::useNodes;
    std::string useName;
    readVRName(in, useName);
    VRLoadBudget::charge(VRLoadBudget::heapBytes(useName));
    node->setUseName(std::move(useName));
    return node.release();
  }
  if (!in.hasToken()) return nullptr;
  if (tooDeep("node statements")) {
    in.nextToken();
    skipBracketed(in);
    return nullptr;
  }
  VRProto* type = protoOfEnclosingBody(in.token());
  if (!type) type = earlierProtoOfFile(in.token());
  if (VRNode* last = type ? nullptr : lastProtoScope()) type = findNodeType(last, in.token());
  if (!type && scope) type = findNodeType(scope, in.token());
  if (!type) {
    unknownType = canNameAType(in.token());
    return nullptr;
  }
  NestingScope nesting;
  in.nextToken();
  VRLoadBudget::charge(nodeBytes(defName));
  auto node = std::make_unique<VRNode>(scope, type);
  node->setDefName(std::move(defName));
  node->parseBody(in);
  return node.release();
}

}  // namespace

VRNode* parseNodeStatement(VRInput& in, VRNode* scope) {
  bool unknownType;
  return readNodeStatement(in, scope, unknownType);
}

void dropUnreadToken(VRInput& in) {
  const long long line = in.lineNumber();
  const std::string dropped = in.token();
  in.nextToken();
  if (in.tokenIs('{') && canNameAType(dropped)) reportUnknownType(line, dropped);
}

VRNode* parseNodeValue(VRInput& in, VRNode* scope, bool* skipped) {
  bool unknownType;
  VRNode* node = readNodeStatement(in, scope, unknownType);
  if (skipped) *skipped = unknownType;
  if (unknownType) {
    reportUnknownType(in.lineNumber(), in.token());
    in.nextToken();
    skipBracketed(in);
  }
  return node;
}

bool parseProtoOrRoute(VRInput& in, VRNode* scope) {
  if (VRProto* p = parseProto(in, scope)) {
    scope->addProto(p);
    return true;
  }
  if (VRRoute* r = parseRoute(in)) {
    scope->addRoute(r);
    return true;
  }
  return false;
}

bool VRNode::parseBody(VRInput& in) {
  bool ok = true;
  if (!in.tokenIs('{')) {
    ok = false;
  } else {
    in.nextToken();
    while (in.hasToken() && !in.tokenIs('}')) {
      if (parseProtoOrRoute(in, this)) continue;
      if (!in.hasToken() || in.tokenIs('}')) break;
      VRInterface* d = type_ ? type_->findInterface(in.token()) : nullptr;
      bool eventIn = false;
      if (const VRInterface* x = !d && type_ ? exposedFieldEvent(type_, in.token(), eventIn) : nullptr) {
        // The event names of an exposedField: only an IS gives them a meaning here.
        const long long line = in.lineNumber();
        const std::string name = in.token();
        in.nextToken();
        if (!in.tokenIs("IS")) {
          reportUndeclaredField(line, name, type_);
          skipUndeclaredValue(in, type_);
          continue;
        }
        in.nextToken();
        std::string isName;
        readVRName(in, isName);
        if (const VRProto* p = undeclaringProto(isName)) {
          std::fprintf(stderr, "%lld IS \"%s\" names no field of PROTO %s; %s is not mapped\n", line,
                       isName.c_str(), p->name().c_str(), name.c_str());
        } else if (!bodiesBeingRead().empty() && bodiesBeingRead().back()) {
          setWrittenIn(bodiesBeingRead().back());
          addEventMapping(x->fieldName, isName, eventIn);
        }
        continue;
      }
      if (!d && type_) {
        skipUndeclaredField(in, type_);
        continue;
      }
      if (!d) {
        ok = false;
        break;
      }
      in.nextToken();
      VRField* f = nullptr;
      std::unique_ptr<VRField> made;
      if (in.tokenIs("IS")) f = ownField(d->fieldName);
      if (!f) {
        made = VRFieldTypes::createField(d->typeName);
        f = made.get();
        if (!f) continue;
      }
      f->setDeclaration(d);
      f->setOwner(this);
      if (in.tokenIs("IS")) {
        in.nextToken();
        const long long line = in.lineNumber();
        std::string isName;
        readVRName(in, isName);
        if (const VRProto* p = undeclaringProto(isName)) {
          // Mapped to nothing, the field would read as zero: it keeps the type's default.
          std::fprintf(stderr, "%lld IS \"%s\" names no field of PROTO %s; %s keeps its default\n",
                       line, isName.c_str(), p->name().c_str(), d->fieldName.c_str());
          continue;
        }
        if (!bodiesBeingRead().empty()) setWrittenIn(bodiesBeingRead().back());
        f->setIsName(std::move(isName));
      } else {
        f->parse(in);
      }
      if (made) addField(made.release());
    }
    if (!in.skipBlock()) ok = false;
  }
  if (!defName().empty()) {
    if (VRWorldState* ws = worldState()) ws->defNodes.push_back(this);
    if (parentScope_) {
      if (!parentScope_->defList_) parentScope_->defList_ = std::make_unique<std::vector<VRNode*>>();
      parentScope_->defList_->push_back(this);
    }
  }
  return ok;
}

VRProto* parseProto(VRInput& in, VRNode* scope) {
  bool external;
  if (in.tokenIs("PROTO")) external = false;
  else if (in.tokenIs("EXTERNPROTO")) external = true;
  else return nullptr;
  if (tooDeep("PROTO statements")) {
    in.nextToken();
    if (in.hasToken() && !in.tokenIs('[') && !in.tokenIs('{')) in.nextToken();  // the name
    skipBracketed(in);                                                          // interface
    if (!external) skipBracketed(in);                                           // body
    else if (in.tokenIs('[')) skipBracketed(in);                                // url list
    else in.nextToken();
    return nullptr;
  }
  NestingScope nesting;
  in.nextToken();
  std::string name;
  if (!readVRName(in, name)) return nullptr;
  // The type, its entry in the scope's table and its name there.
  VRLoadBudget::charge(sizeof(VRProto) + 96 + 2 * VRLoadBudget::heapBytes(name));
  auto proto = std::make_unique<VRProto>(name.c_str());
  proto->declaringScope = scope;
  setLastProtoScope(scope);
  if (!external) {
    if (!proto->parseDeclaration(in, true)) return nullptr;
    return proto.release();
  }
  proto->internal = 0;
  if (!proto->parseDeclaration(in, false)) return nullptr;

  MFString urls;
  if (in.hasToken()) urls.parse(in);
  VRWorldState* ws = scope ? scope->worldState() : nullptr;
  // A refused world is thrown away: reading more files for it is wasted.
  if (ws && ws->active && !VRParseGuard::refused) fetchFromUrls(proto.get(), urls, ws);
  return proto.release();
}

bool VRProto::parseDeclaration(VRInput& in, bool withDefaults) {
  DeclarationScope declaring(Declaration{this, ++gDeclarationsRead});
  bool ok = true;
  if (in.tokenIs('[')) {
    BodyScope interface(nullptr);
    in.nextToken();
    while (in.hasToken() && !in.tokenIs(']')) {
      unsigned char kind;
      if (in.tokenIs("eventIn")) kind = VRInterface::EventIn;
      else if (in.tokenIs("eventOut")) kind = VRInterface::EventOut;
      else if (in.tokenIs("exposedField")) kind = VRInterface::ExposedField;
      else if (in.tokenIs("field")) kind = VRInterface::Field;
      else {
        ok = false;
        break;
      }
      if (VRInterface* d = parseInterfaceDeclaration(in, kind, withDefaults, declaringScope))
        addInterface(d);
    }
    if (!in.skipBlock()) ok = false;
  }
  if (in.tokenIs('{')) {
    BodyScope body(this);
    in.nextToken();
    while (in.hasToken() && !in.tokenIs('}')) {
      if (VRProto* p = parseProto(in, declaringScope)) {
        // The scope keeps the first of a name; this body still uses its own.
        BodyProto declared{p, nullptr};
        if (declaringScope && !declaringScope->findProto(p->name())) {
          declaringScope->addProto(p, true);
        } else {
          declared.kept.reset(p);
          keepType(declared.kept);
        }
        declarationsBeingRead().back().declared.push_back(std::move(declared));
        continue;
      }
      if (VRRoute* r = parseRoute(in)) {
        bodyRoutes_.push_back(std::unique_ptr<VRRoute>(r));
        continue;
      }
      if (!in.hasToken() || in.tokenIs('}')) break;
      if (VRNode* n = parseNodeStatement(in, declaringScope)) {
        body_.addNode(n);
        continue;
      }
      dropUnreadToken(in);
    }
    if (!in.skipBlock()) ok = false;
  }
  return ok;
}

VRInterface* parseInterfaceDeclaration(VRInput& in, unsigned char kind, bool withDefaults,
                                       VRNode* scope) {
  in.nextToken();
  std::string typeName, fieldName;
  if (!readVRName(in, typeName)) return nullptr;
  if (!readVRName(in, fieldName)) return nullptr;
  VRLoadBudget::charge(sizeof(VRInterface) + 32 + VRLoadBudget::heapBytes(typeName) +
                       VRLoadBudget::heapBytes(fieldName));
  auto d = std::make_unique<VRInterface>(std::move(fieldName));
  d->kind = kind;
  d->typeName = std::move(typeName);
  if (withDefaults && (kind == VRInterface::Field || kind == VRInterface::ExposedField)) {
    if (std::unique_ptr<VRField> f = VRFieldTypes::createField(d->typeName)) {
      f->setDefault(true);
      f->setDeclaration(d.get());
      d->defaultValue = f.release();
      // Nodes of the value are read in the declaring scope, so a USE there
      // finds the DEF names a USE in the body would. The owner stays none:
      // events never reach a default.
      d->defaultValue->setOwner(scope);
      d->defaultValue->parse(in);
      d->defaultValue->setOwner(nullptr);
    }
  }
  return d.release();
}
