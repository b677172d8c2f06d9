// Loading and saving a settings file of 160,000 keys. Goal: at most 0.3 s each.
//
//   bench_registry [benchmark flags]
//
// Two shapes: short sibling keys without values (about 1.5 MB), and settings
// elements with "DataType" and "Data" (about 16 MB, near the size limit).
// A save either finds the file as it left it, or finds that another program
// changed it and merges.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/keystore.h"

namespace {

using pf::registry::KeyStore;
using pf::registry::Value;

constexpr int kKeys = 160000;

std::string siblingsText() {
  std::string t = "QUILLMOOR-REGISTRY 1\n";
  for (int i = 0; i < kKeys; ++i) t += "[s\\k" + std::to_string(i) + "]\n";
  return t;
}

std::string elementsText() {
  std::string t = "QUILLMOOR-REGISTRY 1\n";
  for (int i = 0; i < kKeys; ++i) {
    t += "[Software\\3D Quillmoor Demo\\QMRVRML\\E" + std::to_string(i) + "]\n";
    t += "\"DataType\" = text:\"Integer\"\n\"Data\" = integer:" + std::to_string(i) + "\n\n";
  }
  return t;
}

class Scratch {
 public:
  explicit Scratch(const std::string& text) {
    char tmpl[] = "/tmp/qmbenchXXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    path_ = dir_ + "/registry.txt";
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

const std::string& textOf(int shape) {
  static const std::string siblings = siblingsText(), elements = elementsText();
  return shape == 0 ? siblings : elements;
}

void label(benchmark::State& state) {
  state.SetLabel(std::string(state.range(0) == 0 ? "siblings " : "elements ") +
                 std::to_string(textOf(static_cast<int>(state.range(0))).size() / 1000) + " kB");
}

void BM_Load(benchmark::State& state) {
  Scratch file(textOf(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    KeyStore store(file.path());
    if (store.load() != KeyStore::LoadState::Loaded) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(store.root().subkeys().size());
  }
  label(state);
}

void BM_Save(benchmark::State& state) {
  Scratch file(textOf(static_cast<int>(state.range(0))));
  KeyStore store(file.path());
  store.load();
  int n = 0;
  for (auto _ : state) {
    store.createKey("Software\\Bench")->setValue("n", Value::fromInteger(++n));
    if (!store.save()) state.SkipWithError("not saved");
  }
  label(state);
}

// Another program saved in between: the save reads the file again and merges.
void BM_SaveAfterAnotherProgram(benchmark::State& state) {
  Scratch file(textOf(static_cast<int>(state.range(0))));
  KeyStore store(file.path()), other(file.path());
  store.load();
  other.load();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    other.createKey("Software\\Other")->setValue("n", Value::fromInteger(++n));
    if (!other.save()) state.SkipWithError("other not saved");
    state.ResumeTiming();
    store.createKey("Software\\Bench")->setValue("n", Value::fromInteger(n));
    if (!store.save()) state.SkipWithError("not saved");
  }
  label(state);
}

BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveAfterAnotherProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
