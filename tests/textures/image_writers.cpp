/*
 * Builds small image files in memory as byte strings for tests. pattern makes an indexed picture,
 * and each encoder writes that picture's header and pixel bytes by hand with the little- or
 * big-endian append helpers. JPEG output goes through libjpeg instead: encodeJpeg is shared by
 * jpeg and jpegScans, and setScans installs an optional scan script. writeWithMagick hands the RGB
 * pixels to GraphicsMagick, which it initialises once through a function-local static.
 */
#include "tests/textures/image_writers.h"
#include "tests/textures/jpeg_scans.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <magick/api.h>

namespace texturetest {
namespace {

// Appends the low byte first; le32 writes the low 16-bit half and then the high half, so
// 0x12345678 becomes 78 56 34 12.
void le16(std::string& s, unsigned v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void le32(std::string& s, std::uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}
// Big-endian counterparts: the high byte first, so be32 of 0x12345678 gives 12 34 56 78.
void be16(std::string& s, unsigned v) {
  s += char((v >> 8) & 0xFF);
  s += char(v & 0xFF);
}
void be32(std::string& s, std::uint32_t v) {
  be16(s, v >> 16);
  be16(s, v & 0xFFFF);
}

}  // namespace

// The index is taken modulo colours, so colours must be at least 1, and only values up to 256 fit
// the byte index. For example, x=3, y=1, colours=4 gives index (3+2)%4=1. Entries past the eighth
// are computed from i.
Indexed pattern(int width, int height, int colours) {
  static const Rgb base[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                             {0, 255, 255}, {255, 0, 255}, {128, 64, 32}, {16, 200, 100}};
  Indexed img{width, height, {}, {}};
  for (int i = 0; i < colours; ++i)
    img.palette.push_back(i < 8 ? base[i] : Rgb{std::uint8_t(i * 37), std::uint8_t(255 - i), std::uint8_t(i * 11)});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.index.push_back(std::uint8_t((x + 2 * y) % colours));
  return img;
}

std::string bmp(const Indexed& img, int bits, int compression) {
  std::string data;
  // Each row is padded to a multiple of 4 bytes; for example, width 5 at 4 bits gives (20+31)/32*4
  // = 4 bytes.
  std::size_t stride = ((std::size_t(img.width) * bits + 31) / 32) * 4;
  // BMP stores the bottom row first, so row 0 is written last.
  for (int row = img.height - 1; row >= 0; --row) {
    // RLE rows are runs of at most 255 equal indices, written as count and value. RLE4 repeats the
    // index in both nibbles, so the index must fit in 4 bits.
    if (compression == 1 || compression == 2) {
      for (int x = 0; x < img.width;) {
        int v = img.index[std::size_t(row) * img.width + x];
        int n = 1;
        while (x + n < img.width && n < 255 && img.index[std::size_t(row) * img.width + x + n] == v) ++n;
        data += char(n);
        data += char(compression == 1 ? v : (v << 4) | v);
        x += n;
      }
      data += '\0';
      // Each row ends with 0,0 (end of line), except the last one written (row 0), which ends with
      // 0,1 (end of bitmap).
      data += row == 0 ? '\1' : '\0';
      continue;
    }
    std::string line(stride, '\0');
    for (int x = 0; x < img.width; ++x) {
      int v = img.index[std::size_t(row) * img.width + x];
      Rgb c = img.at(x, row);
      switch (bits) {
        case 24: line[3 * x] = char(c.b), line[3 * x + 1] = char(c.g), line[3 * x + 2] = char(c.r); break;
        case 8: line[x] = char(v); break;
        // The line starts zeroed so bits can be ORed in; an even x takes the high nibble. In the
        // 1-bit default case the leftmost pixel takes the most significant bit.
        case 4: line[x / 2] = char(line[x / 2] | (v << ((x & 1) ? 0 : 4))); break;
        default: line[x / 8] = char(line[x / 8] | (v << (7 - (x & 7)))); break;
      }
    }
    data += line;
  }
  // The palette always has 2^bits entries and is padded with black when img.palette is shorter.
  // The pixel offset is 14 bytes of file header plus 40 of info header plus the table.
  std::size_t colours = bits == 24 ? 0 : std::size_t(1) << bits;
  std::string out = "BM";
  le32(out, std::uint32_t(14 + 40 + colours * 4 + data.size()));
  le32(out, 0);
  le32(out, std::uint32_t(14 + 40 + colours * 4));
  le32(out, 40);
  le32(out, img.width);
  le32(out, img.height);
  le16(out, 1);
  le16(out, bits);
  le32(out, compression);
  le32(out, std::uint32_t(data.size()));
  // Resolution is 2835 pixels per metre on both axes, about 72 dpi.
  le32(out, 2835);
  le32(out, 2835);
  le32(out, std::uint32_t(colours));
  // An important-colour count of 0 means all colours.
  le32(out, 0);
  for (std::size_t i = 0; i < colours; ++i) {
    Rgb c = i < img.palette.size() ? img.palette[i] : Rgb{0, 0, 0};
    out += char(c.b);
    out += char(c.g);
    out += char(c.r);
    out += '\0';
  }
  return out + data;
}

std::string gif(const Indexed& img, const std::string& version, int transparent, bool withGce) {
  std::string out = "GIF" + version;
  le16(out, img.width);
  le16(out, img.height);
  out += char(0xF7);  // global table of 256 colours
  out += '\0';
  out += '\0';
  for (int i = 0; i < 256; ++i) {
    Rgb c = i < int(img.palette.size()) ? img.palette[i] : Rgb{0, 0, 0};
    out += char(c.r);
    out += char(c.g);
    out += char(c.b);
  }
  // Graphic Control Extension: block size 4, flag bit 0 set only when transparent, delay 0,
  // transparent index, then a block terminator.
  if (withGce) {
    out += "\x21\xF9\x04";
    out += char(transparent >= 0 ? 1 : 0);
    le16(out, 0);
    out += char(transparent >= 0 ? transparent : 0);
    out += '\0';
  }
  // Image descriptor at origin 0,0 covering the whole picture with no local table and no
  // interlace. The LZW minimum code size of 8 makes 256 the clear code and 257 the end code, with
  // codes starting at 9 bits.
  out += ',';
  le16(out, 0);
  le16(out, 0);
  le16(out, img.width);
  le16(out, img.height);
  out += '\0';
  out += char(8);
  // 9-bit codes only: a clear code often enough that the table never grows past 512.
  std::string packed;
  std::uint32_t acc = 0;
  int nbits = 0;
  // Codes are packed least significant bit first. For example, the first put(256) sets acc=256 and
  // nbits=9, emits byte 0x00, and leaves acc=1, nbits=1.
  auto put = [&](unsigned code) {
    acc |= code << nbits;
    nbits += 9;
    while (nbits >= 8) {
      packed += char(acc & 0xFF);
      acc >>= 8;
      nbits -= 8;
    }
  };
  for (std::size_t i = 0; i < img.index.size(); ++i) {
    // i%100==0 is true for i=0, so the stream opens with a clear code.
    if (i % 100 == 0) put(256);
    put(img.index[i]);
  }
  put(257);
  // Flushes the final partial byte, whose high bits stay zero.
  if (nbits > 0) packed += char(acc & 0xFF);
  // Data goes out in sub-blocks of at most 255 bytes, each prefixed by its length. The zero-length
  // block and the ';' trailer then close the file.
  for (std::size_t i = 0; i < packed.size(); i += 255) {
    std::size_t n = std::min<std::size_t>(255, packed.size() - i);
    out += char(n);
    out += packed.substr(i, n);
  }
  out += '\0';
  out += ';';
  return out;
}

// Binary P6 with maxval 255, top row first.
std::string ppm(const Indexed& img) {
  std::string out = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      Rgb c = img.at(x, y);
      out += char(c.r);
      out += char(c.g);
      out += char(c.b);
    }
  return out;
}

// An 18-byte header: the 12 leading zero bytes carry image type 2 (uncompressed truecolour) at
// offset 2, then come width, height, depth 24 and the descriptor. Pixels are in BGR order.
std::string tga(const Indexed& img) {
  std::string out(12, '\0');
  out[2] = 2;
  le16(out, img.width);
  le16(out, img.height);
  out += char(24);
  out += '\0';  // bottom-left origin
  for (int y = img.height - 1; y >= 0; --y)
    for (int x = 0; x < img.width; ++x) {
      Rgb c = img.at(x, y);
      out += char(c.b);
      out += char(c.g);
      out += char(c.r);
    }
  return out;
}

// Rows are padded to whole bytes with the leftmost pixel in the least significant bit, and any
// nonzero index sets its bit.
std::string xbm(const Indexed& img) {
  std::string out = "#define t_width " + std::to_string(img.width) + "\n#define t_height " +
                    std::to_string(img.height) + "\nstatic char t_bits[] = {\n";
  int rowBytes = (img.width + 7) / 8;
  char buf[16];
  for (int y = 0; y < img.height; ++y)
    for (int b = 0; b < rowBytes; ++b) {
      int v = 0;
      for (int k = 0; k < 8 && b * 8 + k < img.width; ++k)
        if (img.index[std::size_t(y) * img.width + b * 8 + k]) v |= 1 << k;
      std::snprintf(buf, sizeof buf, "0x%02x,", v);
      out += buf;
    }
  out += "};\n";
  return out;
}

std::string ilbm(const Indexed& img, int planes, bool byteRun, long camg) {
  std::string body;
  // Each plane row is padded to a 16-bit word; for example, width 20 gives 4 bytes.
  int planeBytes = ((img.width + 15) / 16) * 2;
  for (int y = 0; y < img.height; ++y)
    for (int k = 0; k < planes; ++k) {
      std::string row(planeBytes, '\0');
      for (int x = 0; x < img.width; ++x) {
        unsigned v;
        if (planes == 24) {
          Rgb c = img.at(x, y);
          // planes 0-7 hold red, 8-15 green, 16-23 blue, low bit first
          unsigned channel = k < 8 ? c.r : k < 16 ? c.g : c.b;
          v = (channel >> (k % 8)) & 1;
        } else {
          v = (img.index[std::size_t(y) * img.width + x] >> k) & 1;
        }
        if (v) row[x / 8] = char(row[x / 8] | (0x80 >> (x & 7)));
      }
      if (byteRun) {
        // A ByteRun1 control byte of n-1 means n literal bytes follow. This covers a plane row in
        // one run only while planeBytes is at most 128.
        body += char(planeBytes - 1);  // one literal run per plane row
      }
      body += row;
    }
  // BMHD fields: size, origin 0,0, plane count, masking 0, compression flag, pad byte, transparent
  // colour 0, aspect 10:11, then page size.
  std::string bmhd;
  be16(bmhd, img.width);
  be16(bmhd, img.height);
  be16(bmhd, 0);
  be16(bmhd, 0);
  bmhd += char(planes);
  bmhd += '\0';
  bmhd += char(byteRun ? 1 : 0);
  bmhd += '\0';
  be16(bmhd, 0);
  bmhd += char(10);
  bmhd += char(11);
  be16(bmhd, img.width);
  be16(bmhd, img.height);
  std::string chunks = "ILBM";
  // Odd-sized chunks get a pad byte that their size field does not count.
  auto chunk = [&](const char* id, const std::string& data) {
    chunks += id;
    be32(chunks, std::uint32_t(data.size()));
    chunks += data;
    if (data.size() & 1) chunks += '\0';
  };
  chunk("BMHD", bmhd);
  if (camg >= 0) {
    std::string modes;
    be32(modes, std::uint32_t(camg));
    chunk("CAMG", modes);
  }
  // Only indexed pictures get a CMAP; a 24-plane picture carries its colour in the bits.
  if (planes != 24) {
    std::string cmap;
    for (const Rgb& c : img.palette) {
      cmap += char(c.r);
      cmap += char(c.g);
      cmap += char(c.b);
    }
    chunk("CMAP", cmap);
  }
  chunk("BODY", body);
  std::string out = "FORM";
  // The FORM size counts everything after it, including the "ILBM" type.
  be32(out, std::uint32_t(chunks.size()));
  return out + chunks;
}

std::uint8_t sgiValue(int x, int y, int c) { return std::uint8_t((x * 50 + y * 80 + c * 30) & 0xFF); }

// Header fields: magic 474, storage flag, bytes per channel, dimension 3, then the three sizes;
// zero padding fills it to 512 bytes. Verbatim data is whole channel planes one after another,
// each starting at y=0.
std::string sgi(int width, int height, int channels, bool rle, int bytesPerChannel) {
  const bool wide = bytesPerChannel == 2;
  // A value, and with two bytes a low byte that must not be read as colour.
  auto unit = [&](unsigned v) {
    std::string u(1, char(v));
    if (wide) u += char(0xA5);
    return u;
  };
  // With two bytes per channel a control value is a big-endian 16-bit word.
  auto control = [&](unsigned c) { return wide ? std::string(1, '\0') + char(c) : std::string(1, char(c)); };
  std::string out;
  be16(out, 474);
  out += char(rle ? 1 : 0);
  out += char(bytesPerChannel);
  be16(out, 3);
  be16(out, width);
  be16(out, height);
  be16(out, channels);
  out.resize(512, '\0');
  if (!rle) {
    for (int c = 0; c < channels; ++c)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out += unit(sgiValue(x, y, c));
    return out;
  }
  std::vector<std::string> rows;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < height; ++y) {
      std::string r;
      for (int x = 0; x < width;) {
        int n = 1;
        while (x + n < width && n < 127 && sgiValue(x + n, y, c) == sgiValue(x, y, c)) ++n;
        // A control value without the high bit repeats the next value n times, up to 127. 0x81
        // (high bit set, count 1) copies one literal value.
        if (n > 1) {
          r += control(n);
          r += unit(sgiValue(x, y, c));
        } else {
          r += control(0x81);
          r += unit(sgiValue(x, y, c));
        }
        x += n;
      }
      // A control value of 0 ends the row.
      r += control(0);
      rows.push_back(r);
    }
  // The offset and length tables hold 4 bytes per row each, so row data begins at 512 + rows*8.
  // Rows are ordered channel by channel, matching the loop above.
  std::uint32_t at = 512 + std::uint32_t(rows.size()) * 8;
  std::string starts, lengths, data;
  for (const auto& r : rows) {
    be32(starts, at + std::uint32_t(data.size()));
    be32(lengths, std::uint32_t(r.size()));
    data += r;
  }
  return out + starts + lengths + data;
}

namespace {

// The steps follow libjpeg's required order. jpeg_set_defaults needs in_color_space set first and
// resets sampling and arith_code, so those are set after it. An empty scan list keeps whatever
// script jpeg_simple_progression chose, or none. The row buffer is sized for three components even
// for grey.
std::string encodeJpeg(const Indexed& img, bool grey, bool progressive, bool arithmetic,
                       const std::vector<JpegScan>& scans) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c)  // no chroma subsampling: colours stay apart
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&cinfo);
  std::vector<jpeg_scan_info> script;
  // script must outlive compression, so it lives in this function until jpeg_finish_compress.
  setScans(cinfo, scans, script);
  cinfo.arith_code = arithmetic;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(std::size_t(img.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    int y = int(cinfo.next_scanline);
    for (int x = 0; x < img.width; ++x) {
      Rgb c = img.at(x, y);
      // Grey input takes only the red channel.
      if (grey) row[x] = c.r;
      else row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied out before the buffer that jpeg_mem_dest allocated is freed.
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

}  // namespace

std::string jpeg(const Indexed& img, bool grey, bool progressive) {
  return encodeJpeg(img, grey, progressive, false, {});
}

// Each scan becomes one jpeg_scan_info entry; an empty list leaves c's scan settings untouched.
void setScans(jpeg_compress_struct& c, const std::vector<JpegScan>& scans, std::vector<jpeg_scan_info>& script) {
  for (const JpegScan& scan : scans) {
    jpeg_scan_info info{};
    info.comps_in_scan = int(scan.components.size());
    for (std::size_t i = 0; i < scan.components.size(); ++i) info.component_index[i] = scan.components[i];
    info.Ss = scan.ss;
    info.Se = scan.se;
    info.Ah = scan.ah;
    info.Al = scan.al;
    script.push_back(info);
  }
  if (!script.empty()) {
    c.scan_info = script.data();
    c.num_scans = int(script.size());
  }
}

std::string jpegScans(const Indexed& img, bool arithmetic, const std::vector<JpegScan>& scans) {
  return encodeJpeg(img, false, false, arithmetic, scans);
}

// Refinement scans step down one bit at a time. For al 10 they run from ah 10, al 9 to ah 1, al 0:
// 1+10 scans for the low band and 1+7 for the high band, so 19 per component.
std::vector<JpegScan> manyAcScans() {
  std::vector<JpegScan> scans = {{{0, 1, 2}, 0, 0, 0, 0}};
  const struct {
    int ss, se, al;
  } bands[] = {{1, 31, 10}, {32, 63, 7}};
  for (int c = 0; c < 3; ++c)
    for (const auto& band : bands) {
      scans.push_back({{c}, band.ss, band.se, 0, band.al});
      for (int bit = band.al - 1; bit >= 0; --bit) scans.push_back({{c}, band.ss, band.se, bit + 1, bit});
    }
  return scans;
}

// The comment segment goes right after the 2-byte start-of-image marker. Its length counts its own
// two bytes, so the comment must stay under 65534 bytes.
std::string jpegWithComment(const std::string& jpeg, const std::string& comment) {
  std::string segment = "\xff\xfe";
  be16(segment, unsigned(comment.size() + 2));
  return jpeg.substr(0, 2) + segment + comment + jpeg.substr(2);
}

bool writeWithMagick(const Indexed& img, const std::string& path) {
  // The static's initialiser runs InitializeMagick only on the first call.
  static bool started = (InitializeMagick(nullptr), true);
  (void)started;
  std::vector<unsigned char> rgb;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      Rgb c = img.at(x, y);
      rgb.insert(rgb.end(), {c.r, c.g, c.b});
    }
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  // The pixels go in as 8-bit RGB triples, top row first.
  Image* image = ConstituteImage(img.width, img.height, "RGB", CharPixel, rgb.data(), &exception);
  bool ok = false;
  if (image) {
    ImageInfo* info = CloneImageInfo(nullptr);
    // The output format is taken from the filename; snprintf truncates a path longer than the
    // field.
    std::snprintf(image->filename, sizeof image->filename, "%s", path.c_str());
    ok = WriteImage(info, image) != 0;
    DestroyImageInfo(info);
    DestroyImage(image);
  }
  DestroyExceptionInfo(&exception);
  return ok;
}

}  // namespace texturetest
