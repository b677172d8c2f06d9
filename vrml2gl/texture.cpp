// Texture loading, power-of-two sizing and the display-list upload.
#include "vrml2gl/texture.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <utility>

#include "platform/bitmap/bitmap.h"
#include "platform/memfile.h"
#include "platform/paths.h"
#include "vrml2/vrinput.h"

namespace {

int gFillByte = 0;
int gBorder = 0;
bool gPadMode = true;
int gMaxExponent = 10;
std::uint64_t gLastBound = 0;  // serial of the texture bound last; 0 for none
std::uint64_t gNextSerial = 0;

enum class Reader { None, Bitmap, Jpeg, Snx };

Reader readerFor(const std::string& name) {
  static const std::string bitmapList =
      " .gif .bmp .vga .bga .rle .dib .rl4 .rl8 .pcx .tif .tiff .tga .vst .afi .iff .lbm .ppm .xbm .pse .pseg "
      ".pseg38pp .pseg3820 ";
  static const std::string jpegList = " .jpg .jpeg .jff .jtf .jpe ";
  static const std::string pictList = " .pct .pict ";
  static const std::string iconList = " .ico ";
  static const std::string snxList = " .snx ";
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return Reader::None;
  std::string key = " " + name.substr(dot) + " ";
  if (bitmapList.find(key) != std::string::npos) return Reader::Bitmap;
  if (jpegList.find(key) != std::string::npos) return Reader::Jpeg;
  if (pictList.find(key) != std::string::npos || iconList.find(key) != std::string::npos) return Reader::None;
  if (snxList.find(key) != std::string::npos) return Reader::Snx;
  return Reader::None;
}

// Exponent of the power of two nearest to s (ties to the smaller, at least 1);
// 0 for absurd sides.
int nearestExponent(int s) {
  if (std::abs(s - 2) > 9999) return 0;
  int e = 1;
  while (std::abs(s - (1 << (e + 1))) < std::abs(s - (1 << e))) ++e;
  return e;
}

// The sides padding gives an image: the canvas n by n and the image resampled
// into it.
struct PadSides {
  int n, width, height;
};
PadSides padSides(int width, int height) {
  int border = gBorder;
  int e = 1;
  while (e < gMaxExponent && ((1 << e) - border < width || (1 << e) - border < height)) ++e;
  e = std::min(e, gMaxExponent);
  int n = 1 << e;
  double f = std::max(std::min(double(n - border) / width, double(n - border) / height), 0.00001);
  // At least one pixel, never wider than the canvas.
  return {n, std::clamp(static_cast<int>(f * width), 1, n), std::clamp(static_cast<int>(f * height), 1, n)};
}

// The sides resampling gives an image (pad mode off).
std::pair<int, int> resampledSides(int width, int height) {
  return {1 << std::min(nearestExponent(width), gMaxExponent), 1 << std::min(nearestExponent(height), gMaxExponent)};
}

std::size_t pixelBytes(int width, int height) { return std::size_t(width) * std::size_t(height) * 4; }

void padImage(std::unique_ptr<TextureImage>& image) {
  const PadSides sides = padSides(image->width, image->height);
  const int n = sides.n, w = sides.width, h = sides.height;
  resampleTextureImage(*image, w, h);
  auto canvas = std::make_unique<TextureImage>();
  canvas->width = n;
  canvas->height = n;
  canvas->components = image->components;
  canvas->pixels.assign(pixelBytes(n, n), static_cast<std::uint8_t>(gFillByte));
  int x0 = (n - w) / 2, y0 = (n - h) / 2;
  for (int y = 0; y < h; ++y)
    std::copy_n(image->pixels.begin() + std::size_t(y) * w * 4, std::size_t(w) * 4,
                canvas->pixels.begin() + (std::size_t(y + y0) * n + x0) * 4);
  image = std::move(canvas);
}

// Charges what a texture keeps, its image fitted to power-of-two sides, and
// fits the image; while it is fitted the image read is charged too.
void fitAndCharge(std::unique_ptr<TextureImage>& image) {
  const std::size_t held = image->pixels.size() + textureFitBytes(image->width, image->height);
  VRLoadBudget::charge(held);
  try {
    fitTextureImage(image);
  } catch (...) {
    VRLoadBudget::release(held);
    throw;
  }
  VRLoadBudget::release(held - image->pixels.size());
}

}  // namespace

TextureImage::TextureImage(int w, int h, int c)
    : pixels(std::size_t(w) * std::size_t(h) * 4), width(w), height(h), components(c) {}

TextureImage::~TextureImage() {
  if (list != 0 && glIsList(list)) glDeleteLists(list, 1);
}

void setTextureFillByte(int byte) { gFillByte = byte & 0xFF; }
// A negative margin would place the image outside its canvas.
void setTextureBorder(int pixels) { gBorder = std::max(pixels, 0); }
void setTexturePadMode(bool pad) { gPadMode = pad; }
void setTextureMaxSizeExponent(int a) { gMaxExponent = a <= 1 ? 3 : a >= 8 ? 10 : a + 2; }
int textureMaxSizeExponent() { return gMaxExponent; }
void forgetBoundTexture() { gLastBound = 0; }

std::string textureReaderKey(const std::string& fileName) {
  switch (readerFor(fileName)) {
    // The module knows some formats by their extension alone.
    case Reader::Bitmap: return "bitmap " + fileName.substr(fileName.rfind('.'));
    case Reader::Jpeg: return "jpeg";
    case Reader::Snx: return "snx";
    case Reader::None: break;
  }
  return "none";  // SGI images only
}

void resampleTextureImage(TextureImage& image, int width, int height) {
  if (width == image.width && height == image.height) return;
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
  for (int j = 0; j < height; ++j) {
    std::size_t sy = std::size_t(j) * image.height / height;
    for (int i = 0; i < width; ++i) {
      std::size_t sx = std::size_t(i) * image.width / width;
      std::copy_n(image.pixels.begin() + (sy * image.width + sx) * 4, 4, out.begin() + (std::size_t(j) * width + i) * 4);
    }
  }
  image.pixels = std::move(out);
  image.width = width;
  image.height = height;
}

void fitTextureImage(std::unique_ptr<TextureImage>& image) {
  if (!image || image->width <= 0 || image->height <= 0) return;
  if (gPadMode) {
    padImage(image);
    return;
  }
  const auto [w, h] = resampledSides(image->width, image->height);
  resampleTextureImage(*image, w, h);
}

std::size_t textureFitBytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  if (gPadMode) {
    const PadSides sides = padSides(width, height);
    const bool resampled = sides.width != width || sides.height != height;
    return (resampled ? pixelBytes(sides.width, sides.height) : 0) + pixelBytes(sides.n, sides.n);
  }
  const auto [w, h] = resampledSides(width, height);
  return w == width && h == height ? 0 : pixelBytes(w, h);
}

TextureDecodeHold::TextureDecodeHold(int width, int height, std::size_t working)
    : bytes_(pixelBytes(width, height) + textureFitBytes(width, height) + working) {
  VRLoadBudget::charge(bytes_);
}

TextureDecodeHold::~TextureDecodeHold() { VRLoadBudget::release(bytes_); }

std::unique_ptr<TextureImage> readWithBitmapModule(const TextureLoadRequest& request) {
  pf::Bitmap bitmap;
  int format = -1;
  // Decoding holds the file, the module's own picture (8 bytes a pixel), the
  // bitmap at 8 and at 24 bits a pixel, and the image.
  std::optional<TextureDecodeHold> hold;
  const auto room = [&](int width, int height, std::size_t fileBytes) {
    hold.emplace(width, height, fileBytes + std::size_t(width) * std::size_t(height) * (8 + 1 + 3));
  };
  if (pf::readBitmapFile(request.fileName, bitmap, &format, room) != 0) return nullptr;
  // GIF89a: the transparent colour of a Graphic Control Extension that
  // directly follows the global colour table.
  bool transparent = false;
  pf::BitmapRgb key;
  if (format == pf::kBitmapGif) {
    if (FILE* f = pf::openFile(request.fileName.c_str(), "rb")) {
      std::uint8_t head[13 + 768 + 8] = {};
      std::size_t n = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
      if (n >= 13 && std::equal(head, head + 6, "GIF89a")) {
        std::size_t table = (head[10] & 0x80) ? 3u << ((head[10] & 7) + 1) : 0;
        const std::uint8_t* gce = head + 13 + table;
        if (13 + table + 8 <= n && gce[0] == 0x21 && gce[1] == 0xF9 && (gce[3] & 1) && table > 0) {
          std::size_t index = gce[6];
          if (index * 3 < table) {
            key = {head[13 + 3 * index], head[13 + 3 * index + 1], head[13 + 3 * index + 2]};
            transparent = true;
          }
        }
      }
    }
  }
  if (pf::convertBitmapTo24(bitmap) != 0) return nullptr;
  auto image = std::make_unique<TextureImage>(bitmap.width, bitmap.height, 3);
  std::size_t stride = bitmap.rowBytes();
  for (int y = 0; y < bitmap.height; ++y) {
    const std::uint8_t* in = bitmap.bits.data() + stride * y;
    std::uint8_t* out = image->pixels.data() + std::size_t(y) * bitmap.width * 4;
    for (int x = 0; x < bitmap.width; ++x, in += 3, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
      if (transparent && out[0] == key.red && out[1] == key.green && out[2] == key.blue) {
        out[0] = 0;
        out[1] = 0;
        out[2] = 255;
        out[3] = 0;
      }
    }
  }
  if (transparent) image->components = 4;
  return image;
}

Texture::Texture() = default;

Texture::~Texture() {
  if (serial_ != 0 && gLastBound == serial_) gLastBound = 0;
}

void Texture::release() {
  image_.reset();
  if (serial_ != 0 && gLastBound == serial_) gLastBound = 0;
  serial_ = 0;
}

bool Texture::load(const std::string& fileName) {
  release();
  name_ = fileName;
  if (name_.empty()) return false;
  std::unique_ptr<TextureImage> image;
  try {
    image = readSgiImage(name_);
    if (!image) {
      Reader reader = readerFor(name_);
      if (reader == Reader::None) return false;
      // The same for every context of the process: asked once.
      static GLint glMax = 0;
      if (glMax <= 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &glMax);
      int limit = 1 << gMaxExponent;
      if (glMax > 0) limit = std::min(limit, static_cast<int>(glMax));  // no context: the exponent alone
      limit = std::max(limit - gBorder, 1);
      TextureLoadRequest request{name_, limit, limit, true};
      switch (reader) {
        case Reader::Bitmap: image = readWithBitmapModule(request); break;
        case Reader::Jpeg: image = readJpeg(request); break;
        case Reader::Snx: image = readSnx(request); break;
        case Reader::None: break;
      }
    }
    if (!image) return false;
    // The pixels stay charged to the world: kept here until the first bind,
    // then in the display list (the driver's own copy is the one image of
    // the texture object that every bind replaces).
    fitAndCharge(image);
  } catch (const VRWorldTooLarge&) {
    std::cerr << name_ << ": " << VRLoadBudget::shortOf() << "; drawn without this texture" << std::endl;
    return false;
  } catch (const std::bad_alloc&) {
    std::cerr << name_ << ": out of memory; drawn without this texture" << std::endl;
    return false;
  } catch (const std::exception&) {
    return false;
  }
  image_ = std::move(image);
  serial_ = ++gNextSerial;
  return true;
}

void Texture::bind() {
  if (!image_ || gLastBound == serial_) return;
  gLastBound = serial_;
  if (image_->list != 0) {
    glCallList(image_->list);
    return;
  }
  image_->list = glGenLists(1);
  glNewList(image_->list, GL_COMPILE_AND_EXECUTE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, std::clamp(image_->components, 1, 4), image_->width, image_->height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, image_->pixels.data());
  glEndList();
  // The list holds its own copy of the pixels: drawing needs no other.
  if (image_->list != 0 && glIsList(image_->list)) std::vector<std::uint8_t>().swap(image_->pixels);
}
