// The texture nodes: ImageTexture loads its image once per world through the
// world's texture cache; PixelTexture uploads the image held in its field.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "vrml2/vrworld.h"
#include "vrml2gl/glprocess.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/texture.h"

class MFString;
class SFBool;
class VRWorldState;

// The textures of one world (its Inline worlds included) by the file they
// were read from, whatever name reached it (canonicalFileName); owns them,
// so their display lists go with the world's scene data (on the render
// thread). A file that gave no texture is remembered and not read again. A
// file that holds the same bytes as one read before (a copy, a hard link)
// and is named for the same reader gives what that one gave, without being
// decoded.
class TextureCache : public GLSceneCache {
 public:
  // The texture of the file, read the first time it is asked for; null when
  // the file gave no image.
  Texture* get(const std::string& fileName);
  // The texture kept for the file, without reading it.
  Texture* find(const std::string& fileName) const;
  // Forgets that the file gave no texture: the next get reads it again.
  void retry(const std::string& fileName) { failed_.erase(files_.of(fileName)); }
  std::size_t size() const { return textures_.size(); }
  // What decoding the world's JPEG images took and may still take.
  const TextureDecodeWork& decodeWork() const { return decodeWork_; }

 private:
  std::map<std::string, std::unique_ptr<Texture>> textures_;
  std::map<std::string, Texture*> sameBytes_;  // files holding a texture's bytes
  std::set<std::string> failed_;
  // What each content read gave (null: no texture), by its reader, size and
  // checksums.
  std::map<std::string, Texture*> contents_;
  CanonicalFileNames files_;
  TextureDecodeWork decodeWork_;
};

// The cache of the scene data, made on first use.
TextureCache* textureCacheOf(GLSceneData* scene);

// TextureCache::get of the cache; null without one.
Texture* getTexture(TextureCache* cache, const std::string& fileName);

// The directory relative urls of the world start from (worldDirectoryOf).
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
