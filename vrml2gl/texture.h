// Image files made into OpenGL texture images: SGI, the bitmap-file formats,
// JPEG and JPEG data inside ".snx" files. Render thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// RGBA pixels, rows from the bottom row upward, no row padding.
struct TextureImage {
  TextureImage() = default;
  TextureImage(int w, int h, int components);
  ~TextureImage();
  TextureImage(const TextureImage&) = delete;
  TextureImage& operator=(const TextureImage&) = delete;

  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
  int components = 0;  // 3 without alpha although pixels always carry 4 bytes
  unsigned list = 0;   // display list, made at the first bind; from then on
                       // it holds the pixels and `pixels` is empty
};

struct TextureLoadRequest {
  std::string fileName;
  int maxWidth = 0;
  int maxHeight = 0;
  bool fitInside = true;  // keep the aspect inside the maximum
};

class Texture {
 public:
  Texture();
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // True when an image was made.
  bool load(const std::string& fileName);
  bool isLoaded() const { return image_ != nullptr; }
  // Makes this the current texture image; the first bind records a display list.
  void bind();

  const std::string& name() const { return name_; }
  const TextureImage* image() const { return image_.get(); }

 private:
  void release();

  std::unique_ptr<TextureImage> image_;
  std::string name_;
  std::uint64_t serial_ = 0;  // identity for the last-bound check; new per load
};

// What chooses how a file is read besides its bytes: files of the same bytes
// and the same key give the same image.
std::string textureReaderKey(const std::string& fileName);

// Loader options, process-wide.
void setTextureFillByte(int byte);
void setTextureBorder(int pixels);
void setTexturePadMode(bool pad);
// a <= 1 gives 2^3, a >= 8 gives 2^10, otherwise 2^(a + 2) as the largest side.
void setTextureMaxSizeExponent(int a);
int textureMaxSizeExponent();

// Call after making another texture image current outside Texture::bind, so
// the next bind uploads again.
void forgetBoundTexture();

// The readers; each gives an image or none.
std::unique_ptr<TextureImage> readSgiImage(const std::string& name);
std::unique_ptr<TextureImage> readWithBitmapModule(const TextureLoadRequest& request);
std::unique_ptr<TextureImage> readJpeg(const TextureLoadRequest& request);
std::unique_ptr<TextureImage> readSnx(const TextureLoadRequest& request);

// Power-of-two sizing as load does it: resample (pad mode off) or pad.
void fitTextureImage(std::unique_ptr<TextureImage>& image);
// The bytes fitTextureImage allocates for an image of these sides; none when
// it keeps the image as it is.
std::size_t textureFitBytes(int width, int height);
// Charges to the world's budget, while an image of these sides is decoded,
// the image, its fitting and what the decoder holds besides (`working`);
// throws VRWorldTooLarge, before anything is decoded, when they do not fit.
class TextureDecodeHold {
 public:
  TextureDecodeHold(int width, int height, std::size_t working);
  ~TextureDecodeHold();
  TextureDecodeHold(const TextureDecodeHold&) = delete;
  TextureDecodeHold& operator=(const TextureDecodeHold&) = delete;

 private:
  std::size_t bytes_;
};
// What decoding JPEG images may cost a world, all its images and those of
// its Inline worlds together, in units of about a nanosecond of decoding
// (blocks of each scan weighed by their coding, coded bytes, the output). An
// image whose decoding would pass what is left is refused from its markers,
// before anything is decoded; decoding that runs past it is stopped.
struct TextureDecodeWork {
  // About four seconds: five ordinary progressive 8192 x 8192 images, or
  // one of them arithmetic-coded (charged by its bands, about twice its
  // work when it is honest).
  static constexpr std::uint64_t kPerWorld = 4'000'000'000;
  // What each world starts with; tests lower it.
  static std::uint64_t perWorld;

  std::uint64_t allowance = perWorld;
  std::uint64_t spent = 0;
  std::uint64_t left() const { return spent < allowance ? allowance - spent : 0; }
};

// JPEG images decoded while it lives are charged to `work`; outside any,
// each image has an allowance of its own.
class TextureDecodeWorkScope {
 public:
  explicit TextureDecodeWorkScope(TextureDecodeWork& work);
  ~TextureDecodeWorkScope();
  TextureDecodeWorkScope(const TextureDecodeWorkScope&) = delete;
  TextureDecodeWorkScope& operator=(const TextureDecodeWorkScope&) = delete;

 private:
  TextureDecodeWork* previous_;
};

// Nearest-neighbour resampling, all four bytes of each pixel.
void resampleTextureImage(TextureImage& image, int width, int height);

// Largest side the readers produce; bigger files are refused.
constexpr int kMaxTextureImageSide = 16384;
constexpr std::size_t kMaxTextureImagePixels = std::size_t(1) << 24;
