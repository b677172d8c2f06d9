// IFF interleaved bitmaps (FORM ILBM): 1 to 8 bit planes with a colour map,
// or 24 planes of red, green and blue; uncompressed or ByteRun1. The display
// modes of a CAMG chunk: extra half-brite (6 planes, the second 32 colours
// the first at half brightness) and hold-and-modify (6 or 8 planes).
#include <algorithm>
#include <cstring>

#include "platform/bitmap/bitmap.h"

namespace pf {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
unsigned be16(const std::uint8_t* p) { return (unsigned(p[0]) << 8) | p[1]; }

// Unpacks one plane row; false when the body runs out or a run overshoots.
bool readPlaneRow(const std::uint8_t*& p, const std::uint8_t* end, int compression, std::uint8_t* row,
                  std::size_t rowBytes) {
  if (compression == 0) {
    if (static_cast<std::size_t>(end - p) < rowBytes) return false;
    std::memcpy(row, p, rowBytes);
    p += rowBytes;
    return true;
  }
  std::size_t done = 0;
  while (done < rowBytes) {
    if (p >= end) return false;
    int n = static_cast<std::int8_t>(*p++);
    if (n >= 0) {
      std::size_t count = std::size_t(n) + 1;
      if (count > rowBytes - done || static_cast<std::size_t>(end - p) < count) return false;
      std::memcpy(row + done, p, count);
      p += count;
      done += count;
    } else if (n != -128) {
      std::size_t count = std::size_t(1 - n);
      if (count > rowBytes - done || p >= end) return false;
      std::memset(row + done, *p++, count);
      done += count;
    }
  }
  return true;
}

constexpr std::uint32_t kCamgHam = 0x800;
constexpr std::uint32_t kCamgHalfBrite = 0x80;

// One pixel of a hold-and-modify picture: the top two of the planes say
// whether the rest index the palette (0) or replace the blue (1), red (2) or
// green (3) of the pixel to the left.
BitmapRgb holdAndModify(std::uint32_t value, int planes, const BitmapRgb& left,
                        const std::array<BitmapRgb, 256>& palette) {
  const int dataBits = planes - 2;
  const std::uint32_t data = value & ((1u << dataBits) - 1);
  // 4 or 6 bits widened to 8 by repeating their top bits
  const auto wide = static_cast<std::uint8_t>((data << (8 - dataBits)) | (data >> (2 * dataBits - 8)));
  BitmapRgb c = left;
  switch (value >> dataBits) {
    case 0: c = palette[data]; break;
    case 1: c.blue = wide; break;
    case 2: c.red = wide; break;
    default: c.green = wide; break;
  }
  return c;
}

}  // namespace

int decodeIlbm(const std::uint8_t* data, std::size_t size, Bitmap& out) {
  out = Bitmap{};
  if (size < 12 || std::memcmp(data, "FORM", 4) != 0 || std::memcmp(data + 8, "ILBM", 4) != 0) return 1;
  std::size_t formEnd = std::min<std::size_t>(size, std::size_t(be32(data + 4)) + 8);
  const std::uint8_t* bmhd = nullptr;
  const std::uint8_t* cmap = nullptr;
  std::size_t cmapSize = 0;
  const std::uint8_t* body = nullptr;
  std::size_t bodySize = 0;
  std::uint32_t modes = 0;
  std::size_t pos = 12;
  while (pos + 8 <= formEnd) {
    const std::uint8_t* chunk = data + pos;
    std::size_t length = be32(chunk + 4);
    std::size_t avail = formEnd - pos - 8;
    if (length > avail) length = avail;  // a truncated last chunk keeps what it has
    if (std::memcmp(chunk, "BMHD", 4) == 0 && length >= 20) bmhd = chunk + 8;
    else if (std::memcmp(chunk, "CMAP", 4) == 0) cmap = chunk + 8, cmapSize = length;
    else if (std::memcmp(chunk, "BODY", 4) == 0) body = chunk + 8, bodySize = length;
    else if (std::memcmp(chunk, "CAMG", 4) == 0 && length >= 4) modes = be32(chunk + 8);
    pos += 8 + length + (length & 1);
  }
  if (!bmhd || !body) return 1;
  int width = static_cast<int>(be16(bmhd));
  int height = static_cast<int>(be16(bmhd + 2));
  int planes = bmhd[8];
  int masking = bmhd[9];
  int compression = bmhd[10];
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
      std::size_t(width) * std::size_t(height) > kMaxBitmapPixels)
    return 1;
  if (!((planes >= 1 && planes <= 8) || planes == 24) || compression > 1) return 1;
  const bool ham = (modes & kCamgHam) && planes != 24;
  if (ham && planes != 6 && planes != 8) return 1;

  Bitmap bm;
  bm.width = width;
  bm.height = height;
  bm.bitsPerPixel = planes == 24 || ham ? 24 : planes == 1 ? 1 : planes <= 4 ? 4 : 8;
  std::array<BitmapRgb, 256> palette{};
  if (planes != 24) {
    std::size_t colours = std::min<std::size_t>(cmapSize / 3, 256);
    for (std::size_t i = 0; i < 256; ++i) {
      if (i < colours) {
        palette[i] = {cmap[3 * i], cmap[3 * i + 1], cmap[3 * i + 2]};
      } else if (!cmap && i < (1u << planes)) {
        auto grey = static_cast<std::uint8_t>(i * 255 / ((1u << planes) - 1));
        palette[i] = {grey, grey, grey};
      }
    }
    if ((modes & kCamgHalfBrite) && !ham && planes == 6)
      for (std::size_t i = 32; i < 64; ++i) {
        const BitmapRgb& full = palette[i - 32];
        palette[i] = {static_cast<std::uint8_t>(full.red >> 1),
                      static_cast<std::uint8_t>(full.green >> 1),
                      static_cast<std::uint8_t>(full.blue >> 1)};
      }
    if (!ham) bm.palette = palette;
  }
  std::size_t planeBytes = std::size_t((width + 15) / 16) * 2;
  int storedPlanes = planes + (masking == 1 ? 1 : 0);
  // The fewest body bytes that can describe the picture, checked before
  // allocating for what the header claims.
  std::size_t leastRow = compression ? 2 * ((planeBytes + 127) / 128) : planeBytes;
  if (bodySize / std::size_t(height) / std::size_t(storedPlanes) < leastRow) return 1;
  std::vector<std::uint8_t> planeRows(planeBytes * storedPlanes);
  std::size_t stride = bm.rowBytes();
  bm.bits.assign(stride * height, 0);
  const std::uint8_t* p = body;
  const std::uint8_t* end = body + bodySize;
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < storedPlanes; ++k)
      if (!readPlaneRow(p, end, compression, planeRows.data() + k * planeBytes, planeBytes)) return 1;
    std::uint8_t* row = bm.bits.data() + stride * std::size_t(height - 1 - y);
    BitmapRgb left = palette[0];
    for (int x = 0; x < width; ++x) {
      std::uint32_t value = 0;
      for (int k = 0; k < planes; ++k)
        if (planeRows[k * planeBytes + x / 8] & (0x80 >> (x & 7))) value |= 1u << k;
      if (ham) {
        left = holdAndModify(value, planes, left, palette);
        value = (std::uint32_t(left.blue) << 16) | (std::uint32_t(left.green) << 8) | left.red;
      }
      switch (bm.bitsPerPixel) {
        case 24:
          row[3 * x] = static_cast<std::uint8_t>(value >> 16);
          row[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
          row[3 * x + 2] = static_cast<std::uint8_t>(value);
          break;
        case 8: row[x] = static_cast<std::uint8_t>(value); break;
        case 4: row[x / 2] |= static_cast<std::uint8_t>(value << ((x & 1) ? 0 : 4)); break;
        default: row[x / 8] |= static_cast<std::uint8_t>(value << (7 - (x & 7))); break;
      }
    }
  }
  out = std::move(bm);
  return 0;
}

}  // namespace pf
