// SGI image files: verbatim or run-length encoded, 1 to 4 channels of one
// or two bytes (read from their high bytes), whatever the file is called.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "platform/memfile.h"
#include "vrml2gl/texture.h"

namespace {

// Closes the file through std::fclose when a File goes out of scope, so each early return in
// readSgiImage closes it.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Seeks to an absolute offset and reads exactly n bytes; a failed seek or a short read gives
// false.
bool readAt(FILE* f, long offset, std::uint8_t* buf, std::size_t n) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

// Reads n big-endian 32-bit values from a 4n-byte buffer, first byte most significant.
bool readBe32Table(FILE* f, long offset, std::uint32_t* out, std::size_t n) {
  std::vector<std::uint8_t> raw(n * 4);
  if (!readAt(f, offset, raw.data(), raw.size())) return false;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = (std::uint32_t(raw[4 * i]) << 24) | (std::uint32_t(raw[4 * i + 1]) << 16) |
             (std::uint32_t(raw[4 * i + 2]) << 8) | raw[4 * i + 3];
  return true;
}

// Ends the process with status 1 when the working buffers cannot be allocated.
[[noreturn]] void outOfMemory() {
  std::fputs("Out of memory!\n", stderr);
  std::exit(1);
}

// Decodes one run-length row of `bytes`-wide units (counts and values
// alike); a value keeps its high byte, the first. Runs past the row's end
// are cut off.
void decodeRow(const std::uint8_t* in, std::size_t n, std::uint8_t* row, std::size_t width,
               std::size_t bytes) {
  std::size_t i = 0, x = 0;
  // Runs while at least one whole unit is left, so a cut-off record is never read past n.
  while (n - i >= bytes) {
    // The count sits in the last byte of a unit (the low byte of a 2-byte unit); a 2-byte unit
    // 0x00 0x85 is a literal run of 5.
    std::uint8_t b = in[i + bytes - 1];
    i += bytes;
    std::size_t count = b & 0x7F;
    // A zero count ends the row; the rest stays as zeroed by the caller.
    if (count == 0) return;
    if (b & 0x80) {
      // A literal run takes no more units than remain, even if its count asks for more.
      std::size_t take = std::min(count, (n - i) / bytes);
      for (std::size_t k = 0; k < take && x < width; ++k) row[x++] = in[i + k * bytes];
      i += take * bytes;
    } else {
      // A repeat run needs one more unit for its value; without it the row ends.
      if (n - i < bytes) return;
      std::uint8_t v = in[i];
      i += bytes;
      for (std::size_t k = 0; k < count && x < width; ++k) row[x++] = v;
    }
  }
}

}  // namespace

std::unique_ptr<TextureImage> readSgiImage(const std::string& name) {
  File f(pf::openFile(name.c_str(), "rb"));
  if (!f) return nullptr;
  std::uint8_t header[12];
  if (std::fread(header, 1, sizeof header, f.get()) != sizeof header) return nullptr;
  auto be16 = [&](int i) { return (unsigned(header[2 * i]) << 8) | header[2 * i + 1]; };
  // 474 is the SGI magic; anything else is treated as not an SGI image and gives no image.
  if (be16(0) != 474) return nullptr;
  // The second header word holds the storage flag in its high byte and the bytes per channel in
  // its low byte.
  bool rle = (be16(1) >> 8) == 1;
  const std::size_t bytes = be16(1) & 0xFF;
  if (bytes != 1 && bytes != 2) {
    std::cerr << "SGI images of " << bytes << " bytes per channel are not supported: " << name
              << std::endl;
    return nullptr;
  }
  // Header words 3, 4 and 5 are width, height and channel count; zero sides or too many pixels are
  // refused.
  std::size_t xsize = be16(3), ysize = be16(4), zsize = be16(5);
  if (xsize == 0 || ysize == 0 || zsize == 0 || xsize * ysize > kMaxTextureImagePixels) return nullptr;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return nullptr;
  long fileSize = std::ftell(f.get());
  if (fileSize < 0) return nullptr;
  std::size_t channels = std::min<std::size_t>(zsize, 4);  // later channels have no place in RGBA
  // Verbatim data is a 512-byte header and then whole channel planes: 64 x 64, 3 channels, 1 byte
  // needs 512 + 12288 = 12800 bytes.
  if (!rle && 512 + xsize * ysize * channels * bytes > std::size_t(fileSize)) return nullptr;

  // Nothing is read when the image does not fit the world.
  const std::size_t buffers = xsize * 4 + (rle ? ysize * channels * 8 : 0) + (2 * xsize + 2) * bytes;
  // Charges the image and the buffers before any pixel is read; it throws VRWorldTooLarge when
  // they do not fit.
  const TextureDecodeHold hold(int(xsize), int(ysize), buffers);
  std::vector<std::uint32_t> starts, lengths;
  std::vector<std::uint8_t> rows, packed;
  try {
    rows.resize(xsize * 4);
    if (rle) {
      starts.resize(ysize * channels);
      lengths.resize(ysize * channels);
    }
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  if (rle) {
    // The length table follows the start entries of all zsize channels, not only the ones read.
    long lengthTable = 512 + long(ysize * zsize * 4);
    for (std::size_t c = 0; c < channels; ++c)
      if (!readBe32Table(f.get(), 512 + long(c * ysize * 4), starts.data() + c * ysize, ysize) ||
          !readBe32Table(f.get(), lengthTable + long(c * ysize * 4), lengths.data() + c * ysize, ysize))
        return nullptr;
  }
  std::unique_ptr<TextureImage> image;
  try {
    image = std::make_unique<TextureImage>(int(xsize), int(ysize), int(channels));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A longer record than any encoding of the row needs is cut to that.
  std::size_t maxPacked = (2 * xsize + 2) * bytes;
  for (std::size_t y = 0; y < ysize; ++y) {
    for (std::size_t c = 0; c < channels; ++c) {
      std::uint8_t* row = rows.data() + c * xsize;
      if (rle) {
        // Both tables are channel-major, entry c * ysize + y.
        std::size_t at = starts[c * ysize + y];
        std::size_t n = std::min<std::size_t>(lengths[c * ysize + y], maxPacked);
        // The record must lie inside the file; the check subtracts so that at + n cannot overflow.
        if (at > std::size_t(fileSize) || n > std::size_t(fileSize) - at) return nullptr;
        packed.resize(n);
        if (n && !readAt(f.get(), long(at), packed.data(), n)) return nullptr;
        std::fill_n(row, xsize, 0);
        decodeRow(packed.data(), n, row, xsize, bytes);
      } else if (bytes == 1) {
        // Plane c starts at 512 + c * ysize * xsize; with xsize = ysize = 64, c = 1 and y = 2 the
        // row is at 512 + 66 * 64 = 4736.
        if (!readAt(f.get(), long(512 + (y + c * ysize) * xsize), row, xsize)) return nullptr;
      } else {
        packed.resize(xsize * bytes);
        if (!readAt(f.get(), long(512 + (y + c * ysize) * xsize * bytes), packed.data(),
                    packed.size()))
          return nullptr;
        // Keeps the high byte of each 2-byte sample.
        for (std::size_t x = 0; x < xsize; ++x) row[x] = packed[x * bytes];
      }
    }
    std::uint8_t* out = image->pixels.data() + y * xsize * 4;
    const std::uint8_t* r0 = rows.data();
    const std::uint8_t* r1 = r0 + xsize;
    const std::uint8_t* r2 = r1 + xsize;
    const std::uint8_t* r3 = r2 + xsize;
    for (std::size_t x = 0; x < xsize; ++x, out += 4) {
      // Four channels are RGBA, three are RGB made opaque, two are grey with alpha, one is opaque
      // grey.
      switch (channels) {
        case 4: out[0] = r0[x], out[1] = r1[x], out[2] = r2[x], out[3] = r3[x]; break;
        case 3: out[0] = r0[x], out[1] = r1[x], out[2] = r2[x], out[3] = 255; break;
        case 2: out[0] = out[1] = out[2] = r0[x], out[3] = r1[x]; break;
        default: out[0] = out[1] = out[2] = r0[x], out[3] = 255; break;
      }
    }
  }
  return image;
}
