// Fixtures for the scene-model tests: the prototype library in its memory
// file, worlds written into memory files, and processes that record calls.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/test_io.h"
#include "tests/common/world_nodes.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrprocess.h"
#include "vrml2/vrworld.h"

// Copies the library text into the memory file "vrml2.ini" (once).
void installLibrary();

using qmtest::gzipped;
using qmtest::memoryFileWith;
using qmtest::stderrOf;

// Writes `text` into a fresh memory file and loads it into a new scene. With
// `err`, what the load writes to stderr is collected there instead.
std::unique_ptr<VRScene> loadWorld(const std::string& text, bool* loaded = nullptr,
                                   std::string* err = nullptr);

using qmtest::defNode;

// What the recording processes saw.
struct Recorder {
  std::vector<std::string> renders;  // "<type>:<DEF name>"
  std::vector<std::string> events;   // "<DEF name>.<field>"
  std::vector<float> translations;   // x of the translation each render saw
  int ticks = 0;
  void clear() { *this = Recorder(); }
};
Recorder& recorder();

// Registers recording processes for Group, Transform, Shape, Viewpoint,
// TimeSensor (ticks send fraction_changed) and PositionInterpolator (once).
void registerRecordingProcesses();

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installLibrary();
    registerRecordingProcesses();
    recorder().clear();
  }
};

template <class F>
F* fieldAs(VRNode* n, const char* name, bool create = false) {
  return n ? dynamic_cast<F*>(n->field(name, create)) : nullptr;
}
