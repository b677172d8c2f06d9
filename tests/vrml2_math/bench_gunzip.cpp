// Unpacking a world of about 61 MB, as the world loader does, from disk and
// from memory, compressed and plain.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "platform/memfile.h"
#include "vrml2/gunzip.h"

namespace {

// Roughly the size of the world the loader unpacks.
constexpr std::size_t kWorldSize = 61 * 1024 * 1024;

const std::string& world() {
  // The text is built once, on first use, and shared by every benchmark.
  static const std::string text = [] {
    std::string s = "#VRML V2.0 utf8\n";
    s.reserve(kWorldSize + 100);
    for (unsigned i = 0; s.size() < kWorldSize; ++i)
      s += "  " + std::to_string(i * 0.37) + " " + std::to_string((i * 7919u) % 1000 * 0.01) + " -1.25,\n";
    return s;
  }();
  return text;
}

// The world is cached in /tmp across runs and written only when no readable copy exists; the
// packed copy uses gzip level 6.
std::string diskFile(bool compressed) {
  std::string path = std::string("/tmp/qm_bench_world") + (compressed ? ".wrl.gz" : ".wrl");
  if (access(path.c_str(), R_OK) != 0) {
    if (compressed) {
      gzFile gz = gzopen(path.c_str(), "wb6");
      gzwrite(gz, world().data(), static_cast<unsigned>(world().size()));
      gzclose(gz);
    } else {
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(world().data(), 1, world().size(), f);
      std::fclose(f);
    }
  }
  return path;
}

void fromDisk(benchmark::State& state) {
  // Argument 0 selects the plain file, 1 the packed one.
  std::string path = diskFile(state.range(0) != 0);
  for (auto _ : state) {
    if (gunzipToMemoryFile(path, "vrml.wrl") != 0) state.SkipWithError("unpack failed");
    // The result is removed after each pass, so every pass unpacks into a fresh memory file.
    pf::removeMemoryFile("vrml.wrl");
  }
  // Throughput counts the unpacked size, so plain and packed runs compare on the same bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world().size()));
}

void fromMemory(benchmark::State& state) {
  std::string path = diskFile(state.range(0) != 0);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<unsigned char> bytes;
  unsigned char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  // The disk bytes are loaded into the memory file once, outside the timed loop, so only unpacking
  // is measured.
  pf::putMemoryFile("world.wrl", std::move(bytes));
  for (auto _ : state) {
    if (gunzipToMemoryFile("world.wrl", "kzr1.wrl") != 0) state.SkipWithError("unpack failed");
    pf::removeMemoryFile("kzr1.wrl");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world().size()));
}

// Reading the unpacked file back through a stream, as the tokenizer does.
void readStream(benchmark::State& state) {
  pf::putMemoryFile("read.wrl", std::vector<unsigned char>(world().begin(), world().end()));
  // The argument is the size of the read buffer: 1, 4096 or 65,536 bytes.
  std::vector<char> buf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    FILE* f = pf::openFile("read.wrl", "rb");
    std::size_t total = 0, n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
    std::fclose(f);
    // The total is kept alive so the reads cannot be optimized away.
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world().size()));
}

BENCHMARK(fromDisk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(fromMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(readStream)->Arg(1)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
