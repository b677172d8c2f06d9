#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <vector>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glgroup.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/gltexturenodes.h"

namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string stripQuotes(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == '"') ++b;
  while (e > b && s[e - 1] == '"') --e;
  return s.substr(b, e - b);
}

// The files of the Inline worlds being drawn, outermost first. An Inline
// naming one of them, whatever directory it reaches it from, or the world the
// frame draws, would draw itself without end.
std::vector<const std::string*>& openFiles() {
  static auto* files = new std::vector<const std::string*>;
  return *files;
}

bool isOpen(const std::string* file) {
  for (const std::string* open : openFiles())
    if (*open == *file) return true;
  return false;
}

class OpenWorld {
 public:
  explicit OpenWorld(const std::string* file) { openFiles().push_back(file); }
  ~OpenWorld() { openFiles().pop_back(); }
  OpenWorld(const OpenWorld&) = delete;
  OpenWorld& operator=(const OpenWorld&) = delete;
};

void leaveOut(GLInlineData* data, const std::string& name) {
  if (data->cycleReported) return;
  data->cycleReported = true;
  std::cerr << name << ": Inline of a world it is drawn inside; left out" << std::endl;
}

}  // namespace

VRInlineScene* getInlineScene(GLSceneData* cache, const std::string& name, const std::string& file) {
  if (!cache) return nullptr;
  const std::string lower = lowerAscii(file);
  const std::string& canonical = cache->inlineFiles.of(lower);
  const std::size_t slash = name.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  auto key = std::make_pair(canonical, cache->inlineFiles.of(directory));
  auto it = cache->inlineCache.find(key);
  if (it != cache->inlineCache.end()) return it->second.get();
  // A file that failed once fails again: unpacking a bomb anew costs seconds.
  if (cache->failedInlineFiles.count(canonical)) return nullptr;
  auto world = std::make_unique<VRInlineScene>();
  if (!world->load(lower, name)) {
    cache->failedInlineFiles.insert(canonical);
    return nullptr;
  }
  world->setDisplayName(name);
  VRInlineScene* raw = world.get();
  cache->inlineCache.emplace(std::move(key), std::move(world));
  inlineWorldRead(cache, *raw);
  return raw;
}

namespace {

// The Inline world of the file for an Inline of the world `ws` draws, with
// its canonical file name; null, with `cycle` set, when that file is a world
// the Inline is drawn inside.
VRInlineScene* inlineWorldFor(GLSceneData* sd, VRWorldState* ws, const std::string& name,
                              const std::string& file, bool& cycle, const std::string*& canonical) {
  canonical = &sd->inlineFiles.of(lowerAscii(file));
  cycle = *canonical == sd->inlineFiles.of(ws->displayName) || isOpen(canonical);
  return cycle ? nullptr : getInlineScene(sd, name, file);
}

}  // namespace

void GLInlineProcess::render(VRNode* node) {
  if (RenderPass != kPassLights && RenderPass != kPassDraw) return;
  VRWorldState* ws = currentWorldState();
  GLSceneData* sd = currentSceneData();
  if (!ws || !sd) return;
  auto* data = dynamic_cast<GLInlineData*>(node->nodeData());
  const bool made = !data;
  if (made) {
    data = new GLInlineData;
    node->setNodeData(data);
  }
  if (made || currentProtoInstance()) {
    data->url = dynamic_cast<MFString*>(node->field("url", false));
    data->bboxCenter = dynamic_cast<SFVec3f*>(node->field("bboxCenter", false));
    data->bboxSize = dynamic_cast<SFVec3f*>(node->field("bboxSize", false));
    data->world = nullptr;
    data->pending = true;
  }
  if (!data->pending) return;

  if (ws->collecting && isBoxGiven(data->bboxCenter, data->bboxSize)) {
    const float* c = data->bboxCenter->value;
    const float* s = data->bboxSize->value;
    accumulateBox(c[0] - s[0] / 2, c[1] - s[1] / 2, c[2] - s[2] / 2);
    accumulateBox(c[0] + s[0] / 2, c[1] + s[1] / 2, c[2] + s[2] / 2);
  }
  if (!data->url || data->url->count() <= 0) return;

  VRWorldState* holder = node->worldState();
  if (!data->world) {
    const std::string directory = imageTextureDirectory(holder);
    bool wait = false, cycle = false;
    VRInlineScene* found = nullptr;
    for (int i = 0; i < data->url->count() && !found && !wait && !cycle; ++i) {
      if (!data->url->values()[i]) continue;
      const std::string url = stripQuotes(data->url->string(i));
      std::string file;
      if (!isCurrentDirectory(directory)) {
        file = resolveRelativeUrl(directory, url);
        if (file == "WAIT") {
          wait = true;
          break;
        }
        if (file != "ERROR") found = inlineWorldFor(sd, ws, directory + "/" + url, file, cycle, data->file);
        if (cycle) leaveOut(data, directory + "/" + url);
        if (found || cycle) break;
      }
      file = resolveUrl(url);
      if (file == "WAIT") {
        wait = true;
        break;
      }
      if (file != "ERROR") found = inlineWorldFor(sd, ws, url, file, cycle, data->file);
      if (cycle) leaveOut(data, url);
    }
    data->world = found;
    if (found) ++geometryGeneration;  // the boxes measured around it are too small
    if (!found && !wait) data->pending = false;
  }
  if (VRInlineScene* world = data->world) {
    VRWorldState* own = world->worldState();
    // Found outside itself, reached now from inside itself another way.
    if (isOpen(data->file)) {
      leaveOut(data, own ? own->displayName : std::string());
      return;
    }
    // Counted with the frame it joins, each time it is drawn there: the
    // copies past the limit are left out of every frame alike.
    if (RenderPass == kPassDraw) {
      const std::string limit = reserveInline(*world);
      if (!limit.empty()) {
        if (sd->oversizedInlines.insert(world).second)
          std::cerr << (own ? own->displayName : std::string()) << ": Inline world would make each frame "
                    << limit << "; left out" << std::endl;
        return;
      }
    }
    if (own && holder) world->advanceTime(static_cast<double>(holder->worldTime - own->worldTime));
    OpenWorld open(data->file);
    if (world->topLevel()) world->topLevel()->render();
  }
}
