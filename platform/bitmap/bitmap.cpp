// GraphicsMagick reads the common formats from memory with the coder forced
// by the file's signature, so a hostile name or content never reaches another
// coder, a delegate or a pipe.
#include "platform/bitmap/bitmap.h"

#include <magick/api.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/memfile.h"
#include "platform/paths.h"

namespace pf {
namespace {

// Warnings and errors from the library are dropped here; the readers below learn of failure from
// the exception severity and the returned image instead.
void quietHandler(const ExceptionType, const char*, const char*) {}

// Runs the library's setup once per process, however many threads read bitmaps. The resource
// limits make the library itself refuse pictures past the sides and pixel count that fromMagick
// checks again afterward.
void initMagick() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeMagick(nullptr);
    SetWarningHandler(quietHandler);
    SetErrorHandler(quietHandler);
    SetMagickResourceLimit(WidthResource, kMaxBitmapSide);
    SetMagickResourceLimit(HeightResource, kMaxBitmapSide);
    SetMagickResourceLimit(PixelsResource, kMaxBitmapPixels);
  });
}

// The extension of the last path component, dot included and lower-cased, or empty. A dot inside a
// directory name does not count, so "dir.v2/file" gives "" and "A/Pic.TGA" gives ".tga".
std::string lowerExtension(const std::string& name) {
  auto slash = name.find_last_of("/\\");
  auto dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return asciiLower(name.substr(dot));
}

// Coder name and format index from the first bytes, else from the extension.
bool detectFormat(const std::vector<std::uint8_t>& d, const std::string& ext, const char** coder, int* format) {
  // True when signature sig sits at byte at; the size check keeps short files from being read past
  // their end.
  auto starts = [&](const char* sig, std::size_t at = 0) {
    std::size_t n = std::strlen(sig);
    return d.size() >= at + n && std::memcmp(d.data() + at, sig, n) == 0;
  };
  // Signatures are tried before extensions, so the name decides the format only for Targa and
  // PSEG. TIFF signatures hold a NUL, so they are compared over 4 bytes rather than through
  // starts, whose strlen would stop at it. ILBM and PSEG get no coder, since neither reaches the
  // library.
  if (starts("GIF87a") || starts("GIF89a")) *coder = "GIF", *format = kBitmapGif;
  else if (starts("BM")) *coder = "BMP", *format = kBitmapBmp;
  else if (d.size() >= 4 && (std::memcmp(d.data(), "II*\0", 4) == 0 || std::memcmp(d.data(), "MM\0*", 4) == 0))
    *coder = "TIFF", *format = kBitmapTiff;
  else if (starts("FORM") && starts("ILBM", 8)) *coder = nullptr, *format = kBitmapIlbm;
  else if (d.size() >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') *coder = "PNM", *format = kBitmapPpm;
  else if (starts("#define")) *coder = "XBM", *format = kBitmapXbm;
  else if (d.size() >= 128 && d[0] == 0x0A && d[1] <= 5 && d[2] == 1) *coder = "PCX", *format = kBitmapPcx;
  else if (ext == ".tga" || ext == ".vst" || ext == ".afi") *coder = "TGA", *format = kBitmapTarga;
  else if (ext == ".pse" || ext.rfind(".pseg", 0) == 0) *coder = nullptr, *format = kBitmapPseg;
  else return false;
  return true;
}

// Reads the whole file through openFile, 64 KiB at a time. It fails once the total would pass
// kMaxBitmapFileBytes, or on a read error.
bool readDiskFile(const std::string& name, std::vector<std::uint8_t>& out) {
  FILE* f = openFile(name.c_str(), "rb");
  if (!f) return false;
  std::uint8_t buf[65536];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (out.size() + n > kMaxBitmapFileBytes) {
      ok = false;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

// Copies the decoded picture into out in Bitmap's bottom-up, padded layout, returning 0, or 1 when
// the sides break the limits or a row cannot be fetched; out is assigned only on success. Palette
// images of 1 to 256 colours keep their indices, packed as tightly as the colour count allows; all
// others become 24-bit.
int fromMagick(Image* image, Bitmap& out) {
  long w = static_cast<long>(image->columns), h = static_cast<long>(image->rows);
  if (w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide ||
      std::size_t(w) * std::size_t(h) > kMaxBitmapPixels)
    return 1;
  Bitmap bm;
  bm.width = static_cast<int>(w);
  bm.height = static_cast<int>(h);
  bool indexed = image->storage_class == PseudoClass && image->colormap && image->colors >= 1 && image->colors <= 256;
  // Example: 2 colours give 1 bit, 12 give 4, 200 give 8.
  bm.bitsPerPixel = !indexed ? 24 : image->colors <= 2 ? 1 : image->colors <= 16 ? 4 : 8;
  if (indexed)
    for (unsigned i = 0; i < image->colors; ++i)
      bm.palette[i] = {ScaleQuantumToChar(image->colormap[i].red), ScaleQuantumToChar(image->colormap[i].green),
                       ScaleQuantumToChar(image->colormap[i].blue)};
  std::size_t stride = bm.rowBytes();
  // Zero-filled because 1- and 4-bit pixels are OR-ed into their bytes and the row padding must
  // stay zero.
  bm.bits.assign(stride * std::size_t(h), 0);
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  for (long y = 0; y < h; ++y) {
    const PixelPacket* px = AcquireImagePixels(image, 0, y, image->columns, 1, &exception);
    if (!px) {
      DestroyExceptionInfo(&exception);
      return 1;
    }
    // The index array belongs to the row just fetched, so it is asked for again after each
    // AcquireImagePixels call.
    const IndexPacket* idx = indexed ? AccessImmutableIndexes(image) : nullptr;
    if (indexed && !idx) {
      DestroyExceptionInfo(&exception);
      return 1;
    }
    // Source row y lands in stored row h-1-y: with h = 3, the top row 0 goes last, at offset
    // 2*stride.
    std::uint8_t* row = bm.bits.data() + stride * std::size_t(h - 1 - y);
    for (long x = 0; x < w; ++x) {
      if (!indexed) {
        row[3 * x] = ScaleQuantumToChar(px[x].blue);
        row[3 * x + 1] = ScaleQuantumToChar(px[x].green);
        row[3 * x + 2] = ScaleQuantumToChar(px[x].red);
        continue;
      }
      // An index past the colour map is stored as colour 0 rather than pointing beyond the
      // palette.
      unsigned v = idx[x] < image->colors ? idx[x] : 0;
      switch (bm.bitsPerPixel) {
        case 8: row[x] = static_cast<std::uint8_t>(v); break;
        // Even x fills the high nibble and odd x the low one: x = 3 goes into the low nibble of
        // byte 1.
        case 4: row[x / 2] |= static_cast<std::uint8_t>(v << ((x & 1) ? 0 : 4)); break;
        default: row[x / 8] |= static_cast<std::uint8_t>(v << (7 - (x & 7))); break;
      }
    }
  }
  DestroyExceptionInfo(&exception);
  out = std::move(bm);
  return 0;
}

// A fresh ImageInfo whose filename carries the coder as a prefix, so the library decodes the blob
// with that coder; only the first frame is asked for. The caller destroys it.
ImageInfo* coderInfo(const char* coder) {
  ImageInfo* info = CloneImageInfo(nullptr);
  if (!info) return nullptr;
  std::snprintf(info->filename, sizeof info->filename, "%s:image", coder);
  info->subimage = 0;
  info->subrange = 1;
  return info;
}

// The sides the header gives, the pixels left undecoded.
bool pingSides(const char* coder, const std::vector<std::uint8_t>& data, int* width, int* height) {
  ImageInfo* info = coderInfo(coder);
  if (!info) return false;
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  // PingBlob reads the header only, so large claimed sides cost no pixel memory; warnings still
  // count as success.
  Image* image = PingBlob(info, data.data(), data.size(), &exception);
  const bool read = image && exception.severity < ErrorException && image->columns <= unsigned(kMaxBitmapSide) &&
                    image->rows <= unsigned(kMaxBitmapSide);
  if (read) {
    *width = static_cast<int>(image->columns);
    *height = static_cast<int>(image->rows);
  }
  if (image) DestroyImageList(image);
  DestroyExceptionInfo(&exception);
  DestroyImageInfo(info);
  return read;
}

}  // namespace

// The order of steps matters. The format is fixed before the library is touched, and ILBM goes to
// its own decoder without beforeDecode. beforeDecode runs after pingSides has freed its objects
// and before any are made for decoding, so a throw from it leaves nothing to destroy.
int readBitmapFile(const std::string& name, Bitmap& out, int* format,
                   const std::function<void(int width, int height, std::size_t fileBytes)>& beforeDecode) {
  // Cleared first, so every failure returns with an empty bitmap.
  out = Bitmap{};
  std::vector<std::uint8_t> data;
  if (name.empty() || !readDiskFile(name, data) || data.empty()) return 1;
  const char* coder = nullptr;
  int fmt = 0;
  if (!detectFormat(data, lowerExtension(name), &coder, &fmt)) return 1;
  if (format) *format = fmt;
  if (fmt == kBitmapPseg) {
    std::fprintf(stderr, "PSEG images are not supported: %s\n", name.c_str());
    return 1;
  }
  if (fmt == kBitmapIlbm) return decodeIlbm(data.data(), data.size(), out);

  initMagick();
  if (beforeDecode) {
    int width = 0, height = 0;
    if (!pingSides(coder, data, &width, &height)) return 1;
    beforeDecode(width, height, data.size());
  }
  ImageInfo* info = coderInfo(coder);
  if (!info) return 1;
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  Image* image = BlobToImage(info, data.data(), data.size(), &exception);
  int result = 1;
  // Warnings below ErrorException still let the picture through.
  if (image && exception.severity < ErrorException) result = fromMagick(image, out);
  if (image) DestroyImageList(image);
  DestroyExceptionInfo(&exception);
  DestroyImageInfo(info);
  return result;
}

// Expands a 1-, 4- or 8-bit bitmap through its palette into a new 24-bit one with the same sides
// and row order, then replaces bm. 24-bit input is left as it is; other depths, or bits shorter
// than the rows need, return 1 with bm untouched.
int convertBitmapTo24(Bitmap& bm) {
  if (bm.bitsPerPixel == 24) return 0;
  if (bm.bitsPerPixel != 1 && bm.bitsPerPixel != 4 && bm.bitsPerPixel != 8) return 1;
  Bitmap out;
  out.width = bm.width;
  out.height = bm.height;
  out.bitsPerPixel = 24;
  std::size_t inStride = bm.rowBytes(), outStride = out.rowBytes();
  if (bm.bits.size() < inStride * std::size_t(bm.height)) return 1;
  out.bits.assign(outStride * std::size_t(out.height), 0);
  for (int y = 0; y < bm.height; ++y) {
    const std::uint8_t* in = bm.bits.data() + inStride * y;
    std::uint8_t* o = out.bits.data() + outStride * y;
    for (int x = 0; x < bm.width; ++x) {
      // Unpacks as fromMagick packs: at 4 bits, x = 3 reads the low nibble of byte 1; at 1 bit, x
      // = 10 reads bit 5 of byte 1.
      unsigned v = bm.bitsPerPixel == 8 ? in[x]
                   : bm.bitsPerPixel == 4 ? (in[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F
                                          : (in[x / 8] >> (7 - (x & 7))) & 1;
      o[3 * x] = bm.palette[v].blue;
      o[3 * x + 1] = bm.palette[v].green;
      o[3 * x + 2] = bm.palette[v].red;
    }
  }
  bm = std::move(out);
  return 0;
}

}  // namespace pf
