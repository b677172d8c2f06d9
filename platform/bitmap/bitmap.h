// Image files on disk read into bitmaps of 1, 4, 8 or 24 bits per pixel with
// a palette: BMP, GIF, PCX, TIFF, Targa, ILBM, PPM and XBM.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pf {

struct BitmapRgb {
  std::uint8_t red = 0, green = 0, blue = 0;
};

// Rows run from the bottom row upward, each padded to a multiple of 4 bytes.
// Pixels of 1 and 4 bits fill a byte from its high bits; 24-bit pixels are
// blue, green, red.
struct Bitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  std::array<BitmapRgb, 256> palette{};
  std::vector<std::uint8_t> bits;

  std::size_t rowBytes() const { return ((static_cast<std::size_t>(width) * bitsPerPixel + 31) / 32) * 4; }
};

// Format indices; GIF is 1.
enum BitmapFormat {
  kBitmapBmp = 0,
  kBitmapGif = 1,
  kBitmapPcx = 2,
  kBitmapTiff = 3,
  kBitmapTarga = 4,
  kBitmapIlbm = 5,
  kBitmapPpm = 6,
  kBitmapXbm = 7,
  kBitmapPseg = 8,
};

// Larger images are refused, whatever their headers claim.
constexpr int kMaxBitmapSide = 16384;
constexpr std::size_t kMaxBitmapPixels = std::size_t(1) << 24;
// Image files are read up to this many bytes.
constexpr std::size_t kMaxBitmapFileBytes = std::size_t(256) << 20;

// Reads a disk file (never a memory file). The format comes from the file's
// first bytes, else from its extension (Targa has no signature). Returns 0 on
// success, nonzero on failure; PSEG files are refused with a line on stderr.
// `beforeDecode`, when given, learns the picture's sides from its header and
// the bytes of the file before the pixels are decoded (not for ILBM files),
// and may refuse them by throwing.
int readBitmapFile(const std::string& name, Bitmap& out, int* format = nullptr,
                   const std::function<void(int width, int height, std::size_t fileBytes)>& beforeDecode = {});

// Expands palette pixels to 24 bits. Returns 0 on success.
int convertBitmapTo24(Bitmap& bitmap);

// Decodes an ILBM (IFF interleaved bitmap) held in memory. Returns 0 on success.
int decodeIlbm(const std::uint8_t* data, std::size_t size, Bitmap& out);

}  // namespace pf
