// Small image files written byte by byte, so each test states exactly what
// the file holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace texturetest {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// An indexed picture, rows from the top; colour of (x, y) is palette[index].
struct Indexed {
  int width, height;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> index;  // width * height, top row first
  Rgb at(int x, int y) const { return palette[index[std::size_t(y) * width + x]]; }
};

Indexed pattern(int width, int height, int colours);

std::string bmp(const Indexed& img, int bits, int compression = 0);  // bits 1, 4, 8, 24; compression 1 RLE8, 2 RLE4
// version "87a" or "89a"; transparent index or -1; withGce writes the extension even without transparency
std::string gif(const Indexed& img, const std::string& version, int transparent, bool withGce = true);
std::string ppm(const Indexed& img);
std::string tga(const Indexed& img);
std::string xbm(const Indexed& img);  // index 1 is a set bit
// The picture's index is each pixel's plane value; camg >= 0 adds a CAMG
// chunk with those display-mode bits.
std::string ilbm(const Indexed& img, int planes, bool byteRun, long camg = -1);
// channels 1 to 4 of (x*50 + y*80 + c*30) & 255, y counted from the bottom;
// with 2 bytes per channel that is the high byte of each value.
std::string sgi(int width, int height, int channels, bool rle, int bytesPerChannel = 1);
std::uint8_t sgiValue(int x, int y, int c);
// libjpeg at quality 100; grey when colours == 1; progressive: in several
// scans, whose coefficients a decoder holds whole while it reads them
std::string jpeg(const Indexed& img, bool grey, bool progressive = false);
// One scan of a progressive file: the components it holds (by index), its
// band of coefficients and their bits (successive approximation).
struct JpegScan {
  std::vector<int> components;
  int ss, se, ah, al;
};
// A colour picture at quality 100 in these scans (progressive unless there
// are none), Huffman- or arithmetic-coded.
std::string jpegScans(const Indexed& img, bool arithmetic, const std::vector<JpegScan>& scans);
// Three components' DC coefficients, then each component's AC coefficients
// in two bands sent in 11 and 8 scans of successive approximation: 57 AC
// scans, 20 passes over the picture in all.
std::vector<JpegScan> manyAcScans();
// The file with a comment segment after its start of image.
std::string jpegWithComment(const std::string& jpeg, const std::string& comment);
// GraphicsMagick writes the file; the format follows the extension.
bool writeWithMagick(const Indexed& img, const std::string& path);

}  // namespace texturetest
