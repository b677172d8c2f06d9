/*
 * Turns ImageTexture and PixelTexture nodes into the current OpenGL texture during the draw pass,
 * and keeps one cache of decoded image files per scene. ImageTexture resolves its urls and gets
 * textures through TextureCache. The cache maps a file name to its texture, lets files whose
 * reader and bytes match share one texture, and remembers failures. PixelTexture resamples its
 * inline image to power-of-two sides and uploads it on every draw. Both end in applyTextureState,
 * which sets colour, material, wrap, filter and blending through glstate; any failure disables
 * texturing instead.
 */
#include "vrml2gl/gltexturenodes.h"

#include <GL/gl.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/bitmap/bitmap.h"
#include "platform/memfile.h"
#include "platform/paths.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glstate.h"

namespace {

// Drops a run of double quotes at either end. A string made only of quotes gives an empty string.
std::string stripQuotes(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == '"') ++b;
  while (e > b && s[e - 1] == '"') --e;
  return s.substr(b, e - b);
}

void disableTexturing() { glstate::setEnabled(GL_TEXTURE_2D, false); }

// What both texture nodes set once their image is current.
void applyTextureState(const SFBool* repeatS, const SFBool* repeatT, int components, GLint filter) {
  // The diffuse colour counts only when lit; the next lit shape loads its own
  // material before its texture.
  static const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (glstate::isEnabled(GL_LIGHTING)) glstate::setMaterial(GL_DIFFUSE, white);
  // With a white colour, GL_MODULATE shows the texel unchanged when unlit. Through glstate this
  // also forgets a material that may follow the colour.
  glstate::setColour(1, 1, 1);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // Missing fields count as their declared default, TRUE.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, !repeatS || repeatS->value ? GL_REPEAT : GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, !repeatT || repeatT->value ? GL_REPEAT : GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  // Four components carry alpha. Texels at 0.5 or below fail the alpha test, and the rest are
  // blended.
  if (components == 4) {
    glstate::setEnabled(GL_BLEND, true);
    glstate::setEnabled(GL_ALPHA_TEST, true);
    glAlphaFunc(GL_GREATER, 0.5f);
  } else {
    // An opaque image wins over the blending of a transparent material.
    glstate::setEnabled(GL_BLEND, false);
  }
  glstate::setEnabled(GL_TEXTURE_2D, true);
}

// Outside the draw pass, or with texturing off for the world, render returns before touching any
// texture state.
bool drawPassWithTextures() {
  if (RenderPass != kPassDraw) return false;
  VRWorldState* ws = currentWorldState();
  return ws && ws->texturing;
}

}  // namespace

// ------------------------------------------------------------- texture cache

namespace {

// The size and two checksums of the file's bytes, read as far as an image
// file is read; empty when the file cannot be read or is longer.
std::string contentKey(const std::string& fileName) {
  FILE* f = pf::openFile(fileName.c_str(), "rb");
  if (!f) return {};
  // The length is checked before reading, so a file over the bitmap limit is never hashed.
  const long length = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (length < 0 || std::size_t(length) > pf::kMaxBitmapFileBytes || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return {};
  }
  uLong crc = crc32(0, nullptr, 0), adler = adler32(0, nullptr, 0);
  std::size_t size = 0;
  std::vector<unsigned char> buffer(std::size_t{1} << 16);
  // The loop stops once the count passes the limit. A file that grows while it is read then gives
  // an empty key, not an endless read.
  for (std::size_t n; size <= pf::kMaxBitmapFileBytes && (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
    size += n;
    crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    adler = adler32(adler, buffer.data(), static_cast<uInt>(n));
  }
  const bool read = !std::ferror(f) && size <= pf::kMaxBitmapFileBytes;
  std::fclose(f);
  // For example, a 1000-byte file gives "1000 ", then its CRC-32, a space and its Adler-32 in
  // decimal.
  return read ? std::to_string(size) + " " + std::to_string(crc) + " " + std::to_string(adler) : std::string();
}

}  // namespace

// Lookups go from cheapest to dearest: the name files_.of gives among loaded textures, then among
// names that share another file's texture, then known failures. Only after that does it hash the
// bytes and, last, decode.
Texture* TextureCache::get(const std::string& fileName) {
  const std::string& file = files_.of(fileName);
  if (auto it = textures_.find(file); it != textures_.end()) return it->second.get();
  if (auto it = sameBytes_.find(file); it != sameBytes_.end()) return it->second;
  // Decoding a file again gives what it gave before, at the same cost.
  if (failed_.count(file)) return nullptr;
  std::string content = contentKey(fileName);
  // The same bytes may be an image to one reader and nothing to another.
  if (!content.empty()) content = textureReaderKey(fileName) + " " + content;
  // An empty key means the bytes could not be read, so no match by content is tried and the file
  // is decoded by name alone. A null stored under the key marks this file failed without decoding
  // it.
  if (auto it = contents_.find(content); !content.empty() && it != contents_.end()) {
    if (it->second) sameBytes_.emplace(file, it->second);
    else failed_.insert(file);
    return it->second;
  }
  auto texture = std::make_unique<Texture>();
  {
    TextureDecodeWorkScope work(decodeWork_);
    texture->load(fileName);
  }
  // Only a loaded texture is owned by textures_. A failure is stored by name and also, when there
  // is a key, as a null under it. Another file with the same reader and bytes then fails at once.
  Texture* made = texture->isLoaded() ? textures_.emplace(file, std::move(texture)).first->second.get() : nullptr;
  if (!made) failed_.insert(file);
  if (!content.empty()) contents_.emplace(content, made);
  return made;
}

// Unlike get, this never reads or decodes a file. It answers null for a known failure just as for
// an unknown name.
Texture* TextureCache::find(const std::string& fileName) const {
  const std::string file = canonicalFileName(fileName);
  if (auto it = textures_.find(file); it != textures_.end()) return it->second.get();
  auto it = sameBytes_.find(file);
  return it == sameBytes_.end() ? nullptr : it->second;
}

// Creates the scene's cache on first use. A null scene gives null, and getTexture then gives null
// too.
TextureCache* textureCacheOf(GLSceneData* scene) {
  if (!scene) return nullptr;
  if (!scene->textureCache) scene->textureCache = std::make_unique<TextureCache>();
  return dynamic_cast<TextureCache*>(scene->textureCache.get());
}

Texture* getTexture(TextureCache* cache, const std::string& fileName) {
  return cache ? cache->get(fileName) : nullptr;
}

const std::string& imageTextureDirectory(VRWorldState* ws) { return worldDirectoryOf(ws); }

// -------------------------------------------------------------- ImageTexture

void GLImageTextureData::bind(VRNode* node) {
  // Each bind looks the fields up again, clears the texture and sets pending, so the next draw
  // tries the urls from the start.
  url = dynamic_cast<MFString*>(node->field("url", false));
  repeatS = dynamic_cast<SFBool*>(node->field("repeatS", false));
  repeatT = dynamic_cast<SFBool*>(node->field("repeatT", false));
  texture = nullptr;
  pending = true;
}

GLNodeData* GLImageTextureProcess::createData(VRNode*) { return new GLImageTextureData; }

void GLImageTextureProcess::render(VRNode* node) {
  if (!drawPassWithTextures()) return;
  auto* data = dynamic_cast<GLImageTextureData*>(getNodeData(this, node));
  // pending is false only after every url failed with a cache present. Such a node then draws
  // untextured until it is bound again.
  if (!data || !data->pending || !data->url || data->url->count() <= 0) {
    disableTexturing();
    return;
  }
  if (!data->texture) {
    TextureCache* cache = textureCacheOf(currentSceneData());
    const std::string& directory = imageTextureDirectory(node->worldState());
    // These loader settings are made before any load that the cache may start in this call.
    setTextureFillByte(0);
    setTextureBorder(0);
    setTexturePadMode(false);
    setTextureMaxSizeExponent(10);
    bool wait = false;
    // Urls are tried in order until one gives a texture or one is still arriving. Null entries are
    // skipped.
    for (int i = 0; i < data->url->count() && !data->texture && !wait; ++i) {
      if (!data->url->values()[i]) continue;
      const std::string url = stripQuotes(data->url->string(i));
      std::string tried;
      // The name resolved against the world's directory is tried first, then resolveUrl. When the
      // directory is the current one, hook starts at 1, so only resolveUrl is tried.
      for (int hook = isCurrentDirectory(directory) ? 1 : 0; hook < 2 && !data->texture; ++hook) {
        std::string name = hook == 0 ? resolveRelativeUrl(directory, url) : resolveUrl(url);
        if (name == "WAIT") {
          wait = true;
          // The url is still coming: what it gave nothing for now is read
          // again on the next render.
          if (cache && !tried.empty()) cache->retry(tried);
          break;
        }
        if (name != "ERROR") {
          // Names are lower-cased before lookup, so urls that differ only in case share one cache
          // entry. tried keeps the last name this url reached, for the retry above.
          tried = pf::asciiLower(name);
          data->texture = getTexture(cache, tried);
        }
      }
    }
    // Without the world's scene data nothing could be cached; try again later.
    if (!data->texture && !wait && cache) data->pending = false;
  }
  if (!data->texture) {
    disableTexturing();
    return;
  }
  // Binding makes the cached image current. Its component count then decides the blending.
  data->texture->bind();
  applyTextureState(data->repeatS, data->repeatT, data->texture->image()->components, GL_LINEAR);
}

// -------------------------------------------------------------- PixelTexture

int pixelTextureSide(int side) {
  // A side more than 9999 away from 2 gives 1.
  if (side - 2 > 9999 || side - 2 < -9999) return 1;
  // Other sides get the nearest power of two from 2 to 1024, the smaller one on a tie. For 100,
  // |100-128| = 28 beats |100-64| = 36, and |100-256| = 156 does not beat 28, so the side is 128.
  // For 3, |3-4| = 1 does not beat |3-2| = 1, so the side is 2.
  int e = 1;
  while (e < 10 && std::abs(side - (1 << (e + 1))) < std::abs(side - (1 << e))) ++e;
  return 1 << e;
}

void GLPixelTextureProcess::render(VRNode* node) {
  if (!drawPassWithTextures()) return;
  auto* image = dynamic_cast<SFImage*>(node->field("image", false));
  const auto* repeatS = dynamic_cast<SFBool*>(node->field("repeatS", false));
  const auto* repeatT = dynamic_cast<SFBool*>(node->field("repeatT", false));
  // The pixel array must hold exactly width × height × components bytes, with 1 to 4 components;
  // otherwise texturing is turned off.
  if (!image || image->width <= 0 || image->height <= 0 || image->components < 1 ||
      image->components > 4 ||
      image->pixels.size() !=
          std::size_t(image->width) * std::size_t(image->height) * std::size_t(image->components)) {
    disableTexturing();
    return;
  }
  const int c = image->components;
  const int w = pixelTextureSide(image->width);
  const int h = pixelTextureSide(image->height);
  if (w != image->width || h != image->height) {
    // The node keeps the resampled image, so later frames upload it as is.
    std::vector<unsigned char> out(std::size_t(w) * h * c);
    for (int j = 0; j < h; ++j) {
      // Nearest-neighbour resampling: row j reads source row j × height / h, rounded down. For
      // example, going from height 100 to h 128 maps j = 127 to row 12700 / 128 = 99.
      const std::size_t sy = std::size_t(j) * image->height / h;
      for (int i = 0; i < w; ++i) {
        const std::size_t sx = std::size_t(i) * image->width / w;
        const unsigned char* from = image->pixels.data() + (sy * image->width + sx) * c;
        std::copy_n(from, c, out.data() + (std::size_t(j) * w + i) * c);
      }
    }
    image->pixels = std::move(out);
    image->width = w;
    image->height = h;
  }
  // c picks the format at index c - 1 and also serves as the internal format.
  static const GLenum formats[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
  // Rows are tightly packed bytes. A one-component image 2 wide has rows of 2 bytes, which the
  // default 4-byte alignment would misread.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, c, w, h, 0, formats[c - 1], GL_UNSIGNED_BYTE, image->pixels.data());
  // Another image is current now; the next cached texture must upload again.
  forgetBoundTexture();
  // GL_NEAREST shows each pixel as a sharp block when it is magnified.
  applyTextureState(repeatS, repeatT, c, GL_NEAREST);
}
