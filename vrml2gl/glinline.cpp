#include <cctype>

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

}  // namespace

VRInlineScene* getInlineScene(GLSceneData* cache, const std::string& name, const std::string& file) {
  if (!cache) return nullptr;
  auto it = cache->inlineCache.find(name);
  if (it != cache->inlineCache.end()) return it->second.get();
  // A file that failed once fails again: unpacking a bomb anew costs seconds.
  const std::string lower = lowerAscii(file);
  std::string canonical = canonicalFileName(lower);
  if (cache->failedInlineFiles.count(canonical)) return nullptr;
  auto world = std::make_unique<VRInlineScene>();
  if (!world->load(lower, name)) {
    cache->failedInlineFiles.insert(std::move(canonical));
    return nullptr;
  }
  world->setDisplayName(name);
  VRInlineScene* raw = world.get();
  cache->inlineCache.emplace(name, std::move(world));
  return raw;
}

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
    bool wait = false;
    VRInlineScene* found = nullptr;
    for (int i = 0; i < data->url->count() && !found && !wait; ++i) {
      if (!data->url->values()[i]) continue;
      const std::string url = stripQuotes(data->url->string(i));
      std::string file = resolveRelativeUrl(directory, url);
      if (file == "WAIT") {
        wait = true;
        break;
      }
      if (file != "ERROR") found = getInlineScene(sd, directory + "/" + url, file);
      if (found) break;
      file = resolveUrl(url);
      if (file == "WAIT") {
        wait = true;
        break;
      }
      if (file != "ERROR") found = getInlineScene(sd, url, file);
    }
    data->world = found;
    if (found) ++geometryGeneration;  // the boxes measured around it are too small
    if (!found && !wait) data->pending = false;
  }
  if (VRInlineScene* world = data->world) {
    VRWorldState* own = world->worldState();
    if (own && holder) world->advanceTime(static_cast<double>(holder->worldTime - own->worldTime));
    if (world->topLevel()) world->topLevel()->render();
  }
}
