// What JPEG decoding costs against what the reader charges for it. Not a
// test.
//   jpeg_work [SIDE]        decodes files of SIDE x SIDE pixels (default
//                           4096), honest and hostile, Huffman- and
//                           arithmetic-coded, as a world's texture is
//                           decoded, and prints for each the best of three
//                           processor times, the work charged and the
//                           nanoseconds of decoding per unit charged, which
//                           must stay below 1 for the charge to bound the
//                           time
//   jpeg_work FILE...       the same for JPEG files
//   jpeg_work write SIDE SCANS [COMMENT]
//                           writes to stdout an arithmetic-coded progressive
//                           JPEG of SIDE x SIDE pixels (a multiple of 8), of
//                           three components, whose SCANS AC scans each walk
//                           the whole band of every block from a few bytes
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/memfile.h"
#include "tests/textures/jpeg_scans.h"
#include "vrml2gl/texture.h"

namespace {

using Coefficients = std::function<void(int component, int x, int y, JCOEF* block)>;

using Scan = texturetest::JpegScan;

// A three-component picture of the blocks `fill` gives, in the scans given
// (none: one sequential scan), restarting every `restart` blocks when not 0.
std::string encode(int side, bool arithmetic, const std::vector<Scan>& scans, const Coefficients& fill,
                   int restart = 0) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = c.image_height = JDIMENSION(side);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  const JDIMENSION blocks = JDIMENSION(side + 7) / 8;
  std::vector<jvirt_barray_ptr> arrays(3);
  for (auto& a : arrays)
    a = c.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, FALSE, blocks, blocks, 1);
  c.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&c));
  for (int i = 0; i < 3; ++i)
    for (JDIMENSION y = 0; y < blocks; ++y) {
      JBLOCKARRAY row = c.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&c), arrays[i], y, 1, TRUE);
      for (JDIMENSION x = 0; x < blocks; ++x) {
        std::memset(row[0][x], 0, sizeof(JBLOCK));
        fill(i, int(x), int(y), row[0][x]);
      }
    }
  std::vector<jpeg_scan_info> script;
  texturetest::setScans(c, scans, script);
  c.arith_code = arithmetic;
  c.optimize_coding = !arithmetic;
  c.restart_interval = unsigned(restart);
  jpeg_write_coefficients(&c, arrays.data());
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Where each scan's header starts.
std::vector<std::size_t> scanStarts(const std::string& f) {
  std::vector<std::size_t> at;
  for (std::size_t i = f.find("\xff\xda"); i != std::string::npos; i = f.find("\xff\xda", i + 2)) at.push_back(i);
  return at;
}

// The file with each scan after the first `kept` repeated until there are
// `count` of them, in turn.
std::string repeatScans(const std::string& f, std::size_t kept, int count) {
  const std::vector<std::size_t> at = scanStarts(f);
  std::string out = f.substr(0, at[kept]);
  std::vector<std::string> scans;
  for (std::size_t i = kept; i < at.size(); ++i)
    scans.push_back(f.substr(at[i], (i + 1 < at.size() ? at[i + 1] : f.size() - 2) - at[i]));
  for (int i = 0; i < count; ++i) out += scans[std::size_t(i) % scans.size()];
  return out + "\xff\xd9";
}

// The file with no coded data: each scan's header is followed by the
// segment after its data.
std::string withoutData(const std::string& f) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t scan; (scan = f.find("\xff\xda", at)) != std::string::npos;) {
    const std::size_t data = scan + 2 + (std::size_t(static_cast<unsigned char>(f[scan + 2])) << 8 |
                                         static_cast<unsigned char>(f[scan + 3]));
    out += f.substr(at, data - at);
    at = data;
    // The data end at a marker other than a restart or a stuffed byte.
    while (at + 1 < f.size() && !(f[at] == '\xff' && f[at + 1] != '\0' && (f[at + 1] & 0xF8) != 0xD0)) ++at;
  }
  return out + f.substr(at);
}

// Where the coefficient of each zigzag position sits in a block.
constexpr int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The DC scan of all three components and one AC scan over 1 to `se` for each.
std::vector<Scan> acFirstScans(int se) {
  std::vector<Scan> scans = {{{0, 1, 2}, 0, 0, 0, 0}};
  for (int c = 0; c < 3; ++c) scans.push_back({{c}, 1, se, 0, 0});
  return scans;
}

// Every block holds one coefficient, at the end of the band 1 to `se`: each
// AC scan walks its whole band in every block.
Coefficients lastOfBand(int se) {
  return [se](int, int, int, JCOEF* b) { b[kNatural[se]] = 1; };
}

// `scans` AC scans coded `arithmetic`ally or not, each walking the band 1 to
// `se` of every block.
std::string walkingScans(int side, bool arithmetic, int se, int scans) {
  return repeatScans(encode(side, arithmetic, acFirstScans(se), lastOfBand(se)), 1, scans);
}

// The sample progression: what encoders write for a progressive file.
std::vector<Scan> simpleProgression() {
  return {{{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2},  {{2}, 1, 63, 0, 1}, {{1}, 1, 63, 0, 1}, {{0}, 6, 63, 0, 2},
          {{0}, 1, 63, 2, 1},      {{0, 1, 2}, 0, 0, 1, 0}, {{2}, 1, 63, 1, 0}, {{1}, 1, 63, 1, 0}, {{0}, 1, 63, 1, 0}};
}

// The processor time of this thread: on a busy machine the wall clock
// counts the others' work too.
double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Case {
  std::string name;
  std::string bytes;
};

int report(const std::vector<Case>& cases) {
  TextureLoadRequest request{"jpeg_work.jpg", 1024, 1024, true};
  std::printf("%-40s %10s %8s %14s %8s\n", "case", "bytes", "seconds", "units", "ns/unit");
  double worst = 0;
  for (const Case& c : cases) {
    pf::putMemoryFile(request.fileName, std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()));
    double best = 1e30;
    std::uint64_t units = 0;
    for (int run = 0; run < 3; ++run) {
      TextureDecodeWork work;
      work.allowance = ~std::uint64_t{0};
      const TextureDecodeWorkScope scope(work);
      const double start = cpuSeconds();
      const bool ok = readJpeg(request) != nullptr;
      best = std::min(best, cpuSeconds() - start);
      units = work.spent;
      if (!ok) std::fprintf(stderr, "%s: not decoded\n", c.name.c_str());
    }
    const double ratio = units ? best * 1e9 / double(units) : 0;
    worst = std::max(worst, ratio);
    std::printf("%-40s %10zu %8.3f %14llu %8.3f\n", c.name.c_str(), c.bytes.size(), best, (unsigned long long)units,
                ratio);
  }
  pf::removeMemoryFile(request.fileName);
  std::printf("most ns per unit: %.3f\n", worst);
  return worst < 1 ? 0 : 1;
}

int measure(int side) {
  std::mt19937 random(1);
  const Coefficients flat = [](int, int, int, JCOEF*) {};
  const Coefficients gradient = [](int c, int x, int y, JCOEF* b) {
    b[0] = JCOEF((x + y) % 200 - 100 + c);
    b[1] = 3;
    b[8] = -2;
  };
  const Coefficients noise = [&](int, int, int, JCOEF* b) {
    for (int k = 0; k < 64; ++k) b[k] = JCOEF(int(random() % 21) - 10);
  };
  const Coefficients swing = [](int, int x, int y, JCOEF* b) { b[0] = JCOEF((x + y) & 1 ? 1023 : -1024); };
  const Case cases[] = {
      {"huffman baseline, flat", encode(side, false, {}, flat)},
      {"huffman baseline, noise", encode(side, false, {}, noise)},
      {"huffman progressive, gradient", encode(side, false, simpleProgression(), gradient)},
      {"huffman progressive, noise", encode(side, false, simpleProgression(), noise)},
      {"huffman, 19 scans of 1 to 63 walked", walkingScans(side, false, 63, 19)},
      {"huffman, 19 scans of 1 coefficient", walkingScans(side, false, 1, 19)},
      {"huffman, restarts, no data", withoutData(repeatScans(encode(side, false, acFirstScans(1), flat, 1), 1, 19))},
      {"arithmetic baseline, noise", encode(side, true, {}, noise)},
      {"arithmetic baseline, band walked", encode(side, true, {}, lastOfBand(63))},
      {"arithmetic progressive, gradient", encode(side, true, simpleProgression(), gradient)},
      {"arithmetic progressive, noise", encode(side, true, simpleProgression(), noise)},
      {"arithmetic, 19 scans of 1 to 63 walked", walkingScans(side, true, 63, 19)},
      {"arithmetic, 19 scans of 1 to 8 walked", walkingScans(side, true, 8, 19)},
      {"arithmetic, 19 scans of 1 coefficient", walkingScans(side, true, 1, 19)},
      {"arithmetic, restarts, no data", withoutData(repeatScans(encode(side, true, acFirstScans(1), flat, 1), 1, 19))},
      {"arithmetic, 8 DC scans swinging", repeatScans(encode(side, true, {{{0, 1, 2}, 0, 0, 0, 0}}, swing), 0, 8)},
  };
  return report(std::vector<Case>(std::begin(cases), std::end(cases)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "write") {
    std::string f = walkingScans(std::atoi(argv[2]), true, 63, std::atoi(argv[3]));
    if (argc > 4) {
      const std::string comment = argv[4];
      const std::size_t length = comment.size() + 2;
      f = f.substr(0, 2) + "\xff\xfe" + char(length >> 8) + char(length & 0xFF) + comment + f.substr(2);
    }
    std::fwrite(f.data(), 1, f.size(), stdout);
    return 0;
  }
  if (argc > 1 && std::atoi(argv[1]) == 0) {
    std::vector<Case> files;
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      files.push_back({argv[i], std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return report(files);
  }
  return measure(argc > 1 ? std::atoi(argv[1]) : 4096);
}
