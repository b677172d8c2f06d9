/*
 * Test support for the scene-model tests: it writes the prototype library once, loads world text
 * through a memory file, and registers processes that log renders, field updates and sensor ticks
 * into one shared Recorder, which each test clears in SetUp and then reads.
 */
#include "scene_support.h"

#include "platform/memfile.h"

void installLibrary() {
  // The static local runs the lambda on the first call only, so repeated SetUp calls write the
  // library once.
  static const bool done = [] {
    qmtest::putPrototypeLibrary(QM_VRML2_INI);
    return true;
  }();
  (void)done;
}

std::unique_ptr<VRScene> loadWorld(const std::string& text, bool* loaded, std::string* err) {
  std::string name = memoryFileWith(text);
  auto scene = std::make_unique<VRScene>();
  bool ok = false;
  if (err)
    *err = stderrOf([&] { ok = scene->load(name, name); });
  else
    ok = scene->load(name, name);
  if (loaded) *loaded = ok;
  // The memory file is removed once load returns, whether or not it succeeded.
  pf::removeFile(name.c_str());
  return scene;
}

Recorder& recorder() {
  static Recorder r;
  return r;
}

namespace {

class RecordingProcess : public VRProcess {
 public:
  using VRProcess::VRProcess;
  void render(VRNode* node) override {
    recorder().renders.push_back(name() + ":" + node->defName());
    if (auto* t = dynamic_cast<SFVec3f*>(node->field("translation", false)))
      recorder().translations.push_back(t->value[0]);
    // Rendering children from inside render gives a depth-first order in renders.
    if (VRField* children = node->field("children", false)) children->renderNodes();
  }
  void update(VRNode* node, VRField* destination, VRField* source, long double time) override {
    std::string field = destination->declaration() ? destination->declaration()->fieldName : "?";
    recorder().events.push_back(node->defName() + "." + field);
    // Logging first and then calling the base keeps the normal update behaviour.
    VRProcess::update(node, destination, source, time);
  }
};

class RecordingSensor : public RecordingProcess {
 public:
  using RecordingProcess::RecordingProcess;
  void tick(VRNode* node, long double time) override {
    ++recorder().ticks;
    if (auto* f = dynamic_cast<SFFloat*>(node->field("fraction_changed", true))) {
      // The fraction is a quarter of the time, so time 2 sends 0.5.
      f->value = static_cast<float>(time) * 0.25f;
      VRField::sendEvent(*f, time);
    }
  }
};

}  // namespace

void registerRecordingProcesses() {
  static const bool done = [] {
    for (const char* n : {"Group", "Transform", "Shape", "Viewpoint", "PositionInterpolator",
                          "ScalarInterpolator", "WorldInfo"})
      registerProcess(new RecordingProcess(n));
    registerProcess(new RecordingSensor("TimeSensor"));
    return true;
  }();
  (void)done;
}
