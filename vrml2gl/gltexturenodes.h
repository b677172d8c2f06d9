// The texture nodes: ImageTexture loads its image once per world through the
// world's texture cache; PixelTexture uploads the image held in its field.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "vrml2gl/glprocess.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/texture.h"

class MFString;
class SFBool;
class VRWorldState;

// The textures of one world by lower-cased file name; owns them, so their
// display lists go with the world's scene data (on the render thread).
class TextureCache : public GLSceneCache {
 public:
  Texture* find(const std::string& name) const;
  void add(std::unique_ptr<Texture> texture);
  std::size_t size() const { return textures_.size(); }

 private:
  std::map<std::string, std::unique_ptr<Texture>> textures_;
};

// The cache of the scene data, made on first use.
TextureCache* textureCacheOf(GLSceneData* scene);

// The cached texture of that name, or a new one loaded from the file and
// kept when it loaded; null when it did not (the next call tries again).
Texture* getTexture(TextureCache* cache, const std::string& fileName);

// The directory relative urls of the world start from: its display name up
// to the last separator, or the whole name when it has none.
const std::string& imageTextureDirectory(VRWorldState* ws);

class GLImageTextureData : public GLNodeData {
 public:
  void bind(VRNode* node) override;

  MFString* url = nullptr;
  SFBool* repeatS = nullptr;
  SFBool* repeatT = nullptr;
  Texture* texture = nullptr;  // owned by the world's texture cache
  bool pending = true;         // false once every url failed
};

class GLImageTextureProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
  GLNodeData* createData(VRNode* node) override;
};

class GLPixelTextureProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

// The side a PixelTexture image is resampled to: the nearest power of two,
// at least 2 (ties to the smaller), 1 for absurd sides, at most 1024.
int pixelTextureSide(int side);
