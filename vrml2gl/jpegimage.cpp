// JPEG files through libjpeg (decoded at 1/2, 1/4 or 1/8 scale when larger
// than the size limit), and the JPEG data inside ".snx" files.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/bitmap/bitmap.h"
#include "platform/memfile.h"
#include "vrml2/vrinput.h"
#include "vrml2gl/texture.h"

namespace {

// The sample programs' add-on messages, codes 1000 to 1043.
const char* const kAddonMessages[] = {
    nullptr,
    "Unsupported BMP colormap format",
    "Only 8- and 24-bit BMP files are supported",
    "Invalid BMP file: bad header length",
    "Invalid BMP file: biPlanes not equal to 1",
    "BMP output must be grayscale or RGB",
    "Sorry, compressed BMPs not yet supported",
    "Not a BMP file - does not start with BM",
    "%ux%u 24-bit BMP image",
    "%ux%u 8-bit colormapped BMP image",
    "%ux%u 24-bit OS2 BMP image",
    "%ux%u 8-bit colormapped OS2 BMP image",
    "GIF output got confused",
    "Bogus GIF codesize %d",
    "GIF output must be grayscale or RGB",
    "Too few images in GIF file",
    "Not a GIF file",
    "%ux%ux%d GIF image",
    "Warning: unexpected GIF version number '%c%c%c'",
    "Ignoring GIF extension block of type 0x%02x",
    "Caution: nonsquare pixels in input",
    "Corrupt data in GIF file",
    "Bogus char 0x%02x in GIF file, ignoring",
    "Premature end of GIF image",
    "Ran out of GIF bits",
    "PPM output must be grayscale or RGB",
    "Nonnumeric data in PPM file",
    "Not a PPM file",
    "%ux%u PGM image",
    "%ux%u text PGM image",
    "%ux%u PPM image",
    "%ux%u text PPM image",
    "Unsupported Targa colormap format",
    "Invalid or unsupported Targa file",
    "Targa output must be grayscale or RGB",
    "%ux%u RGB Targa image",
    "%ux%u grayscale Targa image",
    "%ux%u colormapped Targa image",
    "Color map file is invalid or of unsupported format",
    "Output file format cannot handle %d colormap entries",
    "ungetc failed",
    "Unrecognized input file format --- perhaps you need -targa",
    "Unsupported output file format",
    nullptr,
};
constexpr int kFirstAddon = 1000;
constexpr int kLastAddon = 1043;
constexpr int kErrBmpColorspace = 1005;
static_assert(sizeof kAddonMessages / sizeof kAddonMessages[0] == kLastAddon - kFirstAddon + 1);

// Big enough for a texture, small enough that a forged header cannot take
// the machine's memory.
constexpr long kJpegMemory = 512L << 20;
constexpr unsigned long long kMaxJpegInputPixels = 1ULL << 26;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

unsigned nextByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
  --src->bytes_in_buffer;
  return *src->next_input_byte++;
}

boolean skipComment(j_decompress_ptr cinfo) {
  long length = long(nextByte(cinfo)) << 8;
  length += nextByte(cinfo);
  length -= 2;
  if (length > 0) (*cinfo->src->skip_input_data)(cinfo, length);
  return TRUE;
}

// A source that reads the file from where it stands and ends, as at the end
// of the file, after as many bytes as an image file may have.
struct CappedSource {
  jpeg_source_mgr pub;
  FILE* file;
  std::size_t left;
  std::size_t read = 0;
  JOCTET buffer[16384];
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<CappedSource*>(cinfo->src);
  std::size_t n = std::fread(src->buffer, 1, std::min(sizeof src->buffer, src->left), src->file);
  src->left -= n;
  src->read += n;
  if (n == 0) {
    // A fake end of image, as libjpeg's own source gives.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (count > long(src->bytes_in_buffer)) {
    count -= long(src->bytes_in_buffer);
    fillInput(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= std::size_t(count);
}

void termSource(j_decompress_ptr) {}

// Bytes the decoder holds besides the image it makes: the coefficients of
// the whole image when the file has several scans (progressive ones), else
// a few strips of rows.
std::size_t decoderBytes(jpeg_decompress_struct& cinfo) {
  const auto roundUp = [](std::size_t n, int m) { return (n + std::size_t(m) - 1) / std::size_t(m) * std::size_t(m); };
  const bool whole = jpeg_has_multiple_scans(&cinfo);
  std::size_t bytes = std::size_t(cinfo.image_width + 16) * std::size_t(cinfo.num_components) * 64;
  for (int c = 0; whole && c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    bytes += roundUp(comp.width_in_blocks, comp.h_samp_factor) * roundUp(comp.height_in_blocks, comp.v_samp_factor) *
             sizeof(JBLOCK);
  }
  return bytes;
}

// An ordinary progressive file goes over each block of its picture about
// five times; repeated scans, which libjpeg only warns about, would cost a
// pass over their blocks each, hours for a large file. A file whose scans go
// over the picture more than this many times is refused.
constexpr unsigned long long kMaxPassesOverPicture = 20;

// What decoding costs, in units of about a nanosecond of decoding here (as
// tests/bench/jpeg_work measures it, with a margin): each block of each
// scan by its coding, each coded byte, and each block of the picture once
// for the output. An arithmetic-coded scan can walk its whole band of
// coefficients in every block from a few bytes, so its blocks cost by the
// band; a Huffman-coded one cannot.
constexpr std::uint64_t kHuffmanBlock = 30;
constexpr std::uint64_t kArithmeticBlock = 60;
constexpr std::uint64_t kArithmeticCoefficient = 4;
constexpr std::uint64_t kHuffmanByte = 35;
constexpr std::uint64_t kArithmeticByte = 150;
constexpr std::uint64_t kOutputBlock = 50;

std::uint64_t blockWork(bool arithmetic, int ss, int se) {
  if (!arithmetic) return kHuffmanBlock;
  const int band = std::clamp(se, 0, 63) - std::clamp(ss, 0, 63) + 1;
  return kArithmeticBlock + kArithmeticCoefficient * std::uint64_t(std::max(band, 1));
}

std::uint64_t byteWork(bool arithmetic) { return arithmetic ? kArithmeticByte : kHuffmanByte; }

TextureDecodeWork* gWork = nullptr;

// The file's markers read ahead of libjpeg, which decodes nothing until they
// say the image fits: the frame, each scan's blocks and band, and the bytes
// up to the end of the image, read as libjpeg reads them (anything before a
// marker skipped, coded data ending at a marker other than a restart), so
// that they promise the work the watch below counts. Reading stops as soon
// as the image is past a bound.
class MarkerWalk {
 public:
  enum Verdict { kFits, kTooManyPasses, kTooCostly, kUnread };

  MarkerWalk(FILE* file, std::size_t cap) : file_(file), left_(cap) {}

  Verdict run(std::uint64_t allowance) {
    if (get() != 0xFF || get() != 0xD8) return kUnread;
    int marker = -1;  // met at the end of a scan's data
    for (;;) {
      if (marker < 0) marker = nextMarker();
      const int m = std::exchange(marker, -1);
      if (m < 0 || m == 0xD9) return kFits;  // libjpeg ends the data there
      if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) continue;
      if (m == 0xD8) return kUnread;
      const int high = get(), low = get();
      if (low < 0) return kFits;
      const long length = (long(high) << 8 | low) - 2;
      if (length < 0) return kUnread;
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        if (!frame(m, length)) return kUnread;
      } else if (m == 0xDA) {
        const bool arithmetic = arithmetic_;
        int ss = 0, se = 0;
        unsigned long long blocks = 0;
        if (!scanHeader(length, blocks, ss, se)) return kUnread;
        passes_ += blocks;
        work_ += blocks * blockWork(arithmetic, ss, se);
        marker = codedData();
      } else if (!skip(std::size_t(length))) {
        return kFits;
      }
      if (frame_ && passes_ > kMaxPassesOverPicture * pictureBlocks_) return kTooManyPasses;
      if (frame_ && work() > allowance) return kTooCostly;
    }
  }

  // The work the file's markers promise, the output included.
  std::uint64_t work() const {
    return work_ + pictureBlocks_ * kOutputBlock + (read_ - (size_ - at_)) * byteWork(arithmetic_);
  }

 private:
  struct Component {
    int id, h, v;
  };

  int get() {
    if (at_ == size_ && !fill()) return -1;
    return buffer_[at_++];
  }
  bool fill() {
    at_ = 0;
    size_ = std::fread(buffer_, 1, std::min(sizeof buffer_, left_), file_);
    left_ -= size_;
    read_ += size_;
    return size_ > 0;
  }
  bool skip(std::size_t n) {
    while (n > 0) {
      if (at_ == size_ && !fill()) return false;
      const std::size_t step = std::min(n, size_ - at_);
      at_ += step;
      n -= step;
    }
    return true;
  }

  // Skips up to an FF and the fill bytes after it: the marker, or -1 at
  // the end. FF 00 is no marker.
  int nextMarker() {
    for (;;) {
      int c;
      do c = get();
      while (c >= 0 && c != 0xFF);
      do c = get();
      while (c == 0xFF);
      if (c != 0) return c;
    }
  }

  // Reads coded data up to the marker that ends them (restarts and stuffed
  // bytes are data); gives that marker, or -1 at the end.
  int codedData() {
    for (;;) {
      if (at_ == size_ && !fill()) return -1;
      const void* ff = std::memchr(buffer_ + at_, 0xFF, size_ - at_);
      at_ = ff ? std::size_t(static_cast<const unsigned char*>(ff) - buffer_) + 1 : size_;
      if (!ff) continue;
      int c;
      do c = get();
      while (c == 0xFF);
      if (c < 0) return -1;
      if (c != 0 && (c < 0xD0 || c > 0xD7)) return c;
    }
  }

  bool frame(int m, long length) {
    if (frame_ || length < 6) return false;
    arithmetic_ = m >= 0xC8;
    get();  // precision
    const long height = long(get()) << 8 | get(), width = long(get()) << 8 | get();
    const int count = get();
    if (width <= 0 || height <= 0 || count <= 0 || length != 6 + 3L * count) return false;
    int hMax = 1, vMax = 1;
    for (int i = 0; i < count; ++i) {
      const int id = get(), sampling = get();
      get();  // quantisation table
      Component c{id, sampling >> 4, sampling & 15};
      if (sampling < 0 || c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
      hMax = std::max(hMax, c.h);
      vMax = std::max(vMax, c.v);
      components_.push_back(c);
    }
    for (const Component& c : components_) {
      const unsigned long long blocks = blocksOf(width, c.h, hMax) * blocksOf(height, c.v, vMax);
      componentBlocks_.push_back(blocks);
      pictureBlocks_ += blocks;
    }
    frame_ = true;
    return true;
  }

  static unsigned long long blocksOf(long side, int factor, int most) {
    const unsigned long long d = 8ULL * unsigned(most);
    return (unsigned long long)(side) * unsigned(factor) / d + ((unsigned long long)(side) * unsigned(factor) % d != 0);
  }

  bool scanHeader(long length, unsigned long long& blocks, int& ss, int& se) {
    const int count = get();
    if (!frame_ || count < 1 || count > 4 || length != 4 + 2L * count) return false;
    for (int i = 0; i < count; ++i) {
      const int id = get();
      get();  // tables
      std::size_t k = 0;
      while (k < components_.size() && components_[k].id != id) ++k;
      if (k == components_.size()) return false;
      blocks += componentBlocks_[k];
    }
    ss = get();
    se = get();
    return get() >= 0;
  }

  FILE* file_;
  std::size_t left_;
  unsigned char buffer_[1 << 16];
  std::size_t at_ = 0, size_ = 0, read_ = 0;
  bool frame_ = false, arithmetic_ = false;
  std::vector<Component> components_;
  std::vector<unsigned long long> componentBlocks_;
  unsigned long long pictureBlocks_ = 0, passes_ = 0;
  std::uint64_t work_ = 0;
};

// Sees each scan as it starts, before its data are decoded, and the coded
// bytes as they are read: stops the decoding past the passes or the work it
// may take, where the markers read ahead did not tell.
struct ScanWatch {
  jpeg_progress_mgr pub;
  std::jmp_buf* stop;
  const CappedSource* source;
  int scan = 0;
  unsigned long long blocks = 0;  // of the scans read so far, the starting one included
  unsigned long long bound = 0;
  std::uint64_t work = 0;         // of those scans and the output
  std::uint64_t allowance = 0;
  bool tooMany = false;
  bool tooCostly = false;

  std::uint64_t spent(const jpeg_decompress_struct& cinfo) const {
    // The bytes read, less those not yet taken (or the end of image made up
    // at the end of the file).
    const std::size_t taken = source->read - std::min(source->read, source->pub.bytes_in_buffer);
    return work + taken * byteWork(cinfo.arith_code);
  }
};

unsigned long long blocksOf(const jpeg_component_info& comp) {
  return (unsigned long long)comp.width_in_blocks * comp.height_in_blocks;
}

void watchScans(j_common_ptr common) {
  auto* watch = reinterpret_cast<ScanWatch*>(common->progress);
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number != watch->scan) {
    watch->scan = cinfo->input_scan_number;
    unsigned long long blocks = 0;
    for (int i = 0; i < cinfo->comps_in_scan; ++i) blocks += blocksOf(*cinfo->cur_comp_info[i]);
    watch->blocks += blocks;
    watch->work += blocks * blockWork(cinfo->arith_code, cinfo->Ss, cinfo->Se);
    if (watch->blocks > watch->bound) {
      watch->tooMany = true;
      std::longjmp(*watch->stop, 1);
    }
  }
  if (watch->spent(*cinfo) > watch->allowance) {
    watch->tooCostly = true;
    std::longjmp(*watch->stop, 1);
  }
}

// Everything the decoder touches lives here, outside the frame that longjmp
// leaves, so nothing with a destructor is skipped.
struct JpegJob {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  CappedSource source;
  ScanWatch scans;
  std::optional<TextureDecodeHold> hold;
  std::unique_ptr<TextureImage> image;
  std::vector<std::uint8_t> row;
  int limit = 0;
  TextureDecodeWork* account = nullptr;  // charged with what decoding takes
  MarkerWalk::Verdict markers = MarkerWalk::kUnread;
  bool tooLarge = false;
  bool noRoom = false;
  bool started = false;  // decoding began: its work counts
};

bool decode(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
      (unsigned long long)cinfo.image_width * cinfo.image_height > kMaxJpegInputPixels) {
    job.tooLarge = true;
    return false;
  }
  // Refused from its markers, before anything is decoded.
  if (job.markers == MarkerWalk::kTooManyPasses) job.scans.tooMany = true;
  if (job.markers == MarkerWalk::kTooCostly) job.scans.tooCostly = true;
  if (job.scans.tooMany || job.scans.tooCostly) return false;
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  double fit = std::min(double(job.limit) / cinfo.image_width, double(job.limit) / cinfo.image_height);
  double d = std::trunc(1.0 / std::max(fit, 0.00001));
  if (d > 1) {
    unsigned denom = 1;
    while (denom * 2 < d) denom *= 2;
    cinfo.scale_denom = denom;
  }
  jpeg_calc_output_dimensions(&cinfo);
  if (cinfo.output_components != 3) ERREXIT(&cinfo, kErrBmpColorspace);
  std::size_t w = cinfo.output_width, h = cinfo.output_height;
  if (w == 0 || h == 0 || w > std::size_t(kMaxTextureImageSide) || h > std::size_t(kMaxTextureImageSide) ||
      w * h > kMaxTextureImagePixels) {
    job.tooLarge = true;
    return false;
  }
  // Nothing is decoded when what decoding takes does not fit the world.
  try {
    job.hold.emplace(int(w), int(h), decoderBytes(cinfo) + w * 3);
  } catch (const VRWorldTooLarge&) {
    job.noRoom = true;
    return false;
  }
  job.image = std::make_unique<TextureImage>(int(w), int(h), 3);
  job.row.resize(w * 3);
  for (int c = 0; c < cinfo.num_components; ++c) job.scans.bound += blocksOf(cinfo.comp_info[c]);
  job.scans.work = job.scans.bound * kOutputBlock;
  job.scans.bound *= kMaxPassesOverPicture;
  job.scans.pub.progress_monitor = watchScans;
  job.scans.stop = &job.err.jump;
  job.scans.source = &job.source;
  cinfo.progress = &job.scans.pub;
  job.started = true;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {job.row.data()};
    std::size_t y = cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) ERREXIT(&cinfo, JERR_CANT_SUSPEND);
    // The last scanline becomes the bottom row.
    std::uint8_t* out = job.image->pixels.data() + (h - 1 - y) * w * 4;
    for (std::size_t x = 0; x < w; ++x) {
      out[4 * x] = job.row[3 * x];
      out[4 * x + 1] = job.row[3 * x + 1];
      out[4 * x + 2] = job.row[3 * x + 2];
      out[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

bool guardedDecode(JpegJob& job) {
  if (setjmp(job.err.jump)) return false;
  return decode(job);
}

// Decodes the JPEG data that start where `file` stands, and closes it.
std::unique_ptr<TextureImage> decodeJpegFile(FILE* file, const TextureLoadRequest& request) {
  // Outside a world's account an image has an allowance of its own.
  TextureDecodeWork own;
  auto job = std::make_unique<JpegJob>();
  job->account = gWork ? gWork : &own;
  const long start = std::ftell(file);
  job->markers = std::make_unique<MarkerWalk>(file, pf::kMaxBitmapFileBytes)->run(job->account->left());
  if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  job->scans.allowance = job->account->left();
  job->limit = std::max(request.maxWidth, 1);
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = errorExit;
  job->err.pub.addon_message_table = kAddonMessages;
  job->err.pub.first_addon_message = kFirstAddon;
  job->err.pub.last_addon_message = kLastAddon;
  job->err.pub.trace_level = 0;
  if (setjmp(job->err.jump)) {  // only jpeg_create_decompress can land here
    jpeg_destroy_decompress(&job->cinfo);
    std::fclose(file);
    return nullptr;
  }
  jpeg_create_decompress(&job->cinfo);
  job->cinfo.mem->max_memory_to_use = kJpegMemory;
  jpeg_set_marker_processor(&job->cinfo, JPEG_COM, skipComment);
  job->source.pub = {nullptr, 0, initSource, fillInput, skipInput, jpeg_resync_to_restart, termSource};
  job->source.file = file;
  job->source.left = pf::kMaxBitmapFileBytes;
  job->cinfo.src = &job->source.pub;
  bool ok = guardedDecode(*job);
  if (job->started) job->account->spent += std::min(job->scans.spent(job->cinfo), job->account->left());
  jpeg_destroy_decompress(&job->cinfo);
  std::fclose(file);
  if (job->tooLarge) std::fprintf(stderr, "JPEG image too large: %s\n", request.fileName.c_str());
  if (job->scans.tooMany) std::fprintf(stderr, "JPEG image with too many scans: %s\n", request.fileName.c_str());
  if (job->scans.tooCostly)
    std::fprintf(stderr, "JPEG image past the world's decoding allowance: %s\n", request.fileName.c_str());
  if (job->noRoom) VRLoadBudget::exceeded();
  if (!ok) return nullptr;
  return std::move(job->image);
}

}  // namespace

std::uint64_t TextureDecodeWork::perWorld = TextureDecodeWork::kPerWorld;

TextureDecodeWorkScope::TextureDecodeWorkScope(TextureDecodeWork& work) : previous_(std::exchange(gWork, &work)) {}

TextureDecodeWorkScope::~TextureDecodeWorkScope() { gWork = previous_; }

std::unique_ptr<TextureImage> readJpeg(const TextureLoadRequest& request) {
  FILE* file = pf::openFile(request.fileName.c_str(), "rb");
  if (!file) {
    // A name that leads nowhere is one of the names tried for a url, not a
    // file that failed.
    if (errno != ENOENT && errno != ENOTDIR) std::fprintf(stderr, "can't open %s\n", request.fileName.c_str());
    return nullptr;
  }
  return decodeJpegFile(file, request);
}

std::unique_ptr<TextureImage> readSnx(const TextureLoadRequest& request) {
  static const std::uint8_t kJfif[10] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46};
  FILE* in = pf::openFile(request.fileName.c_str(), "rb");
  if (!in) return nullptr;
  std::vector<std::uint8_t> head(16384);
  head.resize(std::fread(head.data(), 1, head.size(), in));
  auto found = std::search(head.begin(), head.end(), std::begin(kJfif), std::end(kJfif));
  // The JPEG data are read in the file itself, from where they start.
  if (found == head.end() || std::fseek(in, long(found - head.begin()), SEEK_SET) != 0) {
    std::fclose(in);
    return nullptr;
  }
  return decodeJpegFile(in, request);
}
