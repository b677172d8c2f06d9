// Load speed of the tokenizer and the multiple-value parsers on a big world:
// one IndexedFaceSet on an N x N grid (N = 1000: a million points, about a
// million quads, 61 MB of text), plain and gzip-compressed.
//
//   bench_vrml2_base [benchmark flags]   world made in memory
//   QM_BIG_WORLD=FILE bench_vrml2_base   that file instead
//   bench_vrml2_base --once FILE         one pass over FILE from disk, with
//                                        wall time and peak RSS
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "vrml2/vrfieldtypes.h"

namespace {

// The same text as the shared generator script.
std::vector<unsigned char> makeWorld(int n) {
  // Reserving 62 bytes per grid point covers one point line plus one quad line, so N = 1000 asks
  // for 62 million bytes up front, close to the 61 MB the world takes.
  std::string t;
  t.reserve(static_cast<std::size_t>(n) * n * 62);
  t += "#VRML V2.0 utf8\n";
  t += "Transform { children [ Shape { appearance Appearance { material Material { diffuseColor 0.8 0.6 0.2 } }\n"
       " geometry IndexedFaceSet { creaseAngle 0.5 coord Coordinate { point [\n";
  char buf[96];
  // Points go row by row with x = i/N, y = j/N and a sine-cosine height. Each point, the last of a
  // row included, ends in ",\n", so the list closes with a trailing comma before the bracket.
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%.5f %.5f %.5f", double(i) / n, double(j) / n,
                    std::sin(i * 0.01) * std::cos(j * 0.013));
      t += buf;
      t += i + 1 < n ? ",\n" : "";
    }
    t += ",\n";
  }
  t += "]}\n coordIndex [\n";
  // Each grid cell gives one quad: row j, column cell a yields a, a+1, a+N+1, a+N, -1, for example
  // "0, 1, 1001, 1000, -1". N = 1000 makes 999 x 999 = 998001 quads, or 4990005 indices.
  for (int j = 0; j + 1 < n; ++j) {
    for (int a = j * n; a < j * n + n - 1; ++a) {
      std::snprintf(buf, sizeof buf, "%d, %d, %d, %d, -1", a, a + 1, a + n + 1, a + n);
      t += buf;
      t += a + 1 < j * n + n - 1 ? ",\n" : "";
    }
    t += ",\n";
  }
  t += "] } } ] }\n";
  return {t.begin(), t.end()};
}

std::vector<unsigned char> gzip(const std::vector<unsigned char>& in) {
  z_stream z{};
  // Window bits 15 + 16 make zlib write a gzip header and trailer. A buffer of deflateBound size
  // lets the one Z_FINISH call finish the stream, and the resize trims it to what was written.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The worlds are built once per process, on the first call. Later calls only pick the name, with
// state.range(0) choosing 0 for plain text and 1 for gzip.
const char* worldName(bool packed) {
  static bool made = false;
  if (!made) {
    made = true;
    if (const char* file = std::getenv("QM_BIG_WORLD")) {
      FILE* f = std::fopen(file, "rb");
      std::vector<unsigned char> bytes;
      if (f) {
        unsigned char buf[1 << 16];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
      }
      pf::putMemoryFile("big.wrl", bytes);
    } else {
      pf::putMemoryFile("big.wrl", makeWorld(1000));
    }
    // The gzip copy is made from the plain memory file, so with QM_BIG_WORLD both variants hold
    // the same text.
    pf::putMemoryFile("big.wrl.gz", gzip(*pf::memoryFileData("big.wrl")));
  }
  return packed ? "big.wrl.gz" : "big.wrl";
}

// Skips tokens until one equals word, then steps past it, so the current token is the first one
// after word. Returns false once the input runs out.
bool seek(VRInput& in, const char* word) {
  while (in.hasToken() && in.token() != word) in.nextToken();
  if (!in.hasToken()) return false;
  in.nextToken();
  return true;
}

// Parses the point and coordIndex arrays the way the node parser does.
void parseArrays(VRInput& in, int& points, int& indices) {
  MFVec3f point;
  MFInt32 index;
  // The checks short-circuit, so the first failure skips the later steps. It only prints a
  // message, and the counts below still report whatever was read.
  if (!in.checkHeader() || !seek(in, "point") || !point.parse(in) || !seek(in, "coordIndex") || !index.parse(in))
    std::fprintf(stderr, "big world did not parse\n");
  points = point.count();
  indices = index.count();
}

void BM_Tokenize(benchmark::State& state) {
  const char* name = worldName(state.range(0));
  for (auto _ : state) {
    // A fresh reader each iteration, so each pass opens and reads the memory file from the start.
    VRInput in(name);
    in.checkHeader();
    long n = 0;
    while (in.nextToken()) ++n;
    benchmark::DoNotOptimize(n);
  }
  // Bytes are those of the plain file for both arguments, so the gzip row's rate is measured in
  // uncompressed text.
  state.SetBytesProcessed(state.iterations() * pf::memoryFileData("big.wrl")->size());
}
BENCHMARK(BM_Tokenize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseArrays(benchmark::State& state) {
  const char* name = worldName(state.range(0));
  int points = 0, indices = 0;
  for (auto _ : state) {
    VRInput in(name);
    parseArrays(in, points, indices);
  }
  // The counters come from the last iteration only.
  state.counters["points"] = points;
  state.counters["indices"] = indices;
  state.SetBytesProcessed(state.iterations() * pf::memoryFileData("big.wrl")->size());
}
BENCHMARK(BM_ParseArrays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The timer also covers opening the file and destroying the reader, because the reader's scope
// closes before the clock is read again.
int once(const char* file) {
  auto t0 = std::chrono::steady_clock::now();
  int points = 0, indices = 0;
  {
    VRInput in(file);
    parseArrays(in, points, indices);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Dividing by 1024 takes ru_maxrss as kilobytes.
  std::printf("%s: %d points, %d indices in %.3f s, peak RSS %.1f MB\n", file, points, indices, s,
              ru.ru_maxrss / 1024.0);
  // A run that parsed no points exits with 1.
  return points > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Only exactly "--once FILE" takes this path. Any other command line goes to the benchmark
  // library as flags.
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return once(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
